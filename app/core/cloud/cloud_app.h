#pragma once

#include <QString>

#include <QCoroTask>

#include "core/cloud/cloud_values.h"
#include "core/config/cloud_options.h"

namespace tarnovella {

// The cloud app core client, over the "tarnovella/cloud_core/*" channels.
class CloudApp final {
 public:
  static constexpr const char* kDefaultAppName = "[DEFAULT]";

  // Initialises the core, then the default app with the project options. A second initialisation with the
  // same options is harmless; other options for an existing app fail with "duplicate-app".
  static QCoro::Task<void> initializeApp(CloudProjectOptions options);
  static QCoro::Task<void> initializeApp(CloudProjectOptions options, engine::Messenger messenger);

  // The options as they travel to the plug-in.
  static CloudMap optionsValue(const CloudProjectOptions& options);
};

}  // namespace tarnovella
