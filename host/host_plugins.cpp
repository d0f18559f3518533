/*
 * Keeps the table that pairs each plug-in's name with its register function, and walks it for a
 * given engine. A new plug-in needs its include and a row here.
 */
#include "host_plugins.h"

#include "connectivity_plugin.h"
#include "desktop_drop_plugin.h"
#include "file_selector_plugin.h"
#include "plugins/cloud_app_core_plugin.h"
#include "plugins/cloud_document_database_plugin.h"
#include "plugins/cloud_file_store_plugin.h"
#include "share_plugin.h"
#include "url_launcher_plugin.h"

namespace tarnovella {

// Built on the first call and kept until the program ends, so the reference stays valid. The size
// must match the rows: too many do not compile, and a missing one leaves a null function that
// registration would call.
const std::array<HostPlugin, 8>& HostPlugins() {
  static const std::array<HostPlugin, 8> plugins{{
      {"CloudDocumentDatabasePlugin", CloudDocumentDatabasePluginRegisterWithRegistrar},
      {"ConnectivityPlugin", ConnectivityPluginRegisterWithRegistrar},
      {"DesktopDropPlugin", DesktopDropPluginRegisterWithRegistrar},
      {"FileSelectorPlugin", FileSelectorPluginRegisterWithRegistrar},
      {"CloudAppCorePlugin", CloudAppCorePluginRegisterWithRegistrar},
      {"CloudFileStorePlugin", CloudFileStorePluginRegisterWithRegistrar},
      {"SharePlugin", SharePluginRegisterWithRegistrar},
      {"UrlLauncherPlugin", UrlLauncherPluginRegisterWithRegistrar},
  }};
  return plugins;
}

void RegisterHostPlugins(TvEngineRef engine) {
  for (const HostPlugin& plugin : HostPlugins()) {
    plugin.registerWithRegistrar(TvEngineGetPluginRegistrar(engine, plugin.name));
  }
}

}  // namespace tarnovella
