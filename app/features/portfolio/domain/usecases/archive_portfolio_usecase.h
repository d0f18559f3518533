/*
 * Passes a request to archive one portfolio to the shared repository and hands back its result
 * unchanged, be it the portfolio or a failure.
 */
#pragma once

#include <memory>

#include "features/portfolio/domain/repositories/portfolio_repository.h"

namespace tarnovella {

// Marks a stored portfolio archived (the editor's "Unpublish").
class ArchivePortfolioUseCase final {
 public:
  explicit ArchivePortfolioUseCase(std::shared_ptr<PortfolioRepository> repository)
      : repository_(std::move(repository)) {}

  QCoro::Task<Result<PortfolioEntity>> call(QString userId, QString portfolioId) const {
    // Both arguments are this coroutine's own copies, so they can be moved on.
    co_return co_await repository_->archivePortfolio(std::move(userId), std::move(portfolioId));
  }

 private:
  std::shared_ptr<PortfolioRepository> repository_;
};

}  // namespace tarnovella
