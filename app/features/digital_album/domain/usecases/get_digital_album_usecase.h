#pragma once

#include <memory>

#include "features/digital_album/domain/repositories/digital_album_repository.h"

namespace tarnovella {

// Reads one album with its pages. Handed to the album state holder, which does not call it.
class GetDigitalAlbumUsecase final {
 public:
  explicit GetDigitalAlbumUsecase(std::shared_ptr<DigitalAlbumRepository> repository)
      : repository_(std::move(repository)) {}

  QCoro::Task<Result<DigitalAlbumEntity>> call(QString albumId) const {
    return repository_->getAlbum(std::move(albumId));
  }

 private:
  std::shared_ptr<DigitalAlbumRepository> repository_;
};

}  // namespace tarnovella
