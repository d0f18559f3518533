#pragma once

#include <QString>

#include <optional>

#include "core/bloc/union.h"
#include "core/utils/read_only_list.h"

namespace tarnovella {

// What the album screens ask of the album state holder.
struct DigitalAlbumEvent {
  struct Started {
    QString projectId;
    TV_CASE(Started, projectId)
  };
  struct CreateAlbum {
    QString projectId;
    QString name;
    std::optional<QString> description;
    TV_CASE(CreateAlbum, projectId, name, description)
  };
  struct AddPage {
    QString albumId;
    QString imageUrl;
    std::optional<QString> thumbnailUrl;
    qint64 order = 0;
    std::optional<QString> fileName;
    qint64 fileSizeBytes = 0;
    TV_CASE(AddPage, albumId, imageUrl, thumbnailUrl, order, fileName, fileSizeBytes)
  };
  struct ReorderPages {
    QString albumId;
    ReadOnlyList<QString> pageIds;  // every page of the album, in the wanted order
    TV_CASE(ReorderPages, albumId, pageIds)
  };
  struct RemovePage {
    QString albumId;
    QString pageId;
    TV_CASE(RemovePage, albumId, pageId)
  };
  struct GenerateAlbum {
    QString albumId;
    TV_CASE(GenerateAlbum, albumId)
  };
  struct ShareAlbum {
    QString albumId;
    TV_CASE(ShareAlbum, albumId)
  };
  struct DeleteAlbum {
    QString albumId;
    TV_CASE(DeleteAlbum, albumId)
  };
  struct Refresh {
    QString projectId;
    TV_CASE(Refresh, projectId)
  };

  TV_UNION(DigitalAlbumEvent, Started, CreateAlbum, AddPage, ReorderPages, RemovePage, GenerateAlbum, ShareAlbum,
           DeleteAlbum, Refresh)
};

}  // namespace tarnovella
