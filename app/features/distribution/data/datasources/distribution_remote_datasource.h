#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <map>
#include <optional>
#include <stop_token>
#include <set>
#include <vector>

#include "core/cloud/cloud_storage.h"
#include "core/failures/result.h"
#include "features/distribution/data/models/distribution_model.h"

namespace tarnovella {

class CloudFirestore;
class CloudQuery;

// The only code that talks to the cloud about distributions: the documents "distributions/<id>", and the
// objects of their photos in the cloud file store, "projects/<projectId>/distribution/<photoId>" and
// "projects/<projectId>/distribution/thumbnails/<name>" (the project id read from the distribution's document
// at each attempt). Every operation gives a failure value instead of throwing, except that uploadPhoto raises
// an error of its first reading of the file's size.
//
// Photo uploads survive slow and stalled transfers: attempts, waits and time-outs grow with the file's size,
// a watchdog cancels an upload whose byte count stops moving, and a timed-out upload gets 10 s of grace to
// finish before it is cancelled (core/async/stoppable.h). Every wait is on the clock seam.
class DistributionRemoteDatasource {
 public:
  // The running uploads of distribution photos, by photo id (a copy, so readers cannot change the table).
  using UploadTasks = std::map<QString, UploadTask>;
  static UploadTasks activeUploadTasks();

  // Null clients mean the default cloud app's, taken at each call. The bucket is the cloud project's storage
  // bucket (CloudProjectOptions::current().storageBucket when not given); the file store client serves that
  // one bucket, so the name is kept for the record and the log.
  explicit DistributionRemoteDatasource(CloudFirestore* firestore = nullptr, CloudStorage* storage = nullptr,
                                        std::optional<QString> bucket = std::nullopt);
  virtual ~DistributionRemoteDatasource() = default;

  // The queries this source sends by a field, their values standing for any: the start hands them to the
  // document database, which readies their indexes ahead.
  static std::vector<CloudQuery> queriesToPrepare(CloudFirestore& db);

  const QString& bucket() const { return bucket_; }

  // The project's distribution (the first document whose projectId matches; the database's default order
  // decides between several). "Distribution not found for this project" when there is none; "Failed to fetch
  // distribution: " and the error otherwise (also for a document that cannot be read).
  virtual QCoro::Task<Result<DistributionModel>> getDistribution(QString projectId);
  // Writes the whole document (replacing one of that id) and gives the record back.
  virtual QCoro::Task<Result<DistributionEntity>> createDistribution(DistributionEntity distribution);
  // Writes the name, the description and updatedAt into the existing document (a missing one is a failure):
  // photos, the publish state and the share link change only through their own operations, so a save that
  // overlaps them never writes back what they changed.
  virtual QCoro::Task<Result<DistributionEntity>> updateDistribution(DistributionEntity distribution);
  // Publishes: isPublished, the share link, publishedAt and updatedAt (now). Gives the link.
  virtual QCoro::Task<Result<QString>> generateShareUrl(QString distributionId);
  virtual QCoro::Task<Result<bool>> unpublishDistribution(QString distributionId);
  // Writes the share link in its current form. Gives the link.
  virtual QCoro::Task<Result<QString>> updateDistributionUrl(QString distributionId);

  // Uploads the local file as the photo and gives its download address. The messages that reach the caller
  // are "Distribution not found" (never retried) and those of handleUploadError. `stop` cancels the transfer
  // under way and begins no further attempt.
  virtual QCoro::Task<Result<QString>> uploadPhoto(QString file, QString distributionId, QString photoId,
                                                   std::stop_token stop = {});
  // Uploads the thumbnail's bytes under `name` and gives its download address: 3 attempts, 1 s apart, each
  // canceled at its time-out. `stop` as for uploadPhoto.
  virtual QCoro::Task<Result<QString>> uploadThumbnail(QByteArray bytes, QString distributionId, QString name,
                                                       std::stop_token stop = {});
  // Deletes the photo's object, then its thumbnail "<photoId>_thumb" (not tried when the first fails).
  virtual QCoro::Task<Result<bool>> deletePhoto(QString distributionId, QString photoId);

  // The photos array, changed in one transaction of the document so that concurrent writers keep each
  // other's elements. Adding writes the element and updatedAt (the database's server time); an element of the
  // same id already there is success and writes nothing, so a retry after a lost reply keeps one element. A
  // document that would outgrow the database's limit with the element is refused with distributionFullMessage
  // and nothing is written. Other failures: "Distribution not found", "Failed to add photo to Firestore: " and
  // the error.
  virtual QCoro::Task<Result<bool>> addPhotoToDistribution(QString distributionId, DistributionPhoto photo);
  // Whether the distribution's document can still hold the photo's element once its two download addresses
  // are known (they are taken as long as the longest the distribution holds), asked before anything of the
  // photo is uploaded: distributionFullMessage when it cannot, "Distribution not found" when the document
  // is gone. The append measures again, exactly, and has the last word. Gives the distribution's project id,
  // whose folder the photo's objects go in (photoObjects).
  virtual QCoro::Task<Result<QString>> checkRoomFor(QString distributionId, DistributionPhoto photo);
  // Drops every element with the photo id and writes "photos" only. "Distribution not found", or "Failed to
  // delete photo: " and the error.
  virtual QCoro::Task<Result<bool>> removePhotoFromDistribution(QString distributionId, QString photoId);

  // The ids of the photos the distribution's document holds (elements that cannot be read included); none
  // when the document is gone.
  virtual QCoro::Task<Result<std::optional<std::set<QString>>>> photoIdsOf(QString distributionId);
  // The photo's objects: the photo and its thumbnail "<photoId>_thumb".
  static QStringList photoObjects(const QString& projectId, const QString& photoId);
  // Deletes the objects by name, one missing counting as deleted; gives those that could not be deleted.
  virtual QCoro::Task<QStringList> deleteObjects(QStringList objects);

  static const QString distributionFullMessage;

  // The failure shown for an upload error's text: the known causes by their words ("permission-denied",
  // "quota", "timeout", …), else "Failed to upload photo <name>: " and the text.
  static ServerFailure handleUploadError(const QString& errorText, const QString& name);

  // --- the size rules, public for tests ---
  struct UploadPlan {
    int attempts = 4;
    std::chrono::seconds baseWait{3};
  };
  // By the file's size at the start: 5 attempts above 50 MiB; a base wait of 5 s above 20 MiB.
  static UploadPlan uploadPlan(qint64 bytes);
  // One attempt's time-out by the file's size: 1, 2, 5, 15, 30 minutes up to 1, 5, 20, 50, 100 MiB; 60 above.
  static std::chrono::minutes attemptTimeout(qint64 bytes);
  // The wait before the next attempt, by the error's text: doubled for "stuck" and "timeout", 2 s for
  // "cancelled" and "backgrounding", else the base wait times the attempt.
  static std::chrono::seconds retryWait(const QString& errorText, std::chrono::seconds baseWait, int attempt);

  static constexpr std::chrono::seconds kGrace{10};

 private:
  struct AttemptEnd;
  CloudFirestore& db() const;
  CloudStorage& storage() const;
  QCoro::Task<AttemptEnd> uploadAttempt(QString file, QString distributionId, QString photoId, std::stop_token stop);
  // Updates the given fields and "updatedAt" of one distribution; a failure reads `failurePrefix` + why.
  QCoro::Task<Result<void>> updateFields(QString distributionId, CloudMap fields, QString failurePrefix);

  CloudFirestore* firestore_ = nullptr;
  CloudStorage* storage_ = nullptr;
  QString bucket_;
};

}  // namespace tarnovella
