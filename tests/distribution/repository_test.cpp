// The distribution repository on the cloud stand-in, in virtual time: batches and their pauses, batch
// attempts, photo reading rules, the append (idempotent by id, refused before the document outgrows its
// limit) and the removal, and a photo upload stopped at the repository's time-out.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "core/cloud/cloud_firestore.h"
#include "core/cloud/document_size.h"
#include "core/services/unrecorded_uploads.h"
#include "support/distribution_store.h"

namespace tarnovella {
namespace {

using cloud::FaultInjector;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using testing::photoRecord;
using testing::run;

class DistributionRepository : public testing::DistributionStore {
 protected:
  // Stores the maps one call at a time, as the state holder does, running each call to its end.
  Result<std::vector<DistributionPhoto>> uploadAndWait(std::vector<PhotoDataMap> photos) {
    const auto upload = watch(repository->uploadPhotos("d1", std::move(photos)));
    finish(upload);
    return upload.value();
  }
  // Sets d1 up so that photoData(id, 3), its addresses taken as long as `storedAddress`, would leave `spare`
  // bytes of the document's limit (below 0: it does not fit). The photos stored have addresses of that length.
  void fillDistribution(const QString& id, const QString& storedAddress, qint64 spare) {
    std::vector<DistributionPhoto> photos;
    for (int i = 0; i < 2; ++i) {
      DistributionPhoto photo = photoRecord(QStringLiteral("photo_old%1").arg(i), 3);
      photo.url = photo.thumbnailUrl = storedAddress;
      photos.push_back(photo);
    }
    DistributionPhoto incoming = photoRecord(id, 3);
    incoming.url = incoming.thumbnailUrl = storedAddress;
    incoming.size = 100'000;
    incoming.uploadedAt = testing::at("2025-03-05T14:07:09.120123");  // the longest date text
    DistributionModel record = testing::distributionRecord("d1", "p1", photos);
    record.description = QString();
    const auto sizeWith = [&](const DistributionModel& r) {
      CloudMap after = r.toMap();
      CloudList elements = *after.lookup(CloudValue("photos"))->getIf<CloudList>();
      elements.emplace_back(DistributionPhotoModel(incoming).toMap());
      after.insert_or_assign("photos", std::move(elements));
      after.insert_or_assign("updatedAt", FieldValue::serverTimestamp());
      return storedDocumentSize("distributions/d1", after);
    };
    const qint64 padding = kMaxDocumentStoredSize - spare - sizeWith(record);
    ASSERT_GT(padding, 0);
    record.description = QString(qsizetype(padding), u'x');
    ASSERT_EQ(sizeWith(record), kMaxDocumentStoredSize - spare);
    putDistribution(record);
  }
  std::vector<QString> ids(const std::vector<DistributionPhoto>& photos) {
    std::vector<QString> result;
    for (const DistributionPhoto& photo : photos) result.push_back(photo.id);
    return result;
  }
};

TEST_F(DistributionRepository, ElevenPhotosGoInBatchesOfFiveFiveAndOneWithPausesBetween) {
  std::vector<PhotoDataMap> photos;
  std::vector<QString> expected;
  for (int i = 1; i <= 11; ++i) {
    const QString id = QStringLiteral("photo_%1").arg(i, 2, 10, QLatin1Char('0'));
    photos.push_back(photoData(id, i == 1 ? 2 : -1));
    expected.push_back(id);
  }
  const auto upload = watch(repository->uploadPhotos("d1", photos));
  EXPECT_EQ(finish(upload), (std::vector<milliseconds>{milliseconds(500), milliseconds(500)}));
  ASSERT_TRUE(upload.value().isRight()) << upload.value().left().message().toStdString();
  EXPECT_EQ(ids(upload.value().right()), expected);
  EXPECT_EQ(photoIds(), expected) << "appended in upload order";
  for (const char* line : {"Repository: Processing upload batch 1/3 with 5 photos",
                           "Repository: Processing upload batch 2/3 with 5 photos",
                           "Repository: Processing upload batch 3/3 with 1 photos"}) {
    EXPECT_TRUE(log.contains(line)) << line;
  }

  // The stored element is the returned photo, with its objects' addresses, and the record still reads
  // with updatedAt in the database's time form.
  const DistributionPhoto& first = upload.value().right().front();
  EXPECT_EQ(first.url, run(store->ref("projects/p1/distribution/photo_01").getDownloadURL()));
  EXPECT_EQ(first.thumbnailUrl, run(store->ref("projects/p1/distribution/thumbnails/photo_01_thumb").getDownloadURL()));
  EXPECT_EQ(first.faceEmbeddings->size(), 2u);
  EXPECT_TRUE(CloudTimestamp::fromValue(*document().get(QStringLiteral("updatedAt"))));
  const Result<DistributionEntity> read = run(repository->getDistribution("p1"));
  ASSERT_TRUE(read.isRight()) << read.left().message().toStdString();
  EXPECT_EQ(DistributionPhotoModel(read.right().photos[0]).toMap(), DistributionPhotoModel(first).toMap());

  EXPECT_TRUE(run(repository->uploadPhotos("d1", {})).right().empty());
}

TEST_F(DistributionRepository, APhotoMapOfTheWrongKindsFailsBeforeAnyUploadAndTheBatchRunsThreeTimes) {
  PhotoDataMap realSize = photoData("photo_r");
  realSize.set("size", 100'000.0);
  PhotoDataMap noFile = photoData("photo_f");
  noFile.remove("file");
  const auto upload = watch(repository->uploadPhotos("d1", {realSize, noFile}));
  EXPECT_EQ(finish(upload), (std::vector<milliseconds>{seconds(2), seconds(2)}));
  EXPECT_EQ(upload.value().left().message(),
            "Batch 1: photo_r.jpg: Failed to upload photo photo_r.jpg: Photo data \"size\" must be an integer, not "
            "real; photo_f.jpg: Failed to upload photo photo_f.jpg: Photo data has no \"file\"");
  EXPECT_EQ(linesStartingWith("Repository: Processing photo 1/2: photo_r.jpg (attempt "), 3);
  EXPECT_TRUE(log.contains("Repository: Processing photo 2/2: photo_f.jpg (attempt 3/3)"));
  EXPECT_EQ(linesStartingWith("Uploading thumbnail "), 0);
  EXPECT_TRUE(objectsUnder("projects").empty()) << "nothing uploaded";
  EXPECT_TRUE(photoIds().empty());
}

TEST_F(DistributionRepository, AFailedAppendFailsThePhotoAndTheRetryLeavesOneElement) {
  faults().failNext("commit", 1, "unavailable", "The service is unavailable.");
  const Result<std::vector<DistributionPhoto>> stored = uploadAndWait({photoData("photo_a")});
  ASSERT_TRUE(stored.isRight()) << stored.left().message().toStdString();
  EXPECT_EQ(ids(stored.right()), std::vector<QString>{"photo_a"});
  EXPECT_TRUE(
      log.contains("Repository: Photo photo_a.jpg failed: Failed to upload photo photo_a.jpg: Failed to add "
                   "photo to Firestore: [cloud_firestore/unavailable] The service is unavailable."));
  EXPECT_EQ(linesStartingWith("Repository: Batch failed, retrying"), 1);
  EXPECT_EQ(photoIds(), std::vector<QString>{"photo_a"});
  EXPECT_EQ(
      objectsUnder("projects/p1/distribution"),
      (std::vector<QString>{"projects/p1/distribution/photo_a", "projects/p1/distribution/thumbnails/photo_a_thumb"}));
  EXPECT_TRUE(UnrecordedUploads::instance().noted().empty());

  // Appending an id already there succeeds and writes nothing (a retry after a lost reply).
  const CloudValue updatedAt = *document().get(QStringLiteral("updatedAt"));
  DistributionPhoto again = stored.right().front();
  again.name = QStringLiteral("changed.jpg");
  EXPECT_TRUE(run(datasource->addPhotoToDistribution("d1", again)).right());
  EXPECT_TRUE(log.contains("Photo photo_a already exists in Firestore, skipping..."));
  const DocumentSnapshot after = document();
  EXPECT_EQ(*after.get(QStringLiteral("updatedAt")), updatedAt);
  EXPECT_EQ(run(repository->getDistribution("p1")).right().photos[0].name, "photo_a.jpg");

  run(db->doc("distributions/d1").remove());
  EXPECT_EQ(run(datasource->addPhotoToDistribution("d1", again)).left().message(), "Distribution not found");
}

TEST_F(DistributionRepository, RemovalDropsTheElementEvenWhenItsObjectsCannotBeDeleted) {
  putDistribution(testing::distributionRecord("d1", "p1", {photoRecord("photo_1"), photoRecord("photo_2")}));
  // No objects stored: the data source's deletion fails, the element goes all the same.
  EXPECT_TRUE(run(repository->deletePhoto("d1", "photo_1")).right());
  EXPECT_EQ(photoIds(), std::vector<QString>{"photo_2"});
  const CloudValue before = *document().get(QStringLiteral("photos"));
  EXPECT_TRUE(run(repository->deletePhoto("d1", "photo_9")).right());
  EXPECT_EQ(*document().get(QStringLiteral("photos")), before) << "an id not there leaves the array as it was";

  EXPECT_EQ(run(repository->deletePhoto("d9", "photo_2")).left().message(), "Distribution not found");
}

TEST_F(DistributionRepository, APhotoTheDistributionCannotHoldIsRefusedOnceAndLeavesNothingBehind) {
  // Refused by the check before its upload, or (its addresses longer than those stored) by the append.
  struct Case {
    const char* what;
    qint64 spare;
    bool uploaded;
  };
  const QString address = QStringLiteral("u");
  // Times with microseconds: the date text the element is written with is as long as the one measured here.
  VirtualWallClock wall;
  wall.setMicros(1'741'183'629'120'123);
  const ScopedWallClock fixedTime{wall};
  for (const Case& c : {Case{"the check", -1, false}, Case{"the append", 5, true}}) {
    SCOPED_TRACE(c.what);
    fillDistribution("photo_new", address, c.spare);
    log.clear();
    const Result<std::vector<DistributionPhoto>> result = uploadAndWait({photoData("photo_new", 3)});
    ASSERT_TRUE(result.isLeft());
    EXPECT_EQ(result.left().message(),
              "Batch 1: photo_new.jpg: Failed to upload photo photo_new.jpg: " + kDistributionFullMessage);
    EXPECT_EQ(linesStartingWith("Repository: Processing photo 1/1: photo_new.jpg"), 1) << "no second attempt";
    EXPECT_EQ(linesStartingWith("Uploading thumbnail photo_new_thumb"), c.uploaded ? 1 : 0);
    EXPECT_FALSE(log.lines().join('\n').contains("invalid-argument")) << "the database never had to refuse it";
    EXPECT_EQ(objectsUnder("projects/p1/distribution"), std::vector<QString>{}) << "none of its objects stays";
    EXPECT_TRUE(UnrecordedUploads::instance().noted().empty());
    EXPECT_EQ(photoIds(), (std::vector<QString>{"photo_old0", "photo_old1"}));
  }
}

TEST_F(DistributionRepository, AnUploadTheRepositoryGaveUpOnIsStoppedThenAndStoresNothing) {
  // The photo's first upload hangs through all four of its attempts; the repository gives up on it after
  // 5 minutes, in the fourth attempt, which it stops there. Let go a moment later, that attempt stores nothing;
  // the batch retry uploads the photo again.
  faults().hangNext("upload", 4);
  const auto upload = watch(repository->uploadPhotos("d1", {photoData("photo_h")}));
  ASSERT_TRUE(time.runUntil([&] { return linesStartingWith("Repository: Batch failed, retrying in 2 seconds") > 0; }));
  EXPECT_EQ(clock.nowMs(), 300'000) << "its stop ended the fourth attempt at once";
  EXPECT_EQ(linesStartingWith("Upload attempt 4 failed for photo_h: "), 1);
  EXPECT_EQ(linesStartingWith("Upload still running, checking"), 3) << "the fourth met no time-out of its own";
  EXPECT_TRUE(
      log.contains("Repository: Photo photo_h.jpg failed: Failed to upload photo photo_h.jpg: Photo upload timeout "
                   "after 5 minutes"));
  EXPECT_EQ(runningTask("photo_h"), 0u);
  faults().releaseHung();
  ASSERT_TRUE(settle([&] { return time.quiet(); }));
  EXPECT_EQ(objectsUnder("projects/p1/distribution"), std::vector<QString>{}) << "the stopped upload stored nothing";
  EXPECT_TRUE(UnrecordedUploads::instance().noted().empty()) << "its note went once it had ended";

  ASSERT_TRUE(time.runUntil([&] { return upload.isDone(); }));
  ASSERT_TRUE(upload.value().isRight()) << upload.value().left().message().toStdString();
  EXPECT_EQ(clock.nowMs(), 302'000);
  EXPECT_EQ(photoIds(), std::vector<QString>{"photo_h"});
  EXPECT_EQ(
      objectsUnder("projects/p1/distribution"),
      (std::vector<QString>{"projects/p1/distribution/photo_h", "projects/p1/distribution/thumbnails/photo_h_thumb"}));
}

}  // namespace
}  // namespace tarnovella
