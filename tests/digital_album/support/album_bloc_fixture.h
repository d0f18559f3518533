// The album state holder as the program builds it, on the album store of the cloud stand-in, with a record
// of what it publishes. Time is virtual: the store answers in real time while the clock stands still, and it moves
// only while nothing else runs (VirtualTime).
#pragma once

#include <QCoreApplication>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "core/async/clock.h"
#include "features/digital_album/data/repositories/digital_album_repository_impl.h"
#include "features/digital_album/presentation/bloc/digital_album_bloc.h"
#include "support/album_store_fixture.h"
#include "support/virtual_time.h"

namespace tarnovella::testing {

// The real repository, whose album read can be made to fail once. The album re-read after a share is the
// same call as the share's own read, so a fault of the cloud cannot single it out.
class RepositoryWithFailingRead final : public DigitalAlbumRepository {
 public:
  explicit RepositoryWithFailingRead(std::shared_ptr<DigitalAlbumRepository> real) : real_(std::move(real)) {}
  // The next getAlbum gives this failure.
  std::optional<QString> failNextRead;

  QCoro::Task<Result<ReadList<DigitalAlbumEntity>>> getAlbumsByProject(QString projectId) override {
    return real_->getAlbumsByProject(std::move(projectId));
  }
  QCoro::Task<Result<DigitalAlbumEntity>> getAlbum(QString albumId) override {
    if (failNextRead) {
      const QString message = *std::exchange(failNextRead, std::nullopt);
      co_return ServerFailure(message);
    }
    co_return co_await real_->getAlbum(std::move(albumId));
  }
  QCoro::Task<Result<DigitalAlbumEntity>> createAlbum(QString projectId, QString name,
                                                      std::optional<QString> description) override {
    return real_->createAlbum(std::move(projectId), std::move(name), std::move(description));
  }
  QCoro::Task<Result<DigitalAlbumEntity>> addPageToAlbum(NewAlbumPage page) override {
    return real_->addPageToAlbum(std::move(page));
  }
  QCoro::Task<Result<DigitalAlbumEntity>> removePageFromAlbum(QString albumId, QString pageId) override {
    return real_->removePageFromAlbum(std::move(albumId), std::move(pageId));
  }
  QCoro::Task<Result<DigitalAlbumEntity>> reorderAlbumPages(QString albumId, QStringList pageIds) override {
    return real_->reorderAlbumPages(std::move(albumId), std::move(pageIds));
  }
  QCoro::Task<Result<DigitalAlbumEntity>> generateAlbumPdf(QString albumId) override {
    return real_->generateAlbumPdf(std::move(albumId));
  }
  QCoro::Task<Result<AlbumShareEntity>> createAlbumShare(QString albumId) override {
    return real_->createAlbumShare(std::move(albumId));
  }
  QCoro::Task<Result<bool>> deleteAlbum(QString albumId) override { return real_->deleteAlbum(std::move(albumId)); }

 private:
  std::shared_ptr<DigitalAlbumRepository> real_;
};

class AlbumBlocFixture : public AlbumStore {
 protected:
  void SetUp() override {
    AlbumStore::SetUp();
    repository = std::make_shared<RepositoryWithFailingRead>(std::make_shared<DigitalAlbumRepositoryImpl>(datasource));
    bloc = makeBloc(repository);
    subscription = bloc->listen([this](const DigitalAlbumState& state) { published.push_back(state); });
  }
  void TearDown() override {
    subscription.cancel();
    bloc->close();
    // Handlers still waiting for the store end before the store goes.
    time.runUntil([this] { return bloc->eventsInFlight() == 0; });
    bloc.reset();
    AlbumStore::TearDown();
  }

  static std::shared_ptr<DigitalAlbumBloc> makeBloc(std::shared_ptr<DigitalAlbumRepository> repo) {
    return std::make_shared<DigitalAlbumBloc>(
        repo, std::make_shared<CreateDigitalAlbumUsecase>(repo), std::make_shared<GetDigitalAlbumUsecase>(repo),
        std::make_shared<AddPageToAlbumUsecase>(repo), std::make_shared<GenerateDigitalAlbumUsecase>(repo),
        std::make_shared<ShareDigitalAlbumUsecase>(repo));
  }

  // Adds the event and waits (in virtual time) until every handler has ended.
  void add(DigitalAlbumEvent event) {
    bloc->add(std::move(event));
    settle();
  }
  void settle() {
    ASSERT_TRUE(time.runUntil([this] { return bloc->eventsInFlight() == 0; })) << "a handler did not end";
  }
  VirtualClock clock;
  ScopedClock scopedClock{clock};
  VirtualTime time{clock};
  std::shared_ptr<RepositoryWithFailingRead> repository;
  std::shared_ptr<DigitalAlbumBloc> bloc;
  Subscription subscription;
  std::vector<DigitalAlbumState> published;
};

}  // namespace tarnovella::testing
