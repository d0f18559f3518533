#include <QHash>
#include <QStringList>

#include "core/bloc/text_form.h"
#include "features/digital_album/domain/entities/album_page_entity.h"
#include "features/digital_album/domain/entities/album_share_entity.h"
#include "features/digital_album/domain/entities/digital_album_entity.h"

namespace tarnovella {
namespace {

std::size_t combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

template <typename T>
std::size_t hashOf(const std::optional<T>& value) {
  if (!value) return 0x5bd1e995;
  if constexpr (std::is_same_v<T, QString>) {
    return qHash(*value);
  } else {
    return std::hash<T>()(*value);
  }
}

// "Name(a: 1, b: 2)" from name and value pairs, in field order.
class Fields {
 public:
  template <typename V>
  Fields& add(const char* name, const V& value) {
    parts_ << QString::fromLatin1(name) + QStringLiteral(": ") + toText(value);
    return *this;
  }
  QString of(const char* type) const {
    return QString::fromLatin1(type) + u'(' + parts_.join(QStringLiteral(", ")) + u')';
  }

 private:
  QStringList parts_;
};

}  // namespace

QString tvToText(AlbumStatus status) { return QStringLiteral("AlbumStatus.") + albumStatusName(status); }

QString tvToText(const AlbumPageEntity& page) {
  return Fields()
      .add("id", page.id)
      .add("imageUrl", page.imageUrl)
      .add("thumbnailUrl", page.thumbnailUrl)
      .add("order", page.order)
      .add("fileName", page.fileName)
      .add("fileSizeBytes", page.fileSizeBytes)
      .add("uploadedAt", page.uploadedAt)
      .of("AlbumPageEntity");
}

std::size_t albumPageHash(const AlbumPageEntity& page) {
  std::size_t seed = qHash(page.id);
  seed = combine(seed, qHash(page.imageUrl));
  seed = combine(seed, hashOf(page.thumbnailUrl));
  seed = combine(seed, std::hash<qint64>()(page.order));
  seed = combine(seed, hashOf(page.fileName));
  seed = combine(seed, hashOf(page.fileSizeBytes));
  return combine(seed, std::hash<DateTime>()(page.uploadedAt));
}

QString tvToText(const AlbumPageList& pages) { return toText(pages.items()); }

QString tvToText(const DigitalAlbumEntity& album) {
  return Fields()
      .add("id", album.id)
      .add("projectId", album.projectId)
      .add("name", album.name)
      .add("description", album.description)
      .add("pages", album.pages)
      .add("pdfUrl", album.pdfUrl)
      .add("shareUrl", album.shareUrl)
      .add("sharePin", album.sharePin)
      .add("status", album.status)
      .add("createdAt", album.createdAt)
      .add("updatedAt", album.updatedAt)
      .of("DigitalAlbumEntity");
}

std::size_t digitalAlbumHash(const DigitalAlbumEntity& album) {
  std::size_t seed = qHash(album.id);
  seed = combine(seed, qHash(album.projectId));
  seed = combine(seed, qHash(album.name));
  seed = combine(seed, hashOf(album.description));
  seed = combine(seed, album.pages.identityHash());
  seed = combine(seed, hashOf(album.pdfUrl));
  seed = combine(seed, hashOf(album.shareUrl));
  seed = combine(seed, hashOf(album.sharePin));
  seed = combine(seed, std::hash<int>()(int(album.status)));
  seed = combine(seed, std::hash<DateTime>()(album.createdAt));
  return combine(seed, std::hash<DateTime>()(album.updatedAt));
}

QString AlbumShareEntity::toString() const {
  return Fields()
      .add("albumId", albumId)
      .add("shareUrl", shareUrl)
      .add("sharePin", sharePin)
      .add("createdAt", createdAt)
      .add("expiresAt", expiresAt)
      .add("isActive", isActive)
      .add("viewCount", viewCount)
      .of("AlbumShareEntity");
}

std::size_t AlbumShareEntity::hash() const {
  std::size_t seed = qHash(albumId);
  seed = combine(seed, qHash(shareUrl));
  seed = combine(seed, qHash(sharePin));
  seed = combine(seed, std::hash<DateTime>()(createdAt));
  seed = combine(seed, hashOf(expiresAt));
  seed = combine(seed, std::hash<bool>()(isActive));
  return combine(seed, std::hash<qint64>()(viewCount));
}

}  // namespace tarnovella
