/*
 * Passes a changed portfolio to the shared repository and hands back the record as written, or the
 * failure, without checking the input.
 */
#pragma once

#include <memory>

#include "features/portfolio/domain/repositories/portfolio_repository.h"

namespace tarnovella {

// Stores the whole portfolio over its document.
class UpdatePortfolioUseCase final {
 public:
  explicit UpdatePortfolioUseCase(std::shared_ptr<PortfolioRepository> repository)
      : repository_(std::move(repository)) {}

  QCoro::Task<Result<PortfolioEntity>> call(QString userId, PortfolioEntity portfolio) const {
    // Moving avoids a second copy of the record taken by value.
    co_return co_await repository_->updatePortfolio(std::move(userId), std::move(portfolio));
  }

 private:
  std::shared_ptr<PortfolioRepository> repository_;
};

}  // namespace tarnovella
