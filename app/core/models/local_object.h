#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace tarnovella {

struct LocalObjectEntity;

// A node of a project's local file tree: a folder, or a photo file with its path on this computer.
struct LocalObjectModel {
  QString id;
  QString name;
  double size = 0;
  QString type;  // "folder", or the file's extension with its dot
  std::optional<std::vector<LocalObjectEntity>> children;
  QString localFilePath;
  QDateTime createdAt;
  QDateTime updatedAt;

  bool isFolder() const { return type == QStringLiteral("folder"); }
  bool operator==(const LocalObjectModel& other) const;
};

// What importers, the state holder and the screens pass around; adds nothing to the model.
struct LocalObjectEntity final : LocalObjectModel {
  LocalObjectEntity() = default;
  explicit LocalObjectEntity(LocalObjectModel model) : LocalObjectModel(std::move(model)) {}
};

inline bool LocalObjectModel::operator==(const LocalObjectModel& other) const {
  return id == other.id && name == other.name && size == other.size && type == other.type &&
         children == other.children && localFilePath == other.localFilePath && createdAt == other.createdAt &&
         updatedAt == other.updatedAt;
}

}  // namespace tarnovella
