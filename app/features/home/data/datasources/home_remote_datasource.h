#pragma once

#include <QCoroTask>
#include <QString>

#include <vector>

#include "core/cloud/cloud_firestore.h"
#include "core/failures/result.h"
#include "core/utils/read_list.h"
#include "features/home/data/models/project_model.h"
#include "features/home/domain/entities/project_entity.h"

namespace tarnovella {

// The project list in the cloud document database: "projects/<id>" and the access records
// "user-access/<userId>_<projectId>" that say which projects a user sees. Every operation gives a failure
// value instead of throwing.
class HomeRemoteDatasource {
 public:
  // The database gives at most this many ids to one "document id in" query.
  static constexpr int kIdsPerQuery = 10;

  // A null client means the default cloud app's client, taken at each call.
  explicit HomeRemoteDatasource(CloudFirestore* firestore);
  virtual ~HomeRemoteDatasource() = default;

  virtual QCoro::Task<Result<ReadList<ProjectModel>>> getProjects(QString userId);
  // Stores the project and the user's access record together, create-only: an id that is already taken by
  // another project is refused instead of replaced. A repeat of a create that already went through (same
  // project, this user's access record in place) succeeds again without writing.
  virtual QCoro::Task<Result<bool>> createProject(QString userId, ProjectEntity project);
  // True when written, false on any error.
  virtual QCoro::Task<bool> createUserAccess(UserAccessModel access);
  virtual QCoro::Task<Result<bool>> updateProject(QString userId, ProjectModel project);

  // The queries this source sends by a field, their values standing for any: the start hands them to the
  // document database, which readies their indexes ahead.
  static std::vector<CloudQuery> queriesToPrepare(CloudFirestore& db);

 private:
  CloudFirestore& db() const;
  // Timestamps of the date keys become the ISO text of their local time, so that fromMap reads them.
  static CloudMap normalizeFirestoreMap(CloudMap data);

  CloudFirestore* firestore = nullptr;
};

}  // namespace tarnovella
