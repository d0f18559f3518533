#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tarnovella {

// One page of an album: one stored image.
struct AlbumPageEntity {
  QString id;
  QString imageUrl;
  std::optional<QString> thumbnailUrl;
  int order = 0;
  std::optional<QString> fileName;
  std::optional<qint64> fileSizeBytes;
  QDateTime uploadedAt;

  bool operator==(const AlbumPageEntity&) const = default;
};

}  // namespace tarnovella
