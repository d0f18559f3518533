#pragma once

#include <QCoroTask>
#include <QString>

#include <vector>

#include "core/failures/result.h"
#include "core/utils/read_list.h"
#include "features/home/domain/entities/project_entity.h"

namespace tarnovella {

// The user's project list, as the use cases see it.
class HomeRepository {
 public:
  virtual ~HomeRepository() = default;

  virtual QCoro::Task<Result<ReadList<ProjectEntity>>> getProjects(QString userId) = 0;
  virtual QCoro::Task<Result<bool>> createProject(QString userId, ProjectEntity project) = 0;
  virtual QCoro::Task<Result<bool>> updateProject(QString userId, ProjectEntity project) = 0;
};

}  // namespace tarnovella
