// The native side of the cloud app core (initialisation of the core and the default app).
#pragma once

#include "host_plugin_export.h"
#include "tv_engine.h"

#ifdef __cplusplus
extern "C" {
#endif

TV_HOST_PLUGIN_EXPORT void CloudAppCorePluginRegisterWithRegistrar(TvPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif
