#include "features/home/data/repositories/home_repository_impl.h"

namespace tarnovella {

QCoro::Task<Result<std::vector<ProjectEntity>>> HomeRepositoryImpl::getProjects(QString userId) {
  const Result<std::vector<ProjectModel>> result = co_await datasource->getProjects(std::move(userId));
  if (result.isLeft()) co_return result.left();
  std::vector<ProjectEntity> projects;
  projects.reserve(result.right().size());
  for (const ProjectModel& model : result.right()) projects.push_back(ProjectEntity::fromModel(model));
  co_return projects;
}

QCoro::Task<Result<bool>> HomeRepositoryImpl::createProject(QString userId, ProjectEntity project) {
  co_return co_await datasource->createProject(std::move(userId), std::move(project));
}

QCoro::Task<Result<bool>> HomeRepositoryImpl::updateProject(QString userId, ProjectEntity project) {
  co_return co_await datasource->updateProject(std::move(userId), project.toModel());
}

}  // namespace tarnovella
