// The native side of the cloud document database client (documents, queries, write batches).
#pragma once

#include "host_plugin_export.h"
#include "tv_engine.h"

#ifdef __cplusplus
extern "C" {
#endif

TV_HOST_PLUGIN_EXPORT void CloudDocumentDatabasePluginRegisterWithRegistrar(TvPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif
