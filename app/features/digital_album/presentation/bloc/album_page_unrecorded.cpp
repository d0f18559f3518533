#include "features/digital_album/presentation/bloc/album_page_unrecorded.h"

#include <map>
#include <set>
#include <utility>

#include "core/bloc/dev_log.h"
#include "core/services/image_upload_service.h"
#include "core/services/service_error.h"
#include "features/digital_album/domain/repositories/digital_album_repository.h"

namespace tarnovella::digital_album {
namespace {

using Outcome = SettledUpload::Outcome;

}  // namespace

QCoro::Task<QString> notePageUpload(QString albumId, QString projectId, QStringList objects) {
  auto noting = UnrecordedUploads::instance().note(QString::fromLatin1(kUnrecordedKind), std::move(projectId),
                                                   std::move(objects), CloudMap{{"albumId", albumId.toStdString()}});
  co_return co_await std::move(noting);
}

UnrecordedPageUploads::UnrecordedPageUploads(std::shared_ptr<DigitalAlbumRepository> repository)
    : repository_(std::move(repository)) {}

void UnrecordedPageUploads::install(std::shared_ptr<UnrecordedPageUploads> settler) {
  UnrecordedUploads::instance().setSettler(QString::fromLatin1(kUnrecordedKind), std::move(settler));
}

QCoro::Task<> UnrecordedPageUploads::settleLeftOver(std::shared_ptr<DigitalAlbumRepository> repository) {
  install(std::make_shared<UnrecordedPageUploads>(std::move(repository)));
  auto settling = UnrecordedUploads::instance().settleLeftOver(QString::fromLatin1(kUnrecordedKind));
  co_await std::move(settling);
}

QCoro::Task<std::vector<SettledUpload>> UnrecordedPageUploads::settle(std::vector<UnrecordedUpload> uploads,
                                                                      UnrecordedUploads::Settle) {
  std::map<QString, std::vector<UnrecordedUpload>> byAlbum;
  for (UnrecordedUpload& upload : uploads) byAlbum[upload.detailText("albumId")].push_back(std::move(upload));
  std::vector<SettledUpload> settled;
  for (auto& [albumId, notes] : byAlbum) {
    auto settling = settleAlbum(albumId, std::move(notes));
    std::vector<SettledUpload> one = co_await std::move(settling);
    settled.insert(settled.end(), one.begin(), one.end());
  }
  co_return settled;
}

QCoro::Task<std::vector<SettledUpload>> UnrecordedPageUploads::settleAlbum(QString albumId,
                                                                           std::vector<UnrecordedUpload> uploads) {
  std::vector<SettledUpload> settled;
  // The objects the album's pages name; an album that is gone names none.
  std::set<QString> named;
  if (!albumId.isEmpty()) {
    auto reading = repository_->getAlbum(albumId);
    const Result<DigitalAlbumEntity> album = co_await std::move(reading);
    const bool gone = album.isLeft() && album.left().message().contains(QStringLiteral("Album not found"));
    QString unsure;
    if (album.isLeft() && !gone) unsure = album.left().message();
    if (album.isRight() && album.right().pages.unreadable() > 0)
      unsure = QStringLiteral("The album holds pages that cannot be read");
    if (!unsure.isEmpty()) {
      for (const UnrecordedUpload& upload : uploads) settled.push_back(SettledUpload{upload.id, Outcome::kept, unsure});
      co_return settled;
    }
    if (album.isRight()) {
      for (const AlbumPageEntity& page : album.right().pages) {
        named.insert(ImageUploadService::objectOf(page.imageUrl));
        if (page.thumbnailUrl) named.insert(ImageUploadService::objectOf(*page.thumbnailUrl));
      }
    }
  }

  int removed = 0;
  for (const UnrecordedUpload& upload : uploads) {
    if (!upload.objects.isEmpty() && named.contains(upload.objects.front())) {
      settled.push_back(SettledUpload{upload.id, Outcome::recorded, {}});
      continue;
    }
    QString failure;
    for (const QString& object : upload.objects) {
      try {
        auto deleting = ImageUploadService::deleteObject(object);
        co_await std::move(deleting);
      } catch (...) {
        failure = exceptionText(std::current_exception());
      }
    }
    if (failure.isEmpty()) ++removed;
    settled.push_back(failure.isEmpty() ? SettledUpload{upload.id, Outcome::removed, {}}
                                        : SettledUpload{upload.id, Outcome::kept, failure});
  }
  if (removed > 0)
    devLog(QStringLiteral("🧹 Unrecorded page uploads of album %1 removed: %2").arg(albumId).arg(removed));
  co_return settled;
}

}  // namespace tarnovella::digital_album
