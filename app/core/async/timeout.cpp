/*
 * Builds the default time-out message: 1500 ms gives "Timed out after 1500 ms".
 */
#include "core/async/timeout.h"

namespace tarnovella {

TimeoutError::TimeoutError(std::chrono::milliseconds limit)
    : std::runtime_error(QStringLiteral("Timed out after %1 ms").arg(limit.count()).toStdString()) {}

}  // namespace tarnovella
