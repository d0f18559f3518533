// A sync run while the cloud does not answer, on the cloud stand-in in virtual time: the record's writes hang
// as they would with the service out, and the host's word on the outage is given to the application's cloud
// status as its channel would. The run's state carries the outage while it lasts; its Stop, or its budget for
// waiting spent, ends it at once with the files it leaves named, and what it uploaded is kept and recorded
// once the record answers again (at once, or at the next sync): nothing lost, nothing stored twice.
#include <gtest/gtest.h>

#include <chrono>

#include "core/cloud/cloud_status.h"
#include "core/cloud/cloud_storage.h"
#include "core/services/unrecorded_uploads.h"
#include "features/photo_selection/domain/services/photo_selection_sync_rules.h"
#include "support/photo_selection_bloc_fixture.h"
#include "support/project_tree.h"
#include "support/virtual_time.h"

using namespace std::chrono_literals;

namespace tarnovella {
namespace {

using testing::run;
using Kind = SyncFileOutcome::Kind;

// The host's word on one service, as the health channel carries it.
CloudMap condition(bool answering, int64_t failedTries = 0, int64_t nextTryInMs = -1, int64_t budgetMs = 600'000) {
  return CloudMap{{"service", "database"},       {"answering", answering},     {"failedTries", failedTries},
                  {"outageMs", int64_t(0)},      {"nextTryInMs", nextTryInMs}, {"budgetMs", budgetMs},
                  {"error", "No answer in time"}};
}

class SyncOutageTest : public testing::PhotoSelectionBlocFixture {
 protected:
  void SetUp() override {
    PhotoSelectionBlocFixture::SetUp();
    if (HasFatalFailure()) return;
    PerformanceSettings custom;
    custom.batchSize = 4;
    useOwnPerformanceSettings(custom);
    if (HasFatalFailure()) return;
    photo_selection::setRandomFractionForTesting([] { return 0.5; });
    CloudStatus::instance().clear();
  }
  void TearDown() override {
    CloudStatus::instance().clear();
    faults().clear();
    faults().releaseHung();
    if (time) ASSERT_TRUE(time->runUntil([this] { return !bloc || bloc->eventsInFlight() == 0; }));
    time.reset();
    PhotoSelectionBlocFixture::TearDown();
    photo_selection::setRandomFractionForTesting({});
  }

  // Three photos whose uploads go through and whose record writes hang; runs until all three wait for theirs.
  void syncIntoAnOutage() {
    time.emplace(clock);
    putRecord(project.id, {projectFile("a", "a.jpg"), projectFile("b", "b.jpg"), projectFile("c", "c.jpg")});
    start(project.id);
    faults().hangNext(cloud::FaultInjector::Match("commit", ("photo_selection/" + project.id).toStdString()), 1000);
    bloc->add(Event::SyncAllFiles{});
    ASSERT_TRUE(time->runUntil([this] {
      const State::Data* d = bloc->state().as<State::Data>();
      return d && d->uploadedFiles == 3 && bloc->sync().upserts().writesUnderWay(project.id) > 0;
    }));
  }
  std::optional<CloudOutage> shownOutage() const {
    const State::Data* d = bloc->state().as<State::Data>();
    return d ? d->cloudOutage : std::nullopt;
  }
  QStringList storedObjects() {
    QStringList names;
    for (const StorageReference& item : run(CloudStorage::instance().ref("projects/" + project.id).listAll()).prefixes)
      for (const StorageReference& object : run(item.listAll()).items) names << object.fullPath();
    names.sort();
    return names;
  }
  // Lets the record answer again and runs until the writes left queued have committed.
  void serviceBack() {
    faults().clear();
    faults().releaseHung();
    CloudStatus::instance().apply(condition(true));
    ASSERT_TRUE(time->runUntil([this] {
      return bloc->eventsInFlight() == 0 && UnrecordedUploads::instance().noted().empty() &&
             bloc->sync().upserts().writesUnderWay(project.id) == 0 && !bloc->sync().upserts().isFlushing();
    }));
  }
  void expectEveryPhotoRecordedOnce() {
    const testing::ProjectTree tree = testing::ProjectTree::read(projectFolder, project.id);
    EXPECT_TRUE(tree.differences().isEmpty()) << tree.describe().toStdString();
    EXPECT_EQ(tree.remoteFiles(), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(storedObjects().size(), 3);
    EXPECT_TRUE(UnrecordedUploads::instance().noted().empty());
  }

  std::optional<testing::VirtualTime> time;
};

TEST_F(SyncOutageTest, TheRunShowsTheOutageWhileItLastsAndItsStopEndsItKeepingWhatIsUploaded) {
  syncIntoAnOutage();
  ASSERT_FALSE(shownOutage());

  // The host tells a failed try: the running sync's state carries it at once, with the next try.
  CloudStatus::instance().apply(condition(false, 2, 4000));
  std::optional<CloudOutage> shown = shownOutage();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->attempt, 2);
  EXPECT_EQ(shown->text(clock.nowMs()),
            "The cloud's database is not answering. Attempt 2 failed; trying again in 4 s.");
  // It answers again: the notice goes, the run goes on.
  CloudStatus::instance().apply(condition(true));
  EXPECT_FALSE(shownOutage());
  EXPECT_GT(bloc->eventsInFlight(), 0);

  // Out again, and the studio stops the run: it ends without waiting for the hung writes.
  CloudStatus::instance().apply(condition(false, 1, 2000));
  EXPECT_TRUE(shownOutage());
  const qint64 stoppedAt = clock.nowMs();
  bloc->add(Event::StopSync{});
  ASSERT_TRUE(time->runUntil([this] { return bloc->eventsInFlight() == 0; }));
  EXPECT_LT(clock.nowMs() - stoppedAt, 1000);  // not after the writes' own time-outs
  const SyncRunResult& result = *bloc->sync().lastResult();
  EXPECT_EQ(result.stopped, "the sync was stopped");
  for (const char* id : {"a", "b", "c"}) {
    const SyncFileOutcome* file = result.find(id);
    EXPECT_EQ(file->kind, Kind::failed) << id;
    EXPECT_EQ(file->reason, "the sync was stopped") << id;
    EXPECT_EQ(file->upload, SyncFileOutcome::Upload::kept) << id;
  }
  EXPECT_TRUE(
      toasts.contains("3 files were not synced: the sync was stopped. Not synced: a.jpg, b.jpg, c.jpg. 3 "
                      "of them are uploaded and kept, to be recorded now or at the next sync."))
      << toasts.join(" | ").toStdString();
  EXPECT_FALSE(shownOutage());
  EXPECT_EQ(storedObjects().size(), 3);

  // The kept uploads are recorded once the record answers, each once.
  serviceBack();
  expectEveryPhotoRecordedOnce();
}

TEST_F(SyncOutageTest, ARunThatHasWaitedOnOutagesForTheirWholeBudgetEndsNamingItsFiles) {
  syncIntoAnOutage();
  // Two outages of 20 s each against a budget of 30 s: the first alone leaves the run going.
  CloudStatus::instance().apply(condition(false, 1, 1000, 30'000));
  // (A timer of the test's own stops the clock there: it moves straight to the next timer.)
  const qint64 until = clock.nowMs() + 20'000;
  clock.callAfter(20s, [] {});
  ASSERT_TRUE(time->runUntil([this, until] { return clock.nowMs() >= until; }));
  CloudStatus::instance().apply(condition(true));
  EXPECT_GT(bloc->eventsInFlight(), 0);
  CloudStatus::instance().apply(condition(false, 1, 1000, 30'000));
  const qint64 outageStart = clock.nowMs();
  ASSERT_TRUE(time->runUntil([this] { return bloc->eventsInFlight() == 0; }));
  EXPECT_EQ(clock.nowMs() - outageStart, 10'000);
  const SyncRunResult& result = *bloc->sync().lastResult();
  EXPECT_EQ(result.stopped, "the cloud did not answer for 30 seconds");
  EXPECT_EQ(result.count(Kind::failed), 3);
  EXPECT_EQ(result.find("b")->reason, "the cloud did not answer for 30 seconds");
  EXPECT_TRUE(
      toasts.contains("3 files were not synced: the cloud did not answer for 30 seconds. Not synced: a.jpg, "
                      "b.jpg, c.jpg. 3 of them are uploaded and kept, to be recorded now or at the next "
                      "sync."))
      << toasts.join(" | ").toStdString();

  serviceBack();
  expectEveryPhotoRecordedOnce();
}

TEST_F(SyncOutageTest, AStopRecordsWhatTheRunUploadedRightAfterItsEndAlsoWhatWaitedInTheQueue) {
  time.emplace(clock);
  putRecord(project.id, {projectFile("a", "a.jpg"), projectFile("b", "b.jpg")});
  start(project.id);
  // a.jpg's write hangs; b.jpg, uploaded 2 s later, waits in the queue behind it.
  faults().hangNext(cloud::FaultInjector::Match("commit", ("photo_selection/" + project.id).toStdString()), 1);
  faults().slowNext(cloud::FaultInjector::Match("upload", ("projects/" + project.id + "/b/").toStdString()), 1, 2000);
  bloc->add(Event::SyncAllFiles{});
  ASSERT_TRUE(time->runUntil([this] {
    const State::Data* d = bloc->state().as<State::Data>();
    return d && d->uploadedFiles == 2 && bloc->sync().upserts().writesUnderWay(project.id) > 0 &&
           bloc->sync().upserts().queued() == 1;
  }));
  bloc->add(Event::StopSync{});
  ASSERT_TRUE(time->runUntil([this] { return bloc->eventsInFlight() == 0; }));
  EXPECT_EQ(bloc->sync().lastResult()->find("a")->upload, SyncFileOutcome::Upload::kept);
  EXPECT_EQ(bloc->sync().lastResult()->find("b")->upload, SyncFileOutcome::Upload::kept);
  // The queued one is recorded from its note; the hung one once it is let go.
  faults().releaseHung();
  ASSERT_TRUE(time->runUntil([] { return UnrecordedUploads::instance().noted().empty(); }));
  const testing::ProjectTree tree = testing::ProjectTree::read(projectFolder, project.id);
  EXPECT_TRUE(tree.differences().isEmpty()) << tree.describe().toStdString();
  EXPECT_EQ(tree.remoteFiles(), (QStringList{"a.jpg", "b.jpg"}));
  EXPECT_EQ(storedObjects().size(), 2);
  EXPECT_EQ(bloc->sync().upserts().queued(), 0);
}

TEST_F(SyncOutageTest, UploadsWhoseRecordCannotBeReachedAreKeptAndTheNextSyncRecordsEachOnce) {
  time.emplace(clock);
  putRecord(project.id, {projectFile("a", "a.jpg"), projectFile("b", "b.jpg")});
  start(project.id);
  // The record neither takes a write nor answers a read: the run cannot know what it holds.
  const std::string record = ("photo_selection/" + project.id).toStdString();
  for (const char* operation : {"commit", "get"})
    faults().failNext(cloud::FaultInjector::Match(operation, record), cloud::FaultInjector::kAlways, "unavailable",
                      "The database is unavailable");
  bloc->add(Event::SyncAllFiles{});
  ASSERT_TRUE(time->runUntil([this] { return bloc->eventsInFlight() == 0; }));
  const SyncRunResult& result = *bloc->sync().lastResult();
  EXPECT_FALSE(result.stopped);
  for (const char* id : {"a", "b"}) {
    EXPECT_EQ(result.find(id)->kind, Kind::failed) << id;
    EXPECT_EQ(result.find(id)->upload, SyncFileOutcome::Upload::kept) << id;
  }
  EXPECT_EQ(UnrecordedUploads::instance().noted().size(), 2u);
  EXPECT_EQ(storedObjects().size(), 2);

  faults().clear();
  bloc->add(Event::SyncAllFiles{});
  ASSERT_TRUE(time->runUntil([this] { return bloc->eventsInFlight() == 0; }));
  EXPECT_EQ(bloc->sync().lastResult()->count(Kind::synced), 2);
  const testing::ProjectTree tree = testing::ProjectTree::read(projectFolder, project.id);
  EXPECT_TRUE(tree.differences().isEmpty()) << tree.describe().toStdString();
  EXPECT_EQ(tree.remoteFiles(), (QStringList{"a.jpg", "b.jpg"}));
  EXPECT_EQ(storedObjects().size(), 2);
  EXPECT_TRUE(UnrecordedUploads::instance().noted().empty());
}

}  // namespace
}  // namespace tarnovella
