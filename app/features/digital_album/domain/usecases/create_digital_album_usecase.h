#pragma once

#include <memory>
#include <optional>

#include "features/digital_album/domain/repositories/digital_album_repository.h"
#include "features/digital_album/domain/services/album_validation_service.h"

namespace tarnovella {

// Checks a new album's name and description, then stores it as a draft.
class CreateDigitalAlbumUsecase final {
 public:
  struct Params {
    QString projectId;
    QString name;
    std::optional<QString> description;
  };

  explicit CreateDigitalAlbumUsecase(std::shared_ptr<DigitalAlbumRepository> repository)
      : repository_(std::move(repository)) {}

  // Refuses broken rules with ValidationFailure "Validation failed" and the field errors; nothing is stored.
  QCoro::Task<Result<DigitalAlbumEntity>> call(Params params) const {
    FieldErrors errors = AlbumValidationService::validateAlbumCreation(params.name, params.description);
    if (!errors.isEmpty()) co_return ValidationFailure(QStringLiteral("Validation failed"), std::move(errors));
    co_return co_await repository_->createAlbum(std::move(params.projectId), std::move(params.name),
                                                std::move(params.description));
  }

 private:
  std::shared_ptr<DigitalAlbumRepository> repository_;
};

}  // namespace tarnovella
