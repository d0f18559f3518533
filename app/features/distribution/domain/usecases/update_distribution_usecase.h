#pragma once

#include <memory>

#include "features/distribution/domain/repositories/distribution_repository.h"

namespace tarnovella {

class UpdateDistributionUseCase final {
 public:
  explicit UpdateDistributionUseCase(std::shared_ptr<DistributionRepository> repository)
      : repository(std::move(repository)) {}

 private:
  std::shared_ptr<DistributionRepository> repository;
};

}  // namespace tarnovella
