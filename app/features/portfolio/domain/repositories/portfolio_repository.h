#pragma once

#include <QCoroTask>
#include <QString>

#include <vector>

#include "core/failures/result.h"
#include "core/utils/read_list.h"
#include "features/portfolio/domain/entities/portfolio_entity.h"

namespace tarnovella {

// The signed-in user's portfolios, as the use cases see them. Every operation gives a failure value
// (always a ServerFailure) instead of throwing.
class PortfolioRepository {
 public:
  virtual ~PortfolioRepository() = default;

  // Newest updatedAt first.
  virtual QCoro::Task<Result<ReadList<PortfolioEntity>>> getPortfolios(QString userId) = 0;
  // The portfolio as stored, with its final id and dates.
  virtual QCoro::Task<Result<PortfolioEntity>> createPortfolio(QString userId, PortfolioEntity portfolio) = 0;
  // The portfolio as written, with its new updatedAt.
  virtual QCoro::Task<Result<PortfolioEntity>> updatePortfolio(QString userId, PortfolioEntity portfolio) = 0;
  virtual QCoro::Task<Result<void>> deletePortfolio(QString userId, QString portfolioId) = 0;
  virtual QCoro::Task<Result<PortfolioEntity>> publishPortfolio(QString userId, QString portfolioId) = 0;
  virtual QCoro::Task<Result<PortfolioEntity>> archivePortfolio(QString userId, QString portfolioId) = 0;

  // A fresh document id for a portfolio about to be created. Chosen once before the first attempt, so that
  // every retry of one create writes the same document.
  virtual QString newPortfolioId() = 0;
};

}  // namespace tarnovella
