// The built-in plug-ins' register operations are exported by the program, as a plug-in library's would be.
#pragma once

#if defined(_WIN32)
#define TV_HOST_PLUGIN_EXPORT __declspec(dllexport)
#else
#define TV_HOST_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif
