/* What the engine hands to the application library's entry point. */
#pragma once

#include "tv_messenger.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The entry the engine runs when the engine properties name none. */
#define TV_APP_DEFAULT_ENTRY "tarnovella_app_main"

/* The channel on which the engine reports the application's life-cycle: each message is one encoded text,
 * "AppLifecycleState.resumed", ".inactive", ".hidden", ".paused" or ".detached". */
#define TV_LIFECYCLE_CHANNEL "tv/lifecycle"

/* The channel on which the engine asks the application before its main window closes. The request is one
 * encoded text: "cancelable" (the user closed the window: the application may ask and refuse) or "required"
 * (the session or the system ends the program: the application brings its work to a safe point and agrees). The
 * reply is one encoded text, "exit" or "cancel"; a "required" request ends the window whatever the reply, and
 * also when no reply came within TV_EXIT_REQUIRED_LIMIT_MS. Without a handler on this channel the window
 * closes at once. */
#define TV_EXIT_CHANNEL "tv/exit"
#define TV_EXIT_REQUIRED_LIMIT_MS 20000

typedef struct {
  size_t struct_size;
  /* The application-side endpoint. */
  TvMessengerRef messenger;
  /* The engine's view, a QWidget*: the application puts its root screen into it. */
  void* root_view;
  int argument_count;
  const char** arguments;
  /* Holds the first frame back while the application makes its first page (a screen that only decides which
   * page comes first has nothing worth showing): the first frame is drawn once every hold has been ended by
   * one call of allow_first_frame. Both take `engine`. */
  void (*defer_first_frame)(void* engine);
  void (*allow_first_frame)(void* engine);
  void* engine;
} TvAppContext;

/* Runs on the GUI thread after the host has registered its plug-ins; returns once the application has set up
 * its root screen (asynchronous start-up continues on the event loop). */
typedef void (*TvAppEntry)(const TvAppContext* context);

#ifdef __cplusplus
}
#endif
