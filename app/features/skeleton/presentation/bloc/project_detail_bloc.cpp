#include "features/skeleton/presentation/bloc/project_detail_bloc.h"

#include "core/bloc/dev_log.h"

#include <stdexcept>

namespace tarnovella {

QString tvToText(ProjectFeature feature) {
  switch (feature) {
    case ProjectFeature::photoSelection: return QStringLiteral("ProjectFeature.photoSelection");
    case ProjectFeature::digitalAlbum: return QStringLiteral("ProjectFeature.digitalAlbum");
    case ProjectFeature::distribution: return QStringLiteral("ProjectFeature.distribution");
  }
  return QStringLiteral("ProjectFeature.photoSelection");
}

ProjectDetailBloc::ProjectDetailBloc(std::shared_ptr<GetProjectsUseCase> getProjectsUseCase,
                                     std::shared_ptr<AuthenticationBloc> authenticationBloc)
    : Bloc(State::Initial{}),
      getProjectsUseCase(std::move(getProjectsUseCase)),
      authenticationBloc(std::move(authenticationBloc)) {}

std::optional<QString> ProjectDetailBloc::getCurrentUserId() const {
  if (!authenticationBloc) return std::nullopt;
  return authenticationBloc->state().maybeWhen(
      [](const AuthenticationState::LoggedIn& c) { return std::optional<QString>(c.user.id); },
      orElse([] { return std::optional<QString>(); }));
}

QCoro::Task<> ProjectDetailBloc::onEvent(ProjectDetailEvent event) {
  using E = ProjectDetailEvent;
  if (const auto* e = event.as<E::Initialize>()) {
    co_await onInitialize(e->projectId);
  } else if (event.is<E::SwitchToPhotoSelection>()) {
    onSwitch(ProjectFeature::photoSelection);
  } else if (event.is<E::SwitchToDigitalAlbum>()) {
    onSwitch(ProjectFeature::digitalAlbum);
  } else if (event.is<E::SwitchToDistribution>()) {
    onSwitch(ProjectFeature::distribution);
  } else if (event.is<E::Refresh>()) {
    co_await onRefresh();
  }
}

QCoro::Task<> ProjectDetailBloc::onInitialize(QString projectId) {
  emit(State::Loading{});
  requestedProjectId = projectId;
  // Only the latest load may end the loading: an earlier one finishing late would put the shell on a project
  // it no longer shows.
  const quint64 load = ++latestLoad;
  QString failureText;
  try {
    const std::optional<QString> userId = getCurrentUserId();
    if (!userId) {
      emit(State::Error{QStringLiteral("User not authenticated")});
      co_return;
    }
    const Result<ReadList<ProjectEntity>> result = co_await getProjectsUseCase->call(*userId);
    if (load != latestLoad) co_return;
    if (result.isLeft()) {
      devLog(QStringLiteral("Failed to load projects: ") + result.left().message());
      emit(State::Error{result.left().message()});
      co_return;
    }
    const auto& projects = result.right();
    auto found =
        std::find_if(projects.begin(), projects.end(), [&](const ProjectEntity& p) { return p.id == projectId; });
    if (found == projects.end()) throw std::runtime_error("Exception: Project not found");
    project = *found;
    emit(State::Loaded{projectId, feature, true, true});
    co_return;
  } catch (const std::exception& error) {
    failureText = QString::fromUtf8(error.what());
  } catch (...) {
    failureText = QStringLiteral("Exception: unknown error");
  }
  if (load != latestLoad) co_return;
  devLog(QStringLiteral("Error initializing project detail: ") + failureText);
  emit(State::Error{QStringLiteral("Failed to load project: ") + failureText});
}

void ProjectDetailBloc::onSwitch(ProjectFeature next) {
  const auto* loaded = state().as<State::Loaded>();
  if (!loaded) return;
  feature = next;
  State::Loaded copy = *loaded;
  copy.activeFeature = next;
  emit(copy);
}

QCoro::Task<> ProjectDetailBloc::onRefresh() {
  // The shell's Retry means the project it shows, which is the one asked for last even when that load
  // failed; before any request there is nothing to reload.
  std::optional<QString> id = requestedProjectId;
  if (!id && project) id = project->id;
  if (!id) co_return;
  co_await onInitialize(*id);
}

}  // namespace tarnovella
