#pragma once

#include <QString>

#include <optional>

#include "core/failures/failures.h"
#include "features/digital_album/domain/entities/digital_album_entity.h"

namespace tarnovella {

// The rules an album and a new page must meet before anything is stored. Lengths count UTF-16 units.
class AlbumValidationService final {
 public:
  AlbumValidationService() = delete;

  // "name", then "description", each only when its rule is broken.
  static FieldErrors validateAlbumCreation(const QString& name, const std::optional<QString>& description);
  static std::optional<QString> validateAlbumName(const QString& name);
  static std::optional<QString> validateAlbumDescription(const std::optional<QString>& description);
  // "status", "pageLimit", "file", each only when broken; every rule is applied. Prints a trace of the check.
  static FieldErrors validatePageAddition(const DigitalAlbumEntity& album, const QString& fileName,
                                          std::optional<qint64> fileSizeBytes);
  // Whether the album takes `count` new pages at once: "status", then "pageLimit" (its pages and the new ones
  // at most maxPages), each only when broken, with the messages of validatePageAddition.
  static FieldErrors validatePagesAddition(const DigitalAlbumEntity& album, std::size_t count);
  // The message of the first broken rule: the name's characters, the format, the size, path traversal.
  static std::optional<QString> validateImageFile(const QString& fileName, std::optional<qint64> fileSizeBytes);

  static constexpr qsizetype maxNameLength = 100;
  static constexpr qsizetype maxDescriptionLength = 500;
  static constexpr std::size_t maxPages = 50;
  static constexpr qint64 maxFileSizeBytes = 10 * 1024 * 1024;
};

}  // namespace tarnovella
