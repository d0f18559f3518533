#pragma once

#include <memory>

#include "features/portfolio/domain/repositories/portfolio_repository.h"

namespace tarnovella {

class DeletePortfolioUseCase final {
 public:
  explicit DeletePortfolioUseCase(std::shared_ptr<PortfolioRepository> repository)
      : repository(std::move(repository)) {}

 private:
  std::shared_ptr<PortfolioRepository> repository;
};

}  // namespace tarnovella
