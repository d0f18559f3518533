// The server side's answer to one request or method call.
#pragma once

#include "tarnovella/engine/messenger.h"
#include "tarnovella/engine/platform_error.h"
#include "tarnovella/engine/standard_codec.h"

namespace tarnovella::engine {

// Copyable and thread-safe: keep a copy in a worker and answer from there. Answer once. A Reply dropped
// unanswered answers the error "no_reply".
class Reply {
 public:
  Reply() = default;
  Reply(Responder responder, StandardCodec codec);

  bool success(const EncodableValue& result = {}) const;
  bool error(const std::string& code, const std::string& message = {}, const EncodableValue& details = {}) const;
  bool error(const PlatformError& error) const;
  // The empty reply: the client sees "unimplemented".
  bool notImplemented() const;
  bool expectsReply() const { return responder_.expectsReply(); }

 private:
  Responder responder_;
  StandardCodec codec_;
};

inline constexpr const char* kNoReplyCode = "no_reply";

}  // namespace tarnovella::engine
