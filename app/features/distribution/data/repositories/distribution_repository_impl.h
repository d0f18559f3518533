#pragma once

#include <memory>

#include "features/distribution/domain/repositories/distribution_repository.h"
#include "features/distribution/data/datasources/distribution_remote_datasource.h"

namespace tarnovella {

class DistributionRepositoryImpl final : public DistributionRepository {
 public:
  explicit DistributionRepositoryImpl(std::shared_ptr<DistributionRemoteDatasource> datasource)
      : datasource(std::move(datasource)) {}

 private:
  std::shared_ptr<DistributionRemoteDatasource> datasource;
};

}  // namespace tarnovella
