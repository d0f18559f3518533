#pragma once

#include <QString>

#include <vector>

#include "features/digital_album/domain/entities/digital_album_entity.h"

namespace tarnovella {

// The list patches with which the album state holder keeps its album list; each gives a new list.
class BatchOperationsService final {
 public:
  BatchOperationsService() = delete;

  // The album, then every album of the list.
  static std::vector<DigitalAlbumEntity> addAlbumToList(const std::vector<DigitalAlbumEntity>& albums,
                                                        const DigitalAlbumEntity& album);
  // Every album with the album's id replaced by it; an album not in the list is not added.
  static std::vector<DigitalAlbumEntity> updateAlbumsList(const std::vector<DigitalAlbumEntity>& albums,
                                                          const DigitalAlbumEntity& album);
  static std::vector<DigitalAlbumEntity> removeAlbumFromList(const std::vector<DigitalAlbumEntity>& albums,
                                                             const QString& albumId);
};

}  // namespace tarnovella
