#include "support/document_service.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>

#include "support/fake_firestore.h"

namespace tarnovella::testing {

namespace {

constexpr const char* kMainClass = "com.google.cloud.datastore.emulator.firestore.CloudFirestore";
constexpr const char* kReadyLine = "Dev App Server is now running.";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string javaProgram() {
  if (const std::string java = environment("JAVA"); !java.empty()) return java;
  return QStandardPaths::findExecutable("java").toStdString();
}

// A port nothing listens on now; the emulator takes it a moment later (another start is tried if it is lost).
int freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

}  // namespace

FirestoreEmulator::FirestoreEmulator() = default;
FirestoreEmulator::~FirestoreEmulator() { stop(); }

std::string FirestoreEmulator::installedJarWithoutJava() {
  std::string jar = environment("TV_FIRESTORE_EMULATOR_JAR");
#ifdef TV_FIRESTORE_EMULATOR_JAR
  if (jar.empty()) jar = TV_FIRESTORE_EMULATOR_JAR;
#endif
  if (jar.empty() || !QFileInfo(QString::fromStdString(jar)).isFile()) return {};
  return jar;
}

std::string FirestoreEmulator::installedJar() {
  return javaProgram().empty() ? std::string() : installedJarWithoutJava();
}

bool FirestoreEmulator::start(std::string* error) {
  const std::string jar = installedJar();
  if (jar.empty()) {
    *error = "the emulator or a Java runtime is not installed";
    return false;
  }
  std::string said;  // what it printed, for the reason when it does not come up
  // A port taken between the probe and the start ends the emulator at once: another one is tried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    stop();
    port_ = freePort();
    // Its output goes to a file that is read through an open handle and gone from the folder at once, so
    // nothing is left behind however this process ends.
    const QString log = QDir::temp().filePath(
        QStringLiteral("tv-firestore-emulator-%1-%2.log").arg(QCoreApplication::applicationPid()).arg(attempt));
    process_ = std::make_unique<QProcess>();
    process_->setStandardOutputFile(log);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setChildProcessModifier([] {
      // The emulator ends with the test process however that ends, a crash included.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    // The quick compiler alone: a test's short life gains more from a fast warm-up than from peak speed.
    process_->start(
        QString::fromStdString(javaProgram()),
        {"-Duser.language=en", "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1", "-cp", QString::fromStdString(jar),
         kMainClass, "start", "--host=127.0.0.1", "--port=" + QString::number(port_)});
    const bool started = process_->waitForStarted(10'000);
    QFile output(log);
    const bool readable = output.open(QIODevice::ReadOnly);
    QFile::remove(log);
    if (!started || !readable) {
      *error = "java did not start: " + process_->errorString().toStdString();
      return false;
    }
    said.clear();
    // A loaded machine starts a JVM slowly: a minute before giving up.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until && process_->state() != QProcess::NotRunning) {
      said += output.readAll().toStdString();
      if (said.find(kReadyLine) != std::string::npos) return true;
      process_->waitForFinished(100);
    }
    said += output.readAll().toStdString();
    if (process_->state() == QProcess::Running) break;  // up, but not serving: no second try helps
  }
  *error = "the emulator did not come up on " + address() + "; it said:\n" +
           said.substr(said.size() > 4000 ? said.size() - 4000 : 0);
  stop();
  return false;
}

void FirestoreEmulator::stop() {
  if (!process_ || process_->state() == QProcess::NotRunning) return;
  process_->terminate();
  if (!process_->waitForFinished(5'000)) {
    process_->kill();
    process_->waitForFinished(2'000);
  }
}

bool FirestoreEmulator::clear(const std::string& projectId) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_));
  if (!socket.waitForConnected(5'000)) return false;
  const std::string request = "DELETE /emulator/v1/projects/" + projectId +
                              "/databases/(default)/documents HTTP/1.1\r\nHost: " + address() +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  socket.write(request.data(), static_cast<qint64>(request.size()));
  if (!socket.waitForBytesWritten(5'000)) return false;
  QByteArray answer;
  while (!answer.contains("\r\n") && socket.waitForReadyRead(10'000)) answer += socket.readAll();
  return answer.startsWith("HTTP/1.1 200");
}

namespace {

// Adds one line for a test to the build tree's record of the services the tests ran on, which the test command
// (scripts/test) sums up in one line of its own output: `<what>\t<test>\t<detail>`, where what is "emulator",
// "fake" or "failed". Each line is appended in one write, so lines of processes running at once do not mix.
void record(const std::string& what, const std::string& test, const std::string& detail) {
  std::string file = environment("TV_DOCUMENT_SERVICE_RECORD");
#ifdef TV_DOCUMENT_SERVICE_RECORD
  if (file.empty()) file = TV_DOCUMENT_SERVICE_RECORD;
#endif
  if (file.empty()) return;
  std::string line = what + "\t" + test + "\t" + detail;
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  line += '\n';
  QFile out(QString::fromStdString(file));
  if (out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
    out.write(line.data(), static_cast<qint64>(line.size()));
}

}  // namespace

DocumentService::DocumentService() {
  const std::string wanted = environment("TV_DOCUMENT_SERVICE");
  if (wanted == "fake") {
    std::printf("[document service] the offline fake (TV_DOCUMENT_SERVICE=fake)\n");
    noted_ = {"fake", "TV_DOCUMENT_SERVICE=fake"};
  } else if (!FirestoreEmulator::installedJar().empty()) {
    const std::string jar = FirestoreEmulator::installedJar();
    auto emulator = std::make_unique<FirestoreEmulator>();
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    if (!emulator->start(&error)) {
      // Installed but broken: that is a fault of this machine to see, not a reason to run elsewhere.
      kind_ = Kind::Emulator;
      failure_ = "The vendor's document database emulator is installed (" + jar + ") but did not start: " + error;
      noted_ = {"failed", error};
      return;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("[document service] the vendor's emulator (%s) on %s, up in %.1f s\n", jar.c_str(),
                emulator->address().c_str(), double(took.count()) / 1000.0);
    noted_ = {"emulator", jar};
    kind_ = Kind::Emulator;
    emulator_ = std::move(emulator);
    return;
  } else if (!FirestoreEmulator::installedJarWithoutJava().empty()) {
    kind_ = Kind::Emulator;
    failure_ = "The vendor's document database emulator is installed (" + FirestoreEmulator::installedJarWithoutJava() +
               ") but no Java runtime is: it cannot start";
    noted_ = {"failed", "no Java runtime"};
    return;
  } else if (wanted == "emulator") {
    kind_ = Kind::Emulator;
    failure_ =
        "TV_DOCUMENT_SERVICE=emulator, but the vendor's emulator is not installed (package "
        "google-cloud-cli-firestore-emulator and a Java runtime)";
    noted_ = {"failed", "TV_DOCUMENT_SERVICE=emulator, not installed"};
    return;
  } else {
    std::printf(
        "[document service] the vendor's emulator is not installed (package google-cloud-cli-firestore-emulator): "
        "the remote cases run on the offline fake\n");
    noted_ = {"fake", "the emulator is not installed"};
  }
  kind_ = Kind::Fake;
  fake_ = std::make_unique<FakeFirestore>();
  fake_->start();
}

DocumentService& DocumentService::shared() {
  // Never destroyed: it ends with the process (the emulator by its parent-death signal, the fake when its
  // input closes), after every test and static of the process is done with it.
  static DocumentService* service = new DocumentService;
  // One line of the record for each test that asks, so that the test command counts tests, not processes.
  static std::string recordedFor;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("-");
  if (name != recordedFor) {
    recordedFor = name;
    record(service->noted_.first, name, service->noted_.second);
  }
  // Every test that asks for a service that did not start fails, at once and with the reason.
  if (!service->failure_.empty()) throw std::runtime_error(service->failure_);
  return *service;
}

bool DocumentService::running() const { return emulator_ ? emulator_->port() > 0 : fake_ && fake_->port() > 0; }

const char* DocumentService::name() const {
  return kind_ == Kind::Emulator ? "the vendor's emulator" : "the offline fake";
}

std::string DocumentService::address() const { return emulator_ ? emulator_->address() : fake_->address(); }

cloud::RemoteDocumentStore::Options DocumentService::options(const std::string& projectId) const {
  if (fake_) return fake_->options(projectId);
  return FakeFirestore::localOptions(projectId, address(), 30'000);
}

std::string DocumentService::freshProject(const std::string& prefix) {
  return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++projects_);
}

namespace {

namespace v1 = google::firestore::v1;

class ServiceLock final : public HeldLock {
 public:
  ServiceLock(const std::string& address, std::string database)
      : stub_(v1::Firestore::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()))),
        database_(std::move(database)) {}
  ~ServiceLock() override { release(); }

  bool lock(const std::string& documentPath) {
    grpc::ClientContext begun;
    v1::BeginTransactionRequest begin;
    begin.set_database(database_);
    begin.mutable_options()->mutable_read_write();
    v1::BeginTransactionResponse started;
    if (!stub_->BeginTransaction(&begun, begin, &started).ok()) return false;
    transaction_ = started.transaction();
    grpc::ClientContext read;
    v1::BatchGetDocumentsRequest get;
    get.set_database(database_);
    get.add_documents(database_ + "/documents/" + documentPath);
    get.set_transaction(transaction_);
    auto reader = stub_->BatchGetDocuments(&read, get);
    v1::BatchGetDocumentsResponse answer;
    while (reader->Read(&answer)) {
    }
    return reader->Finish().ok();
  }

  bool release() override {
    if (transaction_.empty()) return true;
    grpc::ClientContext ctx;
    v1::CommitRequest request;
    request.set_database(database_);
    request.set_transaction(std::exchange(transaction_, {}));
    v1::CommitResponse response;
    return stub_->Commit(&ctx, request, &response).ok();
  }

 private:
  std::unique_ptr<v1::Firestore::Stub> stub_;
  std::string database_;
  std::string transaction_;
};

}  // namespace

std::unique_ptr<HeldLock> DocumentService::holdLock(const std::string& projectId, const std::string& documentPath) {
  if (!emulator_) return nullptr;
  auto held = std::make_unique<ServiceLock>(address(), "projects/" + projectId + "/databases/(default)");
  if (!held->lock(documentPath)) {
    ADD_FAILURE() << "the emulator refused a transaction on " << documentPath;
    return nullptr;
  }
  return held;
}

void DocumentService::release(const std::string& projectId) {
  if (emulator_) EXPECT_TRUE(emulator_->clear(projectId)) << "the emulator did not clear " << projectId;
}

}  // namespace tarnovella::testing
