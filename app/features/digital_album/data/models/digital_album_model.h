#pragma once

#include "features/digital_album/domain/entities/digital_album_entity.h"

namespace tarnovella {

struct DigitalAlbumModel final : DigitalAlbumEntity {
  DigitalAlbumModel() = default;
  explicit DigitalAlbumModel(DigitalAlbumEntity entity) : DigitalAlbumEntity(std::move(entity)) {}
};

}  // namespace tarnovella
