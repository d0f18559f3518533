#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <any>
#include <functional>
#include <memory>
#include <optional>

#include "core/bloc/bloc.h"
#include "core/bloc/subscription.h"
#include "core/failures/failures.h"
#include "features/home/domain/usecases/create_project_usecase.h"
#include "features/home/domain/usecases/get_projects_usecase.h"
#include "features/home/domain/usecases/update_project_usecase.h"
#include "features/home/presentation/bloc/project_event.h"
#include "features/home/presentation/bloc/project_state.h"

namespace tarnovella {

class AuthenticationBloc;

// The application-wide state holder of the signed-in user's project list: loads it, creates a project (with
// its local folder), renames one, and keeps the last known list so that every later state can carry it.
// The list belongs to one user: when another user signs in, or nobody is signed in, it is dropped.
class ProjectBloc final : public Bloc<ProjectEvent, ProjectState> {
 public:
  using State = ProjectState;
  using Navigate = std::function<void(QWidget* context, const QString& path, std::any payload)>;
  using CreateFolder = std::function<QCoro::Task<bool>(QString projectId)>;

  ProjectBloc(std::shared_ptr<CreateProjectUseCase> createProjectUseCase,
              std::shared_ptr<GetProjectsUseCase> getProjectsUseCase,
              std::shared_ptr<UpdateProjectUseCase> updateProjectUseCase);
  ~ProjectBloc() override;

  // Test seams: where navigation goes and how the project folder is made.
  void setNavigate(Navigate navigate);
  void setCreateFolder(CreateFolder createFolder);

  const ProjectList& projects() const { return projectList; }

  // Nothing when the name is acceptable, else the message.
  static std::optional<QString> validateProjectName(const QString& name);
  // The id of the user signed in with the authentication state holder above context, if any.
  std::optional<QString> getCurrentUserId(QWidget* context);

 protected:
  QCoro::Task<> onEvent(ProjectEvent event) override;

 private:
  QCoro::Task<> onLoadProjects(const ProjectEvent::LoadProjects& event);
  QCoro::Task<> onAddProject(const ProjectEvent::AddProject& event);
  QCoro::Task<> onUpdateProject(const ProjectEvent::UpdateProject& event);

  template <typename F>
  auto executeWithTimeoutAndRetry(F operation, const QString& operationName);
  void handleError(const Failure& failure, const QString& operationName);

  // Follows the user of the authentication state holder, so that a change of user drops the list.
  void watch(const std::shared_ptr<AuthenticationBloc>& authentication);
  void takeUser(const std::optional<QString>& userId);
  // Whether a step begun for userId may still publish: the same user is signed in.
  bool isCurrentUser(const QString& userId) const;
  void go(QWidget* context, const QString& path, std::any payload = {});

  std::shared_ptr<CreateProjectUseCase> createProjectUseCase;
  std::shared_ptr<GetProjectsUseCase> getProjectsUseCase;
  std::shared_ptr<UpdateProjectUseCase> updateProjectUseCase;
  Navigate navigate;
  CreateFolder createFolder;

  ProjectList projectList;
  std::optional<QString> listOwner;
  std::weak_ptr<AuthenticationBloc> watched;
  Subscription authSubscription;
};

}  // namespace tarnovella
