/*
 * Defines the cloud code's log category, with debug messages off by default.
 */
#include "cloud_log.h"

namespace tarnovella::cloud {

Q_LOGGING_CATEGORY(lcCloud, "tarnovella.cloud", QtInfoMsg)

}  // namespace tarnovella::cloud
