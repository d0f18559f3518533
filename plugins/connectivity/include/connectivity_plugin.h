// Reports the machine's connection kinds on the event channel "tarnovella/connectivity_status" and answers
// "check" on "tarnovella/connectivity".
#pragma once

#include "tv_engine.h"
#include "tv_plugin_api.h"

#ifdef __cplusplus
extern "C" {
#endif

TV_PLUGIN_API void ConnectivityPluginRegisterWithRegistrar(TvPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif
