// The native side of the cloud file store client (uploads, download addresses, deletion, listing).
#pragma once

#include "host_plugin_export.h"
#include "tv_engine.h"

#ifdef __cplusplus
extern "C" {
#endif

TV_HOST_PLUGIN_EXPORT void CloudFileStorePluginRegisterWithRegistrar(TvPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif
