/*
 * Turns portfolio events into use case calls and emits states for their progress and outcome,
 * while keeping a cached list of the user's portfolios. onEvent picks the handler, which finds the
 * signed-in user through a widget and awaits the use case through the retry helper. On success the
 * cached list is brought up to date before the success state is emitted, because that state
 * carries the list. A failure returned as a value goes through handleError, while an exception is
 * logged and reported by the handler itself. Gallery edits rebuild the whole portfolio and share
 * storeGallery.
 */
#include "features/portfolio/presentation/bloc/portfolio_management_bloc.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "core/async/wait.h"
#include "core/bloc/dev_log.h"
#include "core/bloc/retry.h"
#include "core/widgets/bloc_scope.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"

namespace tarnovella {
namespace {

const QString kNotAuthenticated = QStringLiteral("User not authenticated");
const QString kPortfolioNotFound = QStringLiteral("Portfolio not found");

// Gives an id only in the LoggedIn case; any other authentication state falls to orElse and yields
// nothing.
std::optional<QString> userIdOf(const AuthenticationState& state) {
  return state.maybeWhen([](const AuthenticationState::LoggedIn& c) { return std::optional<QString>(c.user.id); },
                         orElse([] { return std::optional<QString>(); }));
}

// Throws for an index outside the gallery: with 3 photos, 0 to 2 pass while -1 and 3 throw, and an
// empty gallery accepts none. The update and delete handlers call it inside their try block, so a
// bad index ends as a Failed state instead of an invalid vector access.
void checkPhotoIndex(int index, const PortfolioEntity& portfolio) {
  if (index < 0 || std::size_t(index) >= portfolio.galleries.size()) {
    throw std::out_of_range("photo " + std::to_string(index) + " is not in a gallery of " +
                            std::to_string(portfolio.galleries.size()) + " photos");
  }
}

}  // namespace

// Returns the address of the list inside the current case, or null when that case has no
// portfolios member. The pointer leads into this state object and must not outlive it.
const PortfolioList* PortfolioManagementState::portfolios() const {
  return std::visit(
      [](const auto& c) -> const PortfolioList* {
        // Decided at compile time for each case type: a new case with a member named portfolios is
        // picked up without a change here, and one without it still compiles because this branch
        // is discarded.
        if constexpr (requires { c.portfolios; }) {
          return &c.portfolios;
        } else {
          return nullptr;
        }
      },
      value);
}

// What publishing and archiving do differently.
struct PortfolioManagementBloc::StatusChange {
  // The publish and archive handlers fill these fields by position, and some neighbours share a
  // type, so a new order here must be matched there or texts would be swapped without a compile
  // error.
  std::function<QCoro::Task<Result<PortfolioEntity>>(QString userId, QString portfolioId)> call;
  QString operationName;
  QString word;
  State progress;
  std::function<State(const PortfolioEntity& stored, PortfolioList portfolios)> succeeded;
  std::function<State(const QString& message, PortfolioList portfolios)> failed;
  QString logPrefix;
  QString retryText;
};

PortfolioManagementBloc::PortfolioManagementBloc(std::shared_ptr<GetPortfoliosUseCase> getPortfoliosUseCase,
                                                 std::shared_ptr<CreatePortfolioUseCase> createPortfolioUseCase,
                                                 std::shared_ptr<UpdatePortfolioUseCase> updatePortfolioUseCase,
                                                 std::shared_ptr<DeletePortfolioUseCase> deletePortfolioUseCase,
                                                 std::shared_ptr<PublishPortfolioUseCase> publishPortfolioUseCase,
                                                 std::shared_ptr<ArchivePortfolioUseCase> archivePortfolioUseCase,
                                                 std::shared_ptr<DuplicatePortfolioUseCase> duplicatePortfolioUseCase)
    : Bloc(State::Initial{}),
      getPortfoliosUseCase_(std::move(getPortfoliosUseCase)),
      createPortfolioUseCase_(std::move(createPortfolioUseCase)),
      updatePortfolioUseCase_(std::move(updatePortfolioUseCase)),
      deletePortfolioUseCase_(std::move(deletePortfolioUseCase)),
      publishPortfolioUseCase_(std::move(publishPortfolioUseCase)),
      archivePortfolioUseCase_(std::move(archivePortfolioUseCase)),
      duplicatePortfolioUseCase_(std::move(duplicatePortfolioUseCase)) {}

// Returns the first rule broken, name before description, or nothing when all hold. Names of 2 to
// 50 units and descriptions of up to 500 pass, an empty description included. size() counts UTF-16
// units, so a character outside the basic plane counts as two.
std::optional<PortfolioManagementBloc::InputError> PortfolioManagementBloc::checkInput(
    const PortfolioEntity& portfolio) {
  const qsizetype name = portfolio.name.size();
  if (name == 0) return InputError{QStringLiteral("name"), QStringLiteral("Portfolio name is required")};
  if (name < 2)
    return InputError{QStringLiteral("name"), QStringLiteral("Portfolio name must be at least 2 characters")};
  if (name > 50)
    return InputError{QStringLiteral("name"), QStringLiteral("Portfolio name must be less than 50 characters")};
  if (portfolio.description.size() > 500) {
    return InputError{QStringLiteral("description"), QStringLiteral("Description must be less than 500 characters")};
  }
  return std::nullopt;
}

// A null context or a missing authentication bloc gives the same empty result as a user who is not
// logged in, so callers report all three as not authenticated.
std::optional<QString> PortfolioManagementBloc::getCurrentUserId(QWidget* context) {
  if (!context) return std::nullopt;
  const std::shared_ptr<AuthenticationBloc> authentication = findBlocOrNull<AuthenticationBloc>(context);
  if (!authentication) return std::nullopt;
  return userIdOf(authentication->state());
}

// Callers pass a callable rather than a started task, because each attempt needs a task of its
// own. The auto return type is deduced from this body, so the definition must stand above the
// handlers that use it.
template <typename F>
auto PortfolioManagementBloc::executeWithTimeoutAndRetry(F operation, const QString& operationName) {
  return withRetry(operationName, std::move(operation));
}

// Reports failures that came back as values, using the general Failed state rather than the
// operation's own one. With operation "load", a failure other than a ServerFailure reads "Failed
// to load portfolio. Please try again."
void PortfolioManagementBloc::handleError(const Failure& failure, const QString& operation) {
  const QString message = failure.is<ServerFailure>() ? QStringLiteral("Server error: ") + failure.message()
                                                      : QStringLiteral("Failed to ") + operation +
                                                            QStringLiteral(" portfolio. Please try again.");
  emit(State::Failed{message, portfolios()});
}

// Returns a copy, so a handler can go on using the entry across an await even if the cached list
// is replaced meanwhile. The copy shares the entry's lists.
std::optional<PortfolioEntity> PortfolioManagementBloc::entryWithId(const QString& portfolioId) const {
  for (const PortfolioEntity& entry : *portfolios_) {
    if (entry.id == portfolioId) return entry;
  }
  return std::nullopt;
}

// Overwrites the matching entry inside the cached vector, so whoever shares that vector sees the
// new record as well. The entry keeps its position even though updatedAt may be newer, and without
// a match nothing is added.
void PortfolioManagementBloc::replaceEntry(const PortfolioEntity& stored) {
  for (PortfolioEntity& entry : *portfolios_) {
    if (entry.id == stored.id) {
      entry = stored;
      return;
    }
  }
}

// g++ 12 destroys a lambda or braced temporary written inside a co_await expression twice: such values are
// bound to a name before they are awaited.
QCoro::Task<> PortfolioManagementBloc::onEvent(Event event) {
  // The handlers take the case by reference: it lives in this frame until they end.
  if (const auto* e = event.as<Event::LoadPortfolios>()) {
    co_await onLoadPortfolios(*e);
  } else if (const auto* e = event.as<Event::CreatePortfolio>()) {
    co_await onCreatePortfolio(*e);
  } else if (const auto* e = event.as<Event::UpdatePortfolio>()) {
    co_await onUpdatePortfolio(*e);
  } else if (const auto* e = event.as<Event::DeletePortfolio>()) {
    co_await onDeletePortfolio(*e);
  } else if (const auto* e = event.as<Event::PublishPortfolio>()) {
    co_await onPublishPortfolio(*e);
  } else if (const auto* e = event.as<Event::ArchivePortfolio>()) {
    co_await onArchivePortfolio(*e);
  } else if (const auto* e = event.as<Event::DuplicatePortfolio>()) {
    onDuplicatePortfolio(*e);
  } else if (event.is<Event::RefreshPortfolios>()) {
    // Nothing to do: the dashboard loads afresh with getPortfolios.
  } else if (const auto* e = event.as<Event::ClearError>()) {
    onClearError(*e);
  } else if (const auto* e = event.as<Event::AddGalleryItem>()) {
    co_await onAddGalleryItem(*e);
  } else if (const auto* e = event.as<Event::UpdateGalleryItem>()) {
    co_await onUpdateGalleryItem(*e);
  } else if (const auto* e = event.as<Event::DeleteGalleryItem>()) {
    co_await onDeleteGalleryItem(*e);
  }
}

// Replaces the cached list with the one the repository returns. The cache is assigned only after a
// successful result, so a failed load leaves its earlier content in place.
QCoro::Task<> PortfolioManagementBloc::onLoadPortfolios(const Event::LoadPortfolios& event) {
  // Carries an exception out of the catch block, so that logging and the failure state follow once
  // the block has ended. The other paths leave by co_return before that point; the storing
  // handlers work the same way.
  std::exception_ptr error;
  try {
    emit(State::LoadingPortfolios{});
    const std::optional<QString> userId = getCurrentUserId(event.context);
    if (!userId) {
      emit(State::LoadPortfoliosFailed{kNotAuthenticated});
      co_return;
    }
    auto usecase = getPortfoliosUseCase_;
    const QString id = *userId;
    // The use case and the id are captured by value and the id is copied into each call, so a
    // retry starts from the same arguments.
    auto load = [usecase, id] { return usecase->call(id); };
    Result<ReadList<PortfolioEntity>> result =
        co_await executeWithTimeoutAndRetry(std::move(load), QStringLiteral("load portfolios"));
    if (result.isLeft()) {
      handleError(result.left(), QStringLiteral("load"));
      co_return;
    }
    // Read before the next line moves from the result.
    unreadable_ = result.right().unreadable;
    // A new vector, so states that share the previous one keep the list they were emitted with.
    portfolios_ = std::make_shared<std::vector<PortfolioEntity>>(std::move(result).right());
    emit(State::PortfoliosLoaded{portfolios()});
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  devLog(QStringLiteral("Error loading portfolios: ") + errorText(error));
  emit(State::LoadPortfoliosFailed{QStringLiteral("Failed to load portfolios. Please check your connection.")});
}

// Stores a new portfolio and puts the stored record at the front of the cached list. The progress
// state comes only after input and user have passed, so a rejected request goes straight to its
// error state.
QCoro::Task<> PortfolioManagementBloc::onCreatePortfolio(const Event::CreatePortfolio& event) {
  devLog(QStringLiteral("Creating portfolio: ") + event.portfolio.toString());
  std::exception_ptr error;
  try {
    if (const std::optional<InputError> invalid = checkInput(event.portfolio)) {
      emit(State::ValidationError{invalid->field, invalid->message, portfolios()});
      co_return;
    }
    const std::optional<QString> userId = getCurrentUserId(event.context);
    if (!userId) {
      emit(State::CreatePortfolioFailed{kNotAuthenticated, portfolios()});
      co_return;
    }
    emit(State::CreatingPortfolio{});
    // One id for every attempt: an attempt that timed out may still be written, and the next one must find
    // that document rather than make a second portfolio.
    PortfolioEntity portfolio = event.portfolio;
    // A portfolio that already carries an id keeps it; otherwise one is chosen here, before the
    // lambda below copies the record.
    if (portfolio.id.isEmpty()) portfolio.id = createPortfolioUseCase_->newPortfolioId();
    auto usecase = createPortfolioUseCase_;
    const QString id = *userId;
    auto create = [usecase, id, portfolio] { return usecase->call(id, portfolio); };
    const Result<PortfolioEntity> result =
        co_await executeWithTimeoutAndRetry(std::move(create), QStringLiteral("create portfolio"));
    if (result.isLeft()) {
      handleError(result.left(), QStringLiteral("create"));
      co_return;
    }
    const PortfolioEntity& created = result.right();
    // Builds a new list with the created record first and skips a cached entry of the same id, so
    // the id appears once: A, B and a new C give C, A, B, while a created B gives B, A.
    auto next = std::make_shared<std::vector<PortfolioEntity>>();
    next->reserve(portfolios_->size() + 1);
    next->push_back(created);
    for (const PortfolioEntity& entry : *portfolios_) {
      if (entry.id != created.id) next->push_back(entry);
    }
    portfolios_ = std::move(next);
    emit(State::PortfolioCreated{created, portfolios()});
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  devLog(QStringLiteral("Error creating portfolio: ") + errorText(error));
  emit(State::CreatePortfolioFailed{QStringLiteral("Failed to create portfolio. Please try again."), portfolios()});
}

// Stores the given portfolio as a whole. An id absent from the cached list still ends in
// PortfolioUpdated, with the list unchanged.
QCoro::Task<> PortfolioManagementBloc::onUpdatePortfolio(const Event::UpdatePortfolio& event) {
  std::exception_ptr error;
  try {
    if (const std::optional<InputError> invalid = checkInput(event.portfolio)) {
      emit(State::ValidationError{invalid->field, invalid->message, portfolios()});
      co_return;
    }
    const std::optional<QString> userId = getCurrentUserId(event.context);
    if (!userId) {
      emit(State::UpdatePortfolioFailed{kNotAuthenticated, portfolios()});
      co_return;
    }
    emit(State::UpdatingPortfolio{});
    auto usecase = updatePortfolioUseCase_;
    const QString id = *userId;
    const PortfolioEntity portfolio = event.portfolio;
    auto update = [usecase, id, portfolio] { return usecase->call(id, portfolio); };
    const Result<PortfolioEntity> result =
        co_await executeWithTimeoutAndRetry(std::move(update), QStringLiteral("update portfolio"));
    if (result.isLeft()) {
      handleError(result.left(), QStringLiteral("update"));
      co_return;
    }
    // Caches the record the repository returned, not the one from the event, because it carries
    // the new updatedAt. This must come before portfolios() is read for the state.
    replaceEntry(result.right());
    emit(State::PortfolioUpdated{result.right(), portfolios()});
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  devLog(QStringLiteral("Error updating portfolio: ") + errorText(error));
  emit(State::UpdatePortfolioFailed{QStringLiteral("Failed to update portfolio. Please try again."), portfolios()});
}

// Emits the progress state before looking for the user, so a missing user shows as
// DeletingPortfolio followed by DeletePortfolioFailed. The cached entry goes only after the
// repository has reported success.
QCoro::Task<> PortfolioManagementBloc::onDeletePortfolio(const Event::DeletePortfolio& event) {
  std::exception_ptr error;
  try {
    emit(State::DeletingPortfolio{});
    const std::optional<QString> userId = getCurrentUserId(event.context);
    if (!userId) {
      emit(State::DeletePortfolioFailed{kNotAuthenticated, portfolios()});
      co_return;
    }
    auto usecase = deletePortfolioUseCase_;
    const QString id = *userId;
    const QString portfolioId = event.portfolioId;
    auto remove = [usecase, id, portfolioId] { return usecase->call(id, portfolioId); };
    const Result<void> result =
        co_await executeWithTimeoutAndRetry(std::move(remove), QStringLiteral("delete portfolio"));
    if (result.isLeft()) {
      handleError(result.left(), QStringLiteral("delete"));
      co_return;
    }
    // A new list rather than an erase in place: the state before holds the cached list too, and would then
    // read as equal to the next one, so a second delete in a row would reach no screen.
    auto next = std::make_shared<std::vector<PortfolioEntity>>();
    next->reserve(portfolios_->size());
    for (const PortfolioEntity& entry : *portfolios_) {
      if (entry.id != portfolioId) next->push_back(entry);
    }
    portfolios_ = std::move(next);
    emit(State::PortfolioDeleted{portfolios()});
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  devLog(QStringLiteral("Error deleting portfolio: ") + errorText(error));
  emit(State::DeletePortfolioFailed{QStringLiteral("Failed to delete portfolio. Please try again."), portfolios()});
}

// Supplies the call, states and texts of publishing, and leaves the steps to changeStatus. The
// lambda shares ownership of the use case, so the call stays valid wherever the StatusChange is
// moved.
QCoro::Task<> PortfolioManagementBloc::onPublishPortfolio(const Event::PublishPortfolio& event) {
  auto usecase = publishPortfolioUseCase_;
  StatusChange change{
      [usecase](QString userId, QString portfolioId) {
        return usecase->call(std::move(userId), std::move(portfolioId));
      },
      QStringLiteral("publish portfolio"),
      QStringLiteral("publish"),
      State::PublishingPortfolio{},
      [](const PortfolioEntity& stored, PortfolioList list) {
        return State(State::PortfolioPublished{stored, list});
      },
      [](const QString& message, PortfolioList list) {
        return State(State::PublishPortfolioFailed{message, list});
      },
      QStringLiteral("Error publishing portfolio: "),
      QStringLiteral("Failed to publish portfolio. Please try again."),
  };
  co_await changeStatus(event.context, event.portfolioId, std::move(change));
}

// Differs from publishing only in the values it supplies, given in the same field order.
QCoro::Task<> PortfolioManagementBloc::onArchivePortfolio(const Event::ArchivePortfolio& event) {
  auto usecase = archivePortfolioUseCase_;
  StatusChange change{
      [usecase](QString userId, QString portfolioId) {
        return usecase->call(std::move(userId), std::move(portfolioId));
      },
      QStringLiteral("archive portfolio"),
      QStringLiteral("archive"),
      State::ArchivingPortfolio{},
      [](const PortfolioEntity& stored, PortfolioList list) {
        return State(State::PortfolioArchived{stored, list});
      },
      [](const QString& message, PortfolioList list) {
        return State(State::ArchivePortfolioFailed{message, list});
      },
      QStringLiteral("Error archiving portfolio: "),
      QStringLiteral("Failed to archive portfolio. Please try again."),
  };
  co_await changeStatus(event.context, event.portfolioId, std::move(change));
}

// The common path of publishing and archiving. It does not set the status itself but caches the
// record the repository returns. The parameters are values, so they live in this frame across the
// await.
QCoro::Task<> PortfolioManagementBloc::changeStatus(QPointer<QWidget> context, QString portfolioId,
                                                    StatusChange change) {
  std::exception_ptr error;
  try {
    emit(change.progress);
    // The QPointer reads as null once its widget is destroyed, which then counts as not
    // authenticated.
    const std::optional<QString> userId = getCurrentUserId(context);
    if (!userId) {
      emit(change.failed(kNotAuthenticated, portfolios()));
      co_return;
    }
    // Copied instead of moved out, because the exception path and the success state still need
    // change after the await.
    auto call = change.call;
    const QString id = *userId;
    auto operation = [call, id, portfolioId] { return call(id, portfolioId); };
    const Result<PortfolioEntity> result =
        co_await executeWithTimeoutAndRetry(std::move(operation), change.operationName);
    if (result.isLeft()) {
      handleError(result.left(), change.word);
      co_return;
    }
    replaceEntry(result.right());
    emit(change.succeeded(result.right(), portfolios()));
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  devLog(change.logPrefix + errorText(error));
  emit(change.failed(change.retryText, portfolios()));
}

void PortfolioManagementBloc::onDuplicatePortfolio(const Event::DuplicatePortfolio&) {
  // Copying a portfolio is not offered yet: nothing is copied or stored.
  emit(State::DuplicatingPortfolio{});
  // Follows at once, so that the duplicating state does not remain the current one.
  emit(State::DuplicatePortfolioFailed{QStringLiteral("Failed to duplicate portfolio. Please try again."),
                                       portfolios()});
}

// Goes back to showing the cached list without a new load.
void PortfolioManagementBloc::onClearError(const Event::ClearError&) { emit(State::PortfoliosLoaded{portfolios()}); }

QCoro::Task<> PortfolioManagementBloc::onAddGalleryItem(const Event::AddGalleryItem& event) {
  co_await handleAddGalleryItem(event.context, event.portfolioId, event.galleryItems);
}

// Appends photos to the cached portfolio and stores the result. The portfolio is looked up before
// the user, so when both are missing the message is "Portfolio not found".
QCoro::Task<> PortfolioManagementBloc::handleAddGalleryItem(QPointer<QWidget> context, QString portfolioId,
                                                            GalleryItemList galleryItems) {
  std::exception_ptr error;
  try {
    const std::optional<PortfolioEntity> entry = entryWithId(portfolioId);
    if (!entry) {
      emit(State::Failed{kPortfolioNotFound, portfolios()});
      co_return;
    }
    const std::optional<QString> userId = getCurrentUserId(context);
    if (!userId) {
      emit(State::Failed{kNotAuthenticated, portfolios()});
      co_return;
    }
    emit(State::AddingGalleryItems{});
    // The shared gallery is immutable, so its photos are copied into a new vector. With 3 present
    // and 2 added, the new ones land at indexes 3 and 4; their order fields stay as given.
    std::vector<PortfolioGalleryItem> photos(entry->galleries.begin(), entry->galleries.end());
    photos.insert(photos.end(), galleryItems.begin(), galleryItems.end());
    // Only the gallery is replaced; the other fields, updatedAt included, carry over from the
    // cached entry.
    const PortfolioEntity changed = entry->copyWith({.galleries = SharedList<PortfolioGalleryItem>(std::move(photos))});
    co_await storeGallery(*userId, changed, QStringLiteral("add gallery item"), QStringLiteral("add gallery item"));
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  devLog(QStringLiteral("Error adding gallery item: ") + errorText(error));
  emit(State::Failed{QStringLiteral("Failed to add gallery item. Please try again."), portfolios()});
}

// Replaces one photo by its position in the gallery. The index is checked before the user is
// looked up and progress is shown, so a bad index leads straight to the Failed state at the end.
QCoro::Task<> PortfolioManagementBloc::onUpdateGalleryItem(const Event::UpdateGalleryItem& event) {
  std::exception_ptr error;
  try {
    const std::optional<PortfolioEntity> entry = entryWithId(event.portfolioId);
    if (!entry) {
      emit(State::Failed{kPortfolioNotFound, portfolios()});
      co_return;
    }
    checkPhotoIndex(event.index, *entry);
    std::vector<PortfolioGalleryItem> photos(entry->galleries.begin(), entry->galleries.end());
    photos[std::size_t(event.index)] = event.galleryItem;
    const PortfolioEntity changed = entry->copyWith({.galleries = SharedList<PortfolioGalleryItem>(std::move(photos))});
    const std::optional<QString> userId = getCurrentUserId(event.context);
    if (!userId) {
      emit(State::Failed{kNotAuthenticated, portfolios()});
      co_return;
    }
    emit(State::UpdatingGalleryItem{});
    co_await storeGallery(*userId, changed, QStringLiteral("update gallery item"),
                          QStringLiteral("update gallery item"));
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  devLog(QStringLiteral("Error updating gallery item: ") + errorText(error));
  emit(State::Failed{QStringLiteral("Failed to update gallery item. Please try again."), portfolios()});
}

QCoro::Task<> PortfolioManagementBloc::onDeleteGalleryItem(const Event::DeleteGalleryItem& event) {
  std::exception_ptr error;
  try {
    const std::optional<PortfolioEntity> entry = entryWithId(event.portfolioId);
    if (!entry) {
      emit(State::Failed{kPortfolioNotFound, portfolios()});
      co_return;
    }
    checkPhotoIndex(event.index, *entry);
    std::vector<PortfolioGalleryItem> photos(entry->galleries.begin(), entry->galleries.end());
    // Later photos move down by one: deleting index 1 of 4 turns indexes 2 and 3 into 1 and 2.
    // erase needs a valid position, which the check above ensures.
    photos.erase(photos.begin() + event.index);
    const PortfolioEntity changed = entry->copyWith({.galleries = SharedList<PortfolioGalleryItem>(std::move(photos))});
    const std::optional<QString> userId = getCurrentUserId(event.context);
    if (!userId) {
      emit(State::Failed{kNotAuthenticated, portfolios()});
      co_return;
    }
    emit(State::DeletingGalleryItem{});
    co_await storeGallery(*userId, changed, QStringLiteral("delete gallery item"),
                          QStringLiteral("delete gallery item"));
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  devLog(QStringLiteral("Error deleting gallery item: ") + errorText(error));
  emit(State::Failed{QStringLiteral("Failed to delete gallery item. Please try again."), portfolios()});
}

// Last step of the three gallery edits: it writes the whole changed portfolio through the update
// use case. It has no try block, so an exception passes through the co_await to the calling
// handler, which logs it and names the edit that failed.
QCoro::Task<> PortfolioManagementBloc::storeGallery(QString userId, PortfolioEntity changed, QString operationName,
                                                    QString word) {
  auto usecase = updatePortfolioUseCase_;
  auto update = [usecase, userId, changed] { return usecase->call(userId, changed); };
  const Result<PortfolioEntity> result = co_await executeWithTimeoutAndRetry(std::move(update), operationName);
  if (result.isLeft()) {
    handleError(result.left(), word);
    co_return;
  }
  replaceEntry(result.right());
  emit(State::PortfolioUpdated{result.right(), portfolios()});
}

}  // namespace tarnovella
