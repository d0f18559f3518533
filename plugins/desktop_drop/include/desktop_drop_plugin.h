// Turns drag-and-drop of local files onto the engine's view into calls on the method channel
// "tarnovella/desktop_drop".
#pragma once

#include "tv_engine.h"
#include "tv_plugin_api.h"

#ifdef __cplusplus
extern "C" {
#endif

TV_PLUGIN_API void DesktopDropPluginRegisterWithRegistrar(TvPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif
