#pragma once

#include <memory>
#include <utility>

#include "features/distribution/domain/repositories/distribution_repository.h"

namespace tarnovella {

// Stores prepared photos in a distribution. The state holder works on the repository directly; this stays for the
// service locator.
class UploadPhotosUseCase final {
 public:
  explicit UploadPhotosUseCase(std::shared_ptr<DistributionRepository> repository)
      : repository_(std::move(repository)) {}

  QCoro::Task<Result<std::vector<DistributionPhoto>>> call(QString distributionId,
                                                           std::vector<PhotoDataMap> photos) const {
    return repository_->uploadPhotos(std::move(distributionId), std::move(photos));
  }

 private:
  std::shared_ptr<DistributionRepository> repository_;
};

}  // namespace tarnovella
