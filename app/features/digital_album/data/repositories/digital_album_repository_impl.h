#pragma once

#include <memory>

#include "features/digital_album/data/datasources/digital_album_remote_datasource.h"
#include "features/digital_album/domain/repositories/digital_album_repository.h"

namespace tarnovella {

// Passes every call to the data source and gives back its result unchanged (a model is its entity).
class DigitalAlbumRepositoryImpl final : public DigitalAlbumRepository {
 public:
  explicit DigitalAlbumRepositoryImpl(std::shared_ptr<DigitalAlbumRemoteDatasource> datasource)
      : datasource_(std::move(datasource)) {}

  QCoro::Task<Result<ReadList<DigitalAlbumEntity>>> getAlbumsByProject(QString projectId) override;
  QCoro::Task<Result<DigitalAlbumEntity>> getAlbum(QString albumId) override;
  QCoro::Task<Result<DigitalAlbumEntity>> createAlbum(QString projectId, QString name,
                                                      std::optional<QString> description) override;
  QCoro::Task<Result<DigitalAlbumEntity>> addPageToAlbum(NewAlbumPage page) override;
  QCoro::Task<Result<DigitalAlbumEntity>> removePageFromAlbum(QString albumId, QString pageId) override;
  QCoro::Task<Result<DigitalAlbumEntity>> reorderAlbumPages(QString albumId, QStringList pageIds) override;
  QCoro::Task<Result<DigitalAlbumEntity>> generateAlbumPdf(QString albumId) override;
  QCoro::Task<Result<AlbumShareEntity>> createAlbumShare(QString albumId) override;
  QCoro::Task<Result<bool>> deleteAlbum(QString albumId) override;

 private:
  std::shared_ptr<DigitalAlbumRemoteDatasource> datasource_;
};

}  // namespace tarnovella
