#pragma once

#include <memory>
#include <utility>

#include "features/distribution/domain/repositories/distribution_repository.h"

namespace tarnovella {

// Publishes a distribution and gives its share link. The state holder works on the repository directly; this stays for
// the service locator.
class PublishDistributionUseCase final {
 public:
  explicit PublishDistributionUseCase(std::shared_ptr<DistributionRepository> repository)
      : repository_(std::move(repository)) {}

  QCoro::Task<Result<QString>> call(QString distributionId) const {
    return repository_->publishDistribution(std::move(distributionId));
  }

 private:
  std::shared_ptr<DistributionRepository> repository_;
};

}  // namespace tarnovella
