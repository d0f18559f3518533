#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "features/distribution/data/datasources/distribution_remote_datasource.h"
#include "features/distribution/domain/repositories/distribution_repository.h"

namespace tarnovella {

// The repository over the distribution data source. Most operations pass its result on; uploads go in
// batches of five with 500 ms between batches, a batch that adds no photo is tried three times, 2 s apart,
// and each photo is waited for at most a time-out by its file's size (the data source's upload runs on to its
// own end after that).
class DistributionRepositoryImpl final : public DistributionRepository {
 public:
  explicit DistributionRepositoryImpl(std::shared_ptr<DistributionRemoteDatasource> datasource)
      : datasource_(std::move(datasource)) {}

  QCoro::Task<Result<DistributionEntity>> getDistribution(QString projectId) override;
  QCoro::Task<Result<DistributionEntity>> createDistribution(DistributionEntity distribution) override;
  QCoro::Task<Result<DistributionEntity>> updateDistribution(DistributionEntity distribution) override;
  QCoro::Task<Result<QString>> publishDistribution(QString distributionId) override;
  QCoro::Task<Result<bool>> unpublishDistribution(QString distributionId) override;
  QCoro::Task<Result<QString>> updateDistributionUrl(QString distributionId) override;
  QCoro::Task<Result<std::vector<DistributionPhoto>>> uploadPhotos(QString distributionId,
                                                                   std::vector<PhotoDataMap> photos) override;
  QCoro::Task<Result<bool>> deletePhoto(QString distributionId, QString photoId) override;

  static constexpr std::size_t kBatchSize = 5;
  static constexpr int kBatchAttempts = 3;
  static constexpr std::chrono::milliseconds kBatchPause{500};
  static constexpr std::chrono::seconds kBatchRetryWait{2};
  static constexpr std::chrono::seconds kThumbnailTimeout{120};
  // How long one photo's upload is waited for, by its file's size: 5, 15, 30, 45 minutes up to 5, 20, 50,
  // 100 MiB; 60 above.
  static std::chrono::minutes photoTimeout(qint64 bytes);

 private:
  QCoro::Task<Result<std::vector<DistributionPhoto>>> uploadPhotoBatch(QString distributionId,
                                                                       std::vector<PhotoDataMap> photos);
  // One photo: its objects noted unrecorded (core/services/unrecorded_uploads.h) from before its upload to its
  // element's append; a photo that fails has its note settled at once.
  QCoro::Task<Result<DistributionPhoto>> uploadSinglePhoto(QString distributionId, PhotoDataMap photo);
  struct PhotoNote {
    std::optional<QString> id;  // while its note is held
    bool uploadRunsOn = false;  // an upload stopped at its time-out did not end: its note waits for the next start
  };
  QCoro::Task<Result<DistributionPhoto>> storeSinglePhoto(QString distributionId, PhotoDataMap photo,
                                                          std::shared_ptr<PhotoNote> note);
  QCoro::Task<Result<bool>> addPhotoToFirestore(QString distributionId, DistributionPhoto photo);

  std::shared_ptr<DistributionRemoteDatasource> datasource_;
};

}  // namespace tarnovella
