#pragma once

#include <memory>

#include "features/digital_album/domain/entities/new_album_page.h"
#include "features/digital_album/domain/repositories/digital_album_repository.h"
#include "features/digital_album/domain/services/album_validation_service.h"

namespace tarnovella {

// Reads the album, checks the page against the album's rules, then stores it.
class AddPageToAlbumUsecase final {
 public:
  explicit AddPageToAlbumUsecase(std::shared_ptr<DigitalAlbumRepository> repository)
      : repository_(std::move(repository)) {}

  // The album with all its pages; a failed read unchanged; broken rules as ValidationFailure "Validation
  // failed" with the field errors (a page without a file name is checked as "unknown", which no rule admits).
  QCoro::Task<Result<DigitalAlbumEntity>> call(NewAlbumPage page) const {
    const Result<DigitalAlbumEntity> album = co_await repository_->getAlbum(page.albumId);
    if (album.isLeft()) co_return album.left();
    FieldErrors errors = AlbumValidationService::validatePageAddition(
        album.right(), page.fileName.value_or(QStringLiteral("unknown")), page.fileSizeBytes);
    if (!errors.isEmpty()) co_return ValidationFailure(QStringLiteral("Validation failed"), std::move(errors));
    co_return co_await repository_->addPageToAlbum(std::move(page));
  }

 private:
  std::shared_ptr<DigitalAlbumRepository> repository_;
};

}  // namespace tarnovella
