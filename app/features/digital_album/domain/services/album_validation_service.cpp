#include "features/digital_album/domain/services/album_validation_service.h"

#include <QStringList>

#include "core/sanitizer/input_sanitizer.h"
#include "core/services/media_log.h"

namespace tarnovella {
namespace {

const QStringList kImageExtensions = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                      QStringLiteral("gif"), QStringLiteral("bmp"),  QStringLiteral("webp")};

QString statusMessage(AlbumStatus status) {
  return QStringLiteral("Cannot add pages to album in ") + albumStatusName(status) +
         QStringLiteral(" status. Album must be in draft or ready status.");
}
QString pageLimitMessage() { return QStringLiteral("Album cannot have more than 50 pages"); }
bool takesPages(AlbumStatus status) { return status == AlbumStatus::draft || status == AlbumStatus::ready; }

}  // namespace

std::optional<QString> AlbumValidationService::validateAlbumName(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("Album name cannot be empty");
  if (trimmed.size() > maxNameLength) return QStringLiteral("Album name cannot exceed 100 characters");
  return std::nullopt;
}

std::optional<QString> AlbumValidationService::validateAlbumDescription(const std::optional<QString>& description) {
  if (!description) return std::nullopt;
  if (description->size() > maxDescriptionLength) return QStringLiteral("Description cannot exceed 500 characters");
  if (InputSanitizer::sanitizeDescription(*description) != *description)
    return QStringLiteral("Description contains invalid characters or HTML");
  return std::nullopt;
}

FieldErrors AlbumValidationService::validateAlbumCreation(const QString& name,
                                                          const std::optional<QString>& description) {
  FieldErrors errors;
  if (const auto message = validateAlbumName(name)) errors.insert(QStringLiteral("name"), *message);
  if (const auto message = validateAlbumDescription(description))
    errors.insert(QStringLiteral("description"), *message);
  return errors;
}

std::optional<QString> AlbumValidationService::validateImageFile(const QString& fileName,
                                                                 std::optional<qint64> fileSizeBytes) {
  if (!InputSanitizer::isValidFileName(fileName))
    return QStringLiteral(
        "Invalid file name. Only alphanumeric characters, hyphens, underscores, and dots are allowed.");
  const QString extension = fileName.section(u'.', -1).toLower();
  if (!kImageExtensions.contains(extension))
    return QStringLiteral("Unsupported file format. Allowed formats: ") +
           kImageExtensions.join(QStringLiteral(", ")).toUpper();
  if (fileSizeBytes && *fileSizeBytes > maxFileSizeBytes)
    return QStringLiteral("File size cannot exceed %1MB").arg(double(maxFileSizeBytes) / (1024 * 1024), 0, 'f', 1);
  if (fileName.contains(QStringLiteral("..")) || fileName.startsWith(u'.'))
    return QStringLiteral("Invalid file name. Path traversal not allowed.");
  return std::nullopt;
}

FieldErrors AlbumValidationService::validatePagesAddition(const DigitalAlbumEntity& album, std::size_t count) {
  FieldErrors errors;
  if (!takesPages(album.status)) errors.insert(QStringLiteral("status"), statusMessage(album.status));
  if (album.pages.size() + count > maxPages) errors.insert(QStringLiteral("pageLimit"), pageLimitMessage());
  return errors;
}

FieldErrors AlbumValidationService::validatePageAddition(const DigitalAlbumEntity& album, const QString& fileName,
                                                         std::optional<qint64> fileSizeBytes) {
  const QString status = albumStatusName(album.status);
  printLine(QStringLiteral("Validating page addition:"));
  printLine(QStringLiteral("  Album Status: ") + status);
  printLine(QStringLiteral("  File Name: ") + fileName);
  printLine(QStringLiteral("  File Size: ") +
            (fileSizeBytes ? QString::number(*fileSizeBytes) : QStringLiteral("null")) + QStringLiteral(" bytes"));
  printLine(QStringLiteral("  Current Pages: ") + QString::number(album.pages.size()));

  FieldErrors errors;
  if (!takesPages(album.status)) {
    const QString message = statusMessage(album.status);
    printLine(QStringLiteral("  Status validation failed: ") + message);
    errors.insert(QStringLiteral("status"), message);
  }
  if (album.pages.size() >= maxPages) {
    const QString message = pageLimitMessage();
    printLine(QStringLiteral("  Page limit validation failed: ") + message);
    errors.insert(QStringLiteral("pageLimit"), message);
  }
  if (const auto message = validateImageFile(fileName, fileSizeBytes)) {
    printLine(QStringLiteral("  File validation failed: ") + *message);
    errors.insert(QStringLiteral("file"), *message);
  }
  QStringList keys;
  for (const auto& [key, message] : errors) keys << key;
  printLine(QStringLiteral("  Validation errors: ") + keys.join(QStringLiteral(", ")));
  return errors;
}

}  // namespace tarnovella
