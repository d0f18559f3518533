// Registers the host's eight plug-ins with an engine, in their fixed order.
#pragma once

#include <array>

#include "tv_engine.h"

namespace tarnovella {

struct HostPlugin {
  const char* name;
  void (*registerWithRegistrar)(TvPluginRegistrarRef registrar);
};

// In registration order.
const std::array<HostPlugin, 8>& HostPlugins();

// Once per engine, while it runs: each plug-in's registrar by name, then its register operation.
void RegisterHostPlugins(TvEngineRef engine);

}  // namespace tarnovella
