#pragma once

#include <QString>

#include <cstddef>
#include <limits>
#include <optional>

#include "core/cloud/cloud_values.h"
#include "core/utils/date_time.h"
#include "features/digital_album/data/models/album_page_model.h"
#include "features/digital_album/domain/entities/digital_album_entity.h"

namespace tarnovella {

// The fields copyWith may replace; a field left empty keeps its value, so nothing can be cleared this way.
struct DigitalAlbumChanges {
  std::optional<AlbumPageList> pages = std::nullopt;
  std::optional<QString> pdfUrl = std::nullopt;
  std::optional<QString> sharePin = std::nullopt;
  std::optional<QString> shareUrl = std::nullopt;
  std::optional<AlbumStatus> status = std::nullopt;
  std::optional<DateTime> updatedAt = std::nullopt;
};

// An album in its stored form, the document "digital_albums/<id>". Every album value of the system is one;
// an entity converts to it and back without change.
struct DigitalAlbumModel final : DigitalAlbumEntity {
  DigitalAlbumModel() = default;
  explicit DigitalAlbumModel(DigitalAlbumEntity album) : DigitalAlbumEntity(std::move(album)) {}

  using Changes = DigitalAlbumChanges;
  DigitalAlbumModel copyWith(Changes changes = {}) const;

  // Keys in this order: id, projectId, name, description, pages (every page's map), pdfUrl, shareUrl,
  // sharePin, status (its name), createdAt, updatedAt (local ISO-8601 text); absent values as null.
  CloudMap toMap() const;
  QString toJson() const;

  // The maps of the first `limit` pages, in page order.
  CloudList pageMaps(std::size_t limit = std::numeric_limits<std::size_t>::max()) const;

  // The album of a stored document, with the pages read for it. id, projectId, name, createdAt and updatedAt
  // must be text; description, pdfUrl, shareUrl and sharePin text, null or missing. Throws
  // std::invalid_argument otherwise.
  static DigitalAlbumModel fromDocument(const CloudMap& data, AlbumPageList pages);
  // The status a stored value names; anything else (another word, a number, null, no value) is a draft.
  static AlbumStatus statusFrom(const CloudValue* stored);
};

}  // namespace tarnovella
