#pragma once

#include "features/home/data/models/project_model.h"

namespace tarnovella {

// The project value that screens, state holders and routes pass around: the record itself, nothing more.
struct ProjectEntity : ProjectModel {
  static ProjectEntity fromModel(const ProjectModel& model) { return ProjectEntity{model}; }
  ProjectModel toModel() const { return ProjectModel(*this); }
  bool operator==(const ProjectEntity&) const = default;
};

}  // namespace tarnovella

template <>
struct std::hash<tarnovella::ProjectEntity> {
  std::size_t operator()(const tarnovella::ProjectEntity& project) const noexcept { return project.hash(); }
};
