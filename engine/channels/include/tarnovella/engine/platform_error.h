// Errors that cross a channel, and the reply envelope every request and method call uses.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "tarnovella/engine/encodable_value.h"
#include "tarnovella/engine/standard_codec.h"

namespace tarnovella::engine {

// Code "unimplemented": nobody handles the channel or the method.
// Code "invalid_reply" / "decode_error": the other side's bytes could not be read.
// Code "unavailable": the engine stopped before the answer came. Code "no_reply": the other side dropped
// the request unanswered.
struct PlatformError {
  std::string code;
  std::string message;  // empty travels as null
  EncodableValue details;

  bool operator==(const PlatformError&) const = default;
  std::string toString() const;
};

inline constexpr const char* kUnimplementedCode = "unimplemented";

// The outcome of a request or a method call.
using ChannelResult = std::expected<EncodableValue, PlatformError>;

// [result]
std::vector<uint8_t> encodeSuccessEnvelope(const StandardCodec& codec, const EncodableValue& result);
// [code, message or null, details]
std::vector<uint8_t> encodeErrorEnvelope(const StandardCodec& codec, const PlatformError& error);
// An empty reply gives the "unimplemented" error; a malformed one an "invalid_reply" error.
ChannelResult decodeEnvelope(const StandardCodec& codec, std::span<const uint8_t> reply);

}  // namespace tarnovella::engine
