#pragma once

#include <QLoggingCategory>

namespace tarnovella::cloud {

// The stand-in's own log: long work (indexing a large collection) and documents it had to pass over.
Q_DECLARE_LOGGING_CATEGORY(lcCloud)

}  // namespace tarnovella::cloud
