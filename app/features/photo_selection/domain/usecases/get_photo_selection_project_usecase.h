/*
 * Asks the repository for the photo-selection record of one project and returns the loaded model,
 * or the failure that kept it from loading, without altering either.
 */
#pragma once

#include <memory>

#include "features/photo_selection/domain/repositories/photo_selection_repo.h"

namespace tarnovella {

class GetPhotoSelectionProjectUsecase final {
 public:
  explicit GetPhotoSelectionProjectUsecase(std::shared_ptr<PhotoSelectionRepo> repository)
      : repository(std::move(repository)) {}

  QCoro::Task<Result<PhotoSelectionProjectModel>> call(QString projectId) {
    co_return co_await repository->getPhotoSelectionProject(std::move(projectId));
  }

 private:
  std::shared_ptr<PhotoSelectionRepo> repository;
};

}  // namespace tarnovella
