#pragma once

#include <memory>

#include "features/digital_album/domain/repositories/digital_album_repository.h"

namespace tarnovella {

// Makes a new share record with its PIN and link, and marks the album shared.
class ShareDigitalAlbumUsecase final {
 public:
  explicit ShareDigitalAlbumUsecase(std::shared_ptr<DigitalAlbumRepository> repository)
      : repository_(std::move(repository)) {}

  QCoro::Task<Result<AlbumShareEntity>> call(QString albumId) const {
    return repository_->createAlbumShare(std::move(albumId));
  }

 private:
  std::shared_ptr<DigitalAlbumRepository> repository_;
};

}  // namespace tarnovella
