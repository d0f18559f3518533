// The tests' document service says which service a run used, where the test command shows it, and a service
// that is installed but does not start fails the tests that ask for it. Each case runs one remote case of this
// program in a child process, with the service chosen through the environment, and reads the record it leaves
// and the line the test command prints from it.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr const char* kRemoteCase = "Backends/DocumentContract.Case/remote_values_round_trip";

struct ChildRun {
  int exitCode = -1;
  QString output;  // the child's
  QString record;  // the lines it noted
  QString line;    // what the test command prints from them
};

ChildRun runRemoteCase(const QProcessEnvironment& environment) {
  QTemporaryDir tree;
  EXPECT_TRUE(tree.isValid() && QDir(tree.path()).mkpath(QStringLiteral("tests")));
  const QString record = tree.filePath(QStringLiteral("tests/document-services.txt"));
  QProcessEnvironment env = environment;
  env.insert(QStringLiteral("TV_DOCUMENT_SERVICE_RECORD"), record);
  ChildRun run;
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + kRemoteCase});
  EXPECT_TRUE(child.waitForFinished(120'000)) << "the child did not end";
  run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
  run.output = QString::fromUtf8(child.readAll());
  QFile file(record);
  if (file.open(QIODevice::ReadOnly)) run.record = QString::fromUtf8(file.readAll());
  QProcess summary;
  summary.start(QStringLiteral(TV_SOURCE_DIR "/scripts/document-service-line"), {tree.path()});
  EXPECT_TRUE(summary.waitForFinished(30'000));
  EXPECT_EQ(summary.exitCode(), 0);
  run.line = QString::fromUtf8(summary.readAllStandardOutput()).trimmed();
  return run;
}

TEST(DocumentServiceRecord, TheTestCommandNamesTheServiceTheRemoteCasesRanOn) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TV_DOCUMENT_SERVICE"), QStringLiteral("fake"));
  const ChildRun run = runRemoteCase(env);
  EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
  EXPECT_EQ(run.record, QStringLiteral("fake\tBackends/DocumentContract.Case/remote_values_round_trip\t"
                                       "TV_DOCUMENT_SERVICE=fake\n"));
  EXPECT_EQ(run.line, QStringLiteral("[document service] the offline fake for 1 test (TV_DOCUMENT_SERVICE=fake)"));
}

TEST(DocumentServiceRecord, AnInstalledEmulatorThatDoesNotStartFailsTheTestsThatAskForIt) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString jar = folder.filePath(QStringLiteral("cloud-firestore-emulator.jar"));
  QFile broken(jar);
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly) && broken.write("not a jar") > 0);
  broken.close();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("TV_DOCUMENT_SERVICE"));
  env.insert(QStringLiteral("TV_FIRESTORE_EMULATOR_JAR"), jar);
  const ChildRun run = runRemoteCase(env);
  EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
  // Failed with the reason, not passed on the fake and not crashed.
  EXPECT_TRUE(run.output.contains(QStringLiteral("is installed (") + jar)) << run.output.toStdString();
  EXPECT_TRUE(run.output.contains(QStringLiteral("[  FAILED  ] ") + QString::fromLatin1(kRemoteCase)))
      << run.output.toStdString();
  EXPECT_FALSE(run.output.contains(QStringLiteral("offline fake"))) << run.output.toStdString();
  EXPECT_TRUE(run.record.startsWith(QStringLiteral("failed\t") + QString::fromLatin1(kRemoteCase) + u'\t'))
      << run.record.toStdString();
  EXPECT_TRUE(run.line.startsWith(QStringLiteral("[document service] NOT STARTED for 1 test, which failed: ")))
      << run.line.toStdString();
}

}  // namespace
