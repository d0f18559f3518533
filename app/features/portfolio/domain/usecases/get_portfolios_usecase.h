/*
 * Asks the shared repository for one user's portfolios and hands back its result unchanged,
 * leaving the order to the repository.
 */
#pragma once

#include <memory>

#include "features/portfolio/domain/repositories/portfolio_repository.h"

namespace tarnovella {

// Loads the signed-in user's portfolios, newest first.
class GetPortfoliosUseCase final {
 public:
  explicit GetPortfoliosUseCase(std::shared_ptr<PortfolioRepository> repository) : repository_(std::move(repository)) {}

  QCoro::Task<Result<ReadList<PortfolioEntity>>> call(QString userId) const {
    // The id is this coroutine's own copy, so it can be moved on.
    co_return co_await repository_->getPortfolios(std::move(userId));
  }

 private:
  std::shared_ptr<PortfolioRepository> repository_;
};

}  // namespace tarnovella
