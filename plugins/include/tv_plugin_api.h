// Export of a plug-in library's register operation.
#pragma once

#if defined(_WIN32)
#if defined(TV_PLUGIN_BUILDING)
#define TV_PLUGIN_API __declspec(dllexport)
#else
#define TV_PLUGIN_API __declspec(dllimport)
#endif
#else
#define TV_PLUGIN_API __attribute__((visibility("default")))
#endif
