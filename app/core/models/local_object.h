#pragma once

#include <QDateTime>
#include <QString>

#include <vector>

#include "core/models/node_list.h"

namespace tarnovella {

struct LocalObjectEntity;

// A node of a project's local file tree: a folder, or a photo file with its path on this computer. The
// photo-selection feature gives it its stored form; the core's import builds it and its export reads it.
struct LocalObjectModel {
  QString id;
  QString name;
  double size = 0;
  QString type;  // "folder", or the file's extension with its dot
  NodeList<LocalObjectEntity> children;
  QString localFilePath;
  QDateTime createdAt;
  QDateTime updatedAt;

  bool isFolder() const { return type == QStringLiteral("folder"); }

  // A copy of the whole subtree that shares no list with this node.
  LocalObjectEntity toEntity() const;

  // Every field equal, the children element by element (not by list identity) and the times also in their
  // time spec; a node is always equal to itself.
  bool operator==(const LocalObjectModel& other) const;
};

// What importers, the state holder and the screens pass around; adds nothing to the model.
struct LocalObjectEntity final : LocalObjectModel {
  LocalObjectEntity() = default;
  explicit LocalObjectEntity(LocalObjectModel model) : LocalObjectModel(std::move(model)) {}
};

inline LocalObjectEntity LocalObjectModel::toEntity() const {
  LocalObjectEntity copy{LocalObjectModel(*this)};
  if (children) {
    std::vector<LocalObjectEntity> copied;
    copied.reserve(children->size());
    for (const LocalObjectEntity& child : *children) copied.push_back(child.toEntity());
    copy.children = makeNodeList(std::move(copied));
  }
  return copy;
}

inline bool LocalObjectModel::operator==(const LocalObjectModel& other) const {
  if (this == &other) return true;
  const bool sameChildren = children == other.children || (children && other.children && *children == *other.children);
  return id == other.id && name == other.name && size == other.size && type == other.type && sameChildren &&
         localFilePath == other.localFilePath && createdAt == other.createdAt &&
         createdAt.timeSpec() == other.createdAt.timeSpec() && updatedAt == other.updatedAt &&
         updatedAt.timeSpec() == other.updatedAt.timeSpec();
}

}  // namespace tarnovella
