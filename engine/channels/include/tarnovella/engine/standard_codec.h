// The engine's message codec: type-tagged values in a compact binary form.
//
// Every value starts with one tag byte. Sizes and counts are unsigned LEB128 varints; fixed-size numbers are
// little endian and unaligned.
//   0 null   1 true   2 false   3 int32 (4 bytes)   4 int64 (8 bytes)   5 double (8 bytes)
//   6 UTF-8 string (size, bytes)   7 byte buffer (size, bytes)
//   8 int32 array, 9 int64 array, 10 double array (count, elements)
//   11 list (count, values)   12 map (count, key and value pairs, in insertion order)
//   128..255 a plug-in's extension: the tag, then its payload as one value
#pragma once

#include <bitset>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "tarnovella/engine/encodable_value.h"

namespace tarnovella::engine {

struct DecodeError {
  std::string message;
  // Offset into the buffer where decoding stopped.
  size_t offset = 0;
};

class StandardCodec {
 public:
  static constexpr int kFirstExtensionTag = 128;
  // Deeper nesting is refused rather than risking the stack on hostile input.
  static constexpr int kMaxDepth = 256;

  // A codec that accepts no extension values.
  StandardCodec() = default;
  // A codec that also accepts the given extension tags (each 128..255; others are ignored).
  explicit StandardCodec(std::initializer_list<uint8_t> extensionTags);
  explicit StandardCodec(std::span<const uint8_t> extensionTags);

  bool acceptsExtension(uint8_t tag) const;

  // Encoding never fails for values made by this library. An ExtensionValue with a tag below 128 would read
  // back as a standard value and throws std::invalid_argument instead.
  std::vector<uint8_t> encode(const EncodableValue& value) const;
  void encodeInto(const EncodableValue& value, std::vector<uint8_t>& out) const;

  // The one value the buffer holds. Truncation, trailing bytes, an unknown tag, an extension tag this codec
  // does not accept, a size beyond the buffer or nesting beyond kMaxDepth are errors.
  std::expected<EncodableValue, DecodeError> decode(std::span<const uint8_t> data) const;

 private:
  std::bitset<256> extensions_;
};

}  // namespace tarnovella::engine
