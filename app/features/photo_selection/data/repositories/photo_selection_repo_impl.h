/*
 * Puts a concrete repository behind the domain's PhotoSelectionRepo interface, so callers hold
 * only the abstract type while one shared data source does the work.
 */
#pragma once

#include <memory>

#include "features/photo_selection/data/datasources/photo_selection_remote_datasource.h"
#include "features/photo_selection/domain/repositories/photo_selection_repo.h"

namespace tarnovella {

// Hands every operation to the data source and its result back unchanged.
class PhotoSelectionRepoImpl final : public PhotoSelectionRepo {
 public:
  // Shares ownership of the data source, which therefore lives at least as long as this
  // repository.
  explicit PhotoSelectionRepoImpl(std::shared_ptr<PhotoSelectionRemoteDatasource> datasource)
      : datasource(std::move(datasource)) {}

  // Arguments come by value because a task can outlast the caller's own variables; a reference
  // could dangle once the task suspends.
  QCoro::Task<Result<bool>> createRawFileReferences(QString projectId, std::vector<LocalObjectEntity> files,
                                                    QString parentFolderId) override;
  QCoro::Task<Result<QStringList>> uploadRawFiles(QString projectId, std::vector<RawFileUpload> files) override;
  // C++ picks a default argument by the static type of the call, so this one has to match the
  // interface's.
  QCoro::Task<Result<bool>> createRemoteFiles(QString projectId, std::vector<RemoteObjectEntity> nodes,
                                              std::stop_token stop = {}) override;
  QCoro::Task<Result<RemoteFilesDeletion>> deleteRemoteFiles(QString projectId,
                                                             std::vector<RemoteObjectEntity> nodes) override;
  QCoro::Task<Result<PhotoSelectionProjectModel>> getPhotoSelectionProject(QString projectId) override;
  QCoro::Task<Result<bool>> deleteRawFileReferences(QString projectId, std::vector<LocalObjectEntity> files) override;
  std::shared_ptr<const RecordMeasure> recordMeasure() const override;
  std::shared_ptr<const RemoteNodeForm> remoteNodeForm() const override;

 private:
  std::shared_ptr<PhotoSelectionRemoteDatasource> datasource;
};

}  // namespace tarnovella
