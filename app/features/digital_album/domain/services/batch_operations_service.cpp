#include "features/digital_album/domain/services/batch_operations_service.h"

#include <algorithm>

namespace tarnovella {

std::vector<DigitalAlbumEntity> BatchOperationsService::addAlbumToList(const std::vector<DigitalAlbumEntity>& albums,
                                                                       const DigitalAlbumEntity& album) {
  std::vector<DigitalAlbumEntity> out;
  out.reserve(albums.size() + 1);
  out.push_back(album);
  out.insert(out.end(), albums.begin(), albums.end());
  return out;
}

std::vector<DigitalAlbumEntity> BatchOperationsService::updateAlbumsList(const std::vector<DigitalAlbumEntity>& albums,
                                                                         const DigitalAlbumEntity& album) {
  std::vector<DigitalAlbumEntity> out = albums;
  for (DigitalAlbumEntity& entry : out) {
    if (entry.id == album.id) entry = album;
  }
  return out;
}

std::vector<DigitalAlbumEntity> BatchOperationsService::removeAlbumFromList(
    const std::vector<DigitalAlbumEntity>& albums, const QString& albumId) {
  std::vector<DigitalAlbumEntity> out;
  std::copy_if(albums.begin(), albums.end(), std::back_inserter(out),
               [&](const DigitalAlbumEntity& album) { return album.id != albumId; });
  return out;
}

}  // namespace tarnovella
