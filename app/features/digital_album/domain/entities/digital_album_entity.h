#pragma once

// The album record itself is plain data shared with the core's PDF service; its text form and hash live here.
#include <QString>

#include <cstddef>
#include <functional>

#include "core/models/digital_album.h"
#include "features/digital_album/domain/entities/album_page_entity.h"

namespace tarnovella {

// "DigitalAlbumEntity(id: …, projectId: …, name: …, description: …, pages: [AlbumPageEntity(…), …], pdfUrl: …,
// shareUrl: …, sharePin: …, status: AlbumStatus.…, createdAt: …, updatedAt: …)", absent values as null.
QString tvToText(const DigitalAlbumEntity& album);
QString tvToText(const AlbumPageList& pages);

// Over every field, the pages by the identity of their list (as equality compares them).
std::size_t digitalAlbumHash(const DigitalAlbumEntity& album);

}  // namespace tarnovella

template <>
struct std::hash<tarnovella::DigitalAlbumEntity> {
  std::size_t operator()(const tarnovella::DigitalAlbumEntity& album) const noexcept {
    return tarnovella::digitalAlbumHash(album);
  }
};
