#pragma once

#include <memory>

#include "features/distribution/domain/repositories/distribution_repository.h"

namespace tarnovella {

class PublishDistributionUseCase final {
 public:
  explicit PublishDistributionUseCase(std::shared_ptr<DistributionRepository> repository)
      : repository(std::move(repository)) {}

 private:
  std::shared_ptr<DistributionRepository> repository;
};

}  // namespace tarnovella
