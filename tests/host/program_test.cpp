// Runs of the real program from a copy of the output folder, with the test application as data/app.so.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QThread>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Outcome {
  int exitCode = -1;
  bool finished = false;
  QByteArray out;
  QByteArray err;
};

// The engine finds data/ beside the program file itself, so the program is copied (a link would point back
// to the build's own data folder) and the libraries beside it are linked.
class ProgramTest : public ::testing::Test {
 protected:
  // `built` is the shipped corbelline, or corbelline-testing, the same program with the test hooks that
  // take a command line and a debug console from the environment.
  void layOut(bool withApplication, const QString& built = QStringLiteral("corbelline-testing")) {
    ASSERT_TRUE(folder.isValid() && home.isValid());
    const QDir bin(QStringLiteral(TV_CORBELLINE_DIR));
    ASSERT_TRUE(bin.exists(built)) << bin.path().toStdString();
    program = folder.filePath(QStringLiteral("corbelline"));
    ASSERT_TRUE(QFile::copy(bin.filePath(built), program));
    QFile(program).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const QString& library : bin.entryList({QStringLiteral("*.so"), QStringLiteral("*.so.*")}, QDir::Files)) {
      ASSERT_TRUE(QFile::link(bin.filePath(library), folder.filePath(library)));
    }
    QDir data(folder.filePath(QStringLiteral("data")));
    ASSERT_TRUE(data.mkpath(QStringLiteral("app_assets")));
    QFile icu(data.filePath(QStringLiteral("icudtl.dat")));
    ASSERT_TRUE(icu.open(QIODevice::WriteOnly));
    icu.write("icu");
    icu.close();
    if (withApplication) {
      ASSERT_TRUE(QFile::link(QStringLiteral(TV_HOST_TEST_APP_PATH), data.filePath(QStringLiteral("app.so"))));
    }
  }

  // The program's environment with a home of this test's own: one copy runs per data folder, so runs of two
  // tests at once (or a studio's own copy) must not share one.
  QProcessEnvironment ownEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
      environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home.path());
    return environment;
  }

  Outcome run(const QStringList& arguments, const QString& commandLineHex = {}, const QString& debugConsole = {}) {
    QProcess process;
    QProcessEnvironment environment = ownEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TV_HOST_TEST_APP_CLOSE"), QStringLiteral("1"));
    if (!commandLineHex.isEmpty()) environment.insert(QStringLiteral("TV_TEST_COMMAND_LINE_UTF16"), commandLineHex);
    if (!debugConsole.isEmpty()) environment.insert(QStringLiteral("TV_TEST_DEBUG_CONSOLE"), debugConsole);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QDir::tempPath());
    process.start(program, arguments);
    Outcome result;
    result.finished = process.waitForFinished(60000);
    if (!result.finished) process.kill();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
  }

  static QString hex(const std::u16string& text) {
    QString out;
    for (char16_t unit : text) out += QStringLiteral("%1").arg(static_cast<uint>(unit), 4, 16, QLatin1Char('0'));
    return out;
  }

  static std::string argumentsLine(const QByteArray& out) {
    for (const QByteArray& line : out.split('\n')) {
      if (line.startsWith("ARGUMENTS ")) return line.mid(10).toStdString();
    }
    return "(none)";
  }

  QTemporaryDir folder;
  QTemporaryDir home;
  QString program;
};

TEST_F(ProgramTest, ArgumentsReachTheApplicationAsUtf8AndClosingEndsWithStatus0) {
  layOut(true);
  // Three arguments and one holding an unpaired surrogate, which no argv could carry.
  const std::u16string commandLine = u"corbelline a \"b c\" \u00fc x" + std::u16string(1, char16_t(0xD800));
  const Outcome withSurrogate = run({}, hex(commandLine));
  ASSERT_TRUE(withSurrogate.finished) << withSurrogate.err.toStdString();
  EXPECT_EQ(argumentsLine(withSurrogate.out), R"(["a","b c","ü",""])") << withSurrogate.err.toStdString();
  EXPECT_EQ(withSurrogate.exitCode, 0) << withSurrogate.err.toStdString();

  const Outcome fromArgv =
      run({QStringLiteral("a"), QStringLiteral("b c"), QStringLiteral("ü"), QStringLiteral("\"q\\")});
  ASSERT_TRUE(fromArgv.finished);
  EXPECT_EQ(argumentsLine(fromArgv.out), R"(["a","b c","ü","\"q\\"])");
  EXPECT_EQ(fromArgv.exitCode, 0);

  const Outcome alone = run({});
  ASSERT_TRUE(alone.finished);
  EXPECT_EQ(argumentsLine(alone.out), "[]");
  EXPECT_EQ(alone.exitCode, 0);
}

TEST_F(ProgramTest, WithoutTheApplicationLibraryTheStartFailsWithStatus1) {
  layOut(false);
  const Outcome result = run({});
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.err.contains("Failed to create view controller.\n")) << result.err.toStdString();
  EXPECT_EQ(argumentsLine(result.out), "(none)");
}

// Under a debugger without a parent console the program opens one and both standard streams go there.
TEST_F(ProgramTest, UnderADebuggerWithoutAConsoleBothStreamsGoToANewConsole) {
  layOut(true);
  QTemporaryDir consoleFolder;
  const QString console = consoleFolder.filePath(QStringLiteral("console.txt"));
  const Outcome result = run({QStringLiteral("x")}, {}, console);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(argumentsLine(result.out), "(none)");
  QFile file(console);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray written = file.readAll();
  EXPECT_EQ(argumentsLine(written), R"(["x"])") << written.toStdString();
}

// The shipped program reads none of the test variables: with them all set it takes its arguments from its
// own command line, writes to its own standard output and opens no console.
TEST_F(ProgramTest, TheShippedProgramReadsNoTestVariable) {
  layOut(true, QStringLiteral("corbelline"));
  QTemporaryDir consoleFolder;
  const QString console = consoleFolder.filePath(QStringLiteral("console.txt"));
  const Outcome result = run({QStringLiteral("real")}, hex(u"corbelline from the environment"), console);
  ASSERT_TRUE(result.finished) << result.err.toStdString();
  EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
  EXPECT_EQ(argumentsLine(result.out), R"(["real"])") << result.err.toStdString();
  EXPECT_FALSE(QFile::exists(console));

  // The same run of the test program follows the variables, so the check above is not idle.
  ASSERT_TRUE(QFile::remove(program));
  ASSERT_TRUE(QFile::copy(QStringLiteral(TV_CORBELLINE_DIR "/corbelline-testing"), program));
  const Outcome testing = run({QStringLiteral("real")}, hex(u"corbelline from"), console);
  ASSERT_TRUE(testing.finished) << testing.err.toStdString();
  QFile file(console);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(argumentsLine(file.readAll()), R"(["from"])");
}

// The five plug-in libraries are load-time dependencies of the program, so the loader refuses to start it
// when one is missing (a run cannot show it here: the build's library path still finds them).
TEST_F(ProgramTest, ThePluginLibrariesAreLoadTimeDependencies) {
  QProcess readelf;
  readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral(TV_CORBELLINE_DIR "/corbelline")});
  ASSERT_TRUE(readelf.waitForFinished(30000));
  const QByteArray dynamic = readelf.readAllStandardOutput();
  for (const char* library : {"libtv_connectivity.so", "libtv_desktop_drop.so", "libtv_file_selector.so",
                              "libtv_share.so", "libtv_url_launcher.so", "libtv_engine.so"}) {
    EXPECT_TRUE(dynamic.contains(QByteArray("(NEEDED)             Shared library: [") + library + "]")) << library;
  }
}

// On a virtual display the started program shows its 1280 x 720 window at (10, 10) with the dark screen.
TEST_F(ProgramTest, OnAVirtualDisplayTheDarkWindowAppearsAt10x10With1280x720) {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  const QString import = QStandardPaths::findExecutable(QStringLiteral("import"));
  if (xvfb.isEmpty() || import.isEmpty()) GTEST_SKIP() << "Xvfb and ImageMagick's import are needed";
  layOut(true);

  QTemporaryDir config;
  QDir(config.path()).mkpath(QStringLiteral("tarnovella"));
  QFile registry(config.filePath(QStringLiteral("tarnovella/win32-registry.json")));
  ASSERT_TRUE(registry.open(QIODevice::WriteOnly));
  registry.write(
      R"({"HKEY_CURRENT_USER": {"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize": {"AppsUseLightTheme": 0}}})");
  registry.close();

  QProcess server;
  server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("1600x900x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  ASSERT_TRUE(server.waitForStarted(10000));
  QByteArray number;
  for (int i = 0; i < 200 && !number.contains('\n'); ++i) {
    server.waitForReadyRead(50);
    number += server.readAllStandardOutput();
  }
  ASSERT_TRUE(number.contains('\n')) << "no display number from Xvfb";
  const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

  QProcess program;
  QProcessEnvironment environment = ownEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), display);
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
  environment.remove(QStringLiteral("TV_HOST_TEST_APP_CLOSE"));
  program.setProcessEnvironment(environment);
  program.start(this->program, {});
  ASSERT_TRUE(program.waitForStarted(10000));

  const QString shotPath = QStringLiteral(TV_CORBELLINE_DIR "/../tests/host_virtual_display.png");
  QImage shot;
  const QColor dark(0x12, 0x14, 0x1a);
  for (int attempt = 0; attempt < 100; ++attempt) {
    QProcess grab;
    grab.start(import,
               {QStringLiteral("-display"), display, QStringLiteral("-window"), QStringLiteral("root"), shotPath});
    grab.waitForFinished(10000);
    shot = QImage(shotPath);
    if (!shot.isNull() && shot.pixelColor(650, 370) == dark) break;
    QThread::msleep(100);
  }
  // The dark title bar of the user's theme, as the X11 window manager is told it.
  QByteArray variant;
  const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
  if (!xprop.isEmpty()) {
    QProcess query;
    query.start(xprop, {QStringLiteral("-display"), display, QStringLiteral("-name"), QStringLiteral("Tarnovella"),
                        QStringLiteral("_GTK_THEME_VARIANT")});
    query.waitForFinished(10000);
    variant = query.readAllStandardOutput().trimmed();
  }
  program.terminate();
  program.waitForFinished(10000);
  server.terminate();
  server.waitForFinished(10000);

  if (!xprop.isEmpty()) {
    EXPECT_EQ(variant, QByteArray(R"(_GTK_THEME_VARIANT(UTF8_STRING) = "dark")"));
  }
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(1600, 900));
  // Inside: the corners of the 1280 x 720 client area. Outside: the bare display.
  for (const QPoint inside : {QPoint(650, 370), QPoint(10, 10), QPoint(1289, 10), QPoint(10, 729), QPoint(1289, 729)}) {
    EXPECT_EQ(shot.pixelColor(inside), dark) << inside.x() << "," << inside.y();
  }
  for (const QPoint outside : {QPoint(9, 9), QPoint(1290, 100), QPoint(100, 730), QPoint(1500, 850)}) {
    EXPECT_NE(shot.pixelColor(outside), dark) << outside.x() << "," << outside.y();
  }
}

}  // namespace
