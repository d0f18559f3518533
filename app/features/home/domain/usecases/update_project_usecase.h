/*
 * Gives the project state holder a single operation, storing a changed project, by forwarding to
 * the shared repository and returning its result unchanged.
 */
#pragma once

#include <memory>

#include "features/home/domain/repositories/home_repository.h"

namespace tarnovella {

class UpdateProjectUseCase final {
 public:
  explicit UpdateProjectUseCase(std::shared_ptr<HomeRepository> repository) : repository(std::move(repository)) {}

  QCoro::Task<Result<bool>> call(QString userId, ProjectEntity project) const {
    co_return co_await repository->updateProject(std::move(userId), std::move(project));
  }

 private:
  std::shared_ptr<HomeRepository> repository;
};

}  // namespace tarnovella
