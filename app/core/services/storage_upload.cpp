/*
 * Gives the local time as text and waits for an upload's end, where the error code "canceled"
 * becomes a snapshot in state Canceled and other errors pass on to the caller.
 */
#include "core/services/storage_upload.h"

#include <QDateTime>

namespace tarnovella {

QString isoLocalNow() { return QDateTime::currentDateTime().toString(Qt::ISODateWithMs); }

QCoro::Task<TaskSnapshot> finalSnapshot(UploadTask task) {
  TaskSnapshot snapshot;
  try {
    auto result = task.result();
    snapshot = co_await std::move(result);
  } catch (const CloudException& e) {
    if (e.code() != u"canceled") throw;
    snapshot.state = TaskState::Canceled;
  }
  co_return snapshot;
}

}  // namespace tarnovella
