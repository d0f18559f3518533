#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

#include "core/bloc/bloc.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"
#include "features/home/domain/entities/project_entity.h"
#include "features/home/domain/usecases/get_projects_usecase.h"
#include "features/skeleton/presentation/bloc/project_detail_event.h"
#include "features/skeleton/presentation/bloc/project_detail_state.h"

namespace tarnovella {

// The application-wide state holder of the project-detail shell: confirms that the project being opened is
// one of the signed-in user's projects and remembers the active tab, which outlives the project. Of
// overlapping loads only the latest one publishes its outcome; an earlier one is dropped when it ends.
class ProjectDetailBloc final : public Bloc<ProjectDetailEvent, ProjectDetailState> {
 public:
  using State = ProjectDetailState;

  ProjectDetailBloc(std::shared_ptr<GetProjectsUseCase> getProjectsUseCase,
                    std::shared_ptr<AuthenticationBloc> authenticationBloc);

  const std::optional<ProjectEntity>& currentProject() const { return project; }
  ProjectFeature activeFeature() const { return feature; }

 protected:
  QCoro::Task<> onEvent(ProjectDetailEvent event) override;

 private:
  QCoro::Task<> onInitialize(QString projectId);
  void onSwitch(ProjectFeature next);
  QCoro::Task<> onRefresh();
  std::optional<QString> getCurrentUserId() const;

  std::shared_ptr<GetProjectsUseCase> getProjectsUseCase;
  std::shared_ptr<AuthenticationBloc> authenticationBloc;
  std::optional<ProjectEntity> project;
  // The project the shell asked for last, found or not: what its Retry loads again.
  std::optional<QString> requestedProjectId;
  ProjectFeature feature = ProjectFeature::photoSelection;
  quint64 latestLoad = 0;
};

}  // namespace tarnovella
