#pragma once

#include <QCoroTask>
#include <QString>

#include <vector>

#include "core/cloud/cloud_firestore.h"
#include "core/failures/result.h"
#include "core/utils/read_list.h"
#include "features/portfolio/data/models/portfolio_model.h"

namespace tarnovella {

// The portfolios in the cloud document database, one "portfolios/<id>" document each, with the owner's id
// under "userId" beside the record's keys. Every operation gives a failure value instead of throwing.
class PortfolioRemoteDataSource {
 public:
  virtual ~PortfolioRemoteDataSource() = default;

  virtual QCoro::Task<Result<ReadList<PortfolioModel>>> getPortfolios(QString userId) = 0;
  virtual QCoro::Task<Result<PortfolioModel>> createPortfolio(QString userId, PortfolioModel portfolio) = 0;
  virtual QCoro::Task<Result<PortfolioModel>> updatePortfolio(QString userId, PortfolioModel portfolio) = 0;
  virtual QCoro::Task<Result<void>> deletePortfolio(QString userId, QString portfolioId) = 0;
  virtual QCoro::Task<Result<PortfolioModel>> publishPortfolio(QString userId, QString portfolioId) = 0;
  virtual QCoro::Task<Result<PortfolioModel>> archivePortfolio(QString userId, QString portfolioId) = 0;
  // A new automatic document id in "portfolios" (nothing is written).
  virtual QString newPortfolioId() = 0;
};

class PortfolioRemoteDataSourceImpl final : public PortfolioRemoteDataSource {
 public:
  // A null client means the default cloud app's client, taken at each call.
  explicit PortfolioRemoteDataSourceImpl(CloudFirestore* firestore);

  QCoro::Task<Result<ReadList<PortfolioModel>>> getPortfolios(QString userId) override;
  // Create-only: a document that already holds this id is never replaced. When it is this user's, an
  // earlier attempt of the same create went through and the stored portfolio is the result; when it is
  // another user's (or nobody's), the create is refused.
  QCoro::Task<Result<PortfolioModel>> createPortfolio(QString userId, PortfolioModel portfolio) override;
  QCoro::Task<Result<PortfolioModel>> updatePortfolio(QString userId, PortfolioModel portfolio) override;
  // Removes the document only: the images it refers to stay in the file store.
  QCoro::Task<Result<void>> deletePortfolio(QString userId, QString portfolioId) override;
  QCoro::Task<Result<PortfolioModel>> publishPortfolio(QString userId, QString portfolioId) override;
  QCoro::Task<Result<PortfolioModel>> archivePortfolio(QString userId, QString portfolioId) override;
  QString newPortfolioId() override;

  // A read document prepared for PortfolioModel::fromMap: top-level createdAt and updatedAt timestamps
  // become local date texts (nested maps are left alone). Takes its own copy: move a snapshot's data in.
  static CloudMap normalizeFirestoreMap(CloudMap data);
  // The queries this source sends by a field, their values standing for any: the start hands them to the
  // document database, which readies their indexes ahead.
  static std::vector<CloudQuery> queriesToPrepare(CloudFirestore& db);

 private:
  CloudFirestore& db() const;
  CollectionReference portfolios() const;
  QCoro::Task<Result<PortfolioModel>> setStatus(QString userId, QString portfolioId, PortfolioStatus status);

  CloudFirestore* firestore_ = nullptr;
};

}  // namespace tarnovella
