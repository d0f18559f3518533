/*
 * Stamps a project's cloud document with the current time; a failed write is logged and not passed
 * on, so it cannot fail the caller's own work.
 */
#include "core/services/project_activity.h"

#include <exception>

#include "core/bloc/dev_log.h"
#include "core/cloud/cloud_firestore.h"
#include "core/services/service_error.h"
#include "core/utils/date_time.h"

namespace tarnovella::ProjectActivity {

QCoro::Task<> noteWork(QString projectId) {
  // An empty id names no document, so there is nothing to stamp.
  if (projectId.isEmpty()) co_return;
  std::exception_ptr failure;
  try {
    const DocumentReference project = CloudFirestore::instance().collection(QStringLiteral("projects")).doc(projectId);
    // Started outside the co_await, which keeps the braced map's temporary out of that expression.
    auto updating = project.update(CloudMap{{"updatedAt", DateTime::now().toIso8601String().toStdString()}});
    co_await std::move(updating);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure)
    devLog(QStringLiteral("The update time of project %1 could not be written: %2")
               .arg(projectId, exceptionText(failure)));
}

}  // namespace tarnovella::ProjectActivity
