#include "features/distribution/data/repositories/distribution_repository_impl.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/async/sleep.h"
#include "core/async/stoppable.h"
#include "core/async/timeout.h"
#include "core/bloc/dev_log.h"
#include "core/services/image_upload_service.h"
#include "core/services/service_error.h"
#include "core/services/unrecorded_uploads.h"
#include "features/distribution/data/repositories/distribution_unrecorded.h"

namespace tarnovella {

using std::chrono::minutes;

namespace {

constexpr qint64 kMiB = 1'048'576;

QString caughtText() { return exceptionText(std::current_exception()); }
QString number(std::size_t n) { return QString::number(n); }

// A photo data map read by its key table; a missing key or a value of another kind throws
// std::invalid_argument, which fails that photo.
template <typename T>
const T& required(const PhotoDataMap& photo, const char* key, const char* kind) {
  const PhotoDataValue* value = photo.find(QString::fromLatin1(key));
  if (!value) throw std::invalid_argument(std::string("Photo data has no \"") + key + "\"");
  const T* typed = std::get_if<T>(value);
  if (!typed) {
    throw std::invalid_argument(std::string("Photo data \"") + key + "\" must be " + kind + ", not " +
                                photoDataKindName(*value));
  }
  return *typed;
}

// A face list, or none for null or a missing key.
template <typename List>
std::optional<List> faces(const PhotoDataMap& photo, const char* key, const char* kind) {
  const PhotoDataValue* value = photo.find(QString::fromLatin1(key));
  if (!value || std::holds_alternative<std::monostate>(*value)) return std::nullopt;
  return required<List>(photo, key, kind);
}

// The photo's name for log lines and failure texts, whatever the map holds.
QString nameOf(const PhotoDataMap& photo) {
  const PhotoDataValue* value = photo.find(QStringLiteral("name"));
  if (!value) return QStringLiteral("null");
  if (const QString* text = std::get_if<QString>(value)) return *text;
  return QStringLiteral("<") + QString::fromLatin1(photoDataKindName(*value)) + QLatin1Char('>');
}

// Waits for an upload stopped at its time-out to end (its cancel to come through, or its late end): true when it
// has ended within a minute, so that what it stored all the same goes with its photo's note now.
QCoro::Task<bool> untilStopped(Stoppable upload) {
  auto ending = upload.untilEnded();
  const std::optional<Unit> ended = co_await timeout(std::move(ending), minutes(1));
  co_return ended.has_value();
}

}  // namespace

minutes DistributionRepositoryImpl::photoTimeout(qint64 bytes) {
  if (bytes <= 5 * kMiB) return minutes(5);
  if (bytes <= 20 * kMiB) return minutes(15);
  if (bytes <= 50 * kMiB) return minutes(30);
  if (bytes <= 100 * kMiB) return minutes(45);
  return minutes(60);
}

QCoro::Task<Result<DistributionEntity>> DistributionRepositoryImpl::getDistribution(QString projectId) {
  auto getting = datasource_->getDistribution(std::move(projectId));
  Result<DistributionModel> result = co_await std::move(getting);
  if (result.isLeft()) co_return result.left();
  co_return DistributionEntity(std::move(result).right());
}

QCoro::Task<Result<DistributionEntity>> DistributionRepositoryImpl::createDistribution(
    DistributionEntity distribution) {
  auto creating = datasource_->createDistribution(std::move(distribution));
  co_return co_await std::move(creating);
}

QCoro::Task<Result<DistributionEntity>> DistributionRepositoryImpl::updateDistribution(
    DistributionEntity distribution) {
  auto updating = datasource_->updateDistribution(std::move(distribution));
  co_return co_await std::move(updating);
}

QCoro::Task<Result<QString>> DistributionRepositoryImpl::publishDistribution(QString distributionId) {
  auto publishing = datasource_->generateShareUrl(std::move(distributionId));
  co_return co_await std::move(publishing);
}

QCoro::Task<Result<bool>> DistributionRepositoryImpl::unpublishDistribution(QString distributionId) {
  auto unpublishing = datasource_->unpublishDistribution(std::move(distributionId));
  co_return co_await std::move(unpublishing);
}

QCoro::Task<Result<QString>> DistributionRepositoryImpl::updateDistributionUrl(QString distributionId) {
  auto rewriting = datasource_->updateDistributionUrl(std::move(distributionId));
  co_return co_await std::move(rewriting);
}

// --- uploads ---

QCoro::Task<Result<std::vector<DistributionPhoto>>> DistributionRepositoryImpl::uploadPhotos(
    QString distributionId, std::vector<PhotoDataMap> photos) {
  devLog(QStringLiteral("Repository: uploadPhotos called with %1 photos for distribution %2")
             .arg(number(photos.size()), distributionId));
  if (photos.empty()) co_return std::vector<DistributionPhoto>{};
  // What earlier runs left uploaded but unrecorded is recorded or removed first.
  distribution::UnrecordedPhotoUploads::install(std::make_shared<distribution::UnrecordedPhotoUploads>(datasource_));
  auto settlingLeftOver =
      UnrecordedUploads::instance().settleLeftOver(QString::fromLatin1(distribution::kUnrecordedKind));
  co_await std::move(settlingLeftOver);
  QString unexpected;
  try {
    const std::size_t batches = (photos.size() + kBatchSize - 1) / kBatchSize;
    std::vector<DistributionPhoto> added;
    QStringList errors;
    Failure::Code code = Failure::Code::none;  // a batch refused for the distribution's size
    for (std::size_t k = 1; k <= batches; ++k) {
      const auto first = photos.begin() + std::ptrdiff_t((k - 1) * kBatchSize);
      const auto last = k == batches ? photos.end() : first + std::ptrdiff_t(kBatchSize);
      std::vector<PhotoDataMap> batch(first, last);
      devLog(QStringLiteral("Repository: Processing upload batch %1/%2 with %3 photos")
                 .arg(number(k), number(batches), number(batch.size())));
      auto uploading = uploadPhotoBatch(distributionId, std::move(batch));
      const Result<std::vector<DistributionPhoto>> result = co_await std::move(uploading);
      if (result.isRight()) {
        added.insert(added.end(), result.right().begin(), result.right().end());
        devLog(QStringLiteral("Repository: Batch %1 completed successfully with %2 photos")
                   .arg(number(k), number(result.right().size())));
      } else {
        errors << QStringLiteral("Batch %1: %2").arg(number(k), result.left().message());
        if (isDistributionFull(result.left())) code = Failure::Code::documentFull;
        devLog(QStringLiteral("Repository: Batch %1 failed: %2").arg(number(k), result.left().message()));
      }
      if (k < batches) co_await sleep(kBatchPause);
    }
    if (!added.empty()) {
      if (!errors.isEmpty()) {
        devLog(QStringLiteral("Repository: Partial success - %1 photos uploaded, %2 errors")
                   .arg(number(added.size()), number(errors.size())));
      }
      co_return added;
    }
    co_return ServerFailure(
        errors.isEmpty() ? QStringLiteral("No photos were uploaded successfully") : errors.join(QStringLiteral("; ")),
        code);
  } catch (...) {
    unexpected = caughtText();
  }
  devLog(QStringLiteral("Repository: Unexpected error during upload: ") + unexpected);
  co_return ServerFailure(QStringLiteral("Failed to upload photos: ") + unexpected);
}

QCoro::Task<Result<std::vector<DistributionPhoto>>> DistributionRepositoryImpl::uploadPhotoBatch(
    QString distributionId, std::vector<PhotoDataMap> photos) {
  // Photos the distribution cannot hold: final, so no further attempt tries them again.
  std::vector<bool> refused(photos.size(), false);
  QStringList refusals;
  for (int attempt = 1;; ++attempt) {
    QString unexpected;
    try {
      std::vector<DistributionPhoto> added;
      QStringList errors = refusals;
      for (std::size_t j = 1; j <= photos.size(); ++j) {
        if (refused[j - 1]) continue;
        const PhotoDataMap& photo = photos[j - 1];
        const QString name = nameOf(photo);
        devLog(QStringLiteral("Repository: Processing photo %1/%2: %3 (attempt %4/%5)")
                   .arg(number(j), number(photos.size()), name, QString::number(attempt),
                        QString::number(kBatchAttempts)));
        QString raised;
        try {
          auto uploading = uploadSinglePhoto(distributionId, photo);
          const Result<DistributionPhoto> result = co_await std::move(uploading);
          if (result.isRight()) {
            added.push_back(result.right());
            devLog(QStringLiteral("Repository: Photo %1 uploaded successfully").arg(name));
          } else {
            errors << name + QStringLiteral(": ") + result.left().message();
            devLog(QStringLiteral("Repository: Photo %1 failed: %2").arg(name, result.left().message()));
            if (isDistributionFull(result.left())) {
              refused[j - 1] = true;
              refusals << errors.back();
            }
          }
        } catch (...) {
          raised = caughtText();
          errors << name + QStringLiteral(": ") + raised;
        }
        if (!raised.isEmpty())
          devLog(QStringLiteral("Repository: Photo %1 failed with exception: %2").arg(name, raised));
      }
      // The photos of this batch that failed are not tried again once one got through.
      if (!added.empty()) co_return added;
      const bool anyLeft = std::ranges::find(refused, false) != refused.end();
      if (attempt >= kBatchAttempts || !anyLeft) {
        co_return ServerFailure(errors.isEmpty() ? QStringLiteral("All photos in batch failed to upload")
                                                 : errors.join(QStringLiteral("; ")),
                                refusals.isEmpty() ? Failure::Code::none : Failure::Code::documentFull);
      }
      devLog(QStringLiteral("Repository: Batch failed, retrying in 2 seconds..."));
    } catch (...) {
      unexpected = caughtText();
    }
    if (!unexpected.isEmpty()) {
      devLog(QStringLiteral("Repository: Batch attempt %1 failed: %2").arg(attempt).arg(unexpected));
      if (attempt >= kBatchAttempts) {
        co_return ServerFailure(
            QStringLiteral("Batch upload failed after %1 attempts: %2").arg(kBatchAttempts).arg(unexpected));
      }
    }
    co_await sleep(kBatchRetryWait);
  }
}

QCoro::Task<Result<DistributionPhoto>> DistributionRepositoryImpl::uploadSinglePhoto(QString distributionId,
                                                                                     PhotoDataMap photo) {
  auto note = std::make_shared<PhotoNote>();
  auto storing = storeSinglePhoto(distributionId, std::move(photo), note);
  Result<DistributionPhoto> stored = co_await std::move(storing);
  // Stored, its note went with the append. Else what it uploaded goes now, unless the distribution holds it
  // after all (an upload stopped at its time-out has ended first); one whose stop did not end it leaves its note to
  // the next start.
  if (note->id && stored.isLeft() && !note->uploadRunsOn) {
    auto settling = UnrecordedUploads::instance().settle({*note->id});
    co_await std::move(settling);
  }
  co_return stored;
}

QCoro::Task<Result<DistributionPhoto>> DistributionRepositoryImpl::storeSinglePhoto(QString distributionId,
                                                                                    PhotoDataMap photo,
                                                                                    std::shared_ptr<PhotoNote> note) {
  const QString name = nameOf(photo);
  // Every way this photo fails reads "Failed to upload photo <name>: " and the cause.
  QString cause;
  Failure::Code code = Failure::Code::none;
  try {
    const QString id = required<QString>(photo, "id", "text");
    const LocalFile file = required<LocalFile>(photo, "file", "a file");
    const QByteArray thumbnail = required<QByteArray>(photo, "thumbnailBytes", "bytes");
    const qint64 size = required<qint64>(photo, "size", "an integer");
    const QString mimeType = required<QString>(photo, "mimeType", "text");
    const CloudMap metadata = required<CloudMap>(photo, "metadata", "a map");
    const auto detections = faces<SharedList<FaceDetection>>(photo, "faceDetections", "face boxes");
    const auto embeddings = faces<SharedList<FaceEmbedding>>(photo, "faceEmbeddings", "face vectors");
    const minutes limit = photoTimeout(ImageUploadService::getImageFileSize(file.path));

    DistributionPhoto added;
    added.id = id;
    added.name = required<QString>(photo, "name", "text");
    added.size = size;
    added.mimeType = mimeType;
    added.metadata = PhotoMetadata(metadata);
    added.faceDetections = detections;
    added.faceEmbeddings = embeddings;

    // A photo the distribution cannot hold is refused before its bytes go anywhere.
    added.uploadedAt = DateTime::now();
    auto checking = datasource_->checkRoomFor(distributionId, added);
    const Result<QString> room = co_await std::move(checking);
    if (room.isLeft())
      co_return ServerFailure(QStringLiteral("Failed to upload photo %1: %2").arg(name, room.left().message()),
                              room.left().code());

    // Noted before its bytes go anywhere, so that no end of the run leaves its objects unknown.
    auto noting = UnrecordedUploads::instance().note(QString::fromLatin1(distribution::kUnrecordedKind), room.right(),
                                                     DistributionRemoteDatasource::photoObjects(room.right(), id),
                                                     distribution::unrecordedDetails(distributionId, added));
    note->id = co_await std::move(noting);

    // An upload whose time ran out here is stopped: its transfer is canceled and no attempt follows.
    const Stoppable photoUpload;
    auto uploading = datasource_->uploadPhoto(file.path, distributionId, id, photoUpload.token());
    const std::optional<Result<QString>> stored =
        co_await timeout(std::move(uploading), limit, Clock::instance(), photoUpload);
    if (!stored) {
      auto ending = untilStopped(photoUpload);
      note->uploadRunsOn = !co_await std::move(ending);
      cause = QStringLiteral("Photo upload timeout after %1 minutes").arg(limit.count());
    } else if (stored->isLeft()) {
      cause = stored->left().message();
    }
    if (!cause.isEmpty()) co_return ServerFailure(QStringLiteral("Failed to upload photo %1: %2").arg(name, cause));

    const Stoppable thumbnailUpload;
    auto thumbnailing =
        datasource_->uploadThumbnail(thumbnail, distributionId, id + QStringLiteral("_thumb"), thumbnailUpload.token());
    const std::optional<Result<QString>> thumbnailStored =
        co_await timeout(std::move(thumbnailing), kThumbnailTimeout, Clock::instance(), thumbnailUpload);
    if (!thumbnailStored) {
      auto ending = untilStopped(thumbnailUpload);
      note->uploadRunsOn = !co_await std::move(ending);
      cause = QStringLiteral("Thumbnail upload timeout");
    } else if (thumbnailStored->isLeft()) {
      cause = thumbnailStored->left().message();
    }
    if (!cause.isEmpty()) co_return ServerFailure(QStringLiteral("Failed to upload photo %1: %2").arg(name, cause));

    added.url = stored->right();
    added.thumbnailUrl = thumbnailStored->right();
    added.uploadedAt = DateTime::now();
    // On disk before the append, so that a kill while the append goes on leaves the addresses to record.
    UnrecordedUploads::instance().amend(*note->id, distribution::unrecordedDetails(distributionId, added));
    auto amended = UnrecordedUploads::instance().idle();
    co_await std::move(amended);

    // A photo counts as added only once its element is stored: a failed append fails the photo, so that the
    // batch tries it again and the caller never shows a photo the distribution does not hold.
    auto appending = addPhotoToFirestore(distributionId, added);
    const Result<bool> appended = co_await std::move(appending);
    if (appended.isRight()) {
      devLog(QStringLiteral("Successfully added photo %1 to Firestore").arg(id));
      UnrecordedUploads::instance().forget(*std::exchange(note->id, std::nullopt));
      co_return added;
    }
    // Its objects go when its note is settled (another writer may have filled the distribution since the check).
    cause = appended.left().message();
    code = appended.left().code();
    devLog(QStringLiteral("Warning: Failed to add photo %1 to Firestore: %2").arg(id, cause));
  } catch (...) {
    cause = caughtText();
  }
  co_return ServerFailure(QStringLiteral("Failed to upload photo %1: %2").arg(name, cause), code);
}

QCoro::Task<Result<bool>> DistributionRepositoryImpl::addPhotoToFirestore(QString distributionId,
                                                                          DistributionPhoto photo) {
  auto appending = datasource_->addPhotoToDistribution(std::move(distributionId), std::move(photo));
  co_return co_await std::move(appending);
}

// --- removal ---

QCoro::Task<Result<bool>> DistributionRepositoryImpl::deletePhoto(QString distributionId, QString photoId) {
  // The element goes even when its objects cannot be deleted: a photo shown but gone is worse than an object
  // left over.
  auto deleting = datasource_->deletePhoto(distributionId, photoId);
  const Result<bool> objects = co_await std::move(deleting);
  if (objects.isLeft())
    devLog(QStringLiteral("Deleting the objects of photo %1 failed: %2").arg(photoId, objects.left().message()));
  auto removing = datasource_->removePhotoFromDistribution(std::move(distributionId), std::move(photoId));
  co_return co_await std::move(removing);
}

}  // namespace tarnovella
