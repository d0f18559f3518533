#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "core/failures/result.h"
#include "features/photo_selection/data/models/photo_selection_project_model.h"
#include "features/photo_selection/domain/entities/local_object_entity.h"
#include "features/photo_selection/domain/entities/photo_selection_files.h"
#include "features/photo_selection/domain/entities/remote_object_entity.h"
#include "features/photo_selection/domain/repositories/record_measure.h"
#include "features/photo_selection/domain/repositories/remote_node_form.h"

namespace tarnovella {

// A project's photo selection in the cloud; each operation gives a failure or its value, never throws.
class PhotoSelectionRepo {
 public:
  virtual ~PhotoSelectionRepo() = default;

  virtual QCoro::Task<Result<bool>> createRawFileReferences(QString projectId, std::vector<LocalObjectEntity> files,
                                                            QString parentFolderId) = 0;
  virtual QCoro::Task<Result<QStringList>> uploadRawFiles(QString projectId, std::vector<RawFileUpload> files) = 0;
  // A stop asked before the write is sent writes nothing; one sent already may commit all the same.
  virtual QCoro::Task<Result<bool>> createRemoteFiles(QString projectId, std::vector<RemoteObjectEntity> nodes,
                                                      std::stop_token stop = {}) = 0;
  virtual QCoro::Task<Result<RemoteFilesDeletion>> deleteRemoteFiles(QString projectId,
                                                                     std::vector<RemoteObjectEntity> nodes) = 0;
  virtual QCoro::Task<Result<PhotoSelectionProjectModel>> getPhotoSelectionProject(QString projectId) = 0;
  virtual QCoro::Task<Result<bool>> deleteRawFileReferences(QString projectId,
                                                            std::vector<LocalObjectEntity> files) = 0;
  // How much the record takes as stored and may take: the room an import or a sync measures before it copies
  // or uploads anything. Without state, so a worker may use it.
  virtual std::shared_ptr<const RecordMeasure> recordMeasure() const = 0;
  // A remote node's stored form, as the notes of uploads not yet recorded keep their chains.
  virtual std::shared_ptr<const RemoteNodeForm> remoteNodeForm() const = 0;
};

}  // namespace tarnovella
