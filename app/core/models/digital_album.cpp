#include "core/models/digital_album.h"

namespace tarnovella {

AlbumPageList::AlbumPageList() {
  static const std::shared_ptr<const std::vector<AlbumPageEntity>> none =
      std::make_shared<const std::vector<AlbumPageEntity>>();
  pages_ = none;
}

AlbumPageList::AlbumPageList(std::vector<AlbumPageEntity> pages)
    : pages_(std::make_shared<const std::vector<AlbumPageEntity>>(std::move(pages))) {}

AlbumPageList::AlbumPageList(std::vector<AlbumPageEntity> pages, int unreadable) : AlbumPageList(std::move(pages)) {
  unreadable_ = unreadable;
}

QString albumStatusName(AlbumStatus status) {
  switch (status) {
    case AlbumStatus::draft: return QStringLiteral("draft");
    case AlbumStatus::generating: return QStringLiteral("generating");
    case AlbumStatus::ready: return QStringLiteral("ready");
    case AlbumStatus::shared: return QStringLiteral("shared");
  }
  return QStringLiteral("draft");
}

}  // namespace tarnovella
