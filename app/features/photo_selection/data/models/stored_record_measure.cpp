/*
 * Measures a record or a single node by building the same stored map the models define and handing
 * it to the database's size rules, so a size follows the stored form when that changes. Each call
 * builds the whole map anew.
 */
#include "features/photo_selection/data/models/stored_record_measure.h"

#include "core/cloud/document_size.h"
#include "features/photo_selection/data/models/local_object_model.h"
#include "features/photo_selection/data/models/photo_selection_project_model.h"
#include "features/photo_selection/data/models/remote_object_model.h"

namespace tarnovella {

qint64 StoredRecordMeasure::recordBytes(const PhotoSelectionProjectEnity& record) const {
  // The document's path counts too, so a longer project id gives a larger size.
  return storedDocumentSize(QStringLiteral("photo_selection/") + record.id, PhotoSelectionProjectModel(record).toMap());
}

qint64 StoredRecordMeasure::documentLimit() const { return kMaxDocumentStoredSize; }

qint64 StoredRecordMeasure::rawNodeBytes(const LocalObjectEntity& node) const {
  return storedValueSize(CloudValue(toMap(node)));
}

qint64 StoredRecordMeasure::remoteNodeBytes(const RemoteObjectEntity& node) const {
  return storedValueSize(CloudValue(toMap(node)));
}

std::shared_ptr<const RecordMeasure> StoredRecordMeasure::instance() {
  static const std::shared_ptr<const RecordMeasure> measure = std::make_shared<StoredRecordMeasure>();
  return measure;
}

}  // namespace tarnovella
