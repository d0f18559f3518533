/*
 * Implements the repository interface on top of a shared HomeRemoteDatasource, so that callers
 * depend on HomeRepository and its entities, while the models and the cloud access stay behind it.
 */
#pragma once

#include <memory>

#include "features/home/data/datasources/home_remote_datasource.h"
#include "features/home/domain/repositories/home_repository.h"

namespace tarnovella {

class HomeRepositoryImpl final : public HomeRepository {
 public:
  explicit HomeRepositoryImpl(std::shared_ptr<HomeRemoteDatasource> datasource) : datasource(std::move(datasource)) {}

  QCoro::Task<Result<ReadList<ProjectEntity>>> getProjects(QString userId) override;
  QCoro::Task<Result<bool>> createProject(QString userId, ProjectEntity project) override;
  QCoro::Task<Result<bool>> updateProject(QString userId, ProjectEntity project) override;

 private:
  std::shared_ptr<HomeRemoteDatasource> datasource;
};

}  // namespace tarnovella
