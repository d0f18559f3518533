#pragma once

#include "core/cloud/cloud_storage.h"

#include <QCoroTask>
#include <QString>

namespace tarnovella {

// The local time with milliseconds, as the "uploadedAt" metadata of every upload records it.
QString isoLocalNow();

// Waits for the upload's end; a canceled upload is an end state, not an error.
QCoro::Task<TaskSnapshot> finalSnapshot(UploadTask task);

}  // namespace tarnovella
