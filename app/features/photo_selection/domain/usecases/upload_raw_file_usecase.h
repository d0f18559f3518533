/*
 * Hands a batch of raw file uploads for one project to the repository in a single call and returns
 * its list of strings, or its failure, unchanged.
 */
#pragma once

#include <memory>

#include "features/photo_selection/domain/repositories/photo_selection_repo.h"

namespace tarnovella {

class UploadRawFileUsecase final {
 public:
  explicit UploadRawFileUsecase(std::shared_ptr<PhotoSelectionRepo> repository) : repository(std::move(repository)) {}

  QCoro::Task<Result<QStringList>> call(QString projectId, std::vector<RawFileUpload> files) {
    co_return co_await repository->uploadRawFiles(std::move(projectId), std::move(files));
  }

 private:
  std::shared_ptr<PhotoSelectionRepo> repository;
};

}  // namespace tarnovella
