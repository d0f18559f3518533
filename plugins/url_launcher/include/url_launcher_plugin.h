// Opens http and https addresses in the user's browser (request channel "tarnovella/url_launcher/launch").
#pragma once

#include "tv_engine.h"
#include "tv_plugin_api.h"

#ifdef __cplusplus
extern "C" {
#endif

TV_PLUGIN_API void UrlLauncherPluginRegisterWithRegistrar(TvPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif
