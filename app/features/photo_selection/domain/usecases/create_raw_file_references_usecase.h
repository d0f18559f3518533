/*
 * Passes a project id, the local files to record and the id of their parent folder to the
 * repository, and hands on the repository's measure of how much room such records may take.
 */
#pragma once

#include <memory>

#include "features/photo_selection/domain/repositories/photo_selection_repo.h"

namespace tarnovella {

class CreateRawFileReferencesUsecase final {
 public:
  explicit CreateRawFileReferencesUsecase(std::shared_ptr<PhotoSelectionRepo> repository)
      : repository(std::move(repository)) {}

  // The arguments are taken by value and moved on, so this coroutine's frame owns them from the
  // start and no caller's object is referred to.
  QCoro::Task<Result<bool>> call(QString projectId, std::vector<LocalObjectEntity> files, QString parentFolderId) {
    co_return co_await repository->createRawFileReferences(std::move(projectId), std::move(files),
                                                           std::move(parentFolderId));
  }

  // The room the records this writes may take (the repository's measure).
  std::shared_ptr<const RecordMeasure> recordMeasure() const { return repository->recordMeasure(); }

 private:
  std::shared_ptr<PhotoSelectionRepo> repository;
};

}  // namespace tarnovella
