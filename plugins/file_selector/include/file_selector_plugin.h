// Registered for completeness: the application opens its dialogs itself, so every request is refused as not
// implemented.
#pragma once

#include "tv_engine.h"
#include "tv_plugin_api.h"

#ifdef __cplusplus
extern "C" {
#endif

TV_PLUGIN_API void FileSelectorPluginRegisterWithRegistrar(TvPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif
