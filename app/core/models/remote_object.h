#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace tarnovella {

struct RemoteObjectEntity;

// A node of the remote file tree: the uploaded part of the raw tree, with the customer's pick status.
struct RemoteObjectModel {
  QString id;
  QString name;
  QString type;
  std::optional<QString> url;
  QDateTime createdAt;
  QString status;  // "NS", "C" (picked, any case), "SYNCED"
  std::optional<std::vector<RemoteObjectEntity>> children;

  bool isPicked() const { return status.toUpper() == QStringLiteral("C"); }
};

struct RemoteObjectEntity final : RemoteObjectModel {
  RemoteObjectEntity() = default;
  explicit RemoteObjectEntity(RemoteObjectModel model) : RemoteObjectModel(std::move(model)) {}
};

}  // namespace tarnovella
