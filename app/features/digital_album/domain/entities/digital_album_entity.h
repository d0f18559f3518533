#pragma once

#include "features/digital_album/domain/entities/album_page_entity.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace tarnovella {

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
