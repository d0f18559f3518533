// A sync against a cloud that fails, hangs, slows down and cuts uploads at random (a seeded choice per file;
// the seed is printed, and TV_SYNC_FAULT_SEED adds one): every file ends synced or failed with its reason, the
// record and the file store agree (no object without its node), and a quiet second run syncs the rest without a
// duplicate.
#include <gtest/gtest.h>

#include <QtGlobal>

#include <iostream>
#include <map>
#include <random>
#include <set>

#include "core/cloud/cloud_storage.h"
#include "core/services/device_info.h"
#include "core/services/performance_settings_service.h"
#include "core/storage/key_value_store.h"
#include "features/photo_selection/domain/services/photo_selection_sync_rules.h"
#include "support/photo_selection_bloc_fixture.h"
#include "support/virtual_time.h"

namespace tarnovella {
namespace {

using testing::run;
using Kind = SyncFileOutcome::Kind;
using cloud::FaultInjector;

class SyncFaults : public testing::PhotoSelectionBlocFixture, public ::testing::WithParamInterface<unsigned> {
 protected:
  void SetUp() override {
    PhotoSelectionBlocFixture::SetUp();
    if (HasFatalFailure()) return;
    PerformanceSettings custom;
    custom.batchSize = 3;
    custom.maxConcurrentUploads = 3;
    useOwnPerformanceSettings(custom);
    if (HasFatalFailure()) return;
    DeviceInfo::setCoreCountQueryForTesting([] { return std::optional<int>(8); });
  }
  void TearDown() override {
    faults().clear();
    faults().releaseHung();
    finishAll();
    PhotoSelectionBlocFixture::TearDown();
    photo_selection::setRandomFractionForTesting({});
    DeviceInfo::setCoreCountQueryForTesting({});
  }

  // Turns the loop until every handler has ended, moving virtual time on to the next timer only while nothing
  // else runs (retry waits, time-outs of hung calls, the flush timer, slow calls): work still running in real
  // time never meets its time-out early, however slowly the machine runs it.
  void finishAll() {
    ASSERT_TRUE(!bloc || time.runUntil([this] { return bloc->eventsInFlight() == 0; }));
  }

  QStringList storedObjects(const QString& projectId) {
    QStringList names;
    std::vector<StorageReference> levels{CloudStorage::instance().ref("projects/" + projectId)};
    while (!levels.empty()) {
      const StorageReference level = levels.back();
      levels.pop_back();
      const StorageListResult listed = run(level.listAll());
      for (const StorageReference& item : listed.items) names << item.fullPath();
      levels.insert(levels.end(), listed.prefixes.begin(), listed.prefixes.end());
    }
    return names;
  }
  // Every file node of the stored remote tree, by id, and how often each id occurs.
  static void filesOf(const std::vector<RemoteObjectEntity>& nodes, std::map<QString, RemoteObjectEntity>& files,
                      std::map<QString, int>& seen) {
    for (const RemoteObjectEntity& node : nodes) {
      ++seen[node.id];
      if (node.children) {
        filesOf(*node.children, files, seen);
      } else {
        files.insert_or_assign(node.id, node);
      }
    }
  }

  testing::VirtualTime time{clock};
};

TEST_P(SyncFaults, EveryFileEndsInOneStateAndTheStoresAgree) {
  const unsigned seed = GetParam();
  std::cout << "sync fault seed: " << seed << std::endl;
  RecordProperty("seed", int(seed));
  std::mt19937 random(seed);
  photo_selection::setRandomFractionForTesting([&random] { return std::uniform_real_distribution<double>()(random); });

  // 14 files over three levels.
  std::vector<LocalObjectEntity> inner, outer, top;
  QStringList ids;
  for (int i = 0; i < 4; ++i) {
    inner.push_back(projectFile(QStringLiteral("i%1").arg(i), QStringLiteral("A/B/i%1.jpg").arg(i)));
    outer.push_back(projectFile(QStringLiteral("o%1").arg(i), QStringLiteral("A/o%1.jpg").arg(i)));
  }
  for (int i = 0; i < 6; ++i)
    top.push_back(projectFile(QStringLiteral("t%1").arg(i), QStringLiteral("t%1.jpg").arg(i)));
  outer.push_back(projectFolderNode("B", "A/B", inner));
  top.push_back(projectFolderNode("A", "A", outer));
  putRecord(project.id, top);
  start(project.id);

  const auto prefixOf = [&](const QString& id) { return ("projects/" + project.id + "/" + id + "/").toStdString(); };
  std::map<QString, QString> planned;
  for (const auto& list : {inner, outer, top}) {
    for (const LocalObjectEntity& node : list) {
      if (node.isFolder()) continue;
      const std::string prefix = prefixOf(node.id);
      switch (random() % 7) {
        case 0: planned[node.id] = "none"; break;
        case 1: {
          const int count = 1 + int(random() % 3);
          faults().failNext(FaultInjector::Match("upload", prefix), count, "unavailable", "The store is unavailable");
          planned[node.id] = QStringLiteral("fail x%1").arg(count);
          break;
        }
        case 2:
          faults().hangNext(FaultInjector::Match("upload", prefix), 1);
          planned[node.id] = "hang";
          break;
        case 3:
          faults().slowNext(FaultInjector::Match("upload", prefix), 1, 20);
          planned[node.id] = "slow";
          break;
        case 4: {
          const int count = 1 + int(random() % 3);
          faults().cutUploadsAfter(4, "unavailable", count, prefix);
          planned[node.id] = QStringLiteral("cut x%1").arg(count);
          break;
        }
        case 5:
          faults().failNext(FaultInjector::Match("metadata", prefix), 1, "unavailable");
          planned[node.id] = "metadata";
          break;
        default:
          faults().failNext("commit", 1 + int(random() % 2), "unavailable", "The database is unavailable");
          planned[node.id] = "commit";
          break;
      }
    }
  }
  for (const auto& [id, fault] : planned) std::cout << "  " << id.toStdString() << ": " << fault.toStdString() << "\n";

  bloc->add(Event::SyncAllFiles{});
  finishAll();
  ASSERT_TRUE(bloc->lastSyncResult());
  const SyncRunResult first = *bloc->lastSyncResult();
  ASSERT_EQ(first.files.size(), planned.size());
  std::set<QString> outcomeIds;
  for (const SyncFileOutcome& file : first.files) {
    EXPECT_TRUE(outcomeIds.insert(file.id).second) << file.id.toStdString();
    EXPECT_NE(file.kind, Kind::skipped) << file.id.toStdString();
    if (file.kind == Kind::failed) {
      EXPECT_FALSE(file.reason.isEmpty()) << file.id.toStdString();
    }
  }

  const auto checkStores = [&](const SyncRunResult& result) {
    const PhotoSelectionProjectModel record = storedRecord(project.id);
    std::map<QString, RemoteObjectEntity> recorded;
    std::map<QString, int> seen;
    filesOf(*record.remoteFiles, recorded, seen);
    for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << "twice in the record: " << id.toStdString();
    const QStringList objects = storedObjects(project.id);
    std::map<QString, int> objectsByNode;
    for (const QString& object : objects) ++objectsByNode[object.section('/', 2, 2)];
    for (const SyncFileOutcome& file : result.files) {
      SCOPED_TRACE(file.id.toStdString() + " (" + planned[file.id].toStdString() + "): " + file.reason.toStdString());
      const bool inRecord = recorded.contains(file.id);
      EXPECT_EQ(inRecord, file.kind != Kind::failed);
      // A file whose record write never committed leaves no object behind.
      EXPECT_EQ(objectsByNode[file.id], inRecord ? 1 : 0);
    }
    for (const auto& [node, count] : objectsByNode) EXPECT_TRUE(planned.contains(node)) << node.toStdString();
    EXPECT_EQ(recorded.size(), std::size_t(result.count(Kind::synced) + result.count(Kind::skipped)));
  };
  checkStores(first);

  // A quiet second run syncs every file the first one left, reusing the objects already stored.
  faults().clear();
  bloc->add(Event::SyncAllFiles{});
  finishAll();
  ASSERT_TRUE(bloc->lastSyncResult());
  const SyncRunResult second = *bloc->lastSyncResult();
  EXPECT_EQ(second.count(Kind::failed), 0);
  EXPECT_EQ(second.count(Kind::synced) + second.count(Kind::skipped), int(planned.size()));
  checkStores(second);
  EXPECT_EQ(storedObjects(project.id).size(), int(planned.size()));
}

std::vector<unsigned> seeds() {
  std::vector<unsigned> list{1, 7, 2024};
  if (const QByteArray extra = qgetenv("TV_SYNC_FAULT_SEED"); !extra.isEmpty()) list.push_back(extra.toUInt());
  return list;
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncFaults, ::testing::ValuesIn(seeds()));

}  // namespace
}  // namespace tarnovella
