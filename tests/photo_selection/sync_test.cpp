// The sync of the photo-selection state holder on the real data layer and cloud stand-in, over trees made at
// test time: what is uploaded and recorded, where it lands in the record and in memory, Sync Selected beside
// a customer's picks, a project opened during a run, a second run refused, failed uploads, and the run's
// temporary copies.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/async/worker_pools.h"
#include "core/cloud/cloud_storage.h"
#include "core/services/performance_settings_service.h"
#include "core/services/run_temp_dir.h"
#include "core/services/unrecorded_uploads.h"
#include "core/storage/key_value_store.h"
#include "plugins/cloud_backend.h"
#include "features/photo_selection/domain/services/photo_selection_sync_rules.h"
#include "support/photo_selection_bloc_fixture.h"
#include "support/pool_hold.h"
#include "support/project_tree.h"
#include "support/virtual_time.h"

using namespace std::chrono_literals;

namespace tarnovella {
namespace {

using testing::gradientImage;
using testing::hugePng;
using testing::JpegForm;
using testing::remoteFile;
using testing::remoteFolder;
using testing::run;
using testing::waitUntil;
using testing::writeImage;
using Kind = SyncFileOutcome::Kind;

QByteArray fetch(const QString& address) {
  QNetworkAccessManager nam;
  QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(address)));
  if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000)) return "<no answer>";
  const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray("<error>");
  reply->deleteLater();
  return body;
}

// The tree as "name[status](children)", siblings in name order (uploads end in any order), without addresses
// (they hold tokens).
std::string shape(const std::vector<RemoteObjectEntity>& nodes) {
  std::vector<std::string> parts;
  for (const RemoteObjectEntity& node : nodes) {
    std::string part = (node.name + '[' + node.status + ']').toStdString();
    if (node.children) part += '(' + shape(*node.children) + ')';
    parts.push_back(std::move(part));
  }
  std::sort(parts.begin(), parts.end());
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

// The node of that id at any depth.
std::optional<RemoteObjectEntity> findNode(const std::vector<RemoteObjectEntity>& nodes, const QString& id) {
  for (const RemoteObjectEntity& node : nodes) {
    if (node.id == id) return node;
    if (node.children)
      if (auto found = findNode(*node.children, id)) return found;
  }
  return std::nullopt;
}

class PhotoSelectionSyncTest : public testing::PhotoSelectionBlocFixture {
 protected:
  void SetUp() override {
    PhotoSelectionBlocFixture::SetUp();
    if (HasFatalFailure()) return;
    useSyncTestSettings();
    if (HasFatalFailure()) return;
  }
  void TearDown() override {
    finishAll();
    PhotoSelectionBlocFixture::TearDown();
  }

  void finishAll() {
    finishMovingTime();
    ASSERT_TRUE(!bloc || bloc->eventsInFlight() == 0);
  }
  void sync(Event event) {
    bloc->add(std::move(event));
    finishAll();
  }

  // Every object stored under the project, listed level by level.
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
    names.sort();
    return names;
  }
  std::vector<RemoteObjectEntity> memoryTree() const { return *data().project.remoteFiles; }
  const SyncRunResult& result() const { return *bloc->lastSyncResult(); }
};

TEST_F(PhotoSelectionSyncTest, SyncAllUploadsAndRecordsEachUnsyncedFileOnceInItsFolderChain) {
  // a, A/B/x and C/x (one name in two folders, other pictures), C/done already uploaded.
  const QByteArray inB = testing::encodeImage(gradientImage(40, 30), "JPEG");
  const QByteArray inC = testing::encodeImage(gradientImage(30, 40), "JPEG");
  putRecord(project.id,
            {projectFile("a", "a.jpg"),
             projectFolderNode("A", "A", {projectFolderNode("B", "A/B", {projectFile("x1", "A/B/x.jpg", inB)})}),
             projectFolderNode("C", "C", {projectFile("x2", "C/x.jpg", inC), projectFile("done", "C/done.jpg")})},
            {remoteFolder("C", {remoteFile("done")})});
  start(project.id);
  sync(Event::SyncAllFiles{});

  EXPECT_EQ(result().count(Kind::synced), 3);
  EXPECT_EQ(result().find("done")->kind, Kind::skipped);
  const PhotoSelectionProjectModel record = storedRecord(project.id);
  // C's new file lands beside the one recorded before; A and B are made for x1.
  EXPECT_EQ(shape(*record.remoteFiles), "A[NS](B[NS](x.jpg[NS])) C[NS](done.jpg[NS] x.jpg[NS]) a.jpg[NS]");
  EXPECT_EQ(shape(memoryTree()), shape(*record.remoteFiles));
  EXPECT_EQ(storedObjects(project.id),
            (QStringList{"projects/" + project.id + "/a/a.jpg", "projects/" + project.id + "/x1/x.jpg",
                         "projects/" + project.id + "/x2/x.jpg"}));
  const std::optional<RemoteObjectEntity> x1 = findNode(*record.remoteFiles, "x1");
  const std::optional<RemoteObjectEntity> x2 = findNode(*record.remoteFiles, "x2");
  ASSERT_TRUE(x1 && x2 && x1->url && x2->url);
  // Each stored copy is its own file's.
  EXPECT_EQ(QImage::fromData(fetch(*x1->url)).size(), QSize(40, 30));
  EXPECT_EQ(QImage::fromData(fetch(*x2->url)).size(), QSize(30, 40));
  EXPECT_FALSE(data().isLoading);
  EXPECT_EQ(data().loadingLabel, std::nullopt);

  // A second Sync All finds nothing to send.
  sync(Event::SyncAllFiles{});
  EXPECT_EQ(result().count(Kind::skipped), 4);
  EXPECT_EQ(storedObjects(project.id).size(), 3);
}

TEST_F(PhotoSelectionSyncTest, TheRunShowsItsProgressAndEndsWithTheLoadingCleared) {
  putRecord(project.id, {projectFile("a", "a.jpg"), projectFile("b", "b.jpg")});
  start(project.id);
  const std::size_t before = states.size();
  sync(Event::SyncAllFiles{});
  ASSERT_GT(states.size(), before + 2);
  const State::Data* first = states[before].as<State::Data>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->loadingLabel, "Preparing to compress");
  EXPECT_EQ(first->progress, 0.0);
  double last = 0;
  bool sawCounts = false;
  bool counting = false;
  for (std::size_t i = before; i + 1 < states.size(); ++i) {
    const State::Data* d = states[i].as<State::Data>();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isLoading);
    ASSERT_TRUE(d->progress.has_value());
    EXPECT_GE(*d->progress, last);
    last = *d->progress;
    sawCounts = sawCounts || (d->totalFilesToUpload == 2 && d->uploadedFiles == 2);
    // Once counted, the run's counts stay on the progress card to its end, the record writes' states among them.
    if (counting) {
      EXPECT_EQ(d->totalFilesToUpload, 2) << "state " << i - before;
    }
    counting = counting || d->totalFilesToUpload == 2;
  }
  EXPECT_EQ(last, 1.0);
  EXPECT_TRUE(sawCounts);
  const State::Data* end = states.back().as<State::Data>();
  ASSERT_NE(end, nullptr);
  EXPECT_FALSE(end->isLoading);
  EXPECT_EQ(end->progress, std::nullopt);
  EXPECT_EQ(end->totalFilesToUpload, 0);
}

// What the progress overlay is fed, state by state: the stage shown, the file being compressed, the counts
// (compressed, uploaded, skipped) and the remaining time. A compression or upload under way shows as "Syncing
// Files" in place of its own stage ("Compressing a.jpg" among them), the first "Uploading" of a file shows
// while nothing else runs; Sync Selected counts a file the gallery marks "SYNCED" as compressed, uploaded and
// skipped without sending it, while Sync All leaves it out of its counts.
TEST_F(PhotoSelectionSyncTest, TheScreenFollowsEveryFileThroughItsStages) {
  struct Shown {
    qint64 atMs;
    State state;
  };
  std::vector<Shown> shown;
  Subscription timing = bloc->listen([&](const State& state) { shown.push_back({clock.nowMs(), state}); });
  const auto trace = [&](std::size_t from) {
    QStringList lines;
    for (std::size_t i = from; i < states.size(); ++i) {
      const State::Data* d = states[i].as<State::Data>();
      if (!d || !d->isLoading) continue;
      const QString line = d->loadingLabel.value_or("-") + " | " + d->currentFileBeingProcessed.value_or("-") +
                           QStringLiteral(" | c %1/%2 u %3/%4 s %5")
                               .arg(d->compressedFiles)
                               .arg(d->totalFilesToCompress)
                               .arg(d->uploadedFiles)
                               .arg(d->totalFilesToUpload)
                               .arg(d->skippedFiles);
      if (lines.isEmpty() || lines.back() != line) lines << line;
    }
    return lines;
  };
  struct Case {
    const char* name;
    bool selected;
    bool timeShown;  // Sync All waits between files (its throttle), so time passes in the run
    QStringList expected;
  };
  const std::vector<Case> cases{
      {"Sync All of two photos, one marked SYNCED left out",
       false,
       true,
       {"Preparing to compress | - | c 0/0 u 0/0 s 0", "Compressing | - | c 0/2 u 0/2 s 0",
        "Syncing Files | a.jpg | c 0/2 u 0/2 s 0", "Uploading a.jpg | a.jpg | c 1/2 u 0/2 s 0",
        "Syncing Files | a.jpg | c 1/2 u 0/2 s 0", "Syncing Files | a.jpg | c 1/2 u 1/2 s 0",
        "Compressing | a.jpg | c 1/2 u 1/2 s 0", "Syncing Files | b.jpg | c 1/2 u 1/2 s 0",
        "Uploading b.jpg | b.jpg | c 2/2 u 1/2 s 0", "Syncing Files | b.jpg | c 2/2 u 1/2 s 0",
        "Syncing Files | b.jpg | c 2/2 u 2/2 s 0"}},
      {"Sync Selected of a folder with a photo marked SYNCED",
       true,
       false,
       {"Preparing to compress | - | c 0/0 u 0/0 s 0", "Compressing | - | c 0/2 u 0/2 s 0",
        "Syncing Files | a.jpg | c 0/2 u 0/2 s 0", "Uploading a.jpg | a.jpg | c 1/2 u 0/2 s 0",
        "Syncing Files | a.jpg | c 1/2 u 0/2 s 0", "Syncing Files | a.jpg | c 1/2 u 1/2 s 0",
        "Syncing Files | a.jpg | c 2/2 u 2/2 s 1"}},
  };
  // One file at a time, so that the order of the states is the files' order.
  PerformanceSettings oneAtATime;
  oneAtATime.batchSize = 4;
  oneAtATime.maxConcurrentFileProcessing = 1;
  useOwnPerformanceSettings(oneAtATime);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    putRecord(project.id,
              {projectFolderNode("F", "F", {projectFile("a", "F/a.jpg"), projectFile("done", "F/done.jpg")}),
               projectFile("b", "b.jpg")},
              {remoteFolder("F", {remoteFile("done", "SYNCED")})});
    start(project.id);
    const std::size_t before = states.size();
    const std::size_t timedFrom = shown.size();
    sync(c.selected ? Event(Event::SyncSelectedFiles{ReadOnlyList<QString>({"F"})}) : Event(Event::SyncAllFiles{}));
    EXPECT_EQ(trace(before).join('\n').toStdString(), c.expected.join('\n').toStdString());
    EXPECT_TRUE(storedObjects(project.id).contains("projects/" + project.id + "/a/a.jpg"));
    EXPECT_FALSE(storedObjects(project.id).contains("projects/" + project.id + "/done/done.jpg"));
    EXPECT_EQ(result().find("done")->kind, Kind::skipped);

    // The overall figure counts what the bars under it count (compressions and uploads), and the remaining time
    // is the rule's for the time passed and those steps, in every state that shows counts.
    std::optional<qint64> startMs;
    bool anyTime = false;
    for (std::size_t i = timedFrom; i < shown.size(); ++i) {
      const State::Data* d = shown[i].state.as<State::Data>();
      if (!d || !d->isLoading) continue;
      if (d->loadingLabel == "Preparing to compress") startMs = shown[i].atMs;
      if (!startMs || d->totalFilesToUpload < 1 || !d->progress) continue;
      const int done = d->compressedFiles + d->uploadedFiles;
      const int steps = d->totalFilesToCompress + d->totalFilesToUpload;
      EXPECT_DOUBLE_EQ(*d->progress, double(done) / steps) << "state " << i << ": " << done << " of " << steps;
      EXPECT_EQ(d->estimatedTimeRemaining, photo_selection::remainingTimeText(shown[i].atMs - *startMs, done, steps))
          << "state " << i << " at " << shown[i].atMs - *startMs << " ms, " << done << " steps done";
      anyTime = anyTime || d->estimatedTimeRemaining.has_value();
    }
    if (c.timeShown) {
      EXPECT_TRUE(anyTime);
    }
  }
  timing.cancel();
}

// Each file's start publishes its states and starts its compression: the file-processing pool's places start one
// a turn of the event loop, so that the window draws and answers between them however many places there are.
// The uploads hang until every place has started, so that no file ends and hands its place on meanwhile.
TEST_F(PhotoSelectionSyncTest, ARunStartsItsFilesATurnApartAndStillSyncsThemAll) {
  PerformanceSettings wide;
  wide.batchSize = 4;
  wide.maxConcurrentFileProcessing = 4;
  wide.maxConcurrentCompressions = 4;
  useOwnPerformanceSettings(wide);
  std::vector<LocalObjectEntity> files;
  for (int i = 0; i < 6; ++i) files.push_back(projectFile(QString("f%1").arg(i), QString("F/f%1.jpg").arg(i)));
  putRecord(project.id, {projectFolderNode("F", "F", std::move(files))});
  start(project.id);

  // Set by a file's first state, cleared by a call posted then: it runs at the start of the loop's next turn.
  bool startedThisTurn = false;
  std::set<QString> started;
  QStringList sameTurn;
  Subscription watching = bloc->listen([&](const State& state) {
    const State::Data* d = state.as<State::Data>();
    if (!d || !d->currentFileBeingProcessed || !started.insert(*d->currentFileBeingProcessed).second) return;
    if (startedThisTurn) sameTurn << *d->currentFileBeingProcessed;
    startedThisTurn = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&startedThisTurn] { startedThisTurn = false; }, Qt::QueuedConnection);
  });
  faults().hangNext(cloud::FaultInjector::Match("upload"), cloud::FaultInjector::kAlways);
  bloc->add(Event::SyncAllFiles{});
  ASSERT_TRUE(waitUntil([&] { return started.size() == 4; }, 10s));
  EXPECT_TRUE(sameTurn.isEmpty()) << "started in the turn of another: " << sameTurn.join(", ").toStdString();
  EXPECT_EQ(started, (std::set<QString>{"f0.jpg", "f1.jpg", "f2.jpg", "f3.jpg"}));

  faults().clear();
  faults().releaseHung();
  finishAll();
  watching.cancel();
  EXPECT_EQ(started.size(), 6u);
  EXPECT_EQ(result().count(Kind::synced), 6);
  EXPECT_EQ(storedObjects(project.id).size(), 6);
}

TEST_F(PhotoSelectionSyncTest, SyncSelectedSendsOnlyTheNewFilesOfAPickedFolder) {
  putRecord(
      project.id,
      {projectFolderNode(
           "F", "F", {projectFile("p1", "F/p1.jpg"), projectFile("p2", "F/p2.jpg"), projectFile("new", "F/new.jpg")}),
       projectFile("other", "other.jpg")},
      {remoteFolder("F", {remoteFile("p1", "C"), remoteFile("p2", "C")}, "C")});
  start(project.id);
  sync(Event::SyncSelectedFiles{ReadOnlyList<QString>({"F"})});

  EXPECT_EQ(result().find("new")->kind, Kind::synced);
  EXPECT_EQ(result().find("p1")->kind, Kind::skipped);
  EXPECT_EQ(result().find("other"), nullptr);
  EXPECT_EQ(storedObjects(project.id), QStringList{"projects/" + project.id + "/new/new.jpg"});
  // The customer's picks stay; the folder that got a new file reads "NS" again, in the record as on screen,
  // and the picked side shows the two picks, not the new file.
  EXPECT_EQ(shape(*storedRecord(project.id).remoteFiles), "F[NS](new.jpg[NS] p1.jpg[C] p2.jpg[C])");
  EXPECT_EQ(shape(memoryTree()), "F[NS](new.jpg[NS] p1.jpg[C] p2.jpg[C])");
  ASSERT_EQ(data().cpData->children->size(), 1u);
  EXPECT_EQ(data().cpData->children->front().children->size(), 2u);

  // A selection that reaches no unsynced file ends at once.
  const std::size_t before = states.size();
  sync(Event::SyncSelectedFiles{ReadOnlyList<QString>({"p1"})});
  EXPECT_EQ(result().count(Kind::skipped), 1);
  EXPECT_LE(states.size(), before + 2);
}

TEST_F(PhotoSelectionSyncTest, AProjectOpenedDuringTheRunGetsNothingOfIt) {
  putRecord(project.id, {projectFile("a", "a.jpg"), projectFile("b", "b.jpg"), projectFile("c", "c.jpg")});
  putRecord("other", {});
  start(project.id);
  bloc->add(Event::SyncAllFiles{});
  bloc->add(Event::Started{"other"});
  finishAll();

  EXPECT_EQ(data().project.id, "other");
  EXPECT_TRUE(data().project.remoteFiles->empty());
  EXPECT_FALSE(data().isLoading);
  EXPECT_TRUE(storedRecord("other").remoteFiles->empty());
  EXPECT_TRUE(storedObjects("other").isEmpty());
  EXPECT_EQ(storedRecord(project.id).remoteFiles->size(), 3u);
  EXPECT_EQ(storedObjects(project.id).size(), 3);
  // Nothing of the run reached the screens after the other project showed.
  std::size_t shown = 0;
  for (std::size_t i = 0; i < states.size(); ++i)
    if (const State::Data* d = states[i].as<State::Data>(); d && d->project.id == "other") shown = i;
  for (std::size_t i = shown; i < states.size(); ++i) {
    const State::Data* d = states[i].as<State::Data>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->project.id, "other");
    EXPECT_FALSE(d->isLoading);
  }
}

TEST_F(PhotoSelectionSyncTest, ASecondSyncWhileOneRunsIsRefused) {
  putRecord(project.id, {projectFile("a", "a.jpg"), projectFile("b", "b.jpg")});
  start(project.id);
  bloc->add(Event::SyncAllFiles{});
  bloc->add(Event::SyncSelectedFiles{ReadOnlyList<QString>({"a"})});
  finishAll();
  EXPECT_EQ(toasts, QStringList{"Another sync is running. Please wait until it ends."});
  EXPECT_EQ(result().count(Kind::synced), 2);
  EXPECT_EQ(storedObjects(project.id).size(), 2);
}

// Sync All's throttle, before each file: while more uploads are under way (running or waiting for a place) than the
// settings allow, the file waits the settings' delay first. Three file places, one upload at a time, every upload
// taking a second: when a.jpg's upload ends, b.jpg's runs and c.jpg's waits, so d.jpg, the next file, waits.
TEST_F(PhotoSelectionSyncTest, TheThrottleHoldsAFileBackWhileMoreUploadsAreUnderWayThanAllowed) {
  testing::VirtualTime time(clock);
  putRecord(project.id, {projectFile("a", "a.jpg"), projectFile("b", "b.jpg"), projectFile("c", "c.jpg"),
                         projectFile("d", "d.jpg")});
  start(project.id);
  struct Case {
    int uploads;
    bool throttling;
    qint64 dStartsAfter;  // ms from the run's start
  };
  for (const Case c : {Case{1, true, 1700}, Case{1, false, 1000}, Case{2, true, 1000}}) {
    SCOPED_TRACE(std::to_string(c.uploads) + (c.throttling ? " uploads, throttled" : " uploads"));
    PerformanceSettings custom;
    custom.batchSize = 4;
    custom.maxConcurrentFileProcessing = 3;
    custom.maxConcurrentCompressions = 3;
    custom.maxConcurrentUploads = c.uploads;
    custom.operationDelayMs = 700;
    custom.enableThrottling = c.throttling;
    run(performanceSettings().saveSettings(custom));
    bloc->add(Event::UnSyncAllFiles{});
    ASSERT_TRUE(time.runUntil([this] { return bloc->eventsInFlight() == 0; }));
    faults().slowNext(cloud::FaultInjector::Match("upload", ("projects/" + project.id).toStdString()), 4, 1000);
    // When each file's compression began, in the run's time.
    std::map<QString, qint64> began;
    const qint64 start = clock.nowMs();
    Subscription watching = bloc->listen([&](const State& state) {
      const State::Data* d = state.as<State::Data>();
      if (d && d->currentFileBeingProcessed) began.try_emplace(*d->currentFileBeingProcessed, clock.nowMs() - start);
    });
    bloc->add(Event::SyncAllFiles{});
    ASSERT_TRUE(time.runUntil([this] { return bloc->eventsInFlight() == 0; }));
    watching.cancel();
    EXPECT_EQ(result().count(Kind::synced), 4);
    EXPECT_EQ(began["a.jpg"], 0);
    EXPECT_EQ(began["d.jpg"], c.dStartsAfter);
  }
}

TEST_F(PhotoSelectionSyncTest, AFailedUploadIsRetriedThenCountedFailedAndTheOthersGoOn) {
  putRecord(project.id, {projectFile("a", "a.jpg"), projectFile("b", "b.jpg")});
  start(project.id);
  const QString objectOfA = "projects/" + project.id + "/a/a.jpg";
  faults().failNext(cloud::FaultInjector::Match("upload", objectOfA.toStdString()), 3, "unavailable");
  sync(Event::SyncAllFiles{});

  const SyncFileOutcome* a = result().find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->kind, Kind::failed);
  EXPECT_TRUE(a->reason.startsWith("Upload failed: Failed to upload files: ")) << a->reason.toStdString();
  EXPECT_EQ(result().find("b")->kind, Kind::synced);
  EXPECT_EQ(toasts, QStringList{"Failed to upload a.jpg: Upload failed"});
  EXPECT_EQ(shape(*storedRecord(project.id).remoteFiles), "b.jpg[NS]");
  EXPECT_EQ(storedObjects(project.id), QStringList{"projects/" + project.id + "/b/b.jpg"});

  // Two failures then a success: the file is synced by the retry.
  faults().failNext(cloud::FaultInjector::Match("upload", objectOfA.toStdString()), 2, "unavailable");
  sync(Event::SyncAllFiles{});
  EXPECT_EQ(result().find("a")->kind, Kind::synced);
  EXPECT_EQ(storedObjects(project.id).size(), 2);
}

TEST_F(PhotoSelectionSyncTest, AnUploadWhoseTimeRanOutIsStoppedAndStoresNothingAfterItsFileFailed) {
  testing::VirtualTime time(clock);
  putRecord(project.id, {projectFile("a", "a.jpg"), projectFile("b", "b.jpg")});
  start(project.id);
  const QString objectOfA = "projects/" + project.id + "/a/a.jpg";
  const QStringList onlyB{"projects/" + project.id + "/b/b.jpg"};
  // Every attempt for a.jpg hangs until it is let go, each past its time-out.
  faults().hangNext(cloud::FaultInjector::Match("upload", objectOfA.toStdString()), 3);
  bloc->add(Event::SyncAllFiles{});
  ASSERT_TRUE(time.runUntil([this] { return bloc->eventsInFlight() == 0; }));
  const SyncFileOutcome* a = result().find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->kind, Kind::failed) << a->reason.toStdString();
  EXPECT_TRUE(a->reason.startsWith("Upload failed: Timed out after ")) << a->reason.toStdString();
  EXPECT_EQ(result().find("b")->kind, Kind::synced);

  // The attempts the run gave up on were stopped at their time-outs: let go now, none stores a.jpg.
  faults().releaseHung();
  ASSERT_TRUE(waitUntil([&] { return time.quiet(); }));
  EXPECT_EQ(storedObjects(project.id), onlyB);
  EXPECT_EQ(shape(*storedRecord(project.id).remoteFiles), "b.jpg[NS]");
}

TEST_F(PhotoSelectionSyncTest, AnUploadGivenUpOnIsStoppedBeforeItsFileIsSettledAlsoWhenARetrySucceeded) {
  testing::VirtualTime time(clock);
  putRecord(project.id, {projectFile("a", "a.jpg")});
  start(project.id);
  const std::string objectOfA = ("projects/" + project.id + "/a/a.jpg").toStdString();
  // The first attempt's transfer stalls until it is let go or canceled (virtual time moves on meanwhile, to
  // the attempt's time-out); the second stores a.jpg, and every write of the record fails, so the run deletes
  // that object again, and says so.
  faults().stallUploadsAfter(0, 1, 0, objectOfA);
  faults().failNext(cloud::FaultInjector::Match("commit", ("photo_selection/" + project.id).toStdString()),
                    cloud::FaultInjector::kAlways, "unavailable", "The database is unavailable");
  bloc->add(Event::SyncAllFiles{});
  ASSERT_TRUE(time.runUntil([this] { return bloc->eventsInFlight() == 0; }));
  EXPECT_EQ(result().find("a")->kind, Kind::failed);
  EXPECT_EQ(result().find("a")->upload, SyncFileOutcome::Upload::removed);
  faults().clear();

  // Let go now, the first transfer would store a.jpg for a file the run reported failed; it was stopped.
  faults().releaseHung();
  ASSERT_TRUE(waitUntil([] { return cloud_plugins::CloudBackend::instance().workersIdle(); }, testing::kSuiteTimeout));
  const testing::ProjectTree tree = testing::ProjectTree::read(projectFolder, project.id);
  EXPECT_TRUE(tree.differences().isEmpty()) << tree.describe().toStdString();
  EXPECT_EQ(storedObjects(project.id), QStringList());
}

TEST_F(PhotoSelectionSyncTest, ARunEndsOnlyOnceTheDeletesOfItsCompressedCopiesHave) {
  const auto tempFiles = [] {
    QStringList names;
    QDirIterator it(RunTempDir::path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) names << it.next();
    return names;
  };
  const QStringList before = tempFiles();
  putRecord(project.id, {projectFile("a", "a.jpg")});
  start(project.id);
  // What the temporary folder holds when the run shows its end.
  std::optional<QStringList> atEnd;
  bool loading = false;
  Subscription watching = bloc->listen([&](const State& state) {
    const State::Data* d = state.as<State::Data>();
    if (!d) return;
    if (loading && !d->isLoading && !atEnd) atEnd = tempFiles();
    loading = d->isLoading;
  });
  // The upload waits while every background worker is taken, so that the copy's delete, handed to one once the
  // upload is back, cannot begin until they are let go, after the file's record write.
  faults().hangNext(cloud::FaultInjector::Match("upload"), 1);
  bloc->add(Event::SyncAllFiles{});
  ASSERT_TRUE(waitUntil([this] { return faults().hungCalls() == 1; }, testing::kSuiteTimeout));
  testing::PoolHold background(WorkerPools::background());
  ASSERT_TRUE(background.held());
  faults().releaseHung();
  ASSERT_TRUE(waitUntil([this] { return shape(memoryTree()) == "a.jpg[NS]"; }, testing::kSuiteTimeout));
  background.release();
  ASSERT_TRUE(waitUntil([this] { return bloc->eventsInFlight() == 0; }, testing::kSuiteTimeout));
  watching.cancel();
  EXPECT_EQ(result().find("a")->kind, Kind::synced);
  ASSERT_TRUE(atEnd);
  EXPECT_EQ(*atEnd, before);
}

TEST_F(PhotoSelectionSyncTest, ARecordWriteGivenUpOnForItsTimeThatCommitsLaterCountsAsSynced) {
  testing::VirtualTime time(clock);
  putRecord(project.id, {projectFile("a", "a.jpg")});
  start(project.id);
  // The first write of a.jpg's node hangs past its time-out; every later attempt fails.
  const cloud::FaultInjector::Match commits("commit", ("photo_selection/" + project.id).toStdString());
  faults().hangNext(commits, 1);
  faults().failNext(commits, 5, "unavailable", "The database is unavailable");
  bloc->add(Event::SyncAllFiles{});
  const auto ended = [this] { return bloc->eventsInFlight() == 0; };
  // The run waits for the write it gave up on: the record's content is not known before that one ended.
  EXPECT_FALSE(time.runUntil(ended));
  faults().releaseHung();
  ASSERT_TRUE(time.runUntil(ended));

  // It committed: a.jpg is recorded, stored, counted synced and shown.
  const testing::ProjectTree tree = testing::ProjectTree::read(projectFolder, project.id);
  EXPECT_TRUE(tree.differences().isEmpty()) << tree.describe().toStdString();
  EXPECT_EQ(tree.remoteFiles(), QStringList{"a.jpg"});
  EXPECT_EQ(result().find("a")->kind, Kind::synced) << result().find("a")->reason.toStdString();
  EXPECT_EQ(shape(memoryTree()), "a.jpg[NS]");
}

TEST_F(PhotoSelectionSyncTest, CompressedCopiesAreUploadedAndNoneIsLeftInTheTemporaryFolder) {
  const auto tempFiles = [] {
    std::set<QString> names;
    QDirIterator it(RunTempDir::path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) names.insert(it.next());
    return names;
  };
  const std::set<QString> before = tempFiles();
  LocalObjectEntity big = projectFile("big", "big.jpg");
  ASSERT_TRUE(writeImage(big.localFilePath, gradientImage(1600, 1200), "JPEG"));
  LocalObjectEntity twin = projectFile("twin", "F/big.jpg");
  ASSERT_TRUE(writeImage(twin.localFilePath, gradientImage(1400, 1000), "JPEG"));
  putRecord(project.id, {big, projectFolderNode("F", "F", {twin})});
  start(project.id);
  sync(Event::SyncAllFiles{});

  EXPECT_EQ(result().count(Kind::synced), 2);
  EXPECT_EQ(tempFiles(), before);
  EXPECT_TRUE(QFile::exists(big.localFilePath));
  EXPECT_TRUE(QFile::exists(twin.localFilePath));
  // Each stored copy is its own file's, shrunk to 1080 wide.
  const PhotoSelectionProjectModel record = storedRecord(project.id);
  for (const QString& id : {QStringLiteral("big"), QStringLiteral("twin")}) {
    const std::optional<RemoteObjectEntity> node = findNode(*record.remoteFiles, id);
    ASSERT_TRUE(node) << id.toStdString();
    QImage image;
    ASSERT_TRUE(image.loadFromData(fetch(*node->url)));
    EXPECT_EQ(image.width(), 1080);
    EXPECT_EQ(image.height(), id == "big" ? 810 : 771);
  }
}

// CMYK and YCCK JPEGs with an Adobe marker, as print and retouching tools save them, among ordinary photos: each
// file goes the ordinary decode once (the reduced decode does not take such a stream) and is stored upright in
// its own colours, red on the left, blue on the right.
TEST_F(PhotoSelectionSyncTest, TwentyPhotosWithACmykAndAYcckJpegAmongThemAreAllStoredInTheirColours) {
  const QImage halves = testing::halvesImage(1600, 1200, QColor(220, 30, 30), QColor(30, 40, 210));
  std::vector<LocalObjectEntity> raw;
  for (int i = 0; i < 18; ++i)
    raw.push_back(projectFile(QStringLiteral("p%1").arg(i), QStringLiteral("IMG_%1.jpg").arg(i)));
  raw.push_back(
      projectFile("cmyk", "print_cmyk.jpg", testing::jpegOf(halves, {.colour = JpegForm::Colour::adobeCmyk})));
  raw.push_back(
      projectFile("ycck", "print_ycck.jpg", testing::jpegOf(halves, {.colour = JpegForm::Colour::adobeYcck})));
  putRecord(project.id, raw);
  start(project.id);
  sync(Event::SyncAllFiles{});

  EXPECT_EQ(result().count(Kind::synced), 20);
  EXPECT_EQ(storedObjects(project.id).size(), 20);
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join("|").toStdString();
  const PhotoSelectionProjectModel record = storedRecord(project.id);
  for (const QString& id : {QStringLiteral("cmyk"), QStringLiteral("ycck")}) {
    SCOPED_TRACE(id.toStdString());
    const std::optional<RemoteObjectEntity> node = findNode(*record.remoteFiles, id);
    ASSERT_TRUE(node);
    QImage copy;
    ASSERT_TRUE(copy.loadFromData(fetch(*node->url), "JPEG"));
    EXPECT_EQ(copy.size(), QSize(1080, 810));
    for (const auto& [x, expected] : {std::pair{270, QColor(220, 30, 30)}, std::pair{810, QColor(30, 40, 210)}}) {
      const QColor seen = copy.pixelColor(x, 405);
      EXPECT_LT(testing::colourDistance(seen, expected), 30)
          << "at " << x << ": " << seen.name().toStdString() << " for " << expected.name().toStdString();
    }
  }
}

// A's record write fails at every attempt and the record cannot be read at the run's end either: nothing is known
// of it, so the write waits, queued, for a later flush, and a's object for the write.
class PhotoSelectionWaitingWrite : public PhotoSelectionSyncTest {
 protected:
  void SetUp() override {
    PhotoSelectionSyncTest::SetUp();
    if (HasFatalFailure()) return;
    b = projectFile("b", "b.jpg");
    putRecord(project.id, {projectFile("a", "a.jpg"), b});
    start(project.id);
    const std::string record = ("photo_selection/" + project.id).toStdString();
    for (const char* operation : {"commit", "get"}) {
      faults().failNext(cloud::FaultInjector::Match(operation, record), cloud::FaultInjector::kAlways, "unavailable",
                        "The database is unavailable");
    }
    bloc->add(Event::SyncSelectedFiles{ReadOnlyList<QString>({"a"})});
    settleInTime();
    faults().clear();
    ASSERT_EQ(result().find("a")->kind, Kind::failed);
    ASSERT_EQ(bloc->sync().upserts().queued(), 1);
    ASSERT_EQ(storedObjects(project.id), QStringList{"projects/" + project.id + "/a/a.jpg"});
  }
  // Until every handler has ended and nothing else runs (an object's delete set off by a handler included),
  // virtual time moving only then.
  void settleInTime() {
    ASSERT_TRUE(time.runUntil([this] { return bloc->eventsInFlight() == 0 && time.quiet(); }));
  }
  // Sync b: its write is the next flush, which also takes whatever still waits.
  void syncB() {
    bloc->add(Event::SyncAllFiles{});
    settleInTime();
    EXPECT_EQ(result().find("b")->kind, Kind::synced);
    const PhotoSelectionProjectModel record = storedRecord(project.id);
    ASSERT_EQ(record.rawFiles->size(), 1u);
    EXPECT_EQ((*record.rawFiles)[0].id, "b");
    EXPECT_EQ(shape(*record.remoteFiles), "b.jpg[NS]");
    EXPECT_EQ(storedObjects(project.id), QStringList{"projects/" + project.id + "/b/b.jpg"});
    EXPECT_EQ(shape(memoryTree()), "b.jpg[NS]");
    EXPECT_EQ(bloc->sync().upserts().queued(), 0);
  }

  testing::VirtualTime time{clock};
  LocalObjectEntity b;
};

// The studio's "failing commits, Sync All of a, Delete a, sync b": the Delete takes a's waiting write and its object
// away at once, and nothing of a ever reaches the record.
TEST_F(PhotoSelectionWaitingWrite, ADeleteTakesAPhotosWaitingWriteAndItsObjectAwayAtOnce) {
  add(Event::RemoveFilesFromRaw{{"a"}});
  settleInTime();
  EXPECT_EQ(bloc->sync().upserts().queued(), 0);
  EXPECT_EQ(storedObjects(project.id), QStringList());
  syncB();
}

// A photo that leaves the record another way while its write waits (deleted on another computer, read by a
// reload): the flush leaves the write out, and its object goes.
TEST_F(PhotoSelectionWaitingWrite, AWaitingWriteOfAPhotoTheRecordNoLongerHoldsIsLeftOutAndItsObjectGoes) {
  putRecord(project.id, {b});
  start(project.id);
  syncB();
}

// The record answers again, but a's retried write fails once more and waits out its pause: a Delete then takes a,
// and the retry leaves it out, so that a never comes back into the record.
TEST_F(PhotoSelectionWaitingWrite, ADeleteBetweenTwoAttemptsOfAPhotosWriteKeepsItOutOfTheRetry) {
  faults().failNext(cloud::FaultInjector::Match("commit", "photo_selection/" + project.id.toStdString()), 1,
                    "unavailable", "The database is unavailable");
  auto flushing = watch(bloc->sync().upserts().flush());
  ASSERT_TRUE(waitUntil([&] { return bloc->sync().upserts().writesUnderWay(project.id) == 0 && time.quiet(); }));
  ASSERT_FALSE(flushing.isDone());  // the pause before the next attempt
  bloc->add(Event::RemoveFilesFromRaw{{"a"}});
  settleInTime();
  ASSERT_TRUE(flushing.isDone());
  EXPECT_EQ(storedObjects(project.id), QStringList());
  syncB();
}

// The same while the write that took a hangs: the Delete waits for it. It commits, so a is synced and stays.
TEST_F(PhotoSelectionWaitingWrite, ADeleteWaitsForAWriteOfThePhotoUnderWayAndKeepsThePhotoItRecorded) {
  faults().hangNext(cloud::FaultInjector::Match("commit", "photo_selection/" + project.id.toStdString()), 1);
  auto flushing = watch(bloc->sync().upserts().flush());
  ASSERT_TRUE(waitUntil([&] { return bloc->sync().upserts().writesUnderWay(project.id) == 1; }));
  bloc->add(Event::RemoveFilesFromRaw{{"a"}});
  waitUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(bloc->eventsInFlight(), 1);  // the Delete waits
  faults().releaseHung();
  settleInTime();
  EXPECT_TRUE(flushing.isDone());
  EXPECT_EQ(toasts.back(), "a.jpg is already synced and cannot be deleted.");
  const PhotoSelectionProjectModel record = storedRecord(project.id);
  EXPECT_EQ(record.rawFiles->size(), 2u);
  EXPECT_EQ(shape(*record.remoteFiles), "a.jpg[NS]");
  EXPECT_EQ(shape(memoryTree()), "a.jpg[NS]");
  EXPECT_EQ(testing::ProjectTree::read(projectFolder, project.id).differences(), QStringList());
}

// The program starts again: the queued write is gone with it, a's note is on the disk. A Sync Selected of b
// records a at its start, and the screen shows a synced too.
TEST_F(PhotoSelectionWaitingWrite, ASyncSelectedOfAnotherFileRecordsTheNotedUploadAndTheScreenShowsIt) {
  startAgain();
  start(project.id);
  ASSERT_EQ(shape(memoryTree()), "");
  bloc->add(Event::SyncSelectedFiles{ReadOnlyList<QString>({"b"})});
  settleInTime();
  EXPECT_EQ(result().find("b")->kind, Kind::synced);
  EXPECT_EQ(result().find("a"), nullptr);
  EXPECT_EQ(shape(*storedRecord(project.id).remoteFiles), "a.jpg[NS] b.jpg[NS]");
  EXPECT_EQ(shape(memoryTree()), "a.jpg[NS] b.jpg[NS]");
  EXPECT_EQ(testing::ProjectTree::read(projectFolder, project.id).differences(), QStringList());
}

// The record's writes still fail when a is synced again: a's earlier upload, still noted, cannot be recorded at
// the run's start, and the run does not upload a again (settling that second upload would delete the object the
// first one's waiting write names). Once the record answers, the waiting write records a with its object.
TEST_F(PhotoSelectionWaitingWrite, AFileWhoseEarlierUploadStillWaitsIsNotUploadedAgain) {
  faults().failNext(cloud::FaultInjector::Match("commit", "photo_selection/" + project.id.toStdString()),
                    cloud::FaultInjector::kAlways, "unavailable", "The database is unavailable");
  bloc->add(Event::SyncSelectedFiles{ReadOnlyList<QString>({"a"})});
  settleInTime();
  EXPECT_EQ(result().find("a")->kind, Kind::failed);
  EXPECT_EQ(result().find("a")->reason, "An earlier upload of it waits for its record write");
  faults().clear();
  auto flushing = watch(bloc->sync().upserts().flush());
  settleInTime();
  ASSERT_TRUE(flushing.isDone());
  EXPECT_EQ(shape(*storedRecord(project.id).remoteFiles), "a.jpg[NS]");
  EXPECT_EQ(shape(memoryTree()), "a.jpg[NS]");
  EXPECT_EQ(storedObjects(project.id), QStringList{"projects/" + project.id + "/a/a.jpg"});
  EXPECT_EQ(testing::ProjectTree::read(projectFolder, project.id).differences(), QStringList());
}

// a's queued write fails once more and waits out its pause while the start of the program records a from its
// note; the studio reloads, sees a synced and unsyncs it. The retry does not write a back: its node would name the
// object the unsync deleted.
TEST_F(PhotoSelectionWaitingWrite, AnUnsyncKeepsAWriteThatWaitedForItsRetryFromBringingTheFileBack) {
  faults().failNext(cloud::FaultInjector::Match("commit", "photo_selection/" + project.id.toStdString()), 1,
                    "unavailable", "The database is unavailable");
  auto flushing = watch(bloc->sync().upserts().flush());
  ASSERT_TRUE(waitUntil([&] { return bloc->sync().upserts().writesUnderWay(project.id) == 0 && time.quiet(); }));
  ASSERT_FALSE(flushing.isDone());
  ASSERT_EQ(run(UnrecordedUploads::instance().settleLeftOver()).recorded, 1);
  start(project.id);
  ASSERT_EQ(shape(memoryTree()), "a.jpg[NS]");
  bloc->add(Event::UnSyncSelectedFiles{ReadOnlyList<QString>({"a"})});
  settleInTime();
  ASSERT_TRUE(flushing.isDone());
  EXPECT_EQ(shape(*storedRecord(project.id).remoteFiles), "");
  EXPECT_EQ(shape(memoryTree()), "");
  EXPECT_EQ(storedObjects(project.id), QStringList());
  EXPECT_EQ(bloc->sync().upserts().queued(), 0);
  EXPECT_EQ(testing::ProjectTree::read(projectFolder, project.id).differences(), QStringList());
}

TEST_F(PhotoSelectionSyncTest, FilesThatAreNoPicturesEndFailedWithTheirReasonAndAreNotUploaded) {
  LocalObjectEntity photo = projectFile("photo", "photo.jpg");
  ASSERT_TRUE(writeImage(photo.localFilePath, gradientImage(64, 48), "JPEG"));
  const struct {
    const char* id;
    const char* name;
    QByteArray bytes;
    const char* reason;
  } cases[] = {
      {"empty", "empty.jpg", "", "it is empty"},
      {"pdf", "scan.jpg", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n",
       "it is not a picture"},
      {"huge", "huge.png", hugePng(30000, 30000), "it is too large to open (30000 x 30000 pixels)"},
  };
  std::vector<LocalObjectEntity> raw{photo};
  for (const auto& c : cases) raw.push_back(projectFile(c.id, c.name, c.bytes));
  putRecord(project.id, raw);
  start(project.id);
  sync(Event::SyncAllFiles{});

  EXPECT_EQ(result().find("photo")->kind, Kind::synced);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const SyncFileOutcome* outcome = result().find(c.id);
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->kind, Kind::failed);
    EXPECT_EQ(outcome->reason.toStdString(), std::string("Not a picture: ") + c.reason);
    // Nothing was uploaded for it, so nothing was removed either, and it leaves no note behind.
    EXPECT_EQ(outcome->upload, SyncFileOutcome::Upload::none);
  }
  EXPECT_TRUE(UnrecordedUploads::instance().noted().empty());
  EXPECT_EQ(storedObjects(project.id), QStringList{"projects/" + project.id + "/photo/photo.jpg"});
  EXPECT_EQ(shape(*storedRecord(project.id).remoteFiles), "photo.jpg[NS]");
  EXPECT_EQ(toasts.join("|").toStdString(),
            "3 files were not synced: they are no pictures that can be opened: empty.jpg (it is empty), scan.jpg (it "
            "is not a picture), huge.png (it is too large to open (30000 x 30000 pixels)).");
}

// --- the unsync ---

class PhotoSelectionUnsyncTest : public PhotoSelectionSyncTest {
 protected:
  // Ten files f0..f9 at the top, synced.
  void syncTen() {
    std::vector<LocalObjectEntity> raw;
    for (int i = 0; i < 10; ++i)
      raw.push_back(projectFile(QStringLiteral("f%1").arg(i), QStringLiteral("f%1.jpg").arg(i)));
    putRecord(project.id, raw);
    start(project.id);
    sync(Event::SyncAllFiles{});
    ASSERT_EQ(result().count(Kind::synced), 10);
  }
  std::vector<double> unsyncProgress(std::size_t from) const {
    std::vector<double> values;
    for (std::size_t i = from; i < states.size(); ++i)
      if (const State::Data* d = states[i].as<State::Data>(); d && d->loadingLabel == "Unsyncing files")
        values.push_back(*d->progress);
    return values;
  }
  int recordWrites(const DevLogCapture& log) const {
    return int(log.lines().filter(QRegularExpression("^photo_selection/.*: writing remoteFiles,")).size());
  }
};

TEST_F(PhotoSelectionUnsyncTest, UnsyncAllDeletesInBatchesAndKeepsTheLocalFiles) {
  syncTen();
  DevLogCapture log;
  const std::size_t before = states.size();
  sync(Event::UnSyncAllFiles{});
  EXPECT_EQ(recordWrites(log), 3);  // 4, 4 and 2 files
  EXPECT_EQ(unsyncProgress(before), (std::vector<double>{0, 0.4, 0.8, 1}));
  EXPECT_EQ(states[before].as<State::Data>()->loadingLabel, "Preparing to unsync all files");
  EXPECT_TRUE(log.contains("✅ All remote files unsynced"));
  EXPECT_FALSE(data().isLoading);
  EXPECT_TRUE(memoryTree().empty());
  EXPECT_TRUE(storedRecord(project.id).remoteFiles->empty());
  EXPECT_TRUE(storedObjects(project.id).isEmpty());
  EXPECT_EQ(storedRecord(project.id).rawFiles->size(), 10u);
  EXPECT_TRUE(QFile::exists(projectFolder + "f3.jpg"));
  EXPECT_TRUE(toasts.isEmpty());

  // Nothing uploaded: no cloud call, the loading cleared at once.
  log.clear();
  sync(Event::UnSyncAllFiles{});
  EXPECT_EQ(recordWrites(log), 0);
  EXPECT_FALSE(data().isLoading);
}

TEST_F(PhotoSelectionUnsyncTest, AFailedSecondBatchEndsFailedAndItsFilesStayStoredRecordedAndShown) {
  syncTen();
  QStringList synced;
  for (const RemoteObjectEntity& node : memoryTree()) synced << node.id;
  DevLogCapture log;
  subscription.cancel();
  subscription = bloc->listen([this](const State& state) {
    states.push_back(state);
    // Once the first batch is gone, the second one's record write fails.
    if (const State::Data* d = state.as<State::Data>(); d && d->progress == 0.4 && d->loadingLabel == "Unsyncing files")
      faults().failNext("commit", 1, "unavailable", "The service is unavailable");
  });
  sync(Event::UnSyncAllFiles{});
  EXPECT_EQ(log.lines().filter("❌ Failed to delete batch 2/3: Failed to delete remote files: ").size(), 1);
  ASSERT_TRUE(bloc->state().is<State::Failed>());
  // Memory, as the next data state shows it: batch 1's files are gone, the others still synced.
  add(Event::SelectRawFiles{ReadOnlyList<QString>({"f9"})});
  QStringList shown;
  for (const RemoteObjectEntity& node : memoryTree()) shown << node.id;
  EXPECT_EQ(shown, synced.mid(4));
  EXPECT_FALSE(data().isLoading);
  EXPECT_EQ(storedRecord(project.id).remoteFiles->size(), 6u);
  // The record is pruned before any object goes: batch 2's objects are still there for its nodes.
  EXPECT_EQ(storedObjects(project.id).size(), 6);
}

TEST_F(PhotoSelectionUnsyncTest, AStoredFileThatCannotBeDeletedIsReportedOnce) {
  syncTen();
  const std::string object = ("projects/" + project.id + "/f2/").toStdString();
  faults().failNext(cloud::FaultInjector::Match("delete", object), 3, "unavailable", "The store is unavailable");
  sync(Event::UnSyncSelectedFiles{ReadOnlyList<QString>({"f1", "f2"})});
  EXPECT_EQ(toasts, QStringList{"1 stored file could not be deleted from the cloud. Check logs."});
  EXPECT_EQ(memoryTree().size(), 8u);
  EXPECT_EQ(storedObjects(project.id).size(), 9);
}

TEST_F(PhotoSelectionUnsyncTest, ThePickedSideShowsWhatTheRecordHoldsAfterEveryUnsync) {
  putRecord(project.id,
            {projectFolderNode("F", "F", {projectFile("p1", "F/p1.jpg"), projectFile("p2", "F/p2.jpg")}),
             projectFile("p3", "p3.jpg")},
            {remoteFolder("F", {remoteFile("p1", "C"), remoteFile("p2", "C")}), remoteFile("p3", "C")});
  start(project.id);
  add(Event::OpenCpFolder{"F"});
  ASSERT_EQ(data().cpData->children->size(), 2u);
  sync(Event::UnSyncSelectedFiles{ReadOnlyList<QString>({"p1"})});
  EXPECT_EQ(data().cpData->id, "F");  // the open picked folder stays while it is there
  ASSERT_EQ(data().cpData->children->size(), 1u);
  EXPECT_EQ(data().cpData->children->front().id, "p2");
  sync(Event::UnSyncAllFiles{});
  EXPECT_EQ(data().cpData->id, "root");
  EXPECT_TRUE(data().cpData->children->empty());
}

TEST_F(PhotoSelectionUnsyncTest, UnsyncSelectedTakesAFolderWithAllBelowItAndLeavesItsNeighbours) {
  putRecord(project.id, {projectFolderNode(
                             "A", "A",
                             {projectFolderNode("B", "A/B",
                                                {projectFile("b1", "A/B/b1.jpg"),
                                                 projectFolderNode("C", "A/B/C", {projectFile("c1", "A/B/C/c1.jpg")})}),
                              projectFile("a1", "A/a1.jpg")}),
                         projectFile("new", "new.jpg")});
  start(project.id);
  sync(Event::SyncSelectedFiles{ReadOnlyList<QString>({"A"})});
  ASSERT_EQ(result().count(Kind::synced), 3);

  DevLogCapture log;
  sync(Event::UnSyncSelectedFiles{ReadOnlyList<QString>({"new"})});  // not uploaded: no cloud call
  EXPECT_EQ(recordWrites(log), 0);

  sync(Event::UnSyncSelectedFiles{ReadOnlyList<QString>({"B"})});
  EXPECT_EQ(recordWrites(log), 1);
  EXPECT_EQ(shape(memoryTree()), "A[NS](a1.jpg[NS])");
  EXPECT_EQ(shape(*storedRecord(project.id).remoteFiles), "A[NS](a1.jpg[NS])");
  EXPECT_EQ(storedObjects(project.id), QStringList{"projects/" + project.id + "/a1/a1.jpg"});
  EXPECT_TRUE(log.contains("✅ Selected files unsynced: 1"));
}

}  // namespace
}  // namespace tarnovella
