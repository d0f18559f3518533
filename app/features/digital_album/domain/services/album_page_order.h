#pragma once

#include <algorithm>

#include "features/digital_album/domain/entities/digital_album_entity.h"

namespace tarnovella {

// The order of a new page: one above the highest order the album holds (1 for an album without pages),
// plus `position` for the position-th file (from 0) of one run of uploads. Counting pages instead would give
// a used order again once a page has been removed, as removal does not renumber.
inline qint64 newAlbumPageOrder(const DigitalAlbumEntity& album, qint64 position = 0) {
  qint64 highest = 0;
  for (const AlbumPageEntity& page : album.pages) highest = std::max(highest, page.order);
  return highest + 1 + position;
}

}  // namespace tarnovella
