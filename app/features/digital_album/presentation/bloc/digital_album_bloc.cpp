#include "features/digital_album/presentation/bloc/digital_album_bloc.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <vector>

#include "core/services/running_work.h"
#include "core/bloc/dev_log.h"
#include "core/services/service_error.h"
#include "core/utils/date_time.h"
#include "features/digital_album/domain/services/batch_operations_service.h"

namespace tarnovella {
namespace {

using State = DigitalAlbumState;

const QString kAddPageText = QStringLiteral(
    "Failed to add image to album. Please check your internet connection and try again. If the problem persists, "
    "the image file might be corrupted.");

// The generations under way in this process, by album id (one album may be generated twice at once).
QHash<QString, int>& runningGenerations() {
  static QHash<QString, int> running;
  return running;
}

// Marks an album for as long as one generation of it runs.
class GenerationMark final {
 public:
  explicit GenerationMark(QString albumId) : albumId_(std::move(albumId)) { ++runningGenerations()[albumId_]; }
  ~GenerationMark() { clear(); }
  GenerationMark(const GenerationMark&) = delete;
  GenerationMark& operator=(const GenerationMark&) = delete;
  void clear() {
    if (cleared_) return;
    cleared_ = true;
    auto it = runningGenerations().find(albumId_);
    if (it != runningGenerations().end() && --it.value() <= 0) runningGenerations().erase(it);
  }

 private:
  QString albumId_;
  bool cleared_ = false;
};

// The album list and project id a state offers to the patching handlers.
struct ListAndProject {
  std::optional<std::vector<DigitalAlbumEntity>> albums;
  std::optional<QString> projectId;
};

ListAndProject listAndProjectOf(const State& state) {
  return state.when([](const State::Initial&) { return ListAndProject{}; },
                    [](const State::Loading&) { return ListAndProject{}; },
                    [](const State::Loaded& s) {
                      return ListAndProject{s.albums.items(), s.projectId};
                    },
                    [](const State::AlbumCreated& s) {
                      return ListAndProject{s.albums.items(), s.album.projectId};
                    },
                    [](const State::AlbumUpdated& s) {
                      return ListAndProject{s.albums.items(), s.album.projectId};
                    },
                    [](const State::AlbumGenerated& s) {
                      return ListAndProject{s.albums.items(), s.album.projectId};
                    },
                    [](const State::AlbumShared& s) {
                      std::optional<QString> projectId;
                      if (!s.albums.empty()) projectId = s.albums[0].projectId;
                      return ListAndProject{s.albums.items(), projectId};
                    },
                    [](const State::Failed& s) {
                      return ListAndProject{s.albums ? std::optional(s.albums->items()) : std::nullopt, std::nullopt};
                    });
}

// The list a success step patches: the current state's, or for initial and loading the one read at the start.
std::optional<std::vector<DigitalAlbumEntity>> listAtTheEnd(const State& state,
                                                            const std::vector<DigitalAlbumEntity>& atStart) {
  if (state.is<State::Initial>() || state.is<State::Loading>()) return atStart;
  return listAndProjectOf(state).albums;
}

std::optional<std::size_t> positionOf(const std::vector<DigitalAlbumEntity>& albums, const QString& albumId) {
  for (std::size_t i = 0; i < albums.size(); ++i) {
    if (albums[i].id == albumId) return i;
  }
  return std::nullopt;
}

QString caughtText() { return exceptionText(std::current_exception()); }

}  // namespace

const DigitalAlbumList* DigitalAlbumState::albums() const {
  return std::visit(
      [](const auto& c) -> const DigitalAlbumList* {
        if constexpr (requires { c.albums.items(); }) {
          return &c.albums;
        } else if constexpr (requires { c.albums->items(); }) {
          return c.albums ? &*c.albums : nullptr;
        } else {
          return nullptr;
        }
      },
      value);
}

DigitalAlbumBloc::DigitalAlbumBloc(std::shared_ptr<DigitalAlbumRepository> repository,
                                   std::shared_ptr<CreateDigitalAlbumUsecase> createDigitalAlbumUsecase,
                                   std::shared_ptr<GetDigitalAlbumUsecase> getDigitalAlbumUsecase,
                                   std::shared_ptr<AddPageToAlbumUsecase> addPageToAlbumUsecase,
                                   std::shared_ptr<GenerateDigitalAlbumUsecase> generateDigitalAlbumUsecase,
                                   std::shared_ptr<ShareDigitalAlbumUsecase> shareDigitalAlbumUsecase)
    : Bloc(State::Initial{}),
      repository_(std::move(repository)),
      createDigitalAlbumUsecase_(std::move(createDigitalAlbumUsecase)),
      getDigitalAlbumUsecase_(std::move(getDigitalAlbumUsecase)),
      addPageToAlbumUsecase_(std::move(addPageToAlbumUsecase)),
      generateDigitalAlbumUsecase_(std::move(generateDigitalAlbumUsecase)),
      shareDigitalAlbumUsecase_(std::move(shareDigitalAlbumUsecase)) {}

QCoro::Task<Result<std::vector<DigitalAlbumEntity>>> DigitalAlbumBloc::readAlbums(QString projectId) {
  const Result<ReadList<DigitalAlbumEntity>> albums = co_await repository_->getAlbumsByProject(std::move(projectId));
  if (albums.isLeft()) co_return albums.left();
  unreadableAlbums_ = albums.right().unreadable;
  co_return std::vector<DigitalAlbumEntity>(albums.right());
}

void DigitalAlbumBloc::emit(State next) {
  std::visit(
      [this](auto& c) {
        if constexpr (requires { c.albums.withUnreadable(0); }) {
          c.albums = c.albums.withUnreadable(unreadableAlbums_);
        } else if constexpr (requires { c.albums->withUnreadable(0); }) {
          if (c.albums) c.albums = c.albums->withUnreadable(unreadableAlbums_);
        }
      },
      next.value);
  Bloc::emit(std::move(next));
}

void DigitalAlbumBloc::publish(State state) {
  const auto note = [this](const DigitalAlbumEntity& album) { albumProjects_.insert(album.id, album.projectId); };
  if (const DigitalAlbumList* albums = state.albums())
    for (const DigitalAlbumEntity& album : *albums) note(album);
  state.maybeWhen([&](const State::AlbumCreated& s) { note(s.album); },
                  [&](const State::AlbumUpdated& s) { note(s.album); },
                  [&](const State::AlbumGenerated& s) { note(s.album); }, orElse([] {}));
  emit(std::move(state));
}

bool DigitalAlbumBloc::isShown(const std::optional<QString>& projectId) const {
  if (shownProject_ && projectId && *shownProject_ != *projectId) {
    devLog(QStringLiteral("A result for the albums of project ") + *projectId +
           QStringLiteral(" arrived while project ") + *shownProject_ + QStringLiteral(" is shown; not shown"));
    return false;
  }
  return true;
}

std::optional<QString> DigitalAlbumBloc::projectOfAlbum(const QString& albumId) const {
  const auto found = albumProjects_.constFind(albumId);
  if (found == albumProjects_.constEnd()) return std::nullopt;
  return *found;
}

QCoro::Task<DigitalAlbumBloc::PageOutcome> DigitalAlbumBloc::addPageAndWait(Event::AddPage page) {
  if (isClosed()) co_return PageOutcome{false, QStringLiteral("The album list was closed")};
  Completer<PageOutcome> outcome;
  pageWaiters_.insert(page.imageUrl, outcome);
  add(std::move(page));
  co_return co_await outcome;
}

void DigitalAlbumBloc::settlePage(const QString& imageUrl, PageOutcome outcome) {
  const auto waiting = pageWaiters_.find(imageUrl);
  if (waiting == pageWaiters_.end()) return;
  Completer<PageOutcome> told = waiting.value();
  pageWaiters_.erase(waiting);
  told.complete(std::move(outcome));
}

bool DigitalAlbumBloc::isGenerationRunning(const QString& albumId) { return runningGenerations().contains(albumId); }

QString DigitalAlbumBloc::getContextualErrorMessage(const QString& operation, const QString& error) {
  const QString op = operation.toLower();
  if (op == QLatin1String("add page")) return kAddPageText;
  if (op == QLatin1String("create album")) {
    return QStringLiteral("Failed to create album. Please ensure you have a stable internet connection and try again.");
  }
  if (op == QLatin1String("reorder pages")) {
    return QStringLiteral("Failed to reorder images. Please try again or refresh the page.");
  }
  if (op == QLatin1String("remove page")) {
    return QStringLiteral("Failed to remove image. Please try again or refresh the page.");
  }
  if (op == QLatin1String("generate album")) {
    return QStringLiteral(
        "Failed to generate PDF. This might be due to server processing issues. Please try again in a few moments.");
  }
  if (op == QLatin1String("share album")) {
    return QStringLiteral("Failed to create share link. Please check your internet connection and try again.");
  }
  if (op == QLatin1String("load albums")) {
    return QStringLiteral("Failed to load albums. Please check your internet connection and refresh the page.");
  }
  return QStringLiteral("An error occurred: ") + error;
}

// Each handler takes its fields by value: they live in its own frame while it waits.
QCoro::Task<> DigitalAlbumBloc::onEvent(Event event) {
  auto handler =
      event.when([this](const Event::Started& e) { return onStarted(e.projectId); },
                 [this](const Event::CreateAlbum& e) { return onCreateAlbum(e.projectId, e.name, e.description); },
                 [this](const Event::AddPage& e) { return onAddPage(e); },
                 [this](const Event::ReorderPages& e) { return onReorderPages(e.albumId, e.pageIds); },
                 [this](const Event::RemovePage& e) { return onRemovePage(e.albumId, e.pageId); },
                 [this](const Event::GenerateAlbum& e) { return onGenerateAlbum(e.albumId); },
                 [this](const Event::ShareAlbum& e) { return onShareAlbum(e.albumId); },
                 [this](const Event::DeleteAlbum& e) { return onDeleteAlbum(e.albumId); },
                 [this](const Event::Refresh& e) { return onRefresh(e.projectId); });
  co_await std::move(handler);
}

QCoro::Task<> DigitalAlbumBloc::onStarted(QString projectId) {
  shownProject_ = projectId;
  try {
    publish(State::Loading{});
    const Result<std::vector<DigitalAlbumEntity>> albums = co_await readAlbums(projectId);
    if (!isShown(projectId)) co_return;
    if (albums.isRight()) {
      publish(State::Loaded{albums.right(), projectId});
    } else {
      devLog(QStringLiteral("Failed to load albums: ") + albums.left().message());
      publish(State::Failed{albums.left().message()});
    }
  } catch (...) {
    const QString error = caughtText();
    devLog(QStringLiteral("Error loading albums: ") + error);
    publish(State::Failed{QStringLiteral("Failed to load albums: ") + error});
  }
}

QCoro::Task<> DigitalAlbumBloc::onRefresh(QString projectId) {
  shownProject_ = projectId;
  publish(State::Loading{});
  const Result<std::vector<DigitalAlbumEntity>> albums = co_await readAlbums(projectId);
  if (!isShown(projectId)) co_return;
  if (albums.isRight()) {
    publish(State::Loaded{albums.right(), projectId});
    co_return;
  }
  devLog(QStringLiteral("Failed to refresh albums: ") + albums.left().message());
  publish(State::Failed{getContextualErrorMessage(QStringLiteral("refresh"), albums.left().message())});
}

QCoro::Task<> DigitalAlbumBloc::onCreateAlbum(QString projectId, QString name, std::optional<QString> description) {
  try {
    CreateDigitalAlbumUsecase::Params params{.projectId = projectId, .name = name, .description = description};
    const Result<DigitalAlbumEntity> created = co_await createDigitalAlbumUsecase_->call(std::move(params));
    if (!isShown(projectId)) co_return;
    if (created.isLeft()) {
      devLog(QStringLiteral("Failed to create album: ") + created.left().message());
      publish(State::Failed{created.left().message()});
      co_return;
    }
    const DigitalAlbumEntity& album = created.right();
    if (const auto* loaded = state().as<State::Loaded>(); loaded && loaded->projectId == projectId) {
      publish(State::AlbumCreated{album, BatchOperationsService::addAlbumToList(loaded->albums.items(), album)});
      co_return;
    }
    const Result<std::vector<DigitalAlbumEntity>> albums = co_await readAlbums(projectId);
    if (!isShown(projectId)) co_return;
    if (albums.isRight()) {
      publish(State::AlbumCreated{album, albums.right()});
    } else {
      publish(State::Failed{QStringLiteral("Album created but failed to refresh list: ") + albums.left().message()});
    }
  } catch (...) {
    const QString error = caughtText();
    devLog(QStringLiteral("Error creating album: ") + error);
    publish(State::Failed{QStringLiteral("Failed to create album: ") + error});
  }
}

QCoro::Task<> DigitalAlbumBloc::onAddPage(Event::AddPage page) {
  // Whoever waits for this page hears what became of it once the handler is done with it.
  struct Settle {
    DigitalAlbumBloc* bloc;
    QString imageUrl;
    PageOutcome outcome{false, QStringLiteral("The page could not be added")};
    ~Settle() { bloc->settlePage(imageUrl, std::move(outcome)); }
  } settle{this, page.imageUrl};
  try {
    NewAlbumPage newPage{.albumId = page.albumId,
                         .imageUrl = page.imageUrl,
                         .thumbnailUrl = page.thumbnailUrl,
                         .order = page.order,
                         .fileName = page.fileName,
                         .fileSizeBytes = page.fileSizeBytes};
    const Result<DigitalAlbumEntity> added = co_await addPageToAlbumUsecase_->call(std::move(newPage));
    if (added.isLeft()) {
      devLog(QStringLiteral("Failed to add page: ") + added.left().message());
      QStringList reasons;
      for (const auto& [field, error] : added.left().errors()) reasons << error;
      settle.outcome.reason = reasons.isEmpty() ? added.left().message() : reasons.join(QStringLiteral(" "));
      if (!isShown(projectOfAlbum(page.albumId))) co_return;
      publish(State::Failed{getContextualErrorMessage(QStringLiteral("add page"), added.left().message())});
      co_return;
    }
    settle.outcome = PageOutcome{true, {}};
    const DigitalAlbumEntity& album = added.right();
    if (!isShown(album.projectId)) co_return;
    if (const auto* loaded = state().as<State::Loaded>(); loaded && loaded->projectId == album.projectId) {
      publish(State::AlbumUpdated{album, BatchOperationsService::updateAlbumsList(loaded->albums.items(), album)});
      co_return;
    }
    const Result<std::vector<DigitalAlbumEntity>> albums = co_await readAlbums(album.projectId);
    if (!isShown(album.projectId)) co_return;
    if (albums.isRight()) {
      publish(State::AlbumUpdated{album, albums.right()});
    } else {
      publish(State::Failed{QStringLiteral("Page added but failed to refresh list: ") + albums.left().message()});
    }
  } catch (...) {
    devLog(QStringLiteral("Error adding page: ") + caughtText());
    if (!settle.outcome.stored) settle.outcome.reason = caughtText();
    publish(State::Failed{kAddPageText});
  }
}

QCoro::Task<> DigitalAlbumBloc::onReorderPages(QString albumId, ReadOnlyList<QString> pageIds) {
  const ListAndProject start = listAndProjectOf(state());
  if (!start.albums || start.albums->empty()) {
    publish(State::Failed{QStringLiteral("Cannot reorder pages: no albums loaded")});
    co_return;
  }
  const std::vector<DigitalAlbumEntity>& before = *start.albums;
  const std::optional<std::size_t> position = positionOf(before, albumId);
  if (!position) {
    publish(State::Failed{QStringLiteral("Album not found for reordering")});
    co_return;
  }
  const DigitalAlbumEntity& album = before[*position];
  std::vector<AlbumPageEntity> pages;
  pages.reserve(pageIds.size());
  for (const QString& pageId : pageIds) {
    const auto found = std::find_if(album.pages.begin(), album.pages.end(),
                                    [&pageId](const AlbumPageEntity& page) { return page.id == pageId; });
    if (found == album.pages.end()) {
      devLog(QStringLiteral("Cannot reorder pages: no page ") + pageId + QStringLiteral(" in album ") + albumId);
      co_return;
    }
    AlbumPageEntity page = *found;
    page.order = qint64(pages.size()) + 1;
    pages.push_back(std::move(page));
  }
  DigitalAlbumEntity optimistic = album;
  optimistic.pages = AlbumPageList(std::move(pages));
  std::vector<DigitalAlbumEntity> shown = before;
  shown[*position] = optimistic;
  publish(State::AlbumUpdated{optimistic, std::move(shown)});

  const auto rollBack = [&] {
    if (start.projectId && isShown(start.projectId)) publish(State::Loaded{before, *start.projectId});
  };
  try {
    QStringList ids(pageIds.begin(), pageIds.end());
    const Result<DigitalAlbumEntity> stored = co_await repository_->reorderAlbumPages(albumId, std::move(ids));
    if (stored.isLeft()) {
      devLog(QStringLiteral("Failed to reorder pages: ") + stored.left().message());
      rollBack();
      co_return;
    }
    if (!isShown(start.projectId)) co_return;
    if (std::optional<std::vector<DigitalAlbumEntity>> list = listAtTheEnd(state(), before)) {
      publish(State::AlbumUpdated{stored.right(), BatchOperationsService::updateAlbumsList(*list, stored.right())});
    }
  } catch (...) {
    devLog(QStringLiteral("Error reordering pages: ") + caughtText());
    rollBack();
  }
}

QCoro::Task<> DigitalAlbumBloc::onGenerateAlbum(QString albumId) {
  const ListAndProject start = listAndProjectOf(state());
  if (!start.albums || start.albums->empty()) {
    publish(State::Failed{QStringLiteral("Cannot generate album: no albums loaded")});
    co_return;
  }
  const std::vector<DigitalAlbumEntity>& before = *start.albums;
  const std::optional<std::size_t> position = positionOf(before, albumId);
  if (!position) {
    publish(State::Failed{QStringLiteral("Album not found for generation")});
    co_return;
  }
  // Marked before the screen sees the album generating, cleared before it sees the outcome.
  GenerationMark mark(albumId);
  // A quit asks about the generation and waits a while for it; cut short, the album is left generating, which
  // may be generated again.
  const RunningWork::Registration working = RunningWork::instance().begin(RunningWork::Kind::albumGeneration, {}, {});
  DigitalAlbumEntity optimistic = before[*position];
  optimistic.status = AlbumStatus::generating;
  optimistic.updatedAt = DateTime::now();
  std::vector<DigitalAlbumEntity> shown = before;
  shown[*position] = optimistic;
  publish(State::AlbumUpdated{optimistic, std::move(shown)});

  // The grid goes back to the list before the attempt and stays, with the reason shown over it.
  const auto rollBack = [&](const QString& message) {
    mark.clear();
    if (!isShown(start.projectId)) return;
    if (start.projectId) publish(State::Loaded{before, *start.projectId});
    publish(State::Failed{message, before});
  };
  try {
    const Result<DigitalAlbumEntity> generated = co_await generateDigitalAlbumUsecase_->call(albumId);
    if (generated.isLeft()) {
      devLog(QStringLiteral("Failed to generate album: ") + generated.left().message());
      rollBack(generated.left().message());
      co_return;
    }
    mark.clear();
    if (!isShown(start.projectId)) co_return;
    if (std::optional<std::vector<DigitalAlbumEntity>> list = listAtTheEnd(state(), before)) {
      publish(
          State::AlbumGenerated{generated.right(), BatchOperationsService::updateAlbumsList(*list, generated.right())});
    }
  } catch (...) {
    const QString error = caughtText();
    devLog(QStringLiteral("Error generating album: ") + error);
    rollBack(QStringLiteral("Failed to generate album: ") + error);
  }
}

QCoro::Task<> DigitalAlbumBloc::onRemovePage(QString albumId, QString pageId) {
  try {
    const Result<DigitalAlbumEntity> removed = co_await repository_->removePageFromAlbum(albumId, pageId);
    if (removed.isLeft()) {
      devLog(QStringLiteral("Failed to remove page: ") + removed.left().message());
      if (!isShown(projectOfAlbum(albumId))) co_return;
      publish(State::Failed{removed.left().message()});
      co_return;
    }
    const DigitalAlbumEntity& album = removed.right();
    const Result<std::vector<DigitalAlbumEntity>> albums = co_await readAlbums(album.projectId);
    if (!isShown(album.projectId)) co_return;
    if (albums.isRight()) {
      publish(State::AlbumUpdated{album, albums.right()});
    } else {
      publish(State::Failed{QStringLiteral("Page removed but failed to refresh list: ") + albums.left().message()});
    }
  } catch (...) {
    const QString error = caughtText();
    devLog(QStringLiteral("Error removing page: ") + error);
    publish(State::Failed{QStringLiteral("Failed to remove page: ") + error});
  }
}

QCoro::Task<> DigitalAlbumBloc::onShareAlbum(QString albumId) {
  try {
    const Result<AlbumShareEntity> share = co_await shareDigitalAlbumUsecase_->call(albumId);
    if (share.isLeft()) {
      devLog(QStringLiteral("Failed to share album: ") + share.left().message());
      if (!isShown(projectOfAlbum(albumId))) co_return;
      publish(State::Failed{share.left().message()});
      co_return;
    }
    const Result<DigitalAlbumEntity> album = co_await repository_->getAlbum(albumId);
    if (album.isLeft()) {
      if (!isShown(projectOfAlbum(albumId))) co_return;
      publish(State::Failed{QStringLiteral("Album shared but failed to refresh: ") + album.left().message()});
      co_return;
    }
    const Result<std::vector<DigitalAlbumEntity>> albums = co_await readAlbums(album.right().projectId);
    if (!isShown(album.right().projectId)) co_return;
    if (albums.isRight()) {
      publish(State::AlbumShared{share.right(), albums.right()});
    } else {
      publish(State::Failed{QStringLiteral("Album shared but failed to refresh list: ") + albums.left().message()});
    }
  } catch (...) {
    const QString error = caughtText();
    devLog(QStringLiteral("Error sharing album: ") + error);
    publish(State::Failed{QStringLiteral("Failed to share album: ") + error});
  }
}

QCoro::Task<> DigitalAlbumBloc::onDeleteAlbum(QString albumId) {
  try {
    std::optional<QString> remembered;
    if (const auto* loaded = state().as<State::Loaded>()) remembered = loaded->projectId;
    const std::optional<QString> owner = projectOfAlbum(albumId) ? projectOfAlbum(albumId) : remembered;
    const Result<bool> deleted = co_await repository_->deleteAlbum(albumId);
    if (!isShown(owner)) co_return;
    if (deleted.isLeft()) {
      devLog(QStringLiteral("Error deleting album: ") + deleted.left().message());
      publish(State::Failed{getContextualErrorMessage(QStringLiteral("delete album"), deleted.left().message())});
      co_return;
    }
    devLog(QStringLiteral("Album deleted successfully: ") + albumId);
    if (const auto* loaded = state().as<State::Loaded>(); loaded && (!owner || loaded->projectId == *owner)) {
      publish(State::Loaded{BatchOperationsService::removeAlbumFromList(loaded->albums.items(), albumId),
                            loaded->projectId});
      co_return;
    }
    if (!remembered) {
      publish(State::Failed{QStringLiteral("Album deleted but unable to refresh list: project ID not available")});
      co_return;
    }
    const Result<std::vector<DigitalAlbumEntity>> albums = co_await readAlbums(*remembered);
    if (!isShown(remembered)) co_return;
    if (albums.isRight()) {
      publish(State::Loaded{albums.right(), *remembered});
    } else {
      publish(State::Failed{QStringLiteral("Album deleted but failed to refresh list: ") + albums.left().message()});
    }
  } catch (...) {
    const QString error = caughtText();
    devLog(QStringLiteral("Error deleting album: ") + error);
    publish(State::Failed{getContextualErrorMessage(QStringLiteral("delete album"), error)});
  }
}

}  // namespace tarnovella
