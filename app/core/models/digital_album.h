#pragma once

// The album records that the core's PDF service reads. The digital-album feature includes them from its
// own headers and adds its document forms, text forms and rules there.

#include <QString>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "core/utils/date_time.h"

namespace tarnovella {

// One page of an album: one stored image. Pages compare by value. Every field has a default, so that a page
// can be written with designated initializers that name only some fields.
struct AlbumPageEntity {
  QString id = {};
  QString imageUrl = {};
  std::optional<QString> thumbnailUrl = std::nullopt;
  qint64 order = 0;
  std::optional<QString> fileName = std::nullopt;
  std::optional<qint64> fileSizeBytes = std::nullopt;
  DateTime uploadedAt = {};

  bool operator==(const AlbumPageEntity&) const = default;
};

// The pages of one album, in page order: an immutable list shared by every copy of the album that holds
// it. Two lists are equal only when they are the very same list, so comparing albums never walks their
// pages (a state holder compares whole album lists on every state). Immutable, so it may cross into a
// worker thread as it is.
class AlbumPageList {
 public:
  using const_iterator = std::vector<AlbumPageEntity>::const_iterator;

  // The empty list every default album shares.
  AlbumPageList();
  explicit AlbumPageList(std::vector<AlbumPageEntity> pages);
  // The pages that read, and how many stored pages the read left out because they did not.
  AlbumPageList(std::vector<AlbumPageEntity> pages, int unreadable);
  AlbumPageList(std::initializer_list<AlbumPageEntity> pages) : AlbumPageList(std::vector<AlbumPageEntity>(pages)) {}

  const std::vector<AlbumPageEntity>& items() const { return *pages_; }
  const_iterator begin() const { return pages_->begin(); }
  const_iterator end() const { return pages_->end(); }
  std::size_t size() const { return pages_->size(); }
  bool empty() const { return pages_->empty(); }
  const AlbumPageEntity& operator[](std::size_t i) const { return (*pages_)[i]; }
  const AlbumPageEntity& front() const { return pages_->front(); }
  const AlbumPageEntity& back() const { return pages_->back(); }

  int unreadable() const { return unreadable_; }

  bool operator==(const AlbumPageList& other) const {
    return pages_ == other.pages_ && unreadable_ == other.unreadable_;
  }
  // Hash of the list's identity, matching ==.
  std::size_t identityHash() const { return std::hash<const void*>()(pages_.get()); }

 private:
  std::shared_ptr<const std::vector<AlbumPageEntity>> pages_;
  int unreadable_ = 0;
};

enum class AlbumStatus { draft, generating, ready, shared };

// The stored name of a status: "draft", "generating", "ready", "shared".
QString albumStatusName(AlbumStatus status);

// An album of image pages of one project. Plain data: the PDF worker receives a copy. Every field has a
// default, as for pages.
struct DigitalAlbumEntity {
  QString id = {};
  QString projectId = {};
  QString name = {};
  std::optional<QString> description = std::nullopt;
  AlbumPageList pages = {};
  std::optional<QString> pdfUrl = std::nullopt;
  std::optional<QString> shareUrl = std::nullopt;
  std::optional<QString> sharePin = std::nullopt;
  AlbumStatus status = AlbumStatus::draft;
  DateTime createdAt = {};
  DateTime updatedAt = {};

  // Every field by value, except the pages, which must be the same list.
  bool operator==(const DigitalAlbumEntity&) const = default;
};

}  // namespace tarnovella
