#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

#include "core/models/node_list.h"

namespace tarnovella {

struct RemoteObjectEntity;

// A node of the remote file tree: the uploaded part of the raw tree, with the customer's pick status. The
// photo-selection feature gives it its stored form; the core's export reads it.
struct RemoteObjectModel {
  QString id;
  QString name;
  QString type;
  std::optional<QString> url;
  QDateTime createdAt;
  QString status;  // "NS", "C" (picked, any case), "SYNCED"
  NodeList<RemoteObjectEntity> children;

  bool isPicked() const { return status.toUpper() == QStringLiteral("C"); }

  // A copy of the whole subtree that shares no list with this node.
  RemoteObjectEntity toEntity() const;

  // The fields equal and the children the very same list (or both none): two trees are never walked to
  // compare two nodes.
  bool operator==(const RemoteObjectModel& other) const {
    return id == other.id && name == other.name && type == other.type && url == other.url &&
           createdAt == other.createdAt && createdAt.timeSpec() == other.createdAt.timeSpec() &&
           status == other.status && children == other.children;
  }
};

struct RemoteObjectEntity final : RemoteObjectModel {
  RemoteObjectEntity() = default;
  explicit RemoteObjectEntity(RemoteObjectModel model) : RemoteObjectModel(std::move(model)) {}
};

inline RemoteObjectEntity RemoteObjectModel::toEntity() const {
  RemoteObjectEntity copy{RemoteObjectModel(*this)};
  if (children) {
    std::vector<RemoteObjectEntity> copied;
    copied.reserve(children->size());
    for (const RemoteObjectEntity& child : *children) copied.push_back(child.toEntity());
    copy.children = makeNodeList(std::move(copied));
  }
  return copy;
}

}  // namespace tarnovella
