/*
 * Picks a toast text by the kind of failure, and reports a failure to the developer log and the
 * toast sink.
 */
#include "core/bloc/handle_error.h"

#include "core/bloc/dev_log.h"
#include "core/bloc/toast_sink.h"

namespace tarnovella {

QString toastTextFor(const Failure& failure) {
  if (failure.is<ServerFailure>()) {
    return QStringLiteral("Server error. Please try again later.");
  }
  if (failure.is<ValidationFailure>()) {
    return failure.message();
  }
  return QStringLiteral("An unexpected error occurred. Please try again.");
}

void handleError(const Failure& failure, const QString& operationName) {
  const QString text = toastTextFor(failure);
  // Keeps the failure's own message, which the toast of a ServerFailure leaves out.
  devLog(operationName + QStringLiteral(" failed: ") + failure.message());
  ToastSink::show(text);
}

}  // namespace tarnovella
