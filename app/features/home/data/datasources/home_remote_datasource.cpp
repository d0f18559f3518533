/*
 * Loads a user's projects from Firestore and creates or updates them. Access records, not the
 * project documents, decide what a user sees, so getProjects() collects project ids from those
 * records first and then fetches the projects in groups. createProject() writes a project and its
 * access record in one batch, and updateProject() requires that record before it writes.
 * Exceptions are caught inside the coroutines and come back as a ServerFailure, or as false from
 * createUserAccess().
 */
#include "features/home/data/datasources/home_remote_datasource.h"

#include "core/bloc/dev_log.h"

#include <exception>
#include <stdexcept>

namespace tarnovella {
namespace {

const QString kProjects = QStringLiteral("projects");
const QString kUsers = QStringLiteral("users");
const QString kUserAccess = QStringLiteral("user-access");

QString whatOf(const std::exception& error) { return QString::fromUtf8(error.what()); }

std::string utf8(const QString& text) { return text.toStdString(); }

// getProjects() and queriesToPrepare() both build the query here, so the prepared one keeps the
// same shape as the one that runs.
CloudQuery accessOfUser(CloudFirestore& db, const QString& userId) {
  return db.collection(kUserAccess).whereEqualTo(QStringLiteral("userId"), utf8(userId));
}

}  // namespace

HomeRemoteDatasource::HomeRemoteDatasource(CloudFirestore* firestore) : firestore(firestore) {}

std::vector<CloudQuery> HomeRemoteDatasource::queriesToPrepare(CloudFirestore& db) { return {accessOfUser(db, {})}; }

// A null pointer given to the constructor selects the shared instance, which is looked up at each
// call and not at construction.
CloudFirestore& HomeRemoteDatasource::db() const { return firestore ? *firestore : CloudFirestore::instance(); }

CloudMap HomeRemoteDatasource::normalizeFirestoreMap(CloudMap data) {
  return timestampsToDateTexts(std::move(data), {"createdAt", "updatedAt"});
}

// The id is taken by value because the coroutine suspends at each co_await and may outlive the
// caller's argument.
QCoro::Task<Result<ReadList<ProjectModel>>> HomeRemoteDatasource::getProjects(QString userId) {
  try {
    CloudFirestore& database = db();
    const CloudQuery accessQuery = accessOfUser(database, userId);
    const QuerySnapshot access = co_await accessQuery.get();
    // An access record or a project that does not read is left out, logged and counted; a failed query fails.
    ReadList<ProjectModel> projects;
    CloudList ids;
    for (const DocumentSnapshot& doc : access.docs) {
      const CloudValue* projectId = doc.data.lookup(CloudValue("projectId"));
      // text is null both for a missing field and for one of another type; projectId tells the two
      // apart for the logged reason.
      const std::string* text = projectId ? projectId->asString() : nullptr;
      if (!text) {
        projects.leaveOut(QStringLiteral("Access record"), doc.id(),
                          projectId ? QStringLiteral("Field \"projectId\" is not text")
                                    : QStringLiteral("Missing field \"projectId\""));
        continue;
      }
      ids.push_back(*text);
    }
    if (ids.empty()) co_return projects;

    // Firestore limits how many values one whereIn may hold, hence the groups. If kIdsPerQuery
    // were 10, 23 ids would be read as 0 to 10, 10 to 20 and 20 to 23, the end being exclusive.
    for (size_t start = 0; start < ids.size(); start += kIdsPerQuery) {
      const size_t end = std::min(ids.size(), start + size_t(kIdsPerQuery));
      CloudList group(ids.begin() + std::ptrdiff_t(start), ids.begin() + std::ptrdiff_t(end));
      const QuerySnapshot found =
          co_await database.collection(kProjects).whereIn(FieldPath::documentId(), std::move(group)).get();
      for (const DocumentSnapshot& doc : found.docs) {
        std::optional<ProjectModel> read = projects.tryRead(QStringLiteral("Project"), doc.id(), [&] {
          return ProjectModel::fromMap(normalizeFirestoreMap(doc.data));
        });
        if (!read) continue;
        ProjectModel project = std::move(*read);
        // The same id twice keeps its first place and takes the later value.
        auto same =
            std::find_if(projects.begin(), projects.end(), [&](const ProjectModel& p) { return p.id == project.id; });
        // Two access records can name the same project, and when their ids fall into different
        // groups it is fetched twice.
        if (same != projects.end()) {
          *same = std::move(project);
        } else {
          projects.push_back(std::move(project));
        }
      }
    }
    co_return projects;
  } catch (const std::exception& error) {
    co_return ServerFailure(QStringLiteral("Failed to fetch projects: ") + whatOf(error));
  } catch (...) {
    co_return ServerFailure(QStringLiteral("Failed to fetch projects: unknown error"));
  }
}

QCoro::Task<Result<bool>> HomeRemoteDatasource::createProject(QString userId, ProjectEntity project) {
  try {
    CloudFirestore& database = db();
    const DocumentSnapshot user = co_await database.collection(kUsers).doc(userId).get();
    if (!user.exists) co_return ServerFailure(QStringLiteral("User not found"));

    const UserAccessModel access{userId, project.id, QStringLiteral("admin"), DateTime::now()};
    const DocumentReference projectRef = database.collection(kProjects).doc(project.id);
    const DocumentReference accessRef = database.collection(kUserAccess).doc(access.documentId());
    // Ids are creation times: a clash with someone else's project must not replace it, and the project is
    // only listed through its access record, so both are written together or not at all.
    WriteBatch batch = database.batch();
    // create() fails with already-exists when the document is there, where set() would overwrite
    // it.
    batch.create(projectRef, project.toMap());
    batch.create(accessRef, access.toMap());
    // C++ does not allow co_await inside a catch handler, so the handler only notes the clash and
    // the reads follow after it. Other errors go on to the outer handlers.
    bool taken = false;
    try {
      co_await batch.commit();
    } catch (const CloudException& error) {
      if (error.code() != QLatin1String("already-exists")) throw;
      taken = true;
    }
    if (taken) {
      // An earlier attempt (one that timed out, say) may have written this very project already.
      const DocumentSnapshot existingAccess = co_await accessRef.get();
      const DocumentSnapshot existingProject = co_await projectRef.get();
      // The access record's id is made from this user and this project, so someone else's project
      // with the same id has no such record and is reported as a clash.
      if (existingAccess.exists && existingProject.exists) co_return true;
      co_return ServerFailure(QStringLiteral("Failed to create new project: a project with the id ") + project.id +
                              QStringLiteral(" already exists"));
    }
    co_return true;
  } catch (const std::exception& error) {
    co_return ServerFailure(QStringLiteral("Failed to create new project: ") + whatOf(error));
  } catch (...) {
    co_return ServerFailure(QStringLiteral("Failed to create new project: unknown error"));
  }
}

// The caller learns only that it failed, not why. set() replaces an existing record, so repeating
// the call does not clash with the first one.
QCoro::Task<bool> HomeRemoteDatasource::createUserAccess(UserAccessModel access) {
  try {
    co_await db().collection(kUserAccess).doc(access.documentId()).set(access.toMap());
    co_return true;
  } catch (...) {
    devLog(QStringLiteral("Failed to create user access"));
    co_return false;
  }
}

QCoro::Task<Result<bool>> HomeRemoteDatasource::updateProject(QString userId, ProjectModel project) {
  try {
    // The record's id follows from user and project, so one document read answers the access
    // question without a query.
    const QString accessId = UserAccessModel::documentIdFor(userId, project.id);
    devLog(QStringLiteral("doc: ") + accessId);
    CloudFirestore& database = db();
    const DocumentSnapshot access = co_await database.collection(kUserAccess).doc(accessId).get();
    if (!access.exists) co_return ServerFailure(QStringLiteral("You don't have access to this project"));
    // update() fails when the project document does not exist, so this cannot create a project by
    // accident.
    co_await database.collection(kProjects).doc(project.id).update(project.toMap());
    co_return true;
  } catch (const std::exception& error) {
    co_return ServerFailure(QStringLiteral("Failed to update project: ") + whatOf(error));
  } catch (...) {
    co_return ServerFailure(QStringLiteral("Failed to update project: unknown error"));
  }
}

}  // namespace tarnovella
