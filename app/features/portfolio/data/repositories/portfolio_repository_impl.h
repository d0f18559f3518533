/*
 * Declares the portfolio repository that works entirely through one shared data source and keeps
 * no other state.
 */
#pragma once

#include <memory>

#include "features/portfolio/data/datasources/portfolio_remote_data_source.h"
#include "features/portfolio/domain/repositories/portfolio_repository.h"

namespace tarnovella {

// Hands the portfolios to the data source in their document form and its results through.
class PortfolioRepositoryImpl final : public PortfolioRepository {
 public:
  // The pointer must not be null, because the methods dereference it without a check.
  explicit PortfolioRepositoryImpl(std::shared_ptr<PortfolioRemoteDataSource> datasource)
      : datasource_(std::move(datasource)) {}

  // The arguments are passed by value on purpose: a coroutine that kept references could outlive
  // the caller's objects.
  QCoro::Task<Result<ReadList<PortfolioEntity>>> getPortfolios(QString userId) override;
  QCoro::Task<Result<PortfolioEntity>> createPortfolio(QString userId, PortfolioEntity portfolio) override;
  QCoro::Task<Result<PortfolioEntity>> updatePortfolio(QString userId, PortfolioEntity portfolio) override;
  QCoro::Task<Result<void>> deletePortfolio(QString userId, QString portfolioId) override;
  QCoro::Task<Result<PortfolioEntity>> publishPortfolio(QString userId, QString portfolioId) override;
  QCoro::Task<Result<PortfolioEntity>> archivePortfolio(QString userId, QString portfolioId) override;
  // A plain call and not a task, so the id is available at once, without awaiting.
  QString newPortfolioId() override { return datasource_->newPortfolioId(); }

 private:
  std::shared_ptr<PortfolioRemoteDataSource> datasource_;
};

}  // namespace tarnovella
