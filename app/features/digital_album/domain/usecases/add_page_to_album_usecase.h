#pragma once

#include <memory>

#include "features/digital_album/domain/repositories/digital_album_repository.h"

namespace tarnovella {

class AddPageToAlbumUsecase final {
 public:
  explicit AddPageToAlbumUsecase(std::shared_ptr<DigitalAlbumRepository> repository)
      : repository(std::move(repository)) {}

 private:
  std::shared_ptr<DigitalAlbumRepository> repository;
};

}  // namespace tarnovella
