#include "core/utils/read_list.h"

#include "core/bloc/dev_log.h"
#include "core/services/service_error.h"

namespace tarnovella {

void logUnreadableRecord(const QString& what, const QString& id, const QString& reason) {
  devLog(QStringLiteral("⚠️ %1 %2 could not be read and is left out: %3").arg(what, id, reason));
}

QString unreadableReason(const std::exception_ptr& error) { return exceptionText(error); }

QString unreadableNotice(int count, const QString& one, const QString& many) {
  if (count <= 0) return {};
  return QStringLiteral("%1 %2 could not be read").arg(QString::number(count), count == 1 ? one : many);
}

}  // namespace tarnovella
