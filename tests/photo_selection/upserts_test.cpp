// The upsert queue on the cloud stand-in, in virtual time: batches by size and by the timer, one write per
// project at a time and at most about one a second but at a run's end, writes retried and kept queued until they
// commit, and a write refused for the record's size.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <set>
#include <vector>

#include "core/async/clock.h"
#include "core/async/wait.h"
#include "core/bloc/dev_log.h"
#include "core/services/performance_settings_service.h"
#include "core/storage/key_value_store.h"
#include "features/photo_selection/domain/services/photo_selection_file_work.h"
#include "features/photo_selection/domain/services/photo_selection_sync_rules.h"
#include "features/photo_selection/domain/services/photo_selection_upserts.h"
#include "support/photo_selection_fixture.h"
#include "support/virtual_time.h"

using namespace std::chrono_literals;

namespace tarnovella {
namespace {

using photo_selection::UpsertQueue;
using testing::remoteFile;
using testing::remoteFolder;
using testing::waitUntil;
using Kind = UpsertQueue::Outcome::Kind;

// The sync's keep rule asks for a whole batch at once: one walk of the raw tree for all its photos gives what a walk
// for each (findNode) gives, for every set of ids: files and folders at every depth, ids twice in the tree, empty
// folders, ids not there, the empty id, and an empty tree.
TEST(UpsertKeep, OneWalkForABatchFindsWhatAWalkForEachPhotoFinds) {
  using testing::localFile;
  using testing::localFolder;
  std::vector<LocalObjectEntity> tree{
      localFile("a"),
      localFolder("F1", {localFile("c"), localFolder("F2", {localFile("d"), localFolder("F3", {localFile("e")})})}),
      localFolder("F4", {}),
      localFile("b"),
      localFolder("F5", {localFile("c")}),
  };
  const std::vector<QString> universe{"a", "b", "c", "d", "e", "F1", "F2", "F3", "F4", "F5", "x", ""};
  for (const std::vector<LocalObjectEntity>& nodes : {tree, std::vector<LocalObjectEntity>{}}) {
    std::vector<LocalObjectEntity> walked = nodes;
    for (unsigned mask = 0; mask < (1u << universe.size()); ++mask) {
      std::set<QString> ids;
      std::set<QString> expected;
      for (std::size_t i = 0; i < universe.size(); ++i) {
        if (!(mask & (1u << i))) continue;
        ids.insert(universe[i]);
        if (photo_selection::findNode(walked, universe[i])) expected.insert(universe[i]);
      }
      ASSERT_EQ(photo_selection::idsInTree(nodes, ids), expected)
          << "mask " << mask << ", " << nodes.size() << " nodes";
    }
  }
}

class Upserts : public testing::PhotoSelectionStore {
 protected:
  struct Write {
    QString projectId;
    std::size_t chains;
    qint64 atMs;
  };

  void SetUp() override {
    PhotoSelectionStore::SetUp();
    preferences = std::make_unique<KeyValueStore>(files.filePath("preferences.json"));
    settings = std::make_unique<PerformanceSettingsService>(*preferences);
    PerformanceSettingsService::setInstanceForTesting(settings.get());
    PerformanceSettings custom;
    custom.batchSize = 4;
    testing::run(settings->savePerformanceMode(PerformanceMode::custom));
    testing::run(settings->saveSettings(custom));
    photo_selection::setRandomFractionForTesting([] { return 0.5; });
    queue = std::make_unique<UpsertQueue>(
        [this](QString projectId, std::vector<RemoteObjectEntity> chains, std::stop_token stop) {
          writes.push_back(Write{projectId, chains.size(), clock.nowMs()});
          return createRemoteFiles->call(std::move(projectId), std::move(chains), std::move(stop));
        },
        [this]() -> QCoro::Task<int> {
          auto reading = settings->getSetting<int>(QStringLiteral("batchSize"), 4);
          co_return co_await std::move(reading);
        },
        [this](const QString&, const std::vector<const RemoteObjectEntity*>& chains) {
          std::vector<bool> kept;
          for (const RemoteObjectEntity* chain : chains)
            kept.push_back(!deletedPhotos.contains(photo_selection::chainFile(*chain).id));
          return kept;
        });
  }
  void TearDown() override {
    queue.reset();
    photo_selection::setRandomFractionForTesting({});
    PerformanceSettingsService::setInstanceForTesting(nullptr);
    PhotoSelectionStore::TearDown();
  }

  void enqueue(const QString& projectId, const QString& id, const QString& folder = {}) {
    queue->enqueue(projectId, folder.isEmpty() ? remoteFile(id) : remoteFolder(folder, {remoteFile(id)}),
                   [this, id](const UpsertQueue::Outcome& outcome) { outcomes.emplace_back(id, outcome.kind); });
    clock.flush();
  }
  // Lets the writes under way run until nothing runs but what waits on the clock, which stands still.
  void letRun() {
    ASSERT_TRUE(waitUntil([this] { return time.quiet(); }));
  }
  // Runs the task to its end in virtual time.
  void finish(QCoro::Task<> task) {
    auto w = watch(std::move(task));
    ASSERT_TRUE(time.runUntil([&] { return w.isDone(); }));
  }
  std::size_t storedFiles(const QString& projectId) {
    const DocumentSnapshot snapshot = read(documentPath(projectId));
    return snapshot.exists ? stored(projectId).remoteFiles->size() : 0;
  }

  VirtualClock clock;
  ScopedClock scoped{clock};
  testing::VirtualTime time{clock};
  QTemporaryDir files;
  std::unique_ptr<KeyValueStore> preferences;
  std::unique_ptr<PerformanceSettingsService> settings;
  std::unique_ptr<UpsertQueue> queue;
  std::vector<Write> writes;
  std::vector<std::pair<QString, Kind>> outcomes;
  std::set<QString> deletedPhotos;  // what the queue's keep rule finds gone from the raw tree
};

TEST_F(Upserts, ThreeWithinTheTimerMakeOneWriteAndAFourthWritesAtOnce) {
  enqueue("p1", "a");
  time.runFor(200ms);
  enqueue("p1", "b");
  time.runFor(200ms);
  enqueue("p1", "c");
  letRun();
  EXPECT_TRUE(writes.empty());
  time.runFor(200ms);  // the first item's timer
  ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 3; }));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].chains, 3u);
  EXPECT_EQ(writes[0].atMs, 600);

  for (const char* id : {"d", "e", "f", "g"}) enqueue("p2", id);
  ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 7; }));
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].projectId, "p2");
  EXPECT_EQ(writes[1].chains, 4u);
  EXPECT_EQ(writes[1].atMs, 600);  // at once, not at the timer
  EXPECT_EQ(storedFiles("p1"), 3u);
  EXPECT_EQ(storedFiles("p2"), 4u);
}

TEST_F(Upserts, ItemsOfTwoProjectsGoToTheirOwnRecordsOneWriteEach) {
  enqueue("p1", "a");
  enqueue("p2", "b");
  enqueue("p1", "c");
  finish(queue->flush());
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].projectId, "p1");
  EXPECT_EQ(writes[0].chains, 2u);
  EXPECT_EQ(writes[1].projectId, "p2");
  EXPECT_EQ(storedFiles("p1"), 2u);
  EXPECT_EQ(storedFiles("p2"), 1u);
  EXPECT_FALSE(queue->hasTimer());
}

TEST_F(Upserts, AHungWriteIsTriedAgainAfter45Seconds) {
  DevLogCapture log;
  faults().hangNext("commit", 1);
  for (const char* id : {"a", "b", "c", "d"}) enqueue("p1", id);
  letRun();
  EXPECT_TRUE(outcomes.empty());
  time.runFor(44999ms);
  letRun();
  EXPECT_TRUE(outcomes.empty());
  time.runFor(1ms);
  EXPECT_TRUE(log.contains("⚠️ Upsert batch of 4 for p1 failed (attempt 1/3): Firestore upsert batch timed out"));
  time.runFor(2000ms);
  ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 4; }));
  EXPECT_EQ(outcomes[0].second, Kind::committed);
  EXPECT_EQ(writes.size(), 2u);
  EXPECT_EQ(storedFiles("p1"), 4u);
  faults().clear();
}

TEST_F(Upserts, ABatchThatFailsEveryAttemptStaysQueuedUntilALaterFlushCommitsIt) {
  faults().failNext("commit", 3, "unavailable", "The service is unavailable");
  enqueue("p1", "a");
  finish(queue->flush());
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].second, Kind::failed);
  EXPECT_EQ(writes.size(), 3u);
  EXPECT_EQ(queue->queued(), 1);
  EXPECT_EQ(storedFiles("p1"), 0u);

  finish(queue->flush());
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1].second, Kind::committed);
  EXPECT_EQ(queue->queued(), 0);
  EXPECT_EQ(storedFiles("p1"), 1u);
}

TEST_F(Upserts, TheItemsOfDeletedPhotosAreDroppedAndNeverWritten) {
  faults().failNext("commit", 3, "unavailable", "The service is unavailable");
  enqueue("p1", "a", "F");
  enqueue("p1", "b");
  enqueue("p1", "c", "F");
  finish(queue->flush());
  ASSERT_EQ(queue->queued(), 3);
  outcomes.clear();
  // "a" is gone from the raw tree by the time its write is formed; the removal of "b" drops its item.
  deletedPhotos.insert("a");
  queue->forget("p1", {"b"});
  finish(queue->flush());
  EXPECT_EQ(outcomes, (std::vector<std::pair<QString, Kind>>{
                          {"b", Kind::dropped}, {"a", Kind::dropped}, {"c", Kind::committed}}));
  EXPECT_EQ(queue->queued(), 0);
  const PhotoSelectionProjectModel record = stored("p1");
  ASSERT_EQ(record.remoteFiles->size(), 1u);
  EXPECT_EQ(photo_selection::chainFile((*record.remoteFiles)[0]).id, "c");
  EXPECT_EQ(writes.back().chains, 1u);
}

// "a" is deleted while its write waits out the pause after a failed attempt: the next attempt leaves it out.
TEST_F(Upserts, ARetryLeavesOutThePhotosDeletedSinceTheAttemptBefore) {
  faults().failNext("commit", 1, "unavailable", "The service is unavailable");
  enqueue("p1", "a", "F");
  enqueue("p1", "b", "F");
  auto flushing = watch(queue->flush());
  letRun();
  ASSERT_EQ(writes.size(), 1u);
  ASSERT_TRUE(outcomes.empty());
  deletedPhotos.insert("a");
  ASSERT_TRUE(time.runUntil([&] { return flushing.isDone(); }));
  EXPECT_EQ(outcomes, (std::vector<std::pair<QString, Kind>>{{"a", Kind::dropped}, {"b", Kind::committed}}));
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].chains, 1u);
  const PhotoSelectionProjectModel record = stored("p1");
  ASSERT_EQ(record.remoteFiles->size(), 1u);
  EXPECT_EQ(photo_selection::chainFile((*record.remoteFiles)[0]).id, "b");
  EXPECT_EQ(queue->queued(), 0);
}

// A Delete's hold: no write takes the photo's item while it lasts, and nothing was under way, so the record cannot
// hold it.
TEST_F(Upserts, AWithheldPhotoIsInNoWriteUntilReleased) {
  enqueue("p1", "a");
  auto holding = watch(queue->withhold("p1", {"a"}));
  letRun();
  ASSERT_TRUE(holding.isDone());
  EXPECT_FALSE(holding.value());
  finish(queue->flush());
  EXPECT_EQ(outcomes, (std::vector<std::pair<QString, Kind>>{{"a", Kind::dropped}}));
  EXPECT_TRUE(writes.empty());
  queue->release("p1", {"a"});
  enqueue("p1", "a");
  finish(queue->flush());
  EXPECT_EQ(outcomes.back(), (std::pair<QString, Kind>{"a", Kind::committed}));
  EXPECT_EQ(storedFiles("p1"), 1u);
}

// The write that took "a" hangs: the hold ends only once that write is over, its retry leaving "a" out, and once
// the attempt given up on has ended too (stopped at its time-out, it writes nothing when let go): the hold says the
// record may hold "a", as a write of it was under way.
TEST_F(Upserts, AHoldWaitsForTheWritesThatTookThePhotoAndSaysTheRecordMayHoldIt) {
  faults().hangNext("commit", 1);
  for (const char* id : {"a", "b", "c", "d"}) enqueue("p1", id);
  letRun();
  ASSERT_EQ(queue->writesUnderWay("p1"), 1);
  auto holding = watch(queue->withhold("p1", {"a"}));
  letRun();
  EXPECT_FALSE(holding.isDone());
  time.runFor(45000ms);  // the hung attempt is given up on
  time.runFor(2000ms);   // the retry, without "a"
  ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 4; }));
  EXPECT_EQ(outcomes[0], (std::pair<QString, Kind>{"a", Kind::dropped}));
  EXPECT_EQ(writes.back().chains, 3u);
  letRun();
  EXPECT_FALSE(holding.isDone());  // the call given up on is still under way
  faults().releaseHung();
  ASSERT_TRUE(waitUntil([&] { return holding.isDone(); }));
  EXPECT_TRUE(holding.value());
  // The attempt given up on was stopped at its time-out: its commit, let go after the retry's, meets that newer
  // write, and its transaction, run again, writes nothing. "a" stays out.
  EXPECT_EQ(storedFiles("p1"), 3u);
  queue->release("p1", {"a"});
}

TEST_F(Upserts, AFlushForgetsTheTimerSoLaterItemsStartTheirOwn) {
  enqueue("p1", "a");
  EXPECT_TRUE(queue->hasTimer());
  time.runFor(100ms);
  finish(queue->flush());
  EXPECT_FALSE(queue->hasTimer());
  time.runFor(2000ms);
  enqueue("p1", "b");
  EXPECT_TRUE(queue->hasTimer());
  time.runFor(600ms);
  ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 2; }));
  EXPECT_EQ(storedFiles("p1"), 2u);
}

TEST_F(Upserts, AThousandFastUploadsMakeAboutOneWriteASecond) {
  for (int i = 0; i < 1000; ++i) {
    enqueue("p1", QStringLiteral("f%1").arg(i));
    time.runFor(5ms);
    QCoreApplication::processEvents();
  }
  finish(queue->flush(true));
  ASSERT_EQ(outcomes.size(), 1000u);
  EXPECT_LE(writes.size(), 7u);
  for (std::size_t i = 1; i < writes.size(); ++i) EXPECT_GE(writes[i].atMs - writes[i - 1].atMs, 1000) << i;
  EXPECT_EQ(storedFiles("p1"), 1000u);
}

TEST_F(Upserts, ARunsEndWritesAtOnceAlsoWhenAFlushWaitsOutTheSecondSinceTheLastWrite) {
  for (const char* id : {"a", "b", "c", "d"}) enqueue("p1", id);
  ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 4; }));
  time.runFor(300ms);
  // A full batch again: its flush waits until a second after the first write.
  for (const char* id : {"e", "f", "g", "h"}) enqueue("p1", id);
  letRun();
  ASSERT_EQ(writes.size(), 1u);
  enqueue("p1", "i");
  // The run's end, with the clock standing still: the waiting flush writes now, with the item that came last.
  auto ending = watch(queue->flushAtRunEnd());
  ASSERT_TRUE(waitUntil([&] { return ending.isDone(); }));
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].atMs, 300);
  EXPECT_EQ(writes[1].chains, 5u);
  EXPECT_EQ(outcomes.size(), 9u);
  EXPECT_EQ(storedFiles("p1"), 9u);
  // Later flushes keep to the second again.
  for (const char* id : {"j", "k", "l", "m"}) enqueue("p1", id);
  letRun();
  EXPECT_EQ(writes.size(), 2u);
  time.runFor(1000ms);
  ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 13; }));
  EXPECT_EQ(writes[2].atMs, 1300);
}

TEST_F(Upserts, AWritesReportsComeInTheQueuesOrderASliceATurnAndTheRecordKeepsThatOrder) {
  PerformanceSettings custom;
  custom.batchSize = 1000;
  testing::run(settings->saveSettings(custom));
  // A first write of 210 photos, so that the second reads and writes a record large enough for its workers.
  std::vector<QString> ids;
  for (int i = 0; i < 255; ++i) ids.push_back(QStringLiteral("f%1").arg(i, 3, 10, QChar('0')));
  for (int i = 0; i < 210; ++i) enqueue("p1", ids[i]);
  time.runFor(600ms);
  ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 210; }));
  // The second write's first report asks for a turn of the loop: it comes after a slice of reports, not after all.
  std::vector<QString> heard;
  for (int i = 210; i < 255; ++i) {
    queue->enqueue("p1", remoteFile(ids[i]), [&heard, &ids, i](const UpsertQueue::Outcome& outcome) {
      EXPECT_EQ(outcome.kind, Kind::committed) << i;
      heard.push_back(ids[i]);
      if (i == 210)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&heard] { heard.push_back(QStringLiteral("turn")); }, Qt::QueuedConnection);
    });
  }
  time.runFor(1000ms);
  ASSERT_TRUE(waitUntil([&] { return heard.size() == 46; }));
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].chains, 45u);
  std::vector<QString> expected(ids.begin() + 210, ids.begin() + 210 + UpsertQueue::kReportsPerTurn);
  expected.push_back(QStringLiteral("turn"));
  expected.insert(expected.end(), ids.begin() + 210 + UpsertQueue::kReportsPerTurn, ids.end());
  EXPECT_EQ(heard, expected);
  // One node per photo, in the order they were queued, written whole by the two writes.
  const PhotoSelectionProjectModel record = stored("p1");
  std::vector<QString> recorded;
  for (const RemoteObjectEntity& node : *record.remoteFiles) recorded.push_back(node.id);
  EXPECT_EQ(recorded, ids);
}

TEST_F(Upserts, AQueueDestroyedWhileItsFlushWaitsOutTheSecondEndsThatWaitAndItsTimer) {
  for (const char* id : {"a", "b", "c", "d"}) enqueue("p1", id);
  ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 4; }));
  time.runFor(300ms);
  // A full batch again: its flush waits until a second after the first write, and a second flush waits for it.
  for (const char* id : {"e", "f", "g", "h"}) enqueue("p1", id);
  letRun();
  auto waiting = watch(queue->flush(true));
  letRun();
  ASSERT_EQ(writes.size(), 1u);
  ASSERT_FALSE(waiting.isDone());
  ASSERT_TRUE(clock.nextDueMs().has_value());
  queue.reset();
  // Both waits have ended with the queue, and nothing of it is left on the clock to fire (or to be dropped with it).
  EXPECT_TRUE(waiting.isDone());
  EXPECT_FALSE(clock.nextDueMs().has_value());
  time.runFor(2000ms);
  EXPECT_EQ(writes.size(), 1u);
  EXPECT_EQ(outcomes.size(), 4u);
}

TEST_F(Upserts, AWriteRefusedForTheRecordsSizeIsNotRetriedAndItsItemsLeave) {
  DevLogCapture log;
  put(documentPath("p1"), CloudMap{{"id", "p1"}, {"exportFolderPath", std::string(1'048'450, 'x')}});
  enqueue("p1", "a");
  finish(queue->flush());
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].second, Kind::refused);
  EXPECT_EQ(writes.size(), 1u);
  EXPECT_EQ(queue->queued(), 0);
  EXPECT_EQ(log.lines().filter("Upsert batch error").size(), 1);
}

}  // namespace
}  // namespace tarnovella
