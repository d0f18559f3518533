#pragma once

#include <memory>

#include "features/distribution/domain/repositories/distribution_repository.h"

namespace tarnovella {

class UploadPhotosUseCase final {
 public:
  explicit UploadPhotosUseCase(std::shared_ptr<DistributionRepository> repository)
      : repository(std::move(repository)) {}

 private:
  std::shared_ptr<DistributionRepository> repository;
};

}  // namespace tarnovella
