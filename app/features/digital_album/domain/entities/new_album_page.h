#pragma once

#include <QString>

#include <optional>

namespace tarnovella {

// What a sender gives to add one page to an album: the stored image, its place and where it came from.
struct NewAlbumPage {
  QString albumId = {};
  QString imageUrl = {};
  std::optional<QString> thumbnailUrl = std::nullopt;
  qint64 order = 1;
  std::optional<QString> fileName = std::nullopt;
  std::optional<qint64> fileSizeBytes = std::nullopt;

  bool operator==(const NewAlbumPage&) const = default;
};

}  // namespace tarnovella
