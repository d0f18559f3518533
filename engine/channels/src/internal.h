#pragma once

#include "tarnovella/engine/messenger.h"
#include "tarnovella/engine/platform_error.h"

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

}  // namespace tarnovella::engine::internal
