#pragma once

#include <memory>

#include "features/distribution/domain/repositories/distribution_repository.h"

namespace tarnovella {

class GetDistributionUseCase final {
 public:
  explicit GetDistributionUseCase(std::shared_ptr<DistributionRepository> repository)
      : repository(std::move(repository)) {}

 private:
  std::shared_ptr<DistributionRepository> repository;
};

}  // namespace tarnovella
