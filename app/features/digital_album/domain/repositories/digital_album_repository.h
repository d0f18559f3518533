#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "core/failures/result.h"
#include "core/utils/read_list.h"
#include "features/digital_album/domain/entities/album_share_entity.h"
#include "features/digital_album/domain/entities/digital_album_entity.h"
#include "features/digital_album/domain/entities/new_album_page.h"

namespace tarnovella {

// A project's albums, their pages, PDFs and shares, as the use cases and the album state holder see them.
// Every operation gives a failure value instead of throwing.
class DigitalAlbumRepository {
 public:
  virtual ~DigitalAlbumRepository() = default;

  virtual QCoro::Task<Result<ReadList<DigitalAlbumEntity>>> getAlbumsByProject(QString projectId) = 0;
  virtual QCoro::Task<Result<DigitalAlbumEntity>> getAlbum(QString albumId) = 0;
  virtual QCoro::Task<Result<DigitalAlbumEntity>> createAlbum(QString projectId, QString name,
                                                              std::optional<QString> description) = 0;
  // The album with its complete page list, the new page last.
  virtual QCoro::Task<Result<DigitalAlbumEntity>> addPageToAlbum(NewAlbumPage page) = 0;
  virtual QCoro::Task<Result<DigitalAlbumEntity>> removePageFromAlbum(QString albumId, QString pageId) = 0;
  // pageIds: every page of the album, in the wanted order.
  virtual QCoro::Task<Result<DigitalAlbumEntity>> reorderAlbumPages(QString albumId, QStringList pageIds) = 0;
  virtual QCoro::Task<Result<DigitalAlbumEntity>> generateAlbumPdf(QString albumId) = 0;
  virtual QCoro::Task<Result<AlbumShareEntity>> createAlbumShare(QString albumId) = 0;
  virtual QCoro::Task<Result<bool>> deleteAlbum(QString albumId) = 0;
};

}  // namespace tarnovella
