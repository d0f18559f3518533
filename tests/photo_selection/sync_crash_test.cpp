// A sync killed with SIGKILL (a child process: this test program running only the child case below): killed
// at a random point, restarted and synced again, it ends with every file synced once: one record node per
// stored object, no orphan and no duplicate. Killed between its uploads and their record write, the next
// start alone (no sync) records or removes what it left, so that the record and the store agree.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "core/async/clock.h"
#include "core/cloud/cloud_firestore.h"
#include "core/cloud/cloud_storage.h"
#include "core/services/local_storage_service.h"
#include "core/services/performance_settings_service.h"
#include "core/services/unrecorded_uploads.h"
#include "core/storage/key_value_store.h"
#include "features/photo_selection/data/datasources/photo_selection_remote_datasource.h"
#include "features/photo_selection/data/repositories/photo_selection_repo_impl.h"
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"
#include "plugins/cloud_backend.h"
#include "support/virtual_time.h"
#include "support/cloud_channel_fixture.h"
#include "support/image_makers.h"
#include "support/photo_selection_fixture.h"
#include "support/tasks.h"

using namespace std::chrono_literals;

namespace tarnovella {
namespace {

using testing::run;
using testing::VirtualTime;

constexpr int kFiles = 12;
const QString kProject = QStringLiteral("crashproject");

// The child: opens the cloud data and the home folder the parent gave it, makes the project's files and record
// when they are not there yet, and by TV_SYNC_CRASH_MODE: "sync" syncs; "unrecorded" syncs with every record
// write hanging; "check" syncs and then checks the stores; "start" only settles what an ended run left, as
// the application's start does, and then checks the stores.
class SyncCrashChild : public testing::CloudChannelFixture {};

TEST_F(SyncCrashChild, Run) {
  const QString dir = QString::fromLocal8Bit(qgetenv("TV_SYNC_CRASH_DIR"));
  if (dir.isEmpty()) GTEST_SKIP() << "runs only as the child of SyncCrash";
  const QString mode = QString::fromLocal8Bit(qgetenv("TV_SYNC_CRASH_MODE"));
  qputenv("TV_CLOUD_DATA_DIR", (dir + "/cloud").toLocal8Bit());
  cloud_plugins::CloudBackend::instance().close();
  UnrecordedUploads::instance().resetForTesting(dir + "/unrecorded_uploads");
  KeyValueStore preferences(dir + "/preferences.json");
  PerformanceSettingsService settings(preferences);
  PerformanceSettingsService::setInstanceForTesting(&settings);
  PerformanceSettings custom;
  custom.batchSize = 3;
  run(settings.savePerformanceMode(PerformanceMode::custom));
  run(settings.saveSettings(custom));
  VirtualClock clock;
  ScopedClock scoped(clock);

  const QString folder = LocalStorageService::projectFolderPath(kProject).value_or(QString());
  ASSERT_TRUE(folder.startsWith(dir)) << folder.toStdString();
  auto record = CloudFirestore::instance().collection("photo_selection").doc(kProject);
  if (!run(record.get()).exists) {
    CloudList raw, inner;
    for (int i = 0; i < kFiles; ++i) {
      LocalObjectEntity node = testing::localFile(QStringLiteral("f%1").arg(i));
      node.localFilePath = folder + (i % 2 ? "A/" : "") + node.name;
      ASSERT_TRUE(testing::writeImage(node.localFilePath,
                                      testing::solidImage(16, 12, QColor::fromHsv(i * 25, 200, 200)), "JPEG"));
      (i % 2 ? inner : raw).push_back(toMap(node));
    }
    LocalObjectEntity a = testing::localFolder("A", {});
    a.localFilePath = folder + "A";
    CloudMap aMap = toMap(a);
    aMap.insert_or_assign("children", inner);
    raw.push_back(aMap);
    run(record.set(CloudMap{{"id", kProject.toStdString()}, {"name", "Crash"}, {"pin", "123456"}, {"rawFiles", raw}}));
  }

  auto repository = std::make_shared<PhotoSelectionRepoImpl>(std::make_shared<PhotoSelectionRemoteDatasource>());
  auto bloc = std::make_shared<PhotoSelectionBloc>(
      std::make_shared<CreateRawFileReferencesUsecase>(repository),
      std::make_shared<DeleteRawFileReferencesUsecase>(repository),
      std::make_shared<GetPhotoSelectionProjectUsecase>(repository), std::make_shared<UploadRawFileUsecase>(repository),
      std::make_shared<CreateRemoteFilesUsecase>(repository), std::make_shared<DeleteRemoteFilesUsecase>(repository));
  const auto finishAll = [&] {
    VirtualTime time(clock);
    time.runUntil([&] { return bloc->eventsInFlight() == 0; });
  };
  if (mode == "start") {
    const UploadSettlement settled = run(UnrecordedUploads::instance().settleLeftOver());
    std::cout << "SETTLED " << settled.recorded << " recorded, " << settled.removed << " removed, " << settled.kept
              << " kept" << std::endl;
    EXPECT_EQ(settled.kept, 0);
    const auto [nodes, objects] = testing::recordAndStore(kProject);
    EXPECT_EQ(objects, nodes);
    EXPECT_EQ(settled.recorded, int(nodes.size()));
    EXPECT_TRUE(UnrecordedUploads::instance().noted().empty());
    run(UnrecordedUploads::instance().idle());
    EXPECT_TRUE(QDir(dir + "/unrecorded_uploads").isEmpty());
    std::cout << "CHECKED " << nodes.size() << std::endl;
    bloc->close();
    PerformanceSettingsService::setInstanceForTesting(nullptr);
    return;
  }
  if (mode == "unrecorded") faults().hangNext("commit", 1000);
  bloc->add(PhotoSelectionEvent::Started{kProject});
  finishAll();
  bloc->add(PhotoSelectionEvent::SyncAllFiles{});
  finishAll();
  ASSERT_EQ(bloc->eventsInFlight(), 0);

  if (mode == "check") {
    const SyncRunResult result = bloc->lastSyncResult().value();
    EXPECT_EQ(result.count(SyncFileOutcome::Kind::failed), 0);
    EXPECT_EQ(result.files.size(), std::size_t(kFiles));
    const auto [nodes, objects] = testing::recordAndStore(kProject);
    EXPECT_EQ(nodes.size(), std::size_t(kFiles));
    for (const auto& [id, count] : nodes) EXPECT_EQ(count, 1) << id.toStdString();
    EXPECT_EQ(objects, nodes);
    std::cout << "CHECKED " << nodes.size() << std::endl;
  }
  bloc->close();
  PerformanceSettingsService::setInstanceForTesting(nullptr);
}

// Starts the child in `mode` on the folder `dir`.
void startChild(QProcess& child, const QTemporaryDir& dir, const QString& mode) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TV_SYNC_CRASH_DIR", dir.path());
  env.insert("TV_SYNC_CRASH_MODE", mode);
  env.insert("HOME", dir.filePath("home"));
  env.insert("XDG_DATA_HOME", dir.filePath("home/.local/share"));
  env.insert("XDG_CONFIG_HOME", dir.filePath("home/.config"));
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SyncCrashChild.Run"});
}

// Waits until the child has printed `line` `count` times (or has ended).
void waitForLines(QProcess& child, const char* line, int count) {
  QByteArray seen;
  while (seen.count(line) < count) {
    if (!child.waitForReadyRead(30000)) break;
    seen += child.readAllStandardOutput();
  }
}

TEST(SyncCrash, KilledAtARandomPointAndSyncedAgainEveryFileIsStoredAndRecordedOnce) {
  for (int round = 0; round < 2; ++round) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("home"));
    const int uploadsBeforeKill = 1 + QRandomGenerator::global()->bounded(kFiles - 1);
    const int extraMicros = QRandomGenerator::global()->bounded(20000);
    std::cout << "killing after " << uploadsBeforeKill << " uploads and " << extraMicros << " us" << std::endl;

    QProcess first;
    startChild(first, dir, "sync");
    ASSERT_TRUE(first.waitForStarted());
    waitForLines(first, "Upload Debug - Individual files processed", uploadsBeforeKill);
    QThread::usleep(extraMicros);
    std::cout << (first.state() == QProcess::Running ? "killed while syncing" : "the first run had ended") << std::endl;
    first.kill();  // SIGKILL: no clean-up of any kind
    first.waitForFinished();

    QProcess second;
    startChild(second, dir, "check");
    ASSERT_TRUE(second.waitForFinished(120000));
    const QByteArray out = second.readAllStandardOutput();
    EXPECT_EQ(second.exitCode(), 0) << out.right(3000).toStdString()
                                    << second.readAllStandardError().right(2000).toStdString();
    EXPECT_TRUE(out.contains("CHECKED 12")) << out.right(3000).toStdString();
  }
}

// The uploads done, their record writes never answered, and the program killed: the next start records what
// can be recorded and removes the rest, before any sync.
TEST(SyncCrash, KilledBeforeItsUploadsWereRecordedTheNextStartAloneMakesTheRecordAndTheStoreAgree) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkpath("home"));
  QProcess first;
  startChild(first, dir, "unrecorded");
  ASSERT_TRUE(first.waitForStarted());
  waitForLines(first, "Upload Debug - Individual files processed", kFiles / 2);
  ASSERT_EQ(first.state(), QProcess::Running);
  first.kill();
  first.waitForFinished();
  const int noted = int(QDir(dir.filePath("unrecorded_uploads")).entryList(QDir::Files).size());
  std::cout << noted << " uploads noted unrecorded at the kill" << std::endl;
  EXPECT_GE(noted, kFiles / 2);

  QProcess second;
  startChild(second, dir, "start");
  ASSERT_TRUE(second.waitForFinished(120000));
  const QByteArray out = second.readAllStandardOutput();
  EXPECT_EQ(second.exitCode(), 0) << out.right(3000).toStdString()
                                  << second.readAllStandardError().right(2000).toStdString();
  EXPECT_TRUE(out.contains("CHECKED ")) << out.right(3000).toStdString();
  for (const QByteArray& line : out.split('\n'))
    if (line.startsWith("SETTLED") || line.startsWith("CHECKED")) std::cout << line.toStdString() << std::endl;
}

}  // namespace
}  // namespace tarnovella
