#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

#include "core/utils/date_time.h"

namespace tarnovella {

// One share of an album: the public link and its access PIN. Made once when the album is shared and never
// changed afterwards; it does not know its own document id.
struct AlbumShareEntity {
  QString albumId = {};
  QString shareUrl = {};
  QString sharePin = {};  // six decimal digits, leading zeros kept
  DateTime createdAt = {};
  std::optional<DateTime> expiresAt = std::nullopt;  // never set: shares do not expire
  bool isActive = true;
  qint64 viewCount = 0;

  bool operator==(const AlbumShareEntity&) const = default;

  // "AlbumShareEntity(albumId: …, shareUrl: …, sharePin: …, createdAt: …, expiresAt: null, isActive: true,
  // viewCount: 0)"
  QString toString() const;
  std::size_t hash() const;
};

}  // namespace tarnovella

template <>
struct std::hash<tarnovella::AlbumShareEntity> {
  std::size_t operator()(const tarnovella::AlbumShareEntity& share) const noexcept { return share.hash(); }
};
