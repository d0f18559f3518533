#pragma once

#include "core/failures/failures.h"

#include <QString>

namespace tarnovella {

// The toast text for a failure, by its kind: "Server error. Please try again later." for a ServerFailure,
// the failure's own message for a ValidationFailure, "An unexpected error occurred. Please try again."
// for any other failure.
QString toastTextFor(const Failure& failure);

// What state holders do with a failure value: the developer-log line "<operation> failed: <message>",
// then the toast of toastTextFor() through ToastSink.
void handleError(const Failure& failure, const QString& operationName);

}  // namespace tarnovella
