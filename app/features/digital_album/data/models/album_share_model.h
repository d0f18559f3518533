#pragma once

#include <QString>

#include "core/cloud/cloud_values.h"
#include "features/digital_album/domain/entities/album_share_entity.h"

namespace tarnovella {

// A share in its stored form, the document "album_shares/<shareId>", written once and never read back.
struct AlbumShareModel final : AlbumShareEntity {
  AlbumShareModel() = default;
  explicit AlbumShareModel(AlbumShareEntity share) : AlbumShareEntity(std::move(share)) {}

  // Keys in this order: albumId, shareUrl, sharePin, createdAt (local ISO-8601 text), expiresAt (null when
  // absent), isActive, viewCount.
  CloudMap toMap() const;
  QString toJson() const;
};

}  // namespace tarnovella
