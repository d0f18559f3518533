#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

#include "core/cloud/cloud_values.h"
#include "features/photo_selection/data/models/local_object_model.h"
#include "features/photo_selection/data/models/remote_object_model.h"
#include "features/photo_selection/domain/entities/photo_selection_project_entity.h"

namespace tarnovella {

// The photo-selection record with its stored form. The document is never written whole from toMap: the
// data source writes single keys.
struct PhotoSelectionProjectModel final : PhotoSelectionProjectEnity {
  PhotoSelectionProjectModel() = default;
  explicit PhotoSelectionProjectModel(PhotoSelectionProjectEnity project)
      : PhotoSelectionProjectEnity(std::move(project)) {}

  // "id", "name", "rawFiles" (every node's map), "remoteFiles" (likewise), "exportFolderPath", "pin".
  CloudMap toMap() const;
  QString toJson() const;

  // The record with that export folder (none: the same one); both trees stay the very same lists.
  PhotoSelectionProjectModel copyWith(std::optional<QString> exportFolderPath = std::nullopt) const;

  // The record of a stored document. "id", "name", "exportFolderPath" and "pin" must be texts, null or
  // missing (the last two read as the empty text); "rawFiles" and "remoteFiles" lists of node maps, null or
  // missing (an empty tree). A node that does not read, at any depth, is left out of its tree, logged with its
  // id and the reason, and counted in `unreadableNodes`; a malformed record key throws std::invalid_argument
  // naming the key.
  static PhotoSelectionProjectModel fromMap(const CloudMap& data);
};

}  // namespace tarnovella

template <>
struct std::hash<tarnovella::PhotoSelectionProjectModel> {
  std::size_t operator()(const tarnovella::PhotoSelectionProjectModel& project) const noexcept {
    return project.hashCode();
  }
};
