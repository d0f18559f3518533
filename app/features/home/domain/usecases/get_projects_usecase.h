/*
 * Gives the project state holder a single operation, reading a user's projects, by forwarding to
 * the shared repository and returning its result unchanged.
 */
#pragma once

#include <memory>

#include "features/home/domain/repositories/home_repository.h"

namespace tarnovella {

class GetProjectsUseCase final {
 public:
  explicit GetProjectsUseCase(std::shared_ptr<HomeRepository> repository) : repository(std::move(repository)) {}

  QCoro::Task<Result<ReadList<ProjectEntity>>> call(QString userId) const {
    co_return co_await repository->getProjects(std::move(userId));
  }

 private:
  std::shared_ptr<HomeRepository> repository;
};

}  // namespace tarnovella
