#pragma once

#include <memory>

#include "features/photo_selection/domain/repositories/record_measure.h"

namespace tarnovella {

// The record's measure by its stored form (the models' maps) and the document database's limit.
class StoredRecordMeasure final : public RecordMeasure {
 public:
  qint64 recordBytes(const PhotoSelectionProjectEnity& record) const override;
  qint64 documentLimit() const override;
  qint64 rawNodeBytes(const LocalObjectEntity& node) const override;
  qint64 remoteNodeBytes(const RemoteObjectEntity& node) const override;

  // The one measure; it keeps no state, so workers use it too.
  static std::shared_ptr<const RecordMeasure> instance();
};

}  // namespace tarnovella
