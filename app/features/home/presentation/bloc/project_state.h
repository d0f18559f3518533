/*
 * Defines what the project state holder can report: nothing yet, work in progress, a finished step
 * or a failure. Cases with a list carry their own copy, so a screen can draw from the state alone.
 * projects() gives that list for whichever case is held.
 */
#pragma once

#include <QString>

#include <vector>

#include "core/bloc/union.h"
#include "core/utils/read_list.h"
#include "features/home/domain/entities/project_entity.h"

namespace tarnovella {

// A list read: it also says how many of the user's projects could not be read.
using ProjectList = ReadList<ProjectEntity>;

struct ProjectState {
  struct Initial {
    TV_CASE(Initial)
  };
  // The three busy cases carry no list, so HomePage swaps its project page for the progress
  // indicator while one of them is current.
  struct LoadingProjects {
    TV_CASE(LoadingProjects)
  };
  struct CreatingProject {
    TV_CASE(CreatingProject)
  };
  struct UpdatingProject {
    TV_CASE(UpdatingProject)
  };
  struct ProjectsLoaded {
    ProjectList projects;
    TV_CASE(ProjectsLoaded, projects)
  };
  struct ProjectCreated {
    ProjectEntity project;
    ProjectList projects;
    TV_CASE(ProjectCreated, project, projects)
  };
  struct ProjectUpdated {
    ProjectEntity project;
    ProjectList projects;
    TV_CASE(ProjectUpdated, project, projects)
  };
  // Has no list, unlike the other failures, and HomePage shows its error view for it.
  struct LoadProjectsFailed {
    QString message;
    TV_CASE(LoadProjectsFailed, message)
  };
  // Carries the unchanged list, so that the page can show the projects again beside the message.
  struct CreateProjectFailed {
    QString message;
    ProjectList projects;
    TV_CASE(CreateProjectFailed, message, projects)
  };
  struct UpdateProjectFailed {
    QString message;
    ProjectList projects;
    TV_CASE(UpdateProjectFailed, message, projects)
  };
  // The name was refused before any request was sent; field says which input the message is about.
  struct ValidationError {
    QString field;
    QString message;
    ProjectList projects;
    TV_CASE(ValidationError, field, message, projects)
  };

  TV_UNION(ProjectState, Initial, LoadingProjects, CreatingProject, UpdatingProject, ProjectsLoaded, ProjectCreated,
           ProjectUpdated, LoadProjectsFailed, CreateProjectFailed, UpdateProjectFailed, ValidationError)

  // The list the state carries, when it carries one.
  const ProjectList* projects() const;
};

}  // namespace tarnovella
