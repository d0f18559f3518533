/*
 * Passes project requests on to the data source and converts between the entity used by callers
 * and the stored model. Only getProjects touches the result, mapping each model to an entity.
 */
#include "features/home/data/repositories/home_repository_impl.h"

namespace tarnovella {

QCoro::Task<Result<ReadList<ProjectEntity>>> HomeRepositoryImpl::getProjects(QString userId) {
  const Result<ReadList<ProjectModel>> result = co_await datasource->getProjects(std::move(userId));
  // A failure is handed on unchanged, and right() is read only after this check.
  if (result.isLeft()) co_return result.left();
  co_return result.right().mapped<ProjectEntity>(
      [](const ProjectModel& model) { return ProjectEntity::fromModel(model); });
}

QCoro::Task<Result<bool>> HomeRepositoryImpl::createProject(QString userId, ProjectEntity project) {
  co_return co_await datasource->createProject(std::move(userId), std::move(project));
}

QCoro::Task<Result<bool>> HomeRepositoryImpl::updateProject(QString userId, ProjectEntity project) {
  co_return co_await datasource->updateProject(std::move(userId), project.toModel());
}

}  // namespace tarnovella
