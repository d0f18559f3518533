#pragma once

#include <memory>

#include "features/portfolio/domain/repositories/portfolio_repository.h"

namespace tarnovella {

class CreatePortfolioUseCase final {
 public:
  explicit CreatePortfolioUseCase(std::shared_ptr<PortfolioRepository> repository)
      : repository(std::move(repository)) {}

 private:
  std::shared_ptr<PortfolioRepository> repository;
};

}  // namespace tarnovella
