// The distribution state holder on the real repository, upload manager, cloud stand-in and face stand-in, in
// virtual time: the state sequences that screens and the hand-over follow, dropped events, load and its
// create, uploads with failing files, deletions, overlapping runs, a newer load during a run, and close.
#include <gtest/gtest.h>

#include <QDir>
#include <QScopeGuard>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "core/cloud/cloud_firestore.h"
#include "core/cloud/cloud_status.h"
#include "core/config/app_config.h"
#include "core/services/performance_settings_service.h"
#include "core/services/running_work.h"
#include "core/storage/key_value_store.h"
#include "features/distribution/data/services/photo_compression_service.h"
#include "features/distribution/presentation/bloc/distribution_bloc.h"
#include "support/distribution_store.h"
#include "support/face_server.h"
#include "support/image_makers.h"

namespace tarnovella {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::photoRecord;
using testing::run;

// One loaded state as the busy indicator shows it.
struct Busy {
  bool isUploading;
  double uploadProgress;
  // The comparison is exact on the double too, so the sequences listed in the tests must be the
  // very values the holder computes, not rounded ones.
  bool operator==(const Busy&) const = default;
};
// GoogleTest prints a failed comparison through this operator; without it a differing sequence
// would show as raw bytes.
std::ostream& operator<<(std::ostream& out, const Busy& busy) {
  return out << "(" << (busy.isUploading ? "true" : "false") << ", " << busy.uploadProgress << ")";
}

// Each test gets one holder made in SetUp, with a recording listener attached before any event is
// sent, so the first state it publishes is seen as well. Tests send events, move virtual time with
// drive or idle, then compare the recorded states with what the store holds. More holders can be
// added with makeHolder; they share the repository.
class DistributionHolder : public testing::DistributionStore {
 protected:
  // The base set-up comes first because the folder behind `files` and the repository come from it.
  // The holder is made last, once the settings instance and the face server's reply are in place.
  void SetUp() override {
    DistributionStore::SetUp();
    preferences = std::make_unique<KeyValueStore>(files.filePath("preferences.json"));
    settingsService = std::make_unique<PerformanceSettingsService>(*preferences);
    PerformanceSettingsService::setInstanceForTesting(settingsService.get());
    run(settingsService->savePerformanceMode(PerformanceMode::custom));
    run(settingsService->saveSettings({}));
    // The reply holds a single face box, which is why a stored photo is expected to carry exactly
    // one detection.
    faceServer.setReply({.body = testing::FaceServer::facesBody({{10, 60, 60, 10}})});
    holder = makeHolder();
  }
  void TearDown() override {
    // The holders are closed first, then both kinds of reference are dropped: `holder` shares
    // ownership with the entry in `holders`, so releasing one alone would keep the object alive.
    // Only then are leftover copies looked for, and the settings instance is unset before the
    // member it points to is destroyed. A test that has already emptied both itself passes through
    // here without effect.
    for (const auto& made : holders) made->close();
    holder.reset();
    holders.clear();
    EXPECT_TRUE(PhotoCompressionService::tempFiles().empty()) << "copies left over";
    PerformanceSettingsService::setInstanceForTesting(nullptr);
    DistributionStore::TearDown();
  }

  // The listener owns its list through the captured shared pointer and not through the fixture or
  // the holder. A run may keep a closed holder alive after the test has let go of it, and the list
  // stays valid for both sides. Holders and lists are added in step, so index 0 is the holder from
  // SetUp.
  std::shared_ptr<DistributionBloc> makeHolder() {
    auto made = std::make_shared<DistributionBloc>(repository);
    auto seen = std::make_shared<std::vector<DistributionState>>();
    made->listen([seen](const DistributionState& state) { seen->push_back(state); });
    holders.push_back(made);
    seenBy.push_back(seen);
    return made;
  }
  // The states the holder published since it was made (or since the last clearSeen).
  std::vector<DistributionState>& seen(std::size_t holderIndex = 0) { return *seenBy[holderIndex]; }
  // Empties the lists in place; replacing them would cut off the listeners, which hold the same
  // vectors.
  void clearSeen() {
    for (const auto& states : seenBy) states->clear();
  }
  // States that are not loaded ones are left out, so a matching result alone does not prove that
  // no loading or error state came between. Tests that need this also compare the length with that
  // of seen().
  static std::vector<Busy> busy(const std::vector<DistributionState>& states) {
    std::vector<Busy> out;
    for (const DistributionState& state : states) {
      if (const auto* loaded = state.as<DistributionLoaded>())
        out.push_back({loaded->isUploading, loaded->uploadProgress});
    }
    return out;
  }
  static std::vector<QString> photoIdsOf(const DistributionEntity& record) {
    std::vector<QString> ids;
    for (const DistributionPhoto& photo : record.photos) ids.push_back(photo.id);
    return ids;
  }
  static std::vector<QString> namesOf(const DistributionEntity& record) {
    std::vector<QString> names;
    for (const DistributionPhoto& photo : record.photos) names.push_back(photo.name);
    return names;
  }

  // A small JPEG in the test's folder.
  QString picture(const QString& name) {
    // Encoded once and reused, so pictures from here have identical bytes and differ in name
    // alone; that is why the tests tell stored photos apart by name.
    static const QByteArray jpeg = testing::encodeImage(testing::gradientImage(64, 48), "JPEG");
    return photoFile(name, jpeg.size(), jpeg);
  }
  // 13 is the length in bytes of the text written, so the stated size and the content agree.
  QString notAPicture(const QString& name) { return photoFile(name, 13, "not a picture"); }

  // Lets the flow run, moving virtual time on only when it waits on one of the pauses it takes on purpose
  // (the holder's 100 ms before each file, the preparation's 2 s before a second chance), until `done`.
  bool drive(const std::function<bool()>& done) {
    // Each step waits until `done` holds or the next timer is one of the two known pauses, then
    // jumps over that pause. Another wait, such as the time an outage may last, is not skipped:
    // settle gives up and the result is false, so a test must advance the clock itself for it. The
    // step limit ends a flow that keeps pausing; with 100 ms pauses alone it covers 400 x 0.1 s =
    // 40 s of virtual time.
    for (int step = 0; step < 400; ++step) {
      const bool parked = settle([&] {
        const milliseconds wait = nextWait();
        return done() || wait == milliseconds(100) || wait == seconds(2);
      });
      if (!parked) return false;
      // settle also returns when the flow is merely parked on a pause, so `done` has to be asked
      // again before time is moved.
      if (done()) return true;
      clock.advance(nextWait());
    }
    return false;
  }
  bool idle(const std::shared_ptr<DistributionBloc>& which) {
    return drive([&] { return which->eventsInFlight() == 0; });
  }
  // The helper returns void because the ASSERT macros leave a function by a plain return. On
  // failure the state's text is printed, which tells an error from a load that is still going on.
  void load(const std::shared_ptr<DistributionBloc>& which, const QString& projectId = QStringLiteral("p1")) {
    which->add(LoadDistribution{projectId});
    ASSERT_TRUE(idle(which));
    ASSERT_TRUE(which->loaded()) << which->state().toString().toStdString();
  }

  std::unique_ptr<KeyValueStore> preferences;
  // Declared after the store it is built from, so it is destroyed before it.
  std::unique_ptr<PerformanceSettingsService> settingsService;
  testing::FaceServer faceServer;
  // Its initial value asks the face server for its address, so it must stay declared after
  // `faceServer`. Members are destroyed in reverse, so the override is lifted while the server
  // still exists.
  AppConfig::ScopedOverride faceAddress{{.faceRecognitionBaseUrl = faceServer.baseUrl()}};
  std::vector<std::shared_ptr<DistributionBloc>> holders;
  // Kept apart from `holders`, so the recorded states can still be read after a test has released
  // its holders.
  std::vector<std::shared_ptr<std::vector<DistributionState>>> seenBy;
  std::shared_ptr<DistributionBloc> holder;
};

TEST_F(DistributionHolder, TwoStoredFilesGiveTheWholeSequenceAndTheFetchedRecord) {
  load(holder);
  ASSERT_EQ(seen().size(), 2u);
  EXPECT_TRUE(seen()[0].is<DistributionLoading>());
  EXPECT_EQ(holder->loaded()->distribution.id, "d1");
  clearSeen();

  holder->add(UploadPhotos{{picture("a.jpg"), picture("b.jpg")}});
  ASSERT_TRUE(idle(holder));
  // After the opening (true, 0.0) each file gives three states. With two files the first goes 0/2
  // + 0.01, 0/2, 1/2 and the second 1/2 + 0.01 = 0.51, 0.5, 1.0, so progress steps back a little
  // within a file. One busy state at 1.0 and three idle ones close the run: 1 + 3 + 3 + 1 + 3 =
  // 11.
  EXPECT_EQ(busy(seen()), (std::vector<Busy>{{true, 0.0},
                                             {true, 0.01},
                                             {true, 0.0},
                                             {true, 0.5},
                                             {true, 0.51},
                                             {true, 0.5},
                                             {true, 1.0},
                                             {true, 1.0},
                                             {false, 0.0},
                                             {false, 0.0},
                                             {false, 0.0}}));
  ASSERT_EQ(seen().size(), 11u) << "loaded states only";
  // Returns a copy of the record in the i-th state. The indexes used below are positions in the
  // sequence above: 3 and 6 are where a photo has just been added, 9 is the fetched record.
  const auto record = [&](int i) { return seen()[i].as<DistributionLoaded>()->distribution; };
  EXPECT_TRUE(namesOf(record(2)).empty());
  EXPECT_EQ(namesOf(record(3)), (std::vector<QString>{"a.jpg"})) << "the photo shows as soon as it is stored";
  EXPECT_EQ(namesOf(record(6)), (std::vector<QString>{"a.jpg", "b.jpg"}));
  // State 8 is the first idle one; its record is newer than that of the last busy state although
  // the photos are already in both.
  EXPECT_GT(record(8).updatedAt, record(7).updatedAt);
  // The fetched record replaces the held one: the stored photos, in stored order.
  EXPECT_EQ(photoIdsOf(record(9)), photoIds());
  EXPECT_EQ(photoIdsOf(record(10)), photoIds());
  EXPECT_EQ(photoIds().size(), 2u);
  EXPECT_EQ(record(9).photos[0].faceDetections->size(), 1u) << "face data from the face server";
  EXPECT_TRUE(log.contains("Upload completed: 2 photos uploaded successfully"));
  EXPECT_TRUE(log.contains("Distribution refreshed with 2 photos"));
  // Two photos with one thumbnail each make four objects.
  EXPECT_EQ(objectsUnder("projects/p1/distribution").size(), 4u) << "photos and thumbnails";
}

TEST_F(DistributionHolder, EventsAreDroppedUnlessARecordIsHeld) {
  // Sends one of each event that needs a held record. The ids name photo_1, which is in the store
  // from the start, so a deletion that got through would be noticed and not pass as an unknown id.
  const auto sendAll = [&] {
    holder->add(UploadPhotos{{picture("a.jpg")}});
    holder->add(DeletePhoto{"photo_1"});
    holder->add(DeleteSelectedPhotos{{"photo_1"}});
    holder->add(PublishDistribution{});
    holder->add(UnpublishDistribution{});
    holder->add(UpdateDistributionUrl{});
    holder->add(UpdateDistributionInfo{"Renamed"});
    holder->add(TogglePhotoSelection{"photo_1"});
    holder->add(ClearPhotoSelection{});
  };
  putDistribution(testing::distributionRecord("d1", "p1", {photoRecord("photo_1")}));
  // Looks at the database and the object store and not at the holder, since a dropped event must
  // leave no trace there either: the name is not "Renamed", the record is unpublished and no file
  // was sent.
  const auto storedAsItWas = [&] {
    EXPECT_EQ(photoIds(), std::vector<QString>{"photo_1"});
    EXPECT_EQ(*document().get(QStringLiteral("name")), CloudValue("Distribution"));
    EXPECT_EQ(*document().get(QStringLiteral("isPublished")), CloudValue(false));
    EXPECT_TRUE(objectsUnder("projects").empty());
  };

  // Initial.
  sendAll();
  ASSERT_TRUE(idle(holder));
  EXPECT_TRUE(seen().empty());
  EXPECT_TRUE(holder->state().is<DistributionInitial>());

  // Loading: the fetch hangs until released.
  faults().hangNext("query", 1);
  holder->add(LoadDistribution{"p1"});
  sendAll();
  // The one event left in flight is the hanging load. The others have already ended, so they were
  // dropped on arrival and do not wait behind the load to act on its record later.
  ASSERT_TRUE(settle([&] { return holder->eventsInFlight() == 1; }));
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_TRUE(seen()[0].is<DistributionLoading>());
  faults().releaseHung();
  ASSERT_TRUE(idle(holder));
  // The loaded state is the single addition; an event that had been kept back would have published
  // more.
  ASSERT_EQ(seen().size(), 2u);
  EXPECT_TRUE(seen()[1].is<DistributionLoaded>());

  // Error: a failed fetch.
  faults().failNext("query", 1, "unavailable", "The service is unavailable.");
  holder->add(LoadDistribution{"p1"});
  ASSERT_TRUE(idle(holder));
  ASSERT_TRUE(holder->state().is<DistributionError>());
  EXPECT_EQ(holder->state().as<DistributionError>()->message,
            "Failed to fetch distribution: [cloud_firestore/unavailable] The service is unavailable.");
  clearSeen();
  sendAll();
  ASSERT_TRUE(idle(holder));
  EXPECT_TRUE(seen().empty());
  // Checked once at the end, which covers the three rounds together: had an event got through in
  // the initial, loading or error state, its effect would still be in the store.
  storedAsItWas();
}

TEST_F(DistributionHolder, AProjectWithoutADistributionGetsOneAndAFailedCreateIsTold) {
  // Wall time is set by hand here and stands still unless advanced, so the creation time can be
  // compared for equality. It is separate from the clock that drive moves.
  VirtualWallClock wall(QDateTime(QDate(2025, 6, 1), QTime(9, 30)));
  ScopedWallClock scopedWall(wall);
  const qint64 ms = wall.nowMicros() / 1000;
  load(holder, "p9");
  const DistributionEntity& made = holder->loaded()->distribution;
  EXPECT_TRUE(made.id.startsWith("dist_"));
  // The number starts after the five characters of "dist_". It is checked as a range from the
  // current millisecond up to ten above it, not as one exact value.
  EXPECT_GE(made.id.mid(5).toLongLong(), ms);
  EXPECT_LT(made.id.mid(5).toLongLong(), ms + 10);
  EXPECT_EQ(made.projectId, "p9");
  EXPECT_EQ(made.userId, "current_user");
  EXPECT_EQ(made.name, "Distribution");
  EXPECT_FALSE(made.description);
  EXPECT_TRUE(made.photos.empty());
  EXPECT_FALSE(made.isPublished);
  EXPECT_FALSE(made.shareUrl);
  EXPECT_FALSE(made.publishedAt);
  EXPECT_EQ(made.createdAt, DateTime::fromMillisecondsSinceEpoch(ms));
  EXPECT_EQ(made.updatedAt, made.createdAt);
  EXPECT_TRUE(document(made.id).exists);
  // The next load finds it.
  load(holder, "p9");
  EXPECT_EQ(holder->loaded()->distribution.id, made.id);

  // The match limits the failure to a write in the distributions collection. The query before it
  // still succeeds and finds nothing, so the error comes from the create and not from the fetch.
  // Project p8 is used because p9 has its record by now.
  faults().failNext(cloud::FaultInjector::Match("set", "distributions"), 1, "permission-denied", "Denied.");
  holder->add(LoadDistribution{"p8"});
  ASSERT_TRUE(idle(holder));
  ASSERT_TRUE(holder->state().is<DistributionError>());
  EXPECT_EQ(holder->state().as<DistributionError>()->message,
            "Failed to create distribution: [cloud_firestore/permission-denied] Denied.");
}

TEST_F(DistributionHolder, TwoHoldersLoadingAProjectWithoutADistributionMakeOneDocument) {
  const auto other = makeHolder();
  // Both loads are queued before either has run, so neither can simply find the record the other
  // finished making.
  holder->add(LoadDistribution{"p9"});
  other->add(LoadDistribution{"p9"});
  ASSERT_TRUE(drive([&] { return holder->eventsInFlight() == 0 && other->eventsInFlight() == 0; }));
  ASSERT_TRUE(holder->loaded() && other->loaded());
  EXPECT_EQ(holder->loaded()->distribution.id, other->loaded()->distribution.id);
  // Asks the database itself: equal ids in the two holders would not show a second document lying
  // unused beside the first.
  const QuerySnapshot stored = run(db->collection("distributions").whereEqualTo("projectId", "p9").get());
  EXPECT_EQ(stored.docs.size(), 1u);
}

TEST_F(DistributionHolder, FilesThatAreMissingOrFailGiveTheErrorTexts) {
  // A file that is no picture is refused in the rule's words before anything is made of it.
  const QString refusal = "it is not a picture";
  // `paths` is a function so that the files are made when the case runs. `states` is the number of
  // states expected from the upload alone, without the load before it.
  struct Case {
    const char* name;
    std::function<QStringList()> paths;
    QString error;
    std::size_t states;
  };
  // With n files tried the count is 1 + n + 1 + 1: one file gives 4 and five give 8. With no valid
  // file there is just the opening busy state and the error, so 2. Photo numbers in the text start
  // at 1, and after three entries the rest is cut to "...".
  const std::vector<Case> cases = {
      {"none", [] { return QStringList(); }, "No valid files found to upload", 2},
      {"missing",
       [&] {
         // The first path does not exist and the second is the folder itself, which exists but is
         // no file; both count as not valid.
         return QStringList{files.filePath("gone.jpg"), files.path()};
       },
       "No valid files found to upload", 2},
      {"one failing", [&] { return QStringList{notAPicture("bad.jpg")}; }, "Upload failed: Photo 1: " + refusal, 4},
      {"five failing",
       [&] {
         QStringList paths;
         for (int i = 1; i <= 5; ++i) paths << notAPicture(QStringLiteral("bad%1.jpg").arg(i));
         return paths;
       },
       "Upload failed: Photo 1: " + refusal + "; Photo 2: " + refusal + "; Photo 3: " + refusal + "...", 8},
  };
  int notices = 0;
  holder->listenUploadNotices([&](const DistributionUploadNotice&) { ++notices; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loaded anew for each case, because the case before ended in an error state and an upload
    // sent then would be dropped for lack of a held record.
    load(holder);
    clearSeen();
    holder->add(UploadPhotos{c.paths()});
    ASSERT_TRUE(idle(holder));
    // (true, 0.0), a busy state per file tried, (true, 1.0) after trying, then the error, which is last: the
    // run's closing state needs a held record.
    ASSERT_EQ(seen().size(), c.states);
    EXPECT_EQ(busy(seen()).front(), (Busy{true, 0.0}));
    ASSERT_TRUE(seen().back().is<DistributionError>());
    EXPECT_EQ(seen().back().as<DistributionError>()->message, c.error);
  }
  EXPECT_TRUE(photoIds().empty());
  EXPECT_EQ(notices, 0) << "an upload that stored nothing is told by its error";
}

TEST_F(DistributionHolder, WhenTheSecondOfTwoFailsTheRunEndsLoadedAndANoticeNamesTheFile) {
  load(holder);
  clearSeen();
  std::vector<DistributionUploadNotice> notices;
  std::size_t statesBeforeNotice = 0;
  // Notes how many states had been published when the notice came. If the number is still the same
  // at the end, no state followed the notice.
  holder->listenUploadNotices([&](const DistributionUploadNotice& notice) {
    notices.push_back(notice);
    statesBeforeNotice = seen().size();
  });
  holder->add(UploadPhotos{{picture("a.jpg"), notAPicture("b.jpg")}});
  ASSERT_TRUE(idle(holder));
  const std::vector<Busy> states = busy(seen());
  ASSERT_EQ(states.size(), seen().size());
  EXPECT_EQ(states.back(), (Busy{false, 0.0}));
  // The last state but one carries the fetched record; the last is the run's closing state.
  const DistributionLoaded& fetched = *seen()[seen().size() - 2].as<DistributionLoaded>();
  EXPECT_EQ((Busy{fetched.isUploading, fetched.uploadProgress}), (Busy{false, 0.0}));
  EXPECT_EQ(namesOf(fetched.distribution), std::vector<QString>{"a.jpg"});
  EXPECT_EQ(photoIdsOf(fetched.distribution), photoIds());
  EXPECT_TRUE(log.contains("Upload completed with 1 errors"));

  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].failedNames, QStringList{"b.jpg"});
  EXPECT_EQ(notices[0].text(), "1 of 2 photos were not uploaded: b.jpg");
  EXPECT_EQ(statesBeforeNotice, seen().size()) << "told after the run's last state";

  // The text is checked on a notice built by hand: the first number is the photos that failed, the
  // second those tried. Of four names three are shown and the rest becomes "...".
  EXPECT_EQ((DistributionUploadNotice{4, 6, {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}}).text(),
            "4 of 6 photos were not uploaded: a.jpg, b.jpg, c.jpg...");
}

TEST_F(DistributionHolder, AnOutageShowsInTheRunsStateAndItsStopEndsTheRunAtOnceKeepingAPhotoStoredAfter) {
  load(holder);
  clearSeen();
  std::vector<DistributionUploadNotice> notices;
  holder->listenUploadNotices([&](const DistributionUploadNotice& notice) { notices.push_back(notice); });
  // The first photo's record write hangs, as it would while the database does not answer.
  faults().hangNext(cloud::FaultInjector::Match("commit", "distributions/d1"), 1);
  holder->add(UploadPhotos{{picture("a.jpg"), picture("b.jpg"), picture("c.jpg")}});
  // From here the run is held inside the first photo's store: its files are sent but its record is
  // not written, so the later photos have not been started.
  ASSERT_TRUE(drive([] { return faults().hungCalls() > 0; }));
  ASSERT_TRUE(holder->loaded()->isUploading);
  EXPECT_FALSE(holder->loaded()->cloudOutage);

  // The host tells a failed try: the running upload's state carries it; the answer takes it away.
  const auto tell = [](bool answering) {
    CloudStatus::instance().apply(CloudMap{{"service", "database"},
                                           {"answering", answering},
                                           {"failedTries", int64_t(2)},
                                           {"outageMs", int64_t(0)},
                                           {"nextTryInMs", int64_t(3000)},
                                           {"budgetMs", int64_t(600'000)},
                                           {"error", "No answer"}});
  };
  tell(false);
  ASSERT_TRUE(holder->loaded()->cloudOutage);
  EXPECT_EQ(holder->loaded()->cloudOutage->attempt, 2);
  tell(true);
  EXPECT_FALSE(holder->loaded()->cloudOutage);
  // The outage is put back so that the stop below has to clear both the busy flag and the outage
  // from the state.
  tell(false);

  // Stop: the run ends at once, the photos after the one in its store are not tried, and the notice says why.
  holder->add(StopUpload{});
  // Waits for the notice and not for an idle holder, since the first photo's write is still
  // hanging.
  ASSERT_TRUE(drive([&] { return !notices.empty(); }));
  EXPECT_FALSE(holder->loaded()->isUploading);
  EXPECT_FALSE(holder->loaded()->cloudOutage);
  ASSERT_EQ(notices.size(), 1u);
  // a.jpg is counted among the three because its record was not written when the run ended, even
  // though it gets stored later.
  EXPECT_EQ(notices[0].text(),
            "Upload stopped (the upload was stopped): 3 of 3 photos were not uploaded: a.jpg, b.jpg, c.jpg");
  EXPECT_TRUE(photoIds().empty());

  // The service answers: the photo whose store went on is stored once and shows; nothing else was sent.
  CloudStatus::instance().clear();
  faults().releaseHung();
  ASSERT_TRUE(idle(holder));
  // Both sides are awaited: the database has the photo and the held record shows it. One photo in
  // each also proves that b.jpg and c.jpg were not sent after the stop.
  ASSERT_TRUE(settle([&] { return photoIds().size() == 1 && holder->loaded()->distribution.photos.size() == 1; }));
  EXPECT_EQ(namesOf(holder->loaded()->distribution), std::vector<QString>{"a.jpg"});
  EXPECT_EQ(photoIdsOf(holder->loaded()->distribution), photoIds());
  EXPECT_TRUE(settle([] { return DistributionRemoteDatasource::activeUploadTasks().empty(); }));
  EXPECT_TRUE(settle([] { return PhotoCompressionService::tempFiles().empty(); }));
}

TEST_F(DistributionHolder, AQuitStopsTheRunAndWaitsForTheStoreUnderWayWhosePhotoIsRecorded) {
  // Runs however the test is left, also by a failed ASSERT, so the stop asked for here does not
  // reach the tests that follow through the shared instance.
  const auto forget = qScopeGuard([] { RunningWork::instance().resetForTesting(); });
  load(holder);
  std::vector<DistributionUploadNotice> notices;
  holder->listenUploadNotices([&](const DistributionUploadNotice& notice) { notices.push_back(notice); });
  faults().hangNext(cloud::FaultInjector::Match("commit", "distributions/d1"), 1);
  holder->add(UploadPhotos{{picture("a.jpg"), picture("b.jpg"), picture("c.jpg")}});
  ASSERT_TRUE(drive([] { return faults().hungCalls() > 0; }));
  // Nothing counts as done yet, as the first photo's record write is the call that hangs.
  EXPECT_EQ(RunningWork::instance().question(), "An upload is running: 0 of 3 done. Stop and quit?");

  // The quit stops the run; the quit still waits while the first photo's store goes on.
  RunningWork::instance().stopAll();
  ASSERT_TRUE(drive([&] { return !notices.empty(); }));
  EXPECT_EQ(notices[0].stoppedBy, "the upload was stopped");
  // The notice has come, so the run itself is over; what still counts as work is the store that
  // was under way. A quit at this point would lose a photo whose files are already sent.
  EXPECT_TRUE(RunningWork::instance().any());
  faults().releaseHung();
  ASSERT_TRUE(settle([] { return !RunningWork::instance().any(); }));
  EXPECT_EQ(namesOf(holder->loaded()->distribution), std::vector<QString>{"a.jpg"});
  EXPECT_EQ(photoIdsOf(holder->loaded()->distribution), photoIds());
  EXPECT_TRUE(settle([] { return DistributionRemoteDatasource::activeUploadTasks().empty(); }));
}

TEST_F(DistributionHolder, ARunThatHasWaitedOnAnOutageForItsBudgetEndsAndNamesThePhotosItLeft) {
  load(holder);
  std::vector<DistributionUploadNotice> notices;
  holder->listenUploadNotices([&](const DistributionUploadNotice& notice) { notices.push_back(notice); });
  faults().hangNext(cloud::FaultInjector::Match("commit", "distributions/d1"), 1);
  holder->add(UploadPhotos{{picture("a.jpg"), picture("b.jpg")}});
  ASSERT_TRUE(drive([] { return faults().hungCalls() > 0; }));
  // The outage is reported as just begun (0 ms so far) with a budget of 60'000 ms, so the run may
  // wait one minute of virtual time from here.
  CloudStatus::instance().apply(CloudMap{{"service", "database"},
                                         {"answering", false},
                                         {"failedTries", int64_t(1)},
                                         {"outageMs", int64_t(0)},
                                         {"nextTryInMs", int64_t(1000)},
                                         {"budgetMs", int64_t(60'000)},
                                         {"error", "No answer"}});
  const qint64 outageStart = clock.nowMs();
  // Stops one second short of the budget to show that the run does not give up early; the next
  // second completes it.
  clock.advance(seconds(59));
  EXPECT_TRUE(notices.empty());
  clock.advance(seconds(1));
  ASSERT_TRUE(drive([&] { return !notices.empty(); }));
  // drive may move time over pauses of its own, so the exact difference shows that the run ended
  // at the budget and needed no further wait.
  EXPECT_EQ(clock.nowMs() - outageStart, 60'000);
  EXPECT_EQ(notices[0].stoppedBy, "the cloud did not answer for 1 minute");
  EXPECT_EQ(notices[0].failedNames, (QStringList{"a.jpg", "b.jpg"}));
  CloudStatus::instance().clear();
  faults().releaseHung();
  ASSERT_TRUE(idle(holder));
  // a.jpg is in the store after all, although the notice named it: its write was already under way
  // when the budget ran out.
  ASSERT_TRUE(settle([&] { return photoIds().size() == 1; }));
  EXPECT_TRUE(settle([] { return PhotoCompressionService::tempFiles().empty(); }));
}

TEST_F(DistributionHolder, DeletingOnePhotoShowsItsStepsAndUnknownIdsChangeNothing) {
  putDistribution(testing::distributionRecord("d1", "p1", {photoRecord("photo_1"), photoRecord("photo_2")}));
  load(holder);
  // The unknown id goes first, while both photos are still there. It gives the same four states as
  // a real deletion, so the steps alone do not tell whether a photo was removed; the ids after the
  // loop do.
  for (const char* id : {"photo_9", "photo_1"}) {
    SCOPED_TRACE(id);
    clearSeen();
    holder->add(DeletePhoto{id});
    ASSERT_TRUE(idle(holder));
    EXPECT_EQ(busy(seen()), (std::vector<Busy>{{true, 0.1}, {true, 0.3}, {true, 0.7}, {false, 0.0}}));
  }
  EXPECT_EQ(photoIdsOf(holder->loaded()->distribution), std::vector<QString>{"photo_2"});
  EXPECT_EQ(photoIds(), std::vector<QString>{"photo_2"});
}

TEST_F(DistributionHolder, ABulkDeletionKeepsThePhotoWhoseDeletionFailed) {
  putDistribution(testing::distributionRecord(
      "d1", "p1", {photoRecord("photo_1"), photoRecord("photo_2"), photoRecord("photo_3"), photoRecord("photo_4")}));
  load(holder);
  for (const char* id : {"photo_1", "photo_2", "photo_3"}) holder->add(TogglePhotoSelection{id});
  EXPECT_EQ(holder->loaded()->selectedPhotos, (QStringList{"photo_1", "photo_2", "photo_3"}));
  clearSeen();
  // The second deletion's step comes right before its call: its removal fails.
  bool armed = false;
  // Arms the failure from inside the state listener, because the deletions follow one another
  // without a point where the test could step in. The limit of 0.2 lies between the first
  // deletion's 0.1 and the second's 0.3, and `armed` keeps later states from arming another
  // failure.
  auto arming = holder->listen([&](const DistributionState& state) {
    const auto* loaded = state.as<DistributionLoaded>();
    if (!armed && loaded && loaded->isUploading && loaded->uploadProgress > 0.2) {
      armed = true;
      faults().failNext("commit", 1, "unavailable", "The service is unavailable.");
    }
  });
  holder->add(DeleteSelectedPhotos{holder->loaded()->selectedPhotos});
  ASSERT_TRUE(idle(holder));
  // Cancelled here because the listener refers to the local `armed`.
  arming.cancel();
  const std::vector<Busy> states = busy(seen());
  ASSERT_EQ(states.size(), 6u);
  // The start and the first deletion both show 0.1, the second shows 0.3. The third shows 0.3
  // again, since the failed second one did not move progress on; 0.7 follows when the deletions
  // are over. The values are computed, so they are compared with a small tolerance.
  const std::vector<double> expected = {0.1, 0.1, 0.3, 0.3, 0.7};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(states[i].isUploading);
    EXPECT_DOUBLE_EQ(states[i].uploadProgress, expected[i]) << i;
  }
  EXPECT_EQ(states.back(), (Busy{false, 0.0}));
  // The selection is emptied as a whole, including photo_2, whose deletion failed and which stays
  // in the record. photo_4 stays because it was not selected.
  EXPECT_TRUE(holder->loaded()->selectedPhotos.isEmpty());
  EXPECT_EQ(photoIdsOf(holder->loaded()->distribution), (std::vector<QString>{"photo_2", "photo_4"}));
  EXPECT_EQ(photoIds(), (std::vector<QString>{"photo_2", "photo_4"}));
  EXPECT_TRUE(log.contains("Bulk deletion completed: 2/3 photos deleted"));
}

TEST_F(DistributionHolder, TwoOverlappingRunsStoreEveryPhotoAndEndIdle) {
  load(holder);
  clearSeen();
  holder->add(UploadPhotos{{picture("a.jpg"), picture("b.jpg")}});
  holder->add(UploadPhotos{{picture("c.jpg"), picture("d.jpg")}});
  ASSERT_TRUE(idle(holder));
  std::vector<QString> names = namesOf(holder->loaded()->distribution);
  // Sorted before comparing, as the test does not fix the order in which two runs store their
  // photos.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<QString>{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
  EXPECT_EQ(photoIds().size(), 4u);
  EXPECT_EQ(busy(seen()).back(), (Busy{false, 0.0}));
  // No photo shows twice, although each run adds its photos to a record the other may have refreshed.
  for (const DistributionState& state : seen()) {
    // A set drops repeated ids, so equal sizes mean that no id occurs twice. The check is made on
    // each published state, because a duplicate could show for a moment and be gone after the
    // final fetch.
    const std::vector<QString> ids = photoIdsOf(state.as<DistributionLoaded>()->distribution);
    EXPECT_EQ(std::set<QString>(ids.begin(), ids.end()).size(), ids.size());
  }
}

TEST_F(DistributionHolder, ALoadOfAnotherProjectDuringARunIsNeverUndone) {
  putDistribution(testing::distributionRecord("d2", "p2"));
  load(holder);
  clearSeen();
  holder->add(UploadPhotos{{picture("a.jpg"), picture("b.jpg")}});
  const auto firstStored = [&] {
    for (const DistributionState& state : seen()) {
      if (state.as<DistributionLoaded>()->distribution.photos.size() == 1) return true;
    }
    return false;
  };
  // Stops as soon as a state with one photo has been published, so the run is known to be under
  // way with its second photo still to come.
  ASSERT_TRUE(drive(firstStored));
  const std::size_t before = seen().size();
  holder->add(LoadDistribution{"p2"});
  ASSERT_TRUE(idle(holder));
  // Index `before` is the first state after the new load, where the loading state is expected, so
  // the check starts one later. This assertion makes sure that the loop has at least one state to
  // look at.
  ASSERT_GT(seen().size(), before + 1);
  for (std::size_t i = before + 1; i < seen().size(); ++i) {
    ASSERT_TRUE(seen()[i].is<DistributionLoaded>()) << seen()[i].toString().toStdString();
    EXPECT_EQ(seen()[i].as<DistributionLoaded>()->distribution.id, "d2");
  }
  EXPECT_EQ(photoIds("d1").size(), 2u) << "the run went on";
  EXPECT_TRUE(photoIds("d2").empty());
}

TEST_F(DistributionHolder, ClosingMidRunStoresThePhotosCleansTheCopiesAndPublishesNothing) {
  load(holder);
  clearSeen();
  int notices = 0;
  holder->listenUploadNotices([&](const DistributionUploadNotice&) { ++notices; });
  holder->add(UploadPhotos{{picture("a.jpg"), notAPicture("b.jpg"), picture("c.jpg")}});
  // With three files the first one ends at 1/3, about 0.33, while its earlier steps stay near 0,
  // so a value over 0.3 means that one photo is stored and two files are left.
  ASSERT_TRUE(drive([&] { return !seen().empty() && busy(seen()).back().uploadProgress > 0.3; }));
  const std::size_t before = seen().size();
  // A weak reference watches the holder without keeping it alive.
  std::weak_ptr<DistributionBloc> weak = holder;
  holder->close();
  holders.clear();
  holder.reset();
  ASSERT_FALSE(weak.expired()) << "the run keeps it";
  // The expiry stands for the end of the run: there is no holder left to ask for events in flight,
  // and the run's own reference is the last one.
  ASSERT_TRUE(drive([&] { return weak.expired(); }));
  EXPECT_EQ(seen().size(), before);
  // b.jpg fails after the close, which in an open holder would have given a notice.
  EXPECT_EQ(notices, 0);
  // a.jpg was stored before the close and c.jpg after it; b.jpg is no picture.
  EXPECT_EQ(photoIds().size(), 2u);
  EXPECT_TRUE(PhotoCompressionService::tempFiles().empty());
}

TEST_F(DistributionHolder, InfoPublishingTheLinkAndTheSelection) {
  VirtualWallClock wall(QDateTime(QDate(2025, 6, 1), QTime(9, 30)));
  ScopedWallClock scopedWall(wall);
  putDistribution([] {
    // The record gets a description so that a rename which wrongly cleared it would show.
    DistributionModel record = testing::distributionRecord("d1", "p1");
    record.description = QStringLiteral("Stored description");
    return record;
  }());
  // The project's record, whose update time follows the distribution's work.
  auto project = CloudFirestore::instance().collection("projects").doc("p1");
  run(project.set(CloudMap{{"id", "p1"},
                           {"name", "Wedding"},
                           {"imageUrl", ""},
                           {"createdAt", "2025-01-01T08:00:00.000"},
                           {"updatedAt", "2025-01-01T08:00:00.000"}}));
  // Read from the database on each call, since the project's time is written there and is not part
  // of the holder's state.
  const auto projectTime = [&] {
    const DocumentSnapshot snapshot = run(project.get());
    return QString::fromStdString(*snapshot.get("updatedAt")->asString());
  };
  load(holder);
  EXPECT_EQ(projectTime(), "2025-01-01T08:00:00.000") << "a load is no work";
  // Returns a copy of the record in the present state, so it must be called again after each
  // event; `stored` does the same for the database.
  const auto current = [&] { return holder->loaded()->distribution; };
  const auto stored = [&] { return run(repository->getDistribution("p1")).right(); };

  // Without a second argument the description is left as it is, while an empty string, as sent
  // below, replaces it. Both the holder and the database are checked for the difference.
  holder->add(UpdateDistributionInfo{"Wedding"});
  ASSERT_TRUE(idle(holder));
  EXPECT_EQ(current().name, "Wedding");
  EXPECT_EQ(current().description, "Stored description");
  EXPECT_EQ(stored().description, "Stored description");
  EXPECT_EQ(projectTime(), "2025-06-01T09:30:00.000");
  holder->add(UpdateDistributionInfo{"Wedding", QString("")});
  ASSERT_TRUE(idle(holder));
  EXPECT_EQ(current().description, "");
  EXPECT_EQ(stored().description, "");

  holder->add(PublishDistribution{});
  ASSERT_TRUE(idle(holder));
  ASSERT_TRUE(current().isPublished);
  EXPECT_EQ(current().shareUrl, stored().shareUrl);
  EXPECT_TRUE(current().shareUrl->endsWith("/app/distributions/d1"));
  // Copied now, because unpublishing clears the time from the record.
  const DateTime firstPublished = *current().publishedAt;
  holder->add(UnpublishDistribution{});
  ASSERT_TRUE(idle(holder));
  EXPECT_FALSE(current().isPublished);
  EXPECT_FALSE(current().shareUrl);
  EXPECT_FALSE(current().publishedAt);
  EXPECT_FALSE(stored().shareUrl);
  // Wall time must move, or the second publishing would get the same time as the first and the
  // comparison below could not tell them apart. The project's time follows to 09:35.
  wall.advance(std::chrono::minutes(5));
  holder->add(PublishDistribution{});
  ASSERT_TRUE(idle(holder));
  EXPECT_GT(*current().publishedAt, firstPublished);
  EXPECT_EQ(projectTime(), "2025-06-01T09:35:00.000");
  holder->add(UpdateDistributionUrl{});
  ASSERT_TRUE(idle(holder));
  EXPECT_EQ(current().shareUrl, stored().shareUrl);

  // photo_x is toggled on and off again, which leaves the other id. The record has no photos at
  // all, so ids are taken as they come and are not checked against it.
  for (const char* id : {"photo_x", "any text", "photo_x"}) holder->add(TogglePhotoSelection{id});
  EXPECT_EQ(holder->loaded()->selectedPhotos, QStringList{"any text"});
  holder->add(ClearPhotoSelection{});
  EXPECT_TRUE(holder->loaded()->selectedPhotos.isEmpty());

  // The record is published at this point, and the failure hits the next update call, so
  // unpublishing ends in the error state in place of the loaded one.
  faults().failNext("update", 1, "unavailable", "The service is unavailable.");
  holder->add(UnpublishDistribution{});
  ASSERT_TRUE(idle(holder));
  ASSERT_TRUE(holder->state().is<DistributionError>());
  EXPECT_EQ(holder->state().as<DistributionError>()->message,
            "Failed to unpublish distribution: [cloud_firestore/unavailable] The service is unavailable.");
}

}  // namespace
}  // namespace tarnovella
