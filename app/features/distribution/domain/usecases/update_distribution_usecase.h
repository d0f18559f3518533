#pragma once

#include <memory>
#include <utility>

#include "features/distribution/domain/repositories/distribution_repository.h"

namespace tarnovella {

// Stores a distribution's fields (not its photos). The state holder works on the repository directly; this stays for
// the service locator.
class UpdateDistributionUseCase final {
 public:
  explicit UpdateDistributionUseCase(std::shared_ptr<DistributionRepository> repository)
      : repository_(std::move(repository)) {}

  QCoro::Task<Result<DistributionEntity>> call(DistributionEntity distribution) const {
    return repository_->updateDistribution(std::move(distribution));
  }

 private:
  std::shared_ptr<DistributionRepository> repository_;
};

}  // namespace tarnovella
