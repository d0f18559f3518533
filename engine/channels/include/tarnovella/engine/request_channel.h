// One named channel per operation: the request is the list of the operation's arguments.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>

#include "tarnovella/engine/messenger.h"
#include "tarnovella/engine/platform_error.h"
#include "tarnovella/engine/reply.h"
#include "tarnovella/engine/standard_codec.h"

namespace tarnovella::engine {

// Called on the GUI thread with the outcome.
using ResultCallback = std::function<void(ChannelResult result)>;

class RequestChannel {
 public:
  using Handler = std::function<void(const EncodableList& arguments, Reply reply)>;

  RequestChannel(Messenger messenger, std::string name, StandardCodec codec = {});

  const std::string& name() const { return name_; }
  const Messenger& messenger() const { return messenger_; }

  // Server side, GUI thread. A request that is not a list, or cannot be decoded, is answered with the error
  // "decode_error" without reaching the handler. An empty handler removes it.
  void setHandler(Handler handler) const;
  // Client side, any thread. False when the engine is gone (the callback then never runs).
  bool send(const EncodableList& arguments, ResultCallback callback = {}) const;

  // A request's arguments as setHandler reads them, or the "decode_error" it answers instead (any thread): for
  // a server that takes the raw messages and reads them elsewhere.
  static std::expected<EncodableList, PlatformError> readArguments(const StandardCodec& codec,
                                                                   std::span<const uint8_t> message);

 private:
  Messenger messenger_;
  std::string name_;
  StandardCodec codec_;
};

}  // namespace tarnovella::engine
