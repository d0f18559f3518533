#pragma once

#include <QtGlobal>

#include "features/photo_selection/domain/entities/local_object_entity.h"
#include "features/photo_selection/domain/entities/photo_selection_project_entity.h"
#include "features/photo_selection/domain/entities/remote_object_entity.h"

namespace tarnovella {

// How many bytes the photo-selection record and its nodes take as the document database stores them, and how
// many the one document may take. The stored form is the data layer's; the repository offers its measure.
class RecordMeasure {
 public:
  virtual ~RecordMeasure() = default;

  // The whole record as its document.
  virtual qint64 recordBytes(const PhotoSelectionProjectEnity& record) const = 0;
  // The most one document may take.
  virtual qint64 documentLimit() const = 0;
  // One node as stored in its tree, with the children it holds.
  virtual qint64 rawNodeBytes(const LocalObjectEntity& node) const = 0;
  virtual qint64 remoteNodeBytes(const RemoteObjectEntity& node) const = 0;
};

}  // namespace tarnovella
