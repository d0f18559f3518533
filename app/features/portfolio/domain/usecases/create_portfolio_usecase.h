#pragma once

#include <memory>

#include "features/portfolio/domain/repositories/portfolio_repository.h"

namespace tarnovella {

// Stores a new portfolio.
class CreatePortfolioUseCase final {
 public:
  explicit CreatePortfolioUseCase(std::shared_ptr<PortfolioRepository> repository)
      : repository_(std::move(repository)) {}

  QCoro::Task<Result<PortfolioEntity>> call(QString userId, PortfolioEntity portfolio) const {
    co_return co_await repository_->createPortfolio(std::move(userId), std::move(portfolio));
  }
  // The id to create under, chosen once for all attempts of one create.
  QString newPortfolioId() const { return repository_->newPortfolioId(); }

 private:
  std::shared_ptr<PortfolioRepository> repository_;
};

}  // namespace tarnovella
