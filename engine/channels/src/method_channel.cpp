/*
 * Carries method calls over a channel as an encoded list of method name and arguments, and returns
 * the answer as an envelope. The receiving side decodes the call and passes it to the handler with
 * a Reply; the calling side goes through internal::sendMessage, which asks for an answer only if
 * there is a callback.
 */
#include "internal.h"
#include "tarnovella/engine/method_channel.h"

namespace tarnovella::engine {

MethodChannel::MethodChannel(Messenger messenger, std::string name, StandardCodec codec)
    : messenger_(std::move(messenger)), name_(std::move(name)), codec_(codec) {}

std::vector<uint8_t> MethodChannel::encodeCall(const StandardCodec& codec, const MethodCall& call) {
  return codec.encode(EncodableList{EncodableValue(call.method), call.arguments});
}

std::expected<MethodCall, std::string> MethodChannel::decodeCall(const StandardCodec& codec,
                                                                 std::span<const uint8_t> message) {
  auto decoded = codec.decode(message);
  if (!decoded) return std::unexpected("The method call cannot be read: " + decoded.error().message);
  auto* list = decoded->getIf<EncodableList>();
  // A call without arguments still has two elements: "cancel" with none travels as ["cancel",
  // null].
  if (!list || list->size() != 2 || !(*list)[0].is<std::string>()) {
    return std::unexpected(std::string("A method call must be [method name, arguments]."));
  }
  return MethodCall{std::move(*(*list)[0].getIf<std::string>()), std::move((*list)[1])};
}

void MethodChannel::setMethodCallHandler(Handler handler) const {
  if (!handler) {
    messenger_.setMessageHandler(name_, {});
    return;
  }
  messenger_.setMessageHandler(
      name_, [codec = codec_, handler = std::move(handler)](std::span<const uint8_t> message, Responder responder) {
        // The Reply exists before decoding, so an unreadable call can be answered too and never
        // reaches the handler.
        Reply reply(std::move(responder), codec);
        auto call = decodeCall(codec, message);
        if (!call) {
          reply.error("decode_error", call.error());
          return;
        }
        handler(*call, std::move(reply));
      });
}

bool MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 ResultCallback callback) const {
  const auto message = encodeCall(codec_, MethodCall{method, arguments});
  return internal::sendMessage(messenger_, name_, codec_, message, std::move(callback));
}

}  // namespace tarnovella::engine
