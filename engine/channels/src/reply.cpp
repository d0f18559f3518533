/*
 * Builds and reads the envelopes that answer calls and carry events, and gives handlers a Reply to
 * answer with. A list of one element is a result, a list of three is an error's code, message and
 * details, and an empty reply means that nothing handles the call.
 */
#include "tarnovella/engine/reply.h"

namespace tarnovella::engine {

std::string PlatformError::toString() const {
  std::string text = code;
  if (!message.empty()) text += ": " + message;
  if (!details.isNull()) text += " (" + toDebugString(details) + ")";
  return text;
}

std::vector<uint8_t> encodeSuccessEnvelope(const StandardCodec& codec, const EncodableValue& result) {
  std::vector<uint8_t> out;
  // [result], written directly to spare a copy of a possibly large result.
  out.push_back(11);
  out.push_back(1);
  codec.encodeInto(result, out);
  return out;
}

std::vector<uint8_t> encodeErrorEnvelope(const StandardCodec& codec, const PlatformError& error) {
  // An empty message travels as null, which decodeEnvelope turns back into an empty message.
  return codec.encode(EncodableList{
      EncodableValue(error.code),
      error.message.empty() ? EncodableValue() : EncodableValue(error.message),
      error.details,
  });
}

ChannelResult decodeEnvelope(const StandardCodec& codec, std::span<const uint8_t> reply) {
  if (reply.empty()) return std::unexpected(PlatformError{kUnimplementedCode, "Nothing handles this call.", {}});
  auto decoded = codec.decode(reply);
  if (!decoded) {
    return std::unexpected(PlatformError{"invalid_reply", "The reply cannot be read: " + decoded.error().message, {}});
  }
  auto* list = decoded->getIf<EncodableList>();
  // The length alone decides: a result that is itself a list of three arrives wrapped in a list of
  // one, so it is not taken for an error.
  if (list && list->size() == 1) return std::move((*list)[0]);
  if (list && list->size() == 3 && (*list)[0].is<std::string>() &&
      ((*list)[1].isNull() || (*list)[1].is<std::string>())) {
    PlatformError error;
    error.code = *(*list)[0].asString();
    if (auto* message = (*list)[1].asString()) error.message = *message;
    error.details = std::move((*list)[2]);
    return std::unexpected(std::move(error));
  }
  return std::unexpected(PlatformError{"invalid_reply", "The reply is neither a result nor an error.", {}});
}

Reply::Reply(Responder responder, StandardCodec codec) : responder_(std::move(responder)), codec_(codec) {
  // If the last holder of the responder lets go without answering, this envelope is sent, so the
  // caller still gets an error.
  responder_.setFallback(
      encodeErrorEnvelope(codec_, PlatformError{kNoReplyCode, "The request was dropped without an answer.", {}}));
}

bool Reply::success(const EncodableValue& result) const {
  return responder_.respond(encodeSuccessEnvelope(codec_, result));
}

bool Reply::error(const std::string& code, const std::string& message, const EncodableValue& details) const {
  return responder_.respond(encodeErrorEnvelope(codec_, PlatformError{code, message, details}));
}

bool Reply::error(const PlatformError& error) const { return responder_.respond(encodeErrorEnvelope(codec_, error)); }

// The empty reply counts as an answer, so the fallback is not sent; decodeEnvelope reports it as
// kUnimplementedCode.
bool Reply::notImplemented() const { return responder_.respond({}); }

}  // namespace tarnovella::engine
