#pragma once

#include <qcoro/qcorotask.h>

#include "core/di/service_locator.h"

namespace tarnovella::container {

// Registers every data source, repository, use case and application-wide state holder, and the network
// monitor, as lazily made single instances. Nothing is made here.
void init();

// Sets the settlers of every feature's unrecorded uploads (core/services/unrecorded_uploads.h), made from the
// registered use cases, and settles what earlier runs left: recorded where the records can take it, else
// removed, with a toast when anything was removed. Not waited for by the start.
QCoro::Task<void> settleUnrecordedUploads();

// Disposes the network monitor and resets the locator; prints its own errors and always completes.
QCoro::Task<void> disposeServices();

}  // namespace tarnovella::container
