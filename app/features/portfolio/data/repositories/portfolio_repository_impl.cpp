/*
 * Forwards portfolio calls to the data source and turns its model results into plain entities. An
 * outgoing portfolio is wrapped as a PortfolioModel first; on the way back a failure is passed on
 * unchanged and a success is reduced to its entity part.
 */
#include "features/portfolio/data/repositories/portfolio_repository_impl.h"

#include <exception>

namespace tarnovella {
namespace {

// Copies only the PortfolioEntity base out of the model; a left result skips that, since it holds
// no portfolio.
Result<PortfolioEntity> asEntity(const Result<PortfolioModel>& result) {
  if (result.isLeft()) return result.left();
  return PortfolioEntity(result.right());
}

}  // namespace

// The only method here that catches: a std::exception thrown while awaiting or mapping becomes a
// ServerFailure carrying its message. The other methods let exceptions travel to the awaiting
// caller.
QCoro::Task<Result<ReadList<PortfolioEntity>>> PortfolioRepositoryImpl::getPortfolios(QString userId) {
  try {
    const Result<ReadList<PortfolioModel>> result = co_await datasource_->getPortfolios(std::move(userId));
    if (result.isLeft()) co_return result.left();
    co_return result.right().mapped<PortfolioEntity>([](const PortfolioModel& portfolio) { return portfolio; });
  } catch (const std::exception& error) {
    co_return ServerFailure(QString::fromUtf8(error.what()));
  }
}

QCoro::Task<Result<PortfolioEntity>> PortfolioRepositoryImpl::createPortfolio(QString userId,
                                                                              PortfolioEntity portfolio) {
  // The parameters are taken by value, so they live in the coroutine frame across the suspension
  // and userId can be moved on.
  const Result<PortfolioModel> result =
      co_await datasource_->createPortfolio(std::move(userId), PortfolioModel::fromEntity(portfolio));
  co_return asEntity(result);
}

QCoro::Task<Result<PortfolioEntity>> PortfolioRepositoryImpl::updatePortfolio(QString userId,
                                                                              PortfolioEntity portfolio) {
  const Result<PortfolioModel> result =
      co_await datasource_->updatePortfolio(std::move(userId), PortfolioModel::fromEntity(portfolio));
  co_return asEntity(result);
}

QCoro::Task<Result<void>> PortfolioRepositoryImpl::deletePortfolio(QString userId, QString portfolioId) {
  co_return co_await datasource_->deletePortfolio(std::move(userId), std::move(portfolioId));
}

QCoro::Task<Result<PortfolioEntity>> PortfolioRepositoryImpl::publishPortfolio(QString userId, QString portfolioId) {
  const Result<PortfolioModel> result =
      co_await datasource_->publishPortfolio(std::move(userId), std::move(portfolioId));
  co_return asEntity(result);
}

QCoro::Task<Result<PortfolioEntity>> PortfolioRepositoryImpl::archivePortfolio(QString userId, QString portfolioId) {
  const Result<PortfolioModel> result =
      co_await datasource_->archivePortfolio(std::move(userId), std::move(portfolioId));
  co_return asEntity(result);
}

}  // namespace tarnovella
