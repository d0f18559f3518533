#pragma once

#include <QCoroTask>
#include <QString>

#include <vector>

#include "core/failures/result.h"
#include "features/distribution/domain/entities/distribution_entity.h"
#include "features/distribution/domain/entities/photo_data.h"

namespace tarnovella {

// The refusal of a photo the distribution's document cannot hold (the document database's size limit). It is
// final: such a photo is not uploaded, and not tried again.
inline const QString kDistributionFullMessage =
    QStringLiteral("Distribution is full: the portal cannot hold more photos");
inline bool isDistributionFull(const Failure& failure) { return failure.code() == Failure::Code::documentFull; }

// Everything the distribution state holder does that touches the cloud. Every operation gives a failure
// (a ServerFailure with the message to show) or its value.
class DistributionRepository {
 public:
  virtual ~DistributionRepository() = default;

  // The project's distribution; a failure whose message contains "Distribution not found" when the project
  // has none yet.
  virtual QCoro::Task<Result<DistributionEntity>> getDistribution(QString projectId) = 0;
  // Stores the whole record (its id names the document) and gives it back.
  virtual QCoro::Task<Result<DistributionEntity>> createDistribution(DistributionEntity distribution) = 0;
  // Stores the name, the description and updatedAt; photos and the publish state change only through their
  // own operations.
  virtual QCoro::Task<Result<DistributionEntity>> updateDistribution(DistributionEntity distribution) = 0;
  // Publishes and gives the share link.
  virtual QCoro::Task<Result<QString>> publishDistribution(QString distributionId) = 0;
  virtual QCoro::Task<Result<bool>> unpublishDistribution(QString distributionId) = 0;
  // Rewrites the stored share link in its current form and gives it.
  virtual QCoro::Task<Result<QString>> updateDistributionUrl(QString distributionId) = 0;
  // Stores the prepared photos (photo, thumbnail, then the element appended to the distribution) and gives
  // those added, in upload order. A failure only when none was added: its message lists the failed batches.
  // A photo the distribution cannot hold is refused before anything of it is uploaded (isDistributionFull).
  virtual QCoro::Task<Result<std::vector<DistributionPhoto>>> uploadPhotos(QString distributionId,
                                                                           std::vector<PhotoDataMap> photos) = 0;
  // Deletes the photo's objects (a failure there does not stop it) and drops its element.
  virtual QCoro::Task<Result<bool>> deletePhoto(QString distributionId, QString photoId) = 0;
};

}  // namespace tarnovella
