#pragma once

#include <memory>

#include "features/digital_album/domain/repositories/digital_album_repository.h"

namespace tarnovella {

// Builds the album's PDF and stores its address with the album.
class GenerateDigitalAlbumUsecase final {
 public:
  explicit GenerateDigitalAlbumUsecase(std::shared_ptr<DigitalAlbumRepository> repository)
      : repository_(std::move(repository)) {}

  QCoro::Task<Result<DigitalAlbumEntity>> call(QString albumId) const {
    return repository_->generateAlbumPdf(std::move(albumId));
  }

 private:
  std::shared_ptr<DigitalAlbumRepository> repository_;
};

}  // namespace tarnovella
