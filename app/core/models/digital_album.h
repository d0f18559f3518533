#pragma once

// The album records that the core's PDF service reads. The digital-album feature includes them from its
// own headers and adds its document forms and rules there.

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace tarnovella {

// One page of an album: one stored image.
struct AlbumPageEntity {
  QString id;
  QString imageUrl;
  std::optional<QString> thumbnailUrl;
  int order = 0;
  std::optional<QString> fileName;
  std::optional<qint64> fileSizeBytes;
  QDateTime uploadedAt;

  bool operator==(const AlbumPageEntity&) const = default;
};

enum class AlbumStatus { draft, generating, ready, shared };

// An album of image pages of one project. Plain data: it is copied into the PDF worker.
struct DigitalAlbumEntity {
  QString id;
  QString projectId;
  QString name;
  std::optional<QString> description;
  std::vector<AlbumPageEntity> pages;
  std::optional<QString> pdfUrl;
  std::optional<QString> shareUrl;
  std::optional<QString> sharePin;
  AlbumStatus status = AlbumStatus::draft;
  QDateTime createdAt;
  QDateTime updatedAt;
};

}  // namespace tarnovella
