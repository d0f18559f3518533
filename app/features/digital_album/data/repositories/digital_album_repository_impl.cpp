#include "features/digital_album/data/repositories/digital_album_repository_impl.h"

namespace tarnovella {
namespace {

Result<DigitalAlbumEntity> asEntity(const Result<DigitalAlbumModel>& result) {
  if (result.isLeft()) return result.left();
  return DigitalAlbumEntity(result.right());
}

}  // namespace

QCoro::Task<Result<ReadList<DigitalAlbumEntity>>> DigitalAlbumRepositoryImpl::getAlbumsByProject(QString projectId) {
  const Result<ReadList<DigitalAlbumModel>> result = co_await datasource_->getAlbumsByProject(std::move(projectId));
  if (result.isLeft()) co_return result.left();
  co_return result.right().mapped<DigitalAlbumEntity>([](const DigitalAlbumModel& album) { return album; });
}

QCoro::Task<Result<DigitalAlbumEntity>> DigitalAlbumRepositoryImpl::getAlbum(QString albumId) {
  const Result<DigitalAlbumModel> result = co_await datasource_->getAlbum(std::move(albumId));
  co_return asEntity(result);
}

QCoro::Task<Result<DigitalAlbumEntity>> DigitalAlbumRepositoryImpl::createAlbum(QString projectId, QString name,
                                                                                std::optional<QString> description) {
  const Result<DigitalAlbumModel> result =
      co_await datasource_->createAlbum(std::move(projectId), std::move(name), std::move(description));
  co_return asEntity(result);
}

QCoro::Task<Result<DigitalAlbumEntity>> DigitalAlbumRepositoryImpl::addPageToAlbum(NewAlbumPage page) {
  const Result<DigitalAlbumModel> result = co_await datasource_->addPageToAlbum(std::move(page));
  co_return asEntity(result);
}

QCoro::Task<Result<DigitalAlbumEntity>> DigitalAlbumRepositoryImpl::removePageFromAlbum(QString albumId,
                                                                                        QString pageId) {
  const Result<DigitalAlbumModel> result =
      co_await datasource_->removePageFromAlbum(std::move(albumId), std::move(pageId));
  co_return asEntity(result);
}

QCoro::Task<Result<DigitalAlbumEntity>> DigitalAlbumRepositoryImpl::reorderAlbumPages(QString albumId,
                                                                                      QStringList pageIds) {
  const Result<DigitalAlbumModel> result =
      co_await datasource_->reorderAlbumPages(std::move(albumId), std::move(pageIds));
  co_return asEntity(result);
}

QCoro::Task<Result<DigitalAlbumEntity>> DigitalAlbumRepositoryImpl::generateAlbumPdf(QString albumId) {
  const Result<DigitalAlbumModel> result = co_await datasource_->generateAlbumPdf(std::move(albumId));
  co_return asEntity(result);
}

QCoro::Task<Result<AlbumShareEntity>> DigitalAlbumRepositoryImpl::createAlbumShare(QString albumId) {
  const Result<AlbumShareModel> result = co_await datasource_->createAlbumShare(std::move(albumId));
  if (result.isLeft()) co_return result.left();
  co_return AlbumShareEntity(result.right());
}

QCoro::Task<Result<bool>> DigitalAlbumRepositoryImpl::deleteAlbum(QString albumId) {
  co_return co_await datasource_->deleteAlbum(std::move(albumId));
}

}  // namespace tarnovella
