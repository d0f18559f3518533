#pragma once

#include <memory>
#include <utility>

#include "features/distribution/domain/repositories/distribution_repository.h"

namespace tarnovella {

// The project's distribution. The state holder works on the repository directly; this stays for the service locator.
class GetDistributionUseCase final {
 public:
  explicit GetDistributionUseCase(std::shared_ptr<DistributionRepository> repository)
      : repository_(std::move(repository)) {}

  QCoro::Task<Result<DistributionEntity>> call(QString projectId) const {
    return repository_->getDistribution(std::move(projectId));
  }

 private:
  std::shared_ptr<DistributionRepository> repository_;
};

}  // namespace tarnovella
