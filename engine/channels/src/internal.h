#pragma once

#include "tarnovella/engine/messenger.h"
#include "tarnovella/engine/platform_error.h"

#include <functional>

namespace tarnovella::engine::internal {

inline constexpr const char* kUnavailableCode = "unavailable";

// Tells an empty reply because the engine went away from one because nobody handles the call.
inline ChannelResult decodeReply(const Messenger& messenger, const StandardCodec& codec,
                                 std::span<const uint8_t> reply) {
  if (reply.empty() && !messenger.isAvailable()) {
    return std::unexpected(PlatformError{kUnavailableCode, "The engine has stopped.", {}});
  }
  return decodeEnvelope(codec, reply);
}

// A caller that wants no answer sends one way; otherwise the reply envelope is decoded for the callback.
inline bool sendMessage(const Messenger& messenger, std::string_view channel, const StandardCodec& codec,
                        std::span<const uint8_t> message, std::function<void(ChannelResult)> callback) {
  if (!callback) return messenger.send(channel, message);
  return messenger.sendWithReply(channel, message,
                                 [messenger, codec, callback = std::move(callback)](std::span<const uint8_t> reply) {
                                   callback(decodeReply(messenger, codec, reply));
                                 });
}

}  // namespace tarnovella::engine::internal
