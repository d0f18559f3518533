// Registered for completeness: sharing is not offered on this platform, so every request is refused as not
// implemented.
#pragma once

#include "tv_engine.h"
#include "tv_plugin_api.h"

#ifdef __cplusplus
extern "C" {
#endif

TV_PLUGIN_API void SharePluginRegisterWithRegistrar(TvPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif
