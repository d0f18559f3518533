/*
 * Hands a project id and the remote nodes to delete to the repository; unlike a plain yes or no,
 * the answer is a RemoteFilesDeletion, passed back unchanged.
 */
#pragma once

#include <memory>

#include "features/photo_selection/domain/repositories/photo_selection_repo.h"

namespace tarnovella {

class DeleteRemoteFilesUsecase final {
 public:
  explicit DeleteRemoteFilesUsecase(std::shared_ptr<PhotoSelectionRepo> repository)
      : repository(std::move(repository)) {}

  QCoro::Task<Result<RemoteFilesDeletion>> call(QString projectId, std::vector<RemoteObjectEntity> nodes) {
    co_return co_await repository->deleteRemoteFiles(std::move(projectId), std::move(nodes));
  }

 private:
  std::shared_ptr<PhotoSelectionRepo> repository;
};

}  // namespace tarnovella
