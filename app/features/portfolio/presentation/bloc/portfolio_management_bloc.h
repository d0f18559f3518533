#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/bloc/bloc.h"
#include "core/failures/failures.h"
#include "features/portfolio/domain/usecases/archive_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/create_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/delete_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/duplicate_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/get_portfolios_usecase.h"
#include "features/portfolio/domain/usecases/publish_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/update_portfolio_usecase.h"
#include "features/portfolio/presentation/bloc/portfolio_management_event.h"
#include "features/portfolio/presentation/bloc/portfolio_management_state.h"

namespace tarnovella {

// The one state holder of the portfolio screens: loads the signed-in user's portfolios, creates, updates,
// publishes, archives and deletes them and changes their galleries, each call through the time-out and
// retry routine. It keeps the list it last loaded, patched with every stored result, and hands that very
// list to every state that carries one.
//
// Results land by id, not by position: a stored portfolio replaces the cached entry with its id (none: the
// list stays as it is), a delete removes the entry with its id, a created portfolio stands first, once.
// So requests that overlap (a create while an update is under way, say) never patch another portfolio.
class PortfolioManagementBloc final : public Bloc<PortfolioManagementEvent, PortfolioManagementState> {
 public:
  using Event = PortfolioManagementEvent;
  using State = PortfolioManagementState;

  PortfolioManagementBloc(std::shared_ptr<GetPortfoliosUseCase> getPortfoliosUseCase,
                          std::shared_ptr<CreatePortfolioUseCase> createPortfolioUseCase,
                          std::shared_ptr<UpdatePortfolioUseCase> updatePortfolioUseCase,
                          std::shared_ptr<DeletePortfolioUseCase> deletePortfolioUseCase,
                          std::shared_ptr<PublishPortfolioUseCase> publishPortfolioUseCase,
                          std::shared_ptr<ArchivePortfolioUseCase> archivePortfolioUseCase,
                          std::shared_ptr<DuplicatePortfolioUseCase> duplicatePortfolioUseCase);

  // The cached list, as the states carry it, saying how many portfolios the last load left out.
  PortfolioList portfolios() const { return PortfolioList(portfolios_).withUnreadable(unreadable_); }

  struct InputError {
    QString field;  // "name" or "description"
    QString message;
  };
  // The checks of a create or an update, in their order; nothing when the portfolio passes. Lengths count
  // UTF-16 code units, nothing is trimmed.
  static std::optional<InputError> checkInput(const PortfolioEntity& portfolio);

  // The id of the user signed in with the AuthenticationBloc offered above `context`; nothing when nobody
  // is signed in, no screen above offers one, or the context is gone.
  static std::optional<QString> getCurrentUserId(QWidget* context);

 protected:
  QCoro::Task<> onEvent(Event event) override;

 private:
  QCoro::Task<> onLoadPortfolios(const Event::LoadPortfolios& event);
  QCoro::Task<> onCreatePortfolio(const Event::CreatePortfolio& event);
  QCoro::Task<> onUpdatePortfolio(const Event::UpdatePortfolio& event);
  QCoro::Task<> onDeletePortfolio(const Event::DeletePortfolio& event);
  QCoro::Task<> onPublishPortfolio(const Event::PublishPortfolio& event);
  QCoro::Task<> onArchivePortfolio(const Event::ArchivePortfolio& event);
  void onDuplicatePortfolio(const Event::DuplicatePortfolio& event);
  void onClearError(const Event::ClearError& event);
  QCoro::Task<> onAddGalleryItem(const Event::AddGalleryItem& event);
  QCoro::Task<> handleAddGalleryItem(QPointer<QWidget> context, QString portfolioId, GalleryItemList galleryItems);
  QCoro::Task<> onUpdateGalleryItem(const Event::UpdateGalleryItem& event);
  QCoro::Task<> onDeleteGalleryItem(const Event::DeleteGalleryItem& event);

  // Publish and archive differ only in their use case and their texts.
  struct StatusChange;
  QCoro::Task<> changeStatus(QPointer<QWidget> context, QString portfolioId, StatusChange change);
  // The end of the three gallery events, once the portfolio with its new photos is made.
  QCoro::Task<> storeGallery(QString userId, PortfolioEntity changed, QString operationName, QString word);

  template <typename F>
  auto executeWithTimeoutAndRetry(F operation, const QString& operationName);
  // A failure value: `failed` with its message ("Server error: ..." for a server failure) and the list.
  void handleError(const Failure& failure, const QString& operation);

  // The cached entry with this id, copied (the list may change while a call is under way).
  std::optional<PortfolioEntity> entryWithId(const QString& portfolioId) const;
  // Puts a stored portfolio over the cached entry with its id, in place.
  void replaceEntry(const PortfolioEntity& stored);

  std::shared_ptr<GetPortfoliosUseCase> getPortfoliosUseCase_;
  std::shared_ptr<CreatePortfolioUseCase> createPortfolioUseCase_;
  std::shared_ptr<UpdatePortfolioUseCase> updatePortfolioUseCase_;
  std::shared_ptr<DeletePortfolioUseCase> deletePortfolioUseCase_;
  std::shared_ptr<PublishPortfolioUseCase> publishPortfolioUseCase_;
  std::shared_ptr<ArchivePortfolioUseCase> archivePortfolioUseCase_;
  std::shared_ptr<DuplicatePortfolioUseCase> duplicatePortfolioUseCase_;

  std::shared_ptr<std::vector<PortfolioEntity>> portfolios_ = std::make_shared<std::vector<PortfolioEntity>>();
  int unreadable_ = 0;
};

}  // namespace tarnovella
