/* The UI engine's C interface, as the host program uses it. Compiles against the real <windows.h> on Windows
 * and against the project's own Windows layer elsewhere. */
#pragma once

#include <windows.h>

#include "tv_messenger.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TvEngine* TvEngineRef;
typedef struct TvViewController* TvViewControllerRef;
typedef struct TvView* TvViewRef;
typedef struct TvPluginRegistrar* TvPluginRegistrarRef;

typedef struct {
  /* Relative paths are resolved against the folder of the program file. */
  const WCHAR* assets_path;
  const WCHAR* icu_data_path;
  const WCHAR* app_library_path;
  /* Empty or null: the application library's default entry point. */
  const char* entry_point;
  int entry_argument_count;
  const char** entry_arguments;
  int option_a;
  int option_b;
} TvEngineProperties;

/* Null when the inputs cannot be read (a missing ICU data file, for example). */
TV_ENGINE_EXPORT TvEngineRef TvEngineCreate(const TvEngineProperties* properties);
/* Only for an engine that no view controller has taken over. */
TV_ENGINE_EXPORT bool TvEngineDestroy(TvEngineRef engine);
/* The platform-side endpoint. */
TV_ENGINE_EXPORT TvMessengerRef TvEngineGetMessenger(TvEngineRef engine);
/* While the engine runs; otherwise prints "Cannot get plugin registrar on an engine that isn't running;
 * call Run first." on standard error and gives null. */
TV_ENGINE_EXPORT TvPluginRegistrarRef TvEngineGetPluginRegistrar(TvEngineRef engine, const char* plugin_name);
/* The callback runs once, on the GUI thread, when the engine presents its next frame. */
TV_ENGINE_EXPORT void TvEngineSetNextFrameCallback(TvEngineRef engine, void (*callback)(void*), void* user_data);
TV_ENGINE_EXPORT void TvEngineReloadSystemFonts(TvEngineRef engine);

/* Takes over the engine; null when the view or the application cannot be made (the engine is then destroyed). */
TV_ENGINE_EXPORT TvViewControllerRef TvViewControllerCreate(int width, int height, TvEngineRef engine);
/* Destroys the view and the engine it owns; the application stops. */
TV_ENGINE_EXPORT void TvViewControllerDestroy(TvViewControllerRef controller);
TV_ENGINE_EXPORT TvEngineRef TvViewControllerGetEngine(TvViewControllerRef controller);
TV_ENGINE_EXPORT TvViewRef TvViewControllerGetView(TvViewControllerRef controller);
TV_ENGINE_EXPORT void TvViewControllerForceRedraw(TvViewControllerRef controller);
/* True when the engine handled the message; *result then holds its result. */
TV_ENGINE_EXPORT bool TvViewControllerHandleTopLevelWindowProc(TvViewControllerRef controller, HWND window,
                                                               UINT message, WPARAM wparam, LPARAM lparam,
                                                               LRESULT* result);
TV_ENGINE_EXPORT HWND TvViewGetHWND(TvViewRef view);

TV_ENGINE_EXPORT UINT TvGetDpiForMonitor(HMONITOR monitor);
/* Re-binds the engine's standard output streams after the host reopened them. */
TV_ENGINE_EXPORT void TvResyncOutputStreams(void);

TV_ENGINE_EXPORT TvMessengerRef TvPluginRegistrarGetMessenger(TvPluginRegistrarRef registrar);
TV_ENGINE_EXPORT TvViewRef TvPluginRegistrarGetView(TvPluginRegistrarRef registrar);
/* `handler` runs once when the engine ends (its view controller destroyed, or the engine itself), on the GUI
 * thread while the event loop still runs, after the application heard its end and the messenger closed: the
 * plug-in closes what it holds there. Handlers run in the order they were set; one per registrar (a later one
 * replaces it, null removes it). */
TV_ENGINE_EXPORT void TvPluginRegistrarSetDestructionHandler(TvPluginRegistrarRef registrar,
                                                             void (*handler)(void* user_data), void* user_data);

#ifdef __cplusplus
}
#endif
