#pragma once

#include <QString>

#include <cstddef>
#include <functional>

#include "features/photo_selection/domain/entities/local_object_entity.h"
#include "features/photo_selection/domain/entities/remote_object_entity.h"

namespace tarnovella {

// A project's photo selection: the document "photo_selection/<project id>" in memory. The two trees are
// shared lists: a copy of the record (copyWith included) holds the same two lists, and the handlers change
// them in place (the shown raw root holds `rawFiles` itself). Neither list is ever null.
struct PhotoSelectionProjectEnity {
  QString id;
  QString name;
  NodeList<LocalObjectEntity> rawFiles = makeNodeList<LocalObjectEntity>();
  NodeList<RemoteObjectEntity> remoteFiles = makeNodeList<RemoteObjectEntity>();
  QString exportFolderPath;
  QString pin;
  // Stored nodes, at any depth, that could not be read and are left out of the two trees (they stay in the
  // store as they are).
  int unreadableNodes = 0;

  // The texts equal and both trees element by element.
  bool operator==(const PhotoSelectionProjectEnity& other) const;
  std::size_t hashCode() const;
  // "PhotoSelectionProjectModel(id: …, name: …, rawFiles: […], remoteFiles: […], exportFolderPath: …, pin: …)".
  QString toString() const;
};

}  // namespace tarnovella

template <>
struct std::hash<tarnovella::PhotoSelectionProjectEnity> {
  std::size_t operator()(const tarnovella::PhotoSelectionProjectEnity& project) const noexcept {
    return project.hashCode();
  }
};
