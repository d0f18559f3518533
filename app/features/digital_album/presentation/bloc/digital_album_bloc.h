#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

#include "core/async/completer.h"
#include "core/bloc/bloc.h"
#include "features/digital_album/domain/repositories/digital_album_repository.h"
#include "features/digital_album/domain/usecases/add_page_to_album_usecase.h"
#include "features/digital_album/domain/usecases/create_digital_album_usecase.h"
#include "features/digital_album/domain/usecases/generate_digital_album_usecase.h"
#include "features/digital_album/domain/usecases/get_digital_album_usecase.h"
#include "features/digital_album/domain/usecases/share_digital_album_usecase.h"
#include "features/digital_album/presentation/bloc/digital_album_event.h"
#include "features/digital_album/presentation/bloc/digital_album_state.h"

namespace tarnovella {

// The albums of one project for the album screens: loads and reloads them, creates albums, adds, removes
// and reorders pages, generates an album's PDF, shares and deletes albums, and reports every failure as a
// failed state with a text for the user. Each event is handled as soon as it arrives; handlers of several
// events may be waiting for the store at once and publish as their results come.
//
// The application-wide instance lives in the service locator and serves every project's album tab in turn: a
// result that arrives after another project's tab has started lands nowhere (it is logged; the store has it,
// and the project's next load shows it). Photo selection's add-to-album dialog makes a second instance from
// the same six dependencies and closes it itself.
class DigitalAlbumBloc final : public Bloc<DigitalAlbumEvent, DigitalAlbumState> {
 public:
  using Event = DigitalAlbumEvent;
  using State = DigitalAlbumState;

  DigitalAlbumBloc(std::shared_ptr<DigitalAlbumRepository> repository,
                   std::shared_ptr<CreateDigitalAlbumUsecase> createDigitalAlbumUsecase,
                   std::shared_ptr<GetDigitalAlbumUsecase> getDigitalAlbumUsecase,
                   std::shared_ptr<AddPageToAlbumUsecase> addPageToAlbumUsecase,
                   std::shared_ptr<GenerateDigitalAlbumUsecase> generateDigitalAlbumUsecase,
                   std::shared_ptr<ShareDigitalAlbumUsecase> shareDigitalAlbumUsecase);

  // The six dependencies, for a further instance that works on the same store.
  const std::shared_ptr<DigitalAlbumRepository>& repository() const { return repository_; }
  const std::shared_ptr<CreateDigitalAlbumUsecase>& createDigitalAlbumUsecase() const {
    return createDigitalAlbumUsecase_;
  }
  const std::shared_ptr<GetDigitalAlbumUsecase>& getDigitalAlbumUsecase() const { return getDigitalAlbumUsecase_; }
  const std::shared_ptr<AddPageToAlbumUsecase>& addPageToAlbumUsecase() const { return addPageToAlbumUsecase_; }
  const std::shared_ptr<GenerateDigitalAlbumUsecase>& generateDigitalAlbumUsecase() const {
    return generateDigitalAlbumUsecase_;
  }
  const std::shared_ptr<ShareDigitalAlbumUsecase>& shareDigitalAlbumUsecase() const {
    return shareDigitalAlbumUsecase_;
  }

  // What became of a page sent with addPageAndWait.
  struct PageOutcome {
    bool stored = false;
    QString reason;  // why it was not stored
  };
  // Sends `page` as the addPage event and gives, once the store has answered, whether the page was stored
  // (the states published are addPage's). A closed holder takes no event: nothing is stored.
  QCoro::Task<PageOutcome> addPageAndWait(Event::AddPage page);

  // Whether a generation of this album runs now in this process, in any instance. An album stored as
  // generating that no running generation has marked was left so by a run that ended early (a crash or a
  // quit), and may be generated again.
  static bool isGenerationRunning(const QString& albumId);

  // The text shown for a failed operation (compared in lower case); any other operation gives
  // "An error occurred: " + error.
  static QString getContextualErrorMessage(const QString& operation, const QString& error);

 protected:
  QCoro::Task<> onEvent(Event event) override;

 private:
  QCoro::Task<> onStarted(QString projectId);
  QCoro::Task<> onCreateAlbum(QString projectId, QString name, std::optional<QString> description);
  QCoro::Task<> onAddPage(Event::AddPage page);
  QCoro::Task<> onReorderPages(QString albumId, ReadOnlyList<QString> pageIds);
  QCoro::Task<> onRemovePage(QString albumId, QString pageId);
  QCoro::Task<> onGenerateAlbum(QString albumId);
  QCoro::Task<> onShareAlbum(QString albumId);
  QCoro::Task<> onDeleteAlbum(QString albumId);
  QCoro::Task<> onRefresh(QString projectId);

  // The project's albums, remembering how many albums the read left out because they did not read.
  QCoro::Task<Result<std::vector<DigitalAlbumEntity>>> readAlbums(QString projectId);
  // Publishes `next` with its album list saying how many albums the last read left out, so that every
  // state the screens draw says it, patched lists included.
  void emit(State next);

  // Publishes `state`, noting the project of every album it carries.
  void publish(State state);
  // Whether a result for albums of `projectId` may land on the list this holder shows: the holder is shared by
  // every project's album tab, and shows the project of the last start or refresh (any before the first).
  bool isShown(const std::optional<QString>& projectId) const;
  std::optional<QString> projectOfAlbum(const QString& albumId) const;
  // Tells the first one waiting for the page of this image what became of it.
  void settlePage(const QString& imageUrl, PageOutcome outcome);

  std::optional<QString> shownProject_;
  QHash<QString, QString> albumProjects_;
  QMultiHash<QString, Completer<PageOutcome>> pageWaiters_;
  std::shared_ptr<DigitalAlbumRepository> repository_;
  std::shared_ptr<CreateDigitalAlbumUsecase> createDigitalAlbumUsecase_;
  std::shared_ptr<GetDigitalAlbumUsecase> getDigitalAlbumUsecase_;
  std::shared_ptr<AddPageToAlbumUsecase> addPageToAlbumUsecase_;
  std::shared_ptr<GenerateDigitalAlbumUsecase> generateDigitalAlbumUsecase_;
  std::shared_ptr<ShareDigitalAlbumUsecase> shareDigitalAlbumUsecase_;
  int unreadableAlbums_ = 0;
};

}  // namespace tarnovella
