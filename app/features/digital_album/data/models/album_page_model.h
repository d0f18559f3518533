#pragma once

#include <QString>

#include "core/cloud/cloud_values.h"
#include "features/digital_album/domain/entities/album_page_entity.h"

namespace tarnovella {

// A page in its stored form: a document of an album's "pages" subcollection, and the same map as an element
// of the album document's "pages" array.
struct AlbumPageModel final : AlbumPageEntity {
  AlbumPageModel() = default;
  explicit AlbumPageModel(AlbumPageEntity page) : AlbumPageEntity(std::move(page)) {}

  // Keys in this order: id, imageUrl, thumbnailUrl, order, fileName, fileSizeBytes, uploadedAt (local ISO-8601
  // text); absent values as null.
  CloudMap toMap() const;
  QString toJson() const;
  // Strict: id, imageUrl and uploadedAt must be text and order an integer; thumbnailUrl and fileName text,
  // null or missing; fileSizeBytes an integer, null or missing. Throws std::invalid_argument otherwise (which
  // fails the read of the whole album).
  static AlbumPageModel fromMap(const CloudMap& map);
};

}  // namespace tarnovella
