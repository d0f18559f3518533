#pragma once

#include <memory>

#include "features/portfolio/domain/repositories/portfolio_repository.h"
#include "features/portfolio/data/datasources/portfolio_remote_data_source.h"

namespace tarnovella {

class PortfolioRepositoryImpl final : public PortfolioRepository {
 public:
  explicit PortfolioRepositoryImpl(std::shared_ptr<PortfolioRemoteDataSource> datasource)
      : datasource(std::move(datasource)) {}

 private:
  std::shared_ptr<PortfolioRemoteDataSource> datasource;
};

}  // namespace tarnovella
