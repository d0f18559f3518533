// Nodes for the photo-selection tests.
#pragma once

#include <QDateTime>

#include <memory>
#include <ostream>
#include <vector>

#include "core/bloc/text_form.h"

#include "features/photo_selection/data/models/photo_selection_project_model.h"

namespace tarnovella {

// Failure messages show records by their text forms.
inline void PrintTo(const LocalObjectModel& node, std::ostream* os) { *os << toText(node).toStdString(); }
inline void PrintTo(const RemoteObjectModel& node, std::ostream* os) { *os << toText(node).toStdString(); }
inline void PrintTo(const PhotoSelectionProjectEnity& project, std::ostream* os) {
  *os << project.toString().toStdString();
}

}  // namespace tarnovella

namespace tarnovella::testing {

inline QDateTime at(qint64 millis) { return QDateTime::fromMSecsSinceEpoch(millis); }

inline LocalObjectEntity localFile(const QString& id, const QString& name = {}, double size = 1234) {
  LocalObjectEntity node;
  node.id = id;
  node.name = name.isEmpty() ? id + QStringLiteral(".jpg") : name;
  node.size = size;
  node.type = QStringLiteral(".jpg");
  node.localFilePath = QStringLiteral("/photos/") + node.name;
  node.createdAt = at(1'700'000'000'000);
  node.updatedAt = at(1'700'000'000'500);
  return node;
}

inline LocalObjectEntity localFolder(const QString& id, std::vector<LocalObjectEntity> children) {
  LocalObjectEntity node = localFile(id, id, 0);
  node.type = QStringLiteral("folder");
  node.children = makeNodeList(std::move(children));
  return node;
}

inline RemoteObjectEntity remoteFile(const QString& id, const QString& status = QStringLiteral("NS"),
                                     std::optional<QString> url = std::nullopt) {
  RemoteObjectEntity node;
  node.id = id;
  node.name = id + QStringLiteral(".jpg");
  node.type = QStringLiteral(".jpg");
  node.url = url ? url : std::optional<QString>(QStringLiteral("https://files.example/") + id);
  node.createdAt = at(1'700'000'000'000);
  node.status = status;
  return node;
}

inline RemoteObjectEntity remoteFolder(const QString& id, std::vector<RemoteObjectEntity> children,
                                       const QString& status = QStringLiteral("NS")) {
  RemoteObjectEntity node = remoteFile(id, status);
  node.name = id;
  node.type = QStringLiteral("folder");
  node.url.reset();
  node.children = makeNodeList(std::move(children));
  return node;
}

}  // namespace tarnovella::testing
