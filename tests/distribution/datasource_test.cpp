// The distribution data source on the cloud stand-in, in virtual time: attempts, waits and time-outs by file
// size, the stall watchdog, the grace re-check, the error mapping, thumbnails, deletion and the documents.
#include <gtest/gtest.h>

#include "core/config/app_config.h"
#include "core/services/service_error.h"
#include "features/distribution/data/datasources/upload_watchdog.h"
#include "support/distribution_store.h"

namespace tarnovella {
namespace {

using cloud::FaultInjector;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using testing::kMiB;
using testing::photoRecord;
using testing::run;

// Adds nothing to the shared fixture but a suite name of its own. A test that follows an upload
// keeps the pending result from watch, lets ready work run with settle, reads the length of the
// next timer with nextWait and fires it with advanceToNextTimer. The length has to be read before
// the timer is fired, and this is how time-outs of up to an hour are checked as numbers without
// being sat through.
class DistributionDatasource : public testing::DistributionStore {};

// An attempt that hangs passes two timers, its time-out and the 10 s grace, and a retry wait
// follows unless it was the last. For 20 MiB the whole run is 5 min, 10 s, wait 6 s, 5 min, 10 s,
// wait 12 s, 5 min, 10 s, wait 18 s, 5 min, 10 s, then the failure.
TEST_F(DistributionDatasource, AttemptsWaitsAndTimeoutsGrowWithTheFileSize) {
  struct Case {
    double mebibytes;
    int attempts;
    int baseWaitSeconds;
    int timeoutMinutes;
  };
  // The sizes sit in pairs around the limits: exactly 20, 50 or 100 MiB still belongs to the
  // smaller class, and half a mebibyte more moves to the next. The limits for attempts, base wait
  // and time-out do not coincide: 50 to 50.5 changes the attempts from 4 to 5 but leaves the base
  // wait at 5 s.
  const std::vector<Case> cases = {{1, 4, 3, 1},   {5, 4, 3, 2},     {20, 4, 3, 5},   {20.5, 4, 5, 15},
                                   {50, 4, 5, 15}, {50.5, 5, 5, 30}, {100, 5, 5, 30}, {100.5, 5, 5, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mebibytes);
    // Held uploads never start, so the sparse file is never written out, and each attempt ends stuck.
    faults().hangNext("upload", FaultInjector::kAlways);
    const QString file = photoFile("big.jpg", qint64(c.mebibytes * kMiB));
    const auto upload = watch(datasource->uploadPhoto(file, "d1", "photo_big"));
    // Zero stands for no task, as runningTask reports between two attempts. Handing the last id
    // back to nextUpload lets it tell the new attempt's task from the one before.
    quint64 task = 0;
    for (int attempt = 1; attempt <= c.attempts; ++attempt) {
      SCOPED_TRACE(attempt);
      task = nextUpload("photo_big", task);
      // An assertion, because the steps depend on each other: if some other timer were next, the
      // advance below would fire that one and the later checks would all be one step off.
      ASSERT_EQ(nextWait(), minutes(c.timeoutMinutes));
      advanceToNextTimer();
      ASSERT_EQ(nextWait(), seconds(10)) << "the grace re-check";
      advanceToNextTimer();
      // No wait follows the last attempt, so four attempts have three waits between them; the
      // count of extended-delay lines further down relies on the same rule.
      if (attempt < c.attempts) {
        ASSERT_TRUE(logged("Retrying upload for photo_big in ", attempt));
        // With a base of 3 s the waits are 6, 12 and 18 s; with a base of 5 s and five attempts
        // they are 10, 20, 30 and 40 s. The plain wait, without the factor 2, is seen in the test
        // of the error mapping.
        EXPECT_EQ(nextWait(), seconds(2 * c.baseWaitSeconds * attempt)) << "a stuck upload waits twice as long";
        EXPECT_EQ(runningTask("photo_big"), 0u) << "no entry between two attempts";
        advanceToNextTimer();
      }
    }
    ASSERT_TRUE(settle([&] { return upload.isDone(); }));
    EXPECT_EQ(upload.value().left().message(),
              "Failed to upload photo photo_big: Exception: Upload stuck in running state, cancelled");
    EXPECT_EQ(linesStartingWith("Upload attempt "), c.attempts);
    EXPECT_EQ(linesStartingWith("Using extended retry delay for stuck upload"), c.attempts - 1);
    EXPECT_TRUE(objectsUnder("projects/p1").empty());
    // The hang was set for all uploads and the counts above start from an empty log. If either
    // were carried over, the next case would inherit it: a second case of four attempts would
    // count eight lines.
    faults().clear();
    log.clear();
  }
}

// Needs no store and no clock, since the watchdog is fed snapshots by hand. The first event with a
// given count is the base and the next six repeat it, so a stall comes at the seventh event of an
// unbroken row.
TEST(DistributionWatchdog, SettlesOnceByStateAndStallsOnlyOnUnchangedNonZeroCounts) {
  using Verdict = UploadWatchdog::Verdict;
  // The total stays at 10 MiB in all snapshots, so cases differ just in state and transferred
  // bytes, the two things under test here.
  const auto event = [](TaskState state, qint64 bytes) {
    TaskSnapshot snapshot;
    snapshot.state = state;
    snapshot.bytesTransferred = bytes;
    snapshot.totalBytes = 10 * kMiB;
    return snapshot;
  };
  const auto running = [&](qint64 bytes) { return event(TaskState::Running, bytes); };
  const auto repeated = [](int times, const TaskSnapshot& event) { return std::vector<TaskSnapshot>(times, event); };
  // Carries an error text besides the state, because the expected message is put together from
  // both: the state's name first, then the cause in brackets.
  TaskSnapshot failed = event(TaskState::Error, 100);
  failed.error = QStringLiteral("[cloud_storage/quota-exceeded] No room left.");
  struct Case {
    const char* what;
    // Groups only make the rows readable; the loop below feeds them as one sequence, and atEvent
    // counts across them.
    std::vector<std::vector<TaskSnapshot>> events;
    // Empty for a sequence that must stay undecided to its end; atEvent and message are then not
    // looked at.
    std::optional<Verdict> verdict;
    int atEvent;  // counted from 1
    const char* message;
  };
  // In the paused row, four events give a base and three repeats, the paused one at place 5 is
  // passed over, and three more bring the repeats to six at event 8. In the 0-byte row the same
  // three repeats are dropped, and the six events after it give a new base and five repeats, one
  // short of a stall.
  const std::vector<Case> cases = {
      {"0-byte events never stall", {repeated(20, running(0))}, std::nullopt, 0, ""},
      {"five unchanged, then progress resets the count",
       {repeated(6, running(kMiB)), repeated(6, running(2 * kMiB))},
       std::nullopt,
       0,
       ""},
      {"the sixth unchanged event in a row stalls",
       {repeated(8, running(kMiB))},
       Verdict::stalled,
       7,
       "Upload stuck - no progress for 30 seconds"},
      {"a 0-byte event in between resets it",
       {repeated(4, running(kMiB)), {running(0)}, repeated(6, running(kMiB))},
       std::nullopt,
       0,
       ""},
      {"paused events neither count nor reset",
       {repeated(4, running(kMiB)), {event(TaskState::Paused, kMiB)}, repeated(3, running(kMiB))},
       Verdict::stalled,
       8,
       "Upload stuck - no progress for 30 seconds"},
      {"success", {{running(0), running(kMiB), event(TaskState::Success, 2 * kMiB)}}, Verdict::success, 3, ""},
      {"canceled", {{running(kMiB), event(TaskState::Canceled, kMiB)}}, Verdict::canceled, 2, "Upload cancelled"},
      {"an error names its cause; later events change nothing",
       {{running(100), failed}, repeated(7, running(100))},
       Verdict::error,
       2,
       "Upload error: error ([cloud_storage/quota-exceeded] No room left.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The watchdog keeps its count and its settled state between events, so a case must start with
    // a new one.
    UploadWatchdog watchdog;
    std::optional<UploadWatchdog::Outcome> outcome;
    int index = 0, at = 0;
    for (const auto& group : c.events) {
      for (const TaskSnapshot& event : group) {
        ++index;
        // Feeding goes on after the outcome. That gives the rows with surplus events their
        // meaning: after the error at event 2, seven more events at 100 bytes would be enough for
        // a stall if the count still ran, and would show here as a second outcome.
        if (auto settled = watchdog.onEvent(event)) {
          EXPECT_FALSE(outcome) << "settled twice";
          outcome = settled;
          at = index;
        }
      }
    }
    // Asserted before the comparisons, which read the expected verdict through the optional and
    // need it to be present whenever an outcome is.
    ASSERT_EQ(outcome.has_value(), c.verdict.has_value());
    if (!outcome) continue;
    EXPECT_EQ(outcome->verdict, *c.verdict);
    EXPECT_EQ(at, c.atEvent);
    EXPECT_EQ(outcome->message, c.message);
  }
}

TEST_F(DistributionDatasource, AStalledTransferIsCancelledByItsEventsAndRetriedAfterTheLongerWait) {
  // The stalled upload repeats its byte count every 5 ms: the watchdog acts long before any time-out.
  faults().stallUploadsAfter(kMiB, 1, 5);
  // Real content of 3 MiB, not a sparse file: the transfer has to get past its first mebibyte to
  // stall on a count above zero, which is the kind the watchdog acts on.
  const QString file = photoFile("stall.jpg", 3 * kMiB, QByteArray(3 * kMiB, 'x'));
  const auto upload = watch(datasource->uploadPhoto(file, "d1", "photo_s"));
  const quint64 first = nextUpload("photo_s");
  ASSERT_TRUE(logged("Upload task failed: Exception: Upload stuck - no progress for 30 seconds"));
  EXPECT_EQ(clock.nowMs(), 0) << "counted by events, not by time";
  // The watchdog asked for the cancel; once it has come through, the grace re-check sees it.
  ASSERT_TRUE(settle([&] {
    // The local copy makes count and at look at the same map, and count goes first because at
    // throws for a missing key. A removed entry and a canceled task both mean that the cancel has
    // arrived.
    const auto tasks = DistributionRemoteDatasource::activeUploadTasks();
    return tasks.count("photo_s") == 0 || tasks.at("photo_s").snapshot().state == TaskState::Canceled;
  }));
  ASSERT_EQ(nextWait(), seconds(10));
  advanceToNextTimer();
  // A stall is treated like a stuck upload: twice the base wait of 3 s for this size, times
  // attempt 1, gives 6 s.
  ASSERT_TRUE(logged("Retrying upload for photo_s in 6 seconds... (attempt 1/4)"));
  EXPECT_TRUE(
      log.contains("Upload attempt 1 failed for photo_s: Exception: Upload stuck - no progress for 30 seconds"));
  advanceToNextTimer();
  // The retry must start a task of its own and not pick up the cancelled one, hence the comparison
  // with the first id.
  EXPECT_NE(nextUpload("photo_s", first), first);
  ASSERT_TRUE(settle([&] { return upload.isDone(); }));
  ASSERT_TRUE(upload.value().isRight()) << upload.value().left().message().toStdString();
  // The stored size shows that the second attempt sent the whole file, not just the part after the
  // stall.
  EXPECT_EQ(run(store->ref("projects/p1/distribution/photo_s").getMetadata()).size, 3 * kMiB);
}

// A transfer that has not moved its first byte is left to the time-out. The attempt then takes the
// slow way: 1 min, the 10 s grace, the cancel, and the longer wait of 6 s.
TEST_F(DistributionDatasource, ZeroByteEventsNeverStallSoTheTimeoutEndsTheAttempt) {
  faults().stallUploadsAfter(0, 1, 5);
  const auto upload = watch(datasource->uploadPhoto(photoFile("zero.jpg", 200'000), "d1", "photo_z"));
  nextUpload("photo_z");
  int events = 0;
  // A second listener on the same task proves that 0-byte events really arrive; without it, a
  // silent log could just mean that there were no events to judge. It refers to a local counter
  // and is taken off again once that has been read.
  const int listener = DistributionRemoteDatasource::activeUploadTasks().at("photo_z").listen(
      [&](const TaskSnapshot& event) { events += event.bytesTransferred == 0 ? 1 : 0; });
  // Twelve is twice the six repeats that would stall a count above zero, so the empty log line
  // count below is a real result.
  ASSERT_TRUE(settle([&] { return events >= 12; }));
  EXPECT_EQ(linesStartingWith("Upload task failed"), 0);
  DistributionRemoteDatasource::activeUploadTasks().at("photo_z").unlisten(listener);
  ASSERT_EQ(nextWait(), minutes(1));
  advanceToNextTimer();
  EXPECT_TRUE(log.contains("Upload timeout after 1 minutes for photo_z"));
  ASSERT_EQ(nextWait(), seconds(10));
  advanceToNextTimer();
  ASSERT_TRUE(logged("Retrying upload for photo_z in 6 seconds..."));
  EXPECT_TRUE(log.contains("Upload still running after additional wait, cancelling..."));
  ASSERT_EQ(nextWait(), seconds(6));
  advanceToNextTimer();
  ASSERT_TRUE(settle([&] { return upload.isDone(); }));
  EXPECT_TRUE(upload.value().isRight()) << "the second attempt is not held";
}

// The release has to fall between the two timers: after the time-out has fired, so that the grace
// path is entered, and before the 10 s are over, so that the re-check finds a finished task.
TEST_F(DistributionDatasource, ATimedOutUploadThatFinishesWithinTheGraceSucceeds) {
  faults().hangNext("upload", 1);
  const auto upload = watch(datasource->uploadPhoto(photoFile("late.jpg", 300'000), "d1", "photo_l"));
  nextUpload("photo_l");
  advanceToNextTimer();
  ASSERT_TRUE(logged("Upload still running, checking if it completed..."));
  faults().releaseHung();
  // Virtual time does not wait for the transfer. Advancing before the task reads success would let
  // the re-check see it still running and cancel it.
  ASSERT_TRUE(settle([] {
    return DistributionRemoteDatasource::activeUploadTasks().at("photo_l").snapshot().state == TaskState::Success;
  }));
  ASSERT_EQ(nextWait(), seconds(10));
  advanceToNextTimer();
  ASSERT_TRUE(settle([&] { return upload.isDone(); }));
  ASSERT_TRUE(upload.value().isRight()) << upload.value().left().message().toStdString();
  EXPECT_EQ(upload.value().right(), run(store->ref("projects/p1/distribution/photo_l").getDownloadURL()));
  EXPECT_TRUE(log.contains("Upload task completed for photo_l. State: success"));
  // These lines are written when an attempt fails, so none means that the late finish counted as
  // the first attempt's success.
  EXPECT_EQ(linesStartingWith("Upload attempt "), 0);
}

TEST_F(DistributionDatasource, AStoredPhotoCarriesItsMetadataAndAnAddressForItsObject) {
  const QString file = photoFile("a.jpg", 123'456, QByteArrayLiteral("\x89PNG"));
  const auto upload = watch(datasource->uploadPhoto(file, "d1", "photo_a"));
  ASSERT_TRUE(settle([&] { return upload.isDone(); }));
  ASSERT_TRUE(upload.value().isRight()) << upload.value().left().message().toStdString();
  const FullMetadata stored = run(store->ref("projects/p1/distribution/photo_a").getMetadata());
  EXPECT_EQ(stored.contentType, "image/jpeg") << "whatever the file's format";
  // The entries are read by index below, so their number is asserted first; their order is part of
  // the check too.
  ASSERT_EQ(stored.customMetadata.size(), 3u);
  EXPECT_EQ(stored.customMetadata[0].first, "uploadedAt");
  EXPECT_TRUE(DateTime::parseIso(stored.customMetadata[0].second));
  EXPECT_EQ(stored.customMetadata[1], (std::pair<QString, QString>("originalSize", "123456")));
  EXPECT_EQ(stored.customMetadata[2], (std::pair<QString, QString>("photoId", "photo_a")));
  // The map of active uploads is shared by all data sources, so a finished upload has to take its
  // entry out.
  EXPECT_TRUE(DistributionRemoteDatasource::activeUploadTasks().empty());
  EXPECT_FALSE(log.lines().filter("token=").size()) << "no address with its token in the log";

  // Thumbnails go to a folder of their own under the distribution and have their own limit of
  // three attempts. The 2048 bytes are logged as 2.0KB, in units of 1024.
  const auto thumbnail = watch(datasource->uploadThumbnail(QByteArray(2048, 't'), "d1", "photo_a_thumb"));
  ASSERT_TRUE(settle([&] { return thumbnail.isDone(); }));
  EXPECT_EQ(thumbnail.value().right(),
            run(store->ref("projects/p1/distribution/thumbnails/photo_a_thumb").getDownloadURL()));
  EXPECT_TRUE(log.contains("Uploading thumbnail photo_a_thumb (2.0KB) - attempt 1/3"));
}

TEST_F(DistributionDatasource, AMissingDistributionStopsEveryOperationAtOnce) {
  run(db->doc("distributions/d1").remove());
  const QString file = photoFile("a.jpg", 1000);
  const auto upload = watch(datasource->uploadPhoto(file, "d1", "photo_a"));
  const auto thumbnail = watch(datasource->uploadThumbnail("t", "d1", "photo_a_thumb"));
  const auto removal = watch(datasource->deletePhoto("d1", "photo_a"));
  ASSERT_TRUE(settle([&] { return upload.isDone() && thumbnail.isDone() && removal.isDone(); }));
  EXPECT_EQ(upload.value().left().message(), "Distribution not found");
  EXPECT_EQ(thumbnail.value().left().message(), "Distribution not found");
  EXPECT_EQ(removal.value().left().message(), "Distribution not found");
  EXPECT_EQ(linesStartingWith("Upload attempt "), 0) << "never retried";
  // The virtual clock has not moved, so no retry wait was passed on the way to the error.
  EXPECT_EQ(clock.nowMs(), 0);
  EXPECT_TRUE(objectsUnder("projects").empty()) << "no upload started";

  // A file that is not there is the caller's error before anything else.
  EXPECT_THROW(run(datasource->uploadPhoto(files.filePath("gone.jpg"), "d1", "photo_g")), ServiceError);
}

TEST_F(DistributionDatasource, UploadErrorsAreMappedToTheirMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The mixed-case "Unauthenticated" row shows that letter case does not matter. The last row
  // matches none of the known causes and falls through to the general message, which keeps the
  // original text and the photo's id.
  const std::vector<Case> cases = {
      {"[cloud_storage/permission-denied] No access.", "Firebase Storage permission denied. Check storage rules."},
      {"[cloud_storage/Unauthenticated] Sign in.", "Firebase authentication failed. Please sign in again."},
      {"Exception: Network is down", "Network error. Please check your internet connection."},
      {"connection reset by peer", "Network error. Please check your internet connection."},
      {"Exception: Firestore query timeout after 15 seconds", "Upload timeout. Please try again."},
      {"[cloud_storage/quota-exceeded] Full.", "Storage quota exceeded. Please contact support."},
      {"[cloud_storage/invalid-argument] Bad.", "Invalid file format or corrupted file."},
      {"[cloud_storage/object-not-found] Gone.", "Distribution not found. Please refresh and try again."},
      {"Exception: Upload failed with state: canceled",
       "Failed to upload photo p9: Exception: Upload failed with "
       "state: canceled"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DistributionRemoteDatasource::handleUploadError(c.text, "p9").message(), c.message) << c.text;
  }

  // Through the stand-in: every attempt's upload fails, each retried after the plain wait, the last one mapped.
  faults().failNext("upload", FaultInjector::kAlways, "quota-exceeded", "The quota has been exceeded.");
  const auto upload = watch(datasource->uploadPhoto(photoFile("q.jpg", 1000), "d1", "photo_q"));
  // Plain waits are the base of 3 s times the attempt: 3, 6 and 9 s, half of what a stuck upload
  // waits. The fourth failure ends the run and is the one that gets mapped.
  EXPECT_EQ(finish(upload), (std::vector<milliseconds>{seconds(3), seconds(6), seconds(9)}));
  EXPECT_EQ(upload.value().left().message(), "Storage quota exceeded. Please contact support.");
  EXPECT_TRUE(
      log.contains("Upload attempt 1 failed for photo_q: Exception: Upload error: error "
                   "([cloud_storage/quota-exceeded] The quota has been exceeded.)"));

  const auto thumbnail = watch(datasource->uploadThumbnail("t", "d1", "photo_q_thumb"));
  // Still under the same fault: three attempts with a fixed 1 s between them, which does not grow
  // with the attempt as the photo's wait does.
  EXPECT_EQ(finish(thumbnail), (std::vector<milliseconds>{seconds(1), seconds(1)}));
  EXPECT_EQ(thumbnail.value().left().message(), "Storage quota exceeded. Please contact support.");
}

TEST_F(DistributionDatasource, DeletingRemovesThePhotoThenItsThumbnail) {
  // The second photo is stored without a thumbnail on purpose, so that its deletion succeeds for
  // the first object and fails for the second.
  for (const char* path : {"projects/p1/distribution/photo_a", "projects/p1/distribution/thumbnails/photo_a_thumb",
                           "projects/p1/distribution/photo_b"}) {
    run(store->ref(path).putData("x").result());
  }
  EXPECT_TRUE(run(datasource->deletePhoto("d1", "photo_a")).isRight());
  // Without its thumbnail: the photo object still goes, and the failure names the store's error.
  const Result<bool> partly = run(datasource->deletePhoto("d1", "photo_b"));
  EXPECT_TRUE(partly.left().message().startsWith("Failed to delete photo: [cloud_storage/object-not-found]"))
      << partly.left().message().toStdString();
  EXPECT_TRUE(objectsUnder("projects/p1").empty());
}

TEST_F(DistributionDatasource, DocumentOperations) {
  // Share links are built from this address, so the override has to live as long as the test; it
  // ends with the scope.
  const AppConfig::ScopedOverride web({.webAppBaseUrl = QStringLiteral("https://web.test")});
  DistributionModel made = testing::distributionRecord("d2", "p2", {photoRecord("photo_1")});
  made.description = QStringLiteral("Summer");
  EXPECT_EQ(run(datasource->createDistribution(made)).right(), made);
  const Result<DistributionModel> read = run(datasource->getDistribution("p2"));
  ASSERT_TRUE(read.isRight()) << read.left().message().toStdString();
  EXPECT_EQ(read.right().toMap(), made.toMap());
  EXPECT_EQ(run(datasource->getDistribution("p9")).left().message(), "Distribution not found for this project");

  // An update writes every key but the photos.
  const DistributionEntity renamed = made.copyWith({.name = QStringLiteral("Renamed"),
                                                    .description = std::optional<QString>(),
                                                    .photos = SharedList<DistributionPhoto>{}});
  // The absent description is written as absent and clears the stored "Summer", while the empty
  // photo list is not written at all.
  EXPECT_TRUE(run(datasource->updateDistribution(renamed)).isRight());
  const DistributionModel updated = run(datasource->getDistribution("p2")).right();
  EXPECT_EQ(updated.name, "Renamed");
  EXPECT_EQ(updated.description, std::nullopt);
  ASSERT_EQ(updated.photos.size(), 1u) << "the stored photos stay";
  // An update needs an existing document: for an unknown id it fails and does not create one.
  EXPECT_TRUE(run(datasource->updateDistribution(testing::distributionRecord("d9", "p9")))
                  .left()
                  .message()
                  .startsWith("Failed to update distribution: [cloud_firestore/not-found]"));

  // Making the link also publishes: the flag, the link and the time of publishing are all set.
  // Unpublishing takes all three back, and updateDistributionUrl then stores a link again.
  EXPECT_EQ(run(datasource->generateShareUrl("d2")).right(), "https://web.test/app/distributions/d2");
  const DistributionModel published = run(datasource->getDistribution("p2")).right();
  EXPECT_TRUE(published.isPublished);
  EXPECT_EQ(published.shareUrl, "https://web.test/app/distributions/d2");
  EXPECT_TRUE(published.publishedAt);
  EXPECT_TRUE(run(datasource->unpublishDistribution("d2")).right());
  const DistributionModel unpublished = run(datasource->getDistribution("p2")).right();
  EXPECT_FALSE(unpublished.isPublished);
  EXPECT_EQ(unpublished.shareUrl, std::nullopt);
  EXPECT_EQ(unpublished.publishedAt, std::nullopt);
  EXPECT_EQ(run(datasource->updateDistributionUrl("d2")).right(), "https://web.test/app/distributions/d2");
  EXPECT_EQ(run(datasource->getDistribution("p2")).right().shareUrl, "https://web.test/app/distributions/d2");
  EXPECT_TRUE(run(datasource->generateShareUrl("d9")).left().message().startsWith("Failed to generate share URL: "));

  // A document that does not read is a fetch failure with the reader's error.
  run(db->doc("distributions/d3").set(CloudMap{{"id", "d3"}, {"projectId", "p3"}}));
  // The document is found by its project, so this is not the "not found" answer above: the lookup
  // worked and the reading failed, and the message names the first missing key.
  EXPECT_EQ(run(datasource->getDistribution("p3")).left().message(),
            "Failed to fetch distribution: Missing field \"userId\"");
  EXPECT_EQ(datasource->bucket(), "test-bucket");
}

}  // namespace
}  // namespace tarnovella
