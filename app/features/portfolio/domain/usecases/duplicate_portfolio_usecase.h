#pragma once

#include <memory>

#include "features/portfolio/domain/repositories/portfolio_repository.h"

namespace tarnovella {

// Reserved for copying a portfolio: it offers no operation yet, and the state holder never calls it.
class DuplicatePortfolioUseCase final {
 public:
  explicit DuplicatePortfolioUseCase(std::shared_ptr<PortfolioRepository> repository)
      : repository_(std::move(repository)) {}

 private:
  std::shared_ptr<PortfolioRepository> repository_;
};

}  // namespace tarnovella
