#pragma once

#include <QPointer>
#include <QWidget>

#include "core/bloc/union.h"
#include "features/authentication/presentation/bloc/authentication_event.h"
#include "features/home/domain/entities/project_entity.h"

namespace tarnovella {

// Requests to the project state holder. `context` is the sending screen part: through it the holder finds
// the signed-in user, navigates and shows its snack bar; it may be gone by the time a request ends.
struct ProjectEvent {
  struct LoadProjects {
    QPointer<QWidget> context;
    TV_CASE_NAMED(LoadProjects, "getProjects", context)
  };
  struct AddProject {
    QPointer<QWidget> context;
    ProjectEntity project;
    TV_CASE_NAMED(AddProject, "createProject", context, project)
  };
  struct UpdateProject {
    QPointer<QWidget> context;
    ProjectEntity project;
    int index = 0;
    TV_CASE(UpdateProject, context, project, index)
  };
  struct RefreshProjects {
    QPointer<QWidget> context;
    TV_CASE(RefreshProjects, context)
  };

  TV_UNION(ProjectEvent, LoadProjects, AddProject, UpdateProject, RefreshProjects)
};

}  // namespace tarnovella
