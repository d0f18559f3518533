// The real program with the real application, closed as the studio closes it: its main window's close button,
// and SIGTERM (a shutdown, a logout, `kill`). The process must end by itself on either backend; the time from
// the close to the end is printed. And started a second time on the same data folder while it runs.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <signal.h>

#include "support/document_service.h"
#include "support/fake_file_store.h"

namespace tarnovella::testing {
namespace {

// Long enough for a loaded machine; a program that hangs on its way out never gets there.
constexpr int kEndLimitMs = 60000;

class AppClose : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(home.isValid()); }
  void TearDown() override {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(10000);
    }
  }

  // The user's own cloud options, as a studio puts them beside its data.
  void writeUserOptions(const QJsonObject& options) {
    const QString folder = home.filePath(QStringLiteral(".local/share/Tarnovella/Tarnovella"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/cloud_options.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(options).toJson());
  }

  // Starts the built program (its data folder holds the real application).
  void start(QProcess& program) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TV_CLOUD_DATA_DIR",
                             "TV_CLOUD_HTTP_PORT", "TV_HOST_TEST_APP_CLOSE"})
      environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TV_TEST_WINDOW_CONTROL"), QStringLiteral("1"));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(home.path());
    program.start(QStringLiteral(TV_CORBELLINE_DIR "/corbelline-testing"), {});
    ASSERT_TRUE(program.waitForStarted(10000));
  }

  // Reads the first program's output until it holds `line`.
  void waitForLine(const QByteArray& line) {
    QElapsedTimer waited;
    waited.start();
    while (!out.contains(line)) {
      ASSERT_NE(process.state(), QProcess::NotRunning) << out.toStdString();
      ASSERT_LT(waited.elapsed(), kEndLimitMs) << "no " << line.toStdString() << out.toStdString();
      process.waitForReadyRead(100);
      out += process.readAllStandardOutput();
    }
  }

  void startAndWaitForTheWindow() {
    start(process);
    waitForLine("WINDOW SHOWN\n");
    EXPECT_FALSE(out.contains("Cloud initialisation failed")) << out.toStdString();
  }

  // Whether the running program has a library of that name mapped.
  bool maps(const char* library) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
    EXPECT_TRUE(maps.open(QIODevice::ReadOnly));
    return maps.readAll().contains(library);
  }

  // The embedded file store's remembered download port.
  QString portFile() const {
    return home.filePath(QStringLiteral(".local/share/corbelline-testing/cloud/storage/http_port"));
  }

  // Waits for the end after `close` and prints how long it took.
  void expectTheEndAfter(const char* how, const std::function<void()>& close) {
    QElapsedTimer sinceClose;
    sinceClose.start();
    close();
    const bool ended = process.waitForFinished(kEndLimitMs);
    const qint64 took = sinceClose.elapsed();
    out += process.readAllStandardOutput();
    std::printf("[ %s ] %s %lld ms after %s\n", backend, ended ? "the process ended" : "the process was still running",
                static_cast<long long>(took), how);
    ASSERT_TRUE(ended) << "still running " << kEndLimitMs << " ms after " << how << ": " << out.toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  }

  void closeTheWindow() {
    expectTheEndAfter("its window was closed", [this] { process.write("close\n"); });
  }
  void terminate() {
    expectTheEndAfter("SIGTERM", [this] { ::kill(static_cast<pid_t>(process.processId()), SIGTERM); });
  }

  QTemporaryDir home;
  QProcess process;
  QByteArray out;
  const char* backend = "embedded";
};

// The remote backend's library, and the gRPC stack under it, are loaded only on the remote backend; the album PDF's
// writer, and cairo and pango under it, only for an album PDF (the core's PDF tests make theirs through it).
TEST_F(AppClose, OnTheEmbeddedBackendTheProcessEndsWhenItsWindowClosesAndAtSigterm) {
  startAndWaitForTheWindow();
  EXPECT_FALSE(maps("libtv_remote_documents.so"));
  EXPECT_FALSE(maps("libgrpc"));
  EXPECT_TRUE(maps("/app.so"));
  for (const char* library : {"/album_pdf.so", "/libcairo", "/libpango", "/libgio"})
    EXPECT_FALSE(maps(library)) << library;
  closeTheWindow();
  out.clear();
  startAndWaitForTheWindow();
  terminate();
}

TEST_F(AppClose, OnTheRemoteBackendTheProcessEndsWhenItsWindowClosesAndAtSigterm) {
  backend = "remote";
  DocumentService& documents = DocumentService::shared();
  FakeFileStore files;
  files.setRules(FakeFileStore::Rules::Open);
  const std::string project = documents.freshProject("close");
  writeUserOptions(QJsonObject{
      {"backend", "remote"},
      {"projectId", QString::fromStdString(project)},
      {"apiKey", QString::fromLatin1(DocumentService::kApiKey)},
      {"firestoreHost", QString::fromStdString(documents.address())},
      {"firestorePlainText", true},
      {"storageBucket", QString::fromLatin1(FakeFileStore::kBucket)},
      {"storageHost", QString::fromStdString(files.address())},
      {"storagePlainText", true},
  });
  startAndWaitForTheWindow();
  EXPECT_TRUE(maps("libtv_remote_documents.so"));
  EXPECT_TRUE(maps("libgrpc"));
  closeTheWindow();
  out.clear();
  startAndWaitForTheWindow();
  terminate();
  documents.release(project);
}

// One copy per data folder: a second start brings the running copy's window forward, says so and ends before it
// opens anything of the folder (the file store's port stays the one remembered). A copy killed leaves nothing
// behind that keeps the next start out.
TEST_F(AppClose, ASecondStartOnTheSameDataFolderBringsTheFirstWindowForwardAndEnds) {
  QTcpServer free;
  ASSERT_TRUE(free.listen(QHostAddress::LocalHost));
  const QByteArray port = QByteArray::number(free.serverPort());
  free.close();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(portFile()).path()));
  QFile remembered(portFile());
  ASSERT_TRUE(remembered.open(QIODevice::WriteOnly));
  remembered.write(port);
  remembered.close();
  startAndWaitForTheWindow();

  QProcess second;
  start(second);
  const bool ended = second.waitForFinished(kEndLimitMs);
  const QByteArray said = second.readAllStandardOutput();
  std::printf("[ second start ] %s: %s", ended ? "ended" : "still running", said.constData());
  ASSERT_TRUE(ended) << said.toStdString();
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(said.contains("MESSAGE BOX Tarnovella: Tarnovella is already running on this computer."))
      << said.toStdString();
  EXPECT_FALSE(said.contains("WINDOW SHOWN")) << said.toStdString();
  ASSERT_NO_FATAL_FAILURE(waitForLine("WINDOW FORWARD\n"));
  std::printf("[ first copy ] brought forward, still running\n");
  EXPECT_EQ(process.state(), QProcess::Running);
  ASSERT_TRUE(remembered.open(QIODevice::ReadOnly));
  EXPECT_EQ(remembered.readAll(), port) << "the port file is unchanged";
  remembered.close();

  process.kill();
  ASSERT_TRUE(process.waitForFinished(kEndLimitMs));
  out.clear();
  startAndWaitForTheWindow();
  closeTheWindow();
}

}  // namespace
}  // namespace tarnovella::testing
