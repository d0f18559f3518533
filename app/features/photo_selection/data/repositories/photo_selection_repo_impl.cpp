/*
 * Forwards each photo selection operation to the data source and hands its Result back unchanged,
 * so failure values and their texts come from there. It also supplies the shared measure and node
 * form, which lets callers size and convert nodes without knowing the stored maps. `datasource` is
 * dereferenced without a check, so it must be set before an operation starts.
 */
#include "features/photo_selection/data/repositories/photo_selection_repo_impl.h"

#include "features/photo_selection/data/models/stored_record_measure.h"
#include "features/photo_selection/data/models/stored_remote_node_form.h"

namespace tarnovella {

QCoro::Task<Result<bool>> PhotoSelectionRepoImpl::createRawFileReferences(QString projectId,
                                                                          std::vector<LocalObjectEntity> files,
                                                                          QString parentFolderId) {
  // The parameters are taken by value and so live in this coroutine's frame across the wait;
  // moving them on avoids copying the nodes.
  co_return co_await datasource->createRawFileReferences(std::move(projectId), std::move(files),
                                                         std::move(parentFolderId));
}

QCoro::Task<Result<QStringList>> PhotoSelectionRepoImpl::uploadRawFiles(QString projectId,
                                                                        std::vector<RawFileUpload> files) {
  co_return co_await datasource->uploadRawFiles(std::move(projectId), std::move(files));
}

QCoro::Task<Result<bool>> PhotoSelectionRepoImpl::createRemoteFiles(QString projectId,
                                                                    std::vector<RemoteObjectEntity> nodes,
                                                                    std::stop_token stop) {
  // The token goes along because the data source alone knows whether the write has been sent and a
  // stop can still prevent it.
  co_return co_await datasource->createRemoteFiles(std::move(projectId), std::move(nodes), std::move(stop));
}

QCoro::Task<Result<RemoteFilesDeletion>> PhotoSelectionRepoImpl::deleteRemoteFiles(
    QString projectId, std::vector<RemoteObjectEntity> nodes) {
  co_return co_await datasource->deleteRemoteFile(std::move(projectId), std::move(nodes));
}

QCoro::Task<Result<PhotoSelectionProjectModel>> PhotoSelectionRepoImpl::getPhotoSelectionProject(QString projectId) {
  co_return co_await datasource->getPhotoSelectionProject(std::move(projectId));
}

QCoro::Task<Result<bool>> PhotoSelectionRepoImpl::deleteRawFileReferences(QString projectId,
                                                                          std::vector<LocalObjectEntity> files) {
  co_return co_await datasource->deleteRawFileReferences(std::move(projectId), std::move(files));
}

std::shared_ptr<const RecordMeasure> PhotoSelectionRepoImpl::recordMeasure() const {
  // Every call gives the same stateless object, so callers may keep it beyond this repository's
  // life.
  return StoredRecordMeasure::instance();
}

std::shared_ptr<const RemoteNodeForm> PhotoSelectionRepoImpl::remoteNodeForm() const {
  return StoredRemoteNodeForm::instance();
}

}  // namespace tarnovella
