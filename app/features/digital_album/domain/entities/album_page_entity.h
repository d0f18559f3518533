#pragma once

// The page record itself is plain data shared with the core's PDF service; its text form and hash live here.
#include <QString>

#include <cstddef>
#include <functional>

#include "core/models/digital_album.h"

namespace tarnovella {

// "AlbumPageEntity(id: …, imageUrl: …, thumbnailUrl: …, order: …, fileName: …, fileSizeBytes: …,
// uploadedAt: …)", absent values as null.
QString tvToText(const AlbumPageEntity& page);
// "AlbumStatus.draft" and so on.
QString tvToText(AlbumStatus status);

std::size_t albumPageHash(const AlbumPageEntity& page);

}  // namespace tarnovella

template <>
struct std::hash<tarnovella::AlbumPageEntity> {
  std::size_t operator()(const tarnovella::AlbumPageEntity& page) const noexcept {
    return tarnovella::albumPageHash(page);
  }
};
