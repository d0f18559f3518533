/* The engine's messenger: named channels between the application and the native plug-ins.
 *
 * Two endpoints belong to one engine: the platform side (given to plug-ins through their registrar) and the
 * application side (given to the application's entry). A message sent on one endpoint is delivered to the
 * handler registered for that channel on the other endpoint, always on the GUI thread.
 *
 * Every send function may be called from any thread; the sender's buffer is copied during the call.
 * Every message that expects a reply is answered exactly once: a second answer prints
 * "Error: Response can be set only once. Ignoring duplicate response." on standard error and is ignored.
 * A message without a handler on the other side is answered with an empty reply.
 * After the engine is destroyed, sends and replies are dropped (the functions return false).
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TV_ENGINE_EXPORT __declspec(dllimport)
#else
#define TV_ENGINE_EXPORT __attribute__((visibility("default")))
#endif

typedef struct TvMessenger* TvMessengerRef;

/* Identifies one message awaiting its reply; 0 for a message that expects none. */
typedef uint64_t TvResponseId;

typedef struct {
  size_t struct_size;
  const char* channel;
  const uint8_t* message;
  size_t message_size;
  TvResponseId response_id;
} TvMessage;

typedef void (*TvMessageCallback)(TvMessengerRef messenger, const TvMessage* message, void* user_data);
/* data is null with size 0 for an empty reply (no handler, or the engine went away). */
typedef void (*TvReplyCallback)(const uint8_t* data, size_t size, void* user_data);

/* The messenger outlives its engine while references are held: keep one while a worker thread may reply. */
TV_ENGINE_EXPORT TvMessengerRef TvMessengerAddRef(TvMessengerRef messenger);
TV_ENGINE_EXPORT void TvMessengerRelease(TvMessengerRef messenger);
/* False once the engine is destroyed. */
TV_ENGINE_EXPORT bool TvMessengerIsAvailable(TvMessengerRef messenger);

TV_ENGINE_EXPORT bool TvMessengerSend(TvMessengerRef messenger, const char* channel, const uint8_t* message,
                                      size_t message_size);
/* reply runs once on the GUI thread, with user_data. */
TV_ENGINE_EXPORT bool TvMessengerSendWithReply(TvMessengerRef messenger, const char* channel, const uint8_t* message,
                                               size_t message_size, TvReplyCallback reply, void* user_data);
TV_ENGINE_EXPORT bool TvMessengerSendResponse(TvMessengerRef messenger, TvResponseId response_id, const uint8_t* data,
                                              size_t data_size);
/* A null callback removes the channel's handler. */
TV_ENGINE_EXPORT void TvMessengerSetCallback(TvMessengerRef messenger, const char* channel, TvMessageCallback callback,
                                             void* user_data);

#ifdef __cplusplus
}
#endif
