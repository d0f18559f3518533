/*
 * Gives the project state holder a single operation, creating a project for a user, by forwarding
 * to the shared repository and returning its result unchanged.
 */
#pragma once

#include <memory>

#include "features/home/domain/repositories/home_repository.h"

namespace tarnovella {

class CreateProjectUseCase final {
 public:
  explicit CreateProjectUseCase(std::shared_ptr<HomeRepository> repository) : repository(std::move(repository)) {}

  QCoro::Task<Result<bool>> call(QString userId, ProjectEntity project) const {
    co_return co_await repository->createProject(std::move(userId), std::move(project));
  }

 private:
  std::shared_ptr<HomeRepository> repository;
};

}  // namespace tarnovella
