#pragma once

#include <QCoroTask>

#include <vector>

#include "core/cloud/cloud_firestore.h"

namespace tarnovella {

// The queries of every data source that reads by a field, their values standing for any.
std::vector<CloudQuery> applicationQueries(CloudFirestore& db);

// Hands them to the default app's document database, which indexes them in the background. The start does
// not wait for it: a failure is printed, and costs only the first queries' speed.
QCoro::Task<void> prepareApplicationQueries();

}  // namespace tarnovella
