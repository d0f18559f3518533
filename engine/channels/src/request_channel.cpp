/*
 * Carries requests as a bare encoded list of arguments, with no method name, so a channel has one
 * handler for all its requests. Incoming lists are decoded and passed on with a Reply; outgoing
 * ones go through internal::sendMessage, which expects an answer only when a callback is given.
 */
#include "internal.h"
#include "tarnovella/engine/request_channel.h"

namespace tarnovella::engine {

RequestChannel::RequestChannel(Messenger messenger, std::string name, StandardCodec codec)
    : messenger_(std::move(messenger)), name_(std::move(name)), codec_(codec) {}

void RequestChannel::setHandler(Handler handler) const {
  if (!handler) {
    messenger_.setMessageHandler(name_, {});
    return;
  }
  messenger_.setMessageHandler(
      name_, [codec = codec_, handler = std::move(handler)](std::span<const uint8_t> message, Responder responder) {
        // Takes over the responder before decoding, so that a malformed request is answered with
        // its decode error.
        Reply reply(std::move(responder), codec);
        auto arguments = readArguments(codec, message);
        if (!arguments) {
          reply.error(arguments.error());
          return;
        }
        handler(*arguments, std::move(reply));
      });
}

std::expected<EncodableList, PlatformError> RequestChannel::readArguments(const StandardCodec& codec,
                                                                          std::span<const uint8_t> message) {
  auto decoded = codec.decode(message);
  if (!decoded)
    return std::unexpected(PlatformError{"decode_error", "The request cannot be read: " + decoded.error().message, {}});
  auto* arguments = decoded->getIf<EncodableList>();
  // A single value outside a list is refused, while an empty list is a valid request without
  // arguments.
  if (!arguments) return std::unexpected(PlatformError{"decode_error", "A request must be a list of arguments.", {}});
  return std::move(*arguments);
}

bool RequestChannel::send(const EncodableList& arguments, ResultCallback callback) const {
  const auto message = codec_.encode(arguments);
  return internal::sendMessage(messenger_, name_, codec_, message, std::move(callback));
}

}  // namespace tarnovella::engine
