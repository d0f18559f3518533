/*
 * Passes the deletion of one portfolio to the shared repository and hands back its result, which
 * carries no value on success.
 */
#pragma once

#include <memory>

#include "features/portfolio/domain/repositories/portfolio_repository.h"

namespace tarnovella {

// Removes a portfolio's document (its images stay stored).
class DeletePortfolioUseCase final {
 public:
  explicit DeletePortfolioUseCase(std::shared_ptr<PortfolioRepository> repository)
      : repository_(std::move(repository)) {}

  QCoro::Task<Result<void>> call(QString userId, QString portfolioId) const {
    // Both arguments are this coroutine's own copies, so they can be moved on.
    co_return co_await repository_->deletePortfolio(std::move(userId), std::move(portfolioId));
  }

 private:
  std::shared_ptr<PortfolioRepository> repository_;
};

}  // namespace tarnovella
