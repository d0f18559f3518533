#pragma once

#include <qcoro/qcorotask.h>

#include "core/di/service_locator.h"

namespace tarnovella::container {

// Registers every data source, repository, use case and application-wide state holder, and the network
// monitor, as lazily made single instances. Nothing is made here.
void init();

// Disposes the network monitor and resets the locator; prints its own errors and always completes.
QCoro::Task<void> disposeServices();

}  // namespace tarnovella::container
