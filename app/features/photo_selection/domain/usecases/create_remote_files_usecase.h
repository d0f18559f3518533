#pragma once

#include <memory>
#include <stop_token>

#include "features/photo_selection/domain/repositories/photo_selection_repo.h"

namespace tarnovella {

class CreateRemoteFilesUsecase final {
 public:
  explicit CreateRemoteFilesUsecase(std::shared_ptr<PhotoSelectionRepo> repository)
      : repository(std::move(repository)) {}

  QCoro::Task<Result<bool>> call(QString projectId, std::vector<RemoteObjectEntity> nodes, std::stop_token stop = {}) {
    co_return co_await repository->createRemoteFiles(std::move(projectId), std::move(nodes), std::move(stop));
  }

  // The room the records this writes may take (the repository's measure).
  std::shared_ptr<const RecordMeasure> recordMeasure() const { return repository->recordMeasure(); }
  // The stored form of the chains this writes (the repository's), as notes keep them.
  std::shared_ptr<const RemoteNodeForm> remoteNodeForm() const { return repository->remoteNodeForm(); }

 private:
  std::shared_ptr<PhotoSelectionRepo> repository;
};

}  // namespace tarnovella
