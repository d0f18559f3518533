/*
 * Hands a project id and the local files whose raw references are to go to the repository, and
 * returns its result, success or failure, as it came.
 */
#pragma once

#include <memory>

#include "features/photo_selection/domain/repositories/photo_selection_repo.h"

namespace tarnovella {

class DeleteRawFileReferencesUsecase final {
 public:
  explicit DeleteRawFileReferencesUsecase(std::shared_ptr<PhotoSelectionRepo> repository)
      : repository(std::move(repository)) {}

  QCoro::Task<Result<bool>> call(QString projectId, std::vector<LocalObjectEntity> files) {
    co_return co_await repository->deleteRawFileReferences(std::move(projectId), std::move(files));
  }

 private:
  std::shared_ptr<PhotoSelectionRepo> repository;
};

}  // namespace tarnovella
