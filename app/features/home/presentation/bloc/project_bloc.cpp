/*
 * Runs the project requests as coroutines. Each handler first finds the signed-in user, which may
 * drop the list of a previous one, then emits a busy state, awaits a use case with retry and
 * publishes the outcome. After every await the handler checks that the same user is still signed
 * in and otherwise ends silently. projectList is replaced before the state that carries it is
 * emitted, and failure states of create and update carry the list unchanged.
 */
#include "features/home/presentation/bloc/project_bloc.h"

#include <QDialog>

#include "core/async/wait.h"
#include "core/bloc/dev_log.h"
#include "core/bloc/handle_error.h"
#include "core/bloc/retry.h"
#include "core/routes/router.h"
#include "core/services/local_storage_service.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/snack_bars.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"

namespace tarnovella {
namespace {

const QString kName = QStringLiteral("name");
const QString kCreateRetryText = QStringLiteral("Failed to create project. Please try again.");
const QString kUpdateRetryText = QStringLiteral("Failed to update project. Please try again.");
const QString kLoadRetryText = QStringLiteral("Failed to load projects. Please try again.");

std::optional<QString> userIdOf(const AuthenticationState& state) {
  return state.maybeWhen([](const AuthenticationState::LoggedIn& c) { return std::optional<QString>(c.user.id); },
                         orElse([] { return std::optional<QString>(); }));
}

// A dialog that sent an event is closed by the time its step ends; its message belongs on the page below.
QWidget* snackBarHost(QWidget* context) {
  QWidget* window = context ? context->window() : nullptr;
  if (window && qobject_cast<QDialog*>(window) && window->parentWidget()) return window->parentWidget();
  return context;
}

}  // namespace

const ProjectList* ProjectState::projects() const {
  // The requires test picks every case that has a member called projects, so a new case with such
  // a member is covered without a change here. The pointer leads into this state and is valid only
  // as long as the state is.
  return std::visit(
      [](const auto& c) -> const ProjectList* {
        if constexpr (requires { c.projects; }) {
          return &c.projects;
        } else {
          return nullptr;
        }
      },
      value);
}

ProjectBloc::ProjectBloc(std::shared_ptr<CreateProjectUseCase> createProjectUseCase,
                         std::shared_ptr<GetProjectsUseCase> getProjectsUseCase,
                         std::shared_ptr<UpdateProjectUseCase> updateProjectUseCase)
    : Bloc(State::Initial{}),
      createProjectUseCase(std::move(createProjectUseCase)),
      getProjectsUseCase(std::move(getProjectsUseCase)),
      updateProjectUseCase(std::move(updateProjectUseCase)),
      navigate([](QWidget* context, const QString& path, std::any payload) {
        navigation::go(context, path, std::move(payload));
      }),
      createFolder([](QString projectId) { return LocalStorageService::createProjectFolderStructure(projectId); }) {}

// The listener set up in watch captures this, so it is cancelled before the members go.
ProjectBloc::~ProjectBloc() { authSubscription.cancel(); }

void ProjectBloc::setNavigate(Navigate value) { navigate = std::move(value); }
void ProjectBloc::setCreateFolder(CreateFolder value) { createFolder = std::move(value); }

void ProjectBloc::go(QWidget* context, const QString& path, std::any payload) {
  if (navigate) navigate(context, path, std::move(payload));
}

// The empty check comes first so that an empty name gets the "required" message rather than the
// one about length. Sizes are counted in UTF-16 units, as QString does.
std::optional<QString> ProjectBloc::validateProjectName(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("Project name is required");
  if (name.size() < 2) return QStringLiteral("Project name must be at least 2 characters");
  if (name.size() > 50) return QStringLiteral("Project name must be less than 50 characters");
  return std::nullopt;
}

// More than a getter: it also starts following the authentication state holder it finds and hands
// its user to takeUser, which may clear the list and emit Initial. The handlers therefore call it
// before they emit or read projectList.
std::optional<QString> ProjectBloc::getCurrentUserId(QWidget* context) {
  std::shared_ptr<AuthenticationBloc> authentication;
  if (context) {
    try {
      authentication = findBlocPtr<AuthenticationBloc>(context);
    } catch (const BlocNotFound&) {
    }
  }
  // With the sending widget gone, or no holder above it, the one followed last is used.
  if (!authentication) authentication = watched.lock();
  if (!authentication) return std::nullopt;
  watch(authentication);
  const std::optional<QString> userId = userIdOf(authentication->state());
  takeUser(userId);
  return userId;
}

void ProjectBloc::watch(const std::shared_ptr<AuthenticationBloc>& authentication) {
  // Called for every request, so the usual case of the same holder must not subscribe again.
  if (watched.lock() == authentication) return;
  authSubscription.cancel();
  watched = authentication;
  std::weak_ptr<Bloc<ProjectEvent, ProjectState>> self = weak_from_this();
  authSubscription = authentication->listen([this, self](const AuthenticationState& state) {
    // Once nothing owns this state holder any more, a late notification is ignored instead of
    // touching its list.
    if (self.expired()) return;
    takeUser(userIdOf(state));
  });
}

// Makes userId the owner of the list. With owner "a", a call with "a" changes nothing, while "b"
// or no user empties the list and emits Initial. From no owner and an empty list to "a", only the
// owner is recorded, as there is nothing to take off the screen.
void ProjectBloc::takeUser(const std::optional<QString>& userId) {
  if (userId && userId == listOwner) return;
  if (!userId && !listOwner && projectList.empty()) return;
  // Another user, or nobody: the list of the previous one must never reach a screen again.
  const bool held = listOwner.has_value() || !projectList.empty();
  listOwner = userId;
  projectList = {};
  if (held) emit(State::Initial{});
}

// Asks the authentication state itself rather than listOwner, so the answer does not depend on
// whether the listener has run yet. listOwner serves only when the followed holder no longer
// exists.
bool ProjectBloc::isCurrentUser(const QString& userId) const {
  auto authentication = watched.lock();
  if (!authentication) return listOwner == userId;
  return userIdOf(authentication->state()) == userId;
}

template <typename F>
auto ProjectBloc::executeWithTimeoutAndRetry(F operation, const QString& operationName) {
  return withRetry(operationName, std::move(operation));
}

void ProjectBloc::handleError(const Failure& failure, const QString& operationName) {
  tarnovella::handleError(failure, operationName);
}

// g++ 12 destroys a lambda or braced aggregate written inside a co_await expression twice: such values
// are bound to a name before they are awaited on.
QCoro::Task<> ProjectBloc::onEvent(ProjectEvent event) {
  // The handlers take the case by reference: it lives in this frame until they end.
  using E = ProjectEvent;
  // A refresh is not handled here but added again as a LoadProjects event, so both kinds share one
  // path.
  if (const auto* e = event.as<E::LoadProjects>()) {
    co_await onLoadProjects(*e);
  } else if (const auto* e = event.as<E::AddProject>()) {
    co_await onAddProject(*e);
  } else if (const auto* e = event.as<E::UpdateProject>()) {
    co_await onUpdateProject(*e);
  } else if (const auto* e = event.as<E::RefreshProjects>()) {
    add(E::LoadProjects{e->context});
  }
}

QCoro::Task<> ProjectBloc::onLoadProjects(const ProjectEvent::LoadProjects& event) {
  const std::optional<QString> userId = getCurrentUserId(event.context);
  // Emitted before the user check, so a load without a user leaves LoadingProjects as the state
  // while the login page is opened.
  emit(State::LoadingProjects{});
  if (!userId) {
    go(event.context, QStringLiteral("/login"));
    co_return;
  }
  std::exception_ptr error;
  try {
    auto usecase = getProjectsUseCase;
    const QString id = *userId;
    // The closure owns the use case and the id, and it is passed uncalled, so that each attempt
    // can start a new request.
    auto load = [usecase, id] { return usecase->call(id); };
    const Result<ProjectList> result =
        co_await executeWithTimeoutAndRetry(std::move(load), QStringLiteral("Load projects"));
    // The user may have changed during the await; this result would then belong to somebody else
    // and is dropped without a state.
    if (!isCurrentUser(*userId)) co_return;
    if (result.isLeft()) {
      handleError(result.left(), QStringLiteral("Load projects"));
      emit(State::LoadProjectsFailed{result.left().message()});
      co_return;
    }
    // Stored first, so that a listener that calls projects() while handling ProjectsLoaded already
    // gets the new list.
    projectList = result.right();
    emit(State::ProjectsLoaded{projectList});
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  if (!isCurrentUser(*userId)) co_return;
  devLog(QStringLiteral("Load projects operation failed: ") + errorText(error));
  emit(State::LoadProjectsFailed{kLoadRetryText});
}

QCoro::Task<> ProjectBloc::onAddProject(const ProjectEvent::AddProject& event) {
  // A change of user must not carry the previous user's list into the states below.
  const std::optional<QString> userId = getCurrentUserId(event.context);
  // The name is checked before CreatingProject is emitted and before the user is looked at, so an
  // invalid name neither shows a busy state nor sends a request.
  if (auto message = validateProjectName(event.project.name)) {
    emit(State::ValidationError{kName, *message, projectList});
    co_return;
  }
  emit(State::CreatingProject{});
  if (!userId) {
    go(event.context, QStringLiteral("/login"));
    co_return;
  }
  std::exception_ptr error;
  try {
    auto usecase = createProjectUseCase;
    const QString id = *userId;
    const ProjectEntity project = event.project;
    auto create = [usecase, id, project] { return usecase->call(id, project); };
    const Result<bool> result =
        co_await executeWithTimeoutAndRetry(std::move(create), QStringLiteral("Create project"));
    if (!isCurrentUser(*userId)) co_return;
    if (result.isLeft()) {
      handleError(result.left(), QStringLiteral("Create project"));
      emit(State::CreateProjectFailed{result.left().message(), projectList});
      co_return;
    }
    // A successful result can still hold false; it counts as a failure and, having no message of
    // its own, gets the general retry text.
    if (!result.right()) {
      emit(State::CreateProjectFailed{kCreateRetryText, projectList});
      co_return;
    }
    // The folder is made only after the cloud has accepted the project. If this step throws,
    // CreateProjectFailed is published although the project is stored; sending the same project
    // again then succeeds without a second write, as createProject promises.
    auto makeFolder = createFolder;
    const QString projectId = project.id;
    auto folder = [makeFolder, projectId] { return makeFolder(projectId); };
    co_await executeWithTimeoutAndRetry(std::move(folder), QStringLiteral("Create project folder structure"));
    // Making the folder was a second await, so the user has to be checked again before the list is
    // touched.
    if (!isCurrentUser(*userId)) co_return;
    ProjectList next = projectList;
    next.push_back(project);
    projectList = next;
    emit(State::ProjectCreated{project, projectList});
    // The widget may have been deleted during the awaits, which clears the QPointer. The new state
    // is published all the same; only the message and the page change are left out.
    if (event.context) {
      SnackBars::showSuccess(snackBarHost(event.context),
                             QStringLiteral("Project \"%1\" created successfully!").arg(project.name));
      go(event.context, QStringLiteral("/project-detail"), project);
    }
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  if (!isCurrentUser(*userId)) co_return;
  devLog(QStringLiteral("Create project operation failed: ") + errorText(error));
  emit(State::CreateProjectFailed{kCreateRetryText, projectList});
}

// Checks run in the order name, index, user, and the first that fails decides the state. The new
// name is in event.project; the list changes only once the cloud has accepted the update.
QCoro::Task<> ProjectBloc::onUpdateProject(const ProjectEvent::UpdateProject& event) {
  const std::optional<QString> userId = getCurrentUserId(event.context);
  if (auto message = validateProjectName(event.project.name)) {
    emit(State::ValidationError{kName, *message, projectList});
    co_return;
  }
  // The negative test has to come before the cast, which would turn -1 into a huge number.
  // HomePage::stateIndexOf gives -1 for a project it does not find. The index is used for this
  // check only.
  if (event.index < 0 || size_t(event.index) >= projectList.size()) {
    emit(State::UpdateProjectFailed{QStringLiteral("Invalid project index"), projectList});
    co_return;
  }
  emit(State::UpdatingProject{});
  if (!userId) {
    go(event.context, QStringLiteral("/login"));
    co_return;
  }
  std::exception_ptr error;
  try {
    auto usecase = updateProjectUseCase;
    const QString id = *userId;
    const ProjectEntity project = event.project;
    auto update = [usecase, id, project] { return usecase->call(id, project); };
    const Result<bool> result =
        co_await executeWithTimeoutAndRetry(std::move(update), QStringLiteral("Update project"));
    if (!isCurrentUser(*userId)) co_return;
    if (result.isLeft()) {
      handleError(result.left(), QStringLiteral("Update project"));
      emit(State::UpdateProjectFailed{result.left().message(), projectList});
      co_return;
    }
    if (!result.right()) {
      emit(State::UpdateProjectFailed{QStringLiteral("Failed to update project"), projectList});
      co_return;
    }
    // The list may have been reloaded or grown meanwhile: the entry is found by its id, not its old place.
    ProjectList next = projectList;
    // If a reload has removed the project meanwhile, no entry matches and the list stays as it is,
    // but ProjectUpdated is still emitted.
    for (ProjectEntity& entry : next) {
      if (entry.id == project.id) entry = project;
    }
    projectList = next;
    emit(State::ProjectUpdated{project, projectList});
    devLog(QStringLiteral("Project updated: ") + project.name);
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  // An error that arrives after a change of user is neither logged nor shown.
  if (!isCurrentUser(*userId)) co_return;
  devLog(QStringLiteral("Update project operation failed: ") + errorText(error));
  emit(State::UpdateProjectFailed{kUpdateRetryText, projectList});
}

}  // namespace tarnovella
