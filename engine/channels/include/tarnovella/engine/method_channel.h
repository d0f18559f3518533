// A channel of named methods: each message is [method name, arguments].
#pragma once

#include <functional>
#include <string>

#include "tarnovella/engine/messenger.h"
#include "tarnovella/engine/platform_error.h"
#include "tarnovella/engine/reply.h"
#include "tarnovella/engine/request_channel.h"
#include "tarnovella/engine/standard_codec.h"

namespace tarnovella::engine {

struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

class MethodChannel {
 public:
  using Handler = std::function<void(const MethodCall& call, Reply reply)>;

  MethodChannel(Messenger messenger, std::string name, StandardCodec codec = {});

  const std::string& name() const { return name_; }
  const Messenger& messenger() const { return messenger_; }
  const StandardCodec& codec() const { return codec_; }

  // Server side, GUI thread. An empty handler removes it.
  void setMethodCallHandler(Handler handler) const;
  // Client side, any thread. False when the engine is gone (the callback then never runs).
  bool invokeMethod(const std::string& method, const EncodableValue& arguments = {},
                    ResultCallback callback = {}) const;

  static std::vector<uint8_t> encodeCall(const StandardCodec& codec, const MethodCall& call);
  static std::expected<MethodCall, std::string> decodeCall(const StandardCodec& codec,
                                                           std::span<const uint8_t> message);

 private:
  Messenger messenger_;
  std::string name_;
  StandardCodec codec_;
};

}  // namespace tarnovella::engine
