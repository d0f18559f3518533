/*
 * Turns values into a compact binary form and back. Each value is a tag byte followed by its
 * content; lists, maps and extensions nest further values, so writing and reading both recurse.
 * Writing appends to a byte vector, while decoding runs a Reader over the message, which checks
 * each length against the bytes left and keeps the first error. A message must hold exactly one
 * value.
 */
#include "tarnovella/engine/standard_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace tarnovella::engine {

namespace {

// These numbers are the wire form, so changing one breaks every peer and stored message;
// encodeSuccessEnvelope also writes the list tag as a plain 11. Tags from 128 up are left to
// extensions.
enum Tag : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kDouble = 5,
  kString = 6,
  kBytes = 7,
  kInt32Array = 8,
  kInt64Array = 9,
  kDoubleArray = 10,
  kList = 11,
  kMap = 12,
};

// Caps only the space reserved ahead, not how many items a list or map may hold.
constexpr uint64_t kReserveLimit = 4096;

static_assert(std::endian::native == std::endian::little, "the wire form is little endian");

// Writes seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes
// 172, 2.
void writeSize(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

template <typename T>
void writeFixed(std::vector<uint8_t>& out, T value) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

template <typename T>
void writeArray(std::vector<uint8_t>& out, const std::vector<T>& items) {
  writeSize(out, items.size());
  const size_t at = out.size();
  out.resize(at + items.size() * sizeof(T));
  // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
  if (!items.empty()) std::memcpy(out.data() + at, items.data(), items.size() * sizeof(T));
}

void writeValue(std::vector<uint8_t>& out, const EncodableValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The chain has no final else: a new alternative of the variant needs a branch here and a
        // case in Reader::readValue, or nothing is written for it.
        if constexpr (std::is_same_v<T, std::monostate>) {
          out.push_back(kNull);
        } else if constexpr (std::is_same_v<T, bool>) {
          out.push_back(v ? kTrue : kFalse);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          out.push_back(kInt32);
          writeFixed(out, v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out.push_back(kInt64);
          writeFixed(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          out.push_back(kDouble);
          writeFixed(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out.push_back(kString);
          writeSize(out, v.size());
          out.insert(out.end(), v.begin(), v.end());
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          out.push_back(kBytes);
          writeSize(out, v.size());
          out.insert(out.end(), v.begin(), v.end());
        } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
          out.push_back(kInt32Array);
          writeArray(out, v);
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          out.push_back(kInt64Array);
          writeArray(out, v);
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          out.push_back(kDoubleArray);
          writeArray(out, v);
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          out.push_back(kList);
          writeSize(out, v.size());
          for (const auto& item : v) writeValue(out, item);
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          out.push_back(kMap);
          writeSize(out, v.size());
          for (const auto& [key, item] : v) {
            writeValue(out, key);
            writeValue(out, item);
          }
        } else if constexpr (std::is_same_v<T, ExtensionValue>) {
          // Lower tags belong to the built-in types, and a reader would take the payload for one
          // of them. The codec's own set of accepted tags is not consulted when writing.
          if (v.tag < StandardCodec::kFirstExtensionTag) {
            throw std::invalid_argument("extension tag " + std::to_string(v.tag) + " is below 128");
          }
          out.push_back(v.tag);
          writeValue(out, *v.payload);
        }
      },
      static_cast<const EncodableVariant&>(value));
}

// Once an error is set, reads give default values and stop advancing, so callers check failed()
// instead of each result.
class Reader {
 public:
  Reader(std::span<const uint8_t> data, const std::bitset<256>& extensions) : data_(data), extensions_(extensions) {}

  bool failed() const { return !error_.empty(); }
  DecodeError error() const { return {error_, errorAt_}; }
  bool atEnd() const { return pos_ == data_.size(); }
  size_t position() const { return pos_; }

  void fail(std::string message) {
    // Only the first error is kept, with its position; those met while unwinding are consequences
    // of it.
    if (error_.empty()) {
      error_ = std::move(message);
      errorAt_ = pos_;
    }
  }

  EncodableValue readValue(int depth) {
    // Bounds the recursion, so a deeply nested message cannot exhaust the stack. The outermost
    // value has depth 0 and the items of a list in it depth 1.
    if (depth > StandardCodec::kMaxDepth) {
      fail("values nested deeper than " + std::to_string(StandardCodec::kMaxDepth));
      return {};
    }
    uint8_t tag = 0;
    if (!readByte(tag)) return {};
    switch (tag) {
      case kNull: return {};
      case kTrue: return true;
      case kFalse: return false;
      case kInt32: return readFixed<int32_t>();
      case kInt64: return readFixed<int64_t>();
      case kDouble: return readFixed<double>();
      case kString: {
        auto bytes = readBytes();
        return std::string(bytes.begin(), bytes.end());
      }
      case kBytes: {
        auto bytes = readBytes();
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
      }
      case kInt32Array: return readArray<int32_t>();
      case kInt64Array: return readArray<int64_t>();
      case kDoubleArray: return readArray<double>();
      case kList: {
        // Every element takes at least one byte, which bounds the count by what is left.
        const uint64_t count = readCount(1);
        EncodableList list;
        if (failed()) return {};
        // A count may be true to the buffer yet cost many times its size in values: grow as they arrive.
        list.reserve(std::min<uint64_t>(count, kReserveLimit));
        for (uint64_t i = 0; i < count && !failed(); ++i) list.push_back(readValue(depth + 1));
        return list;
      }
      case kMap: {
        // A key and its value take at least one byte each: with 5 bytes left, a count of 3 is
        // refused because 5 / 2 gives 2.
        const uint64_t count = readCount(2);
        EncodableMap map;
        if (failed()) return {};
        map.reserve(std::min<uint64_t>(count, kReserveLimit));
        for (uint64_t i = 0; i < count && !failed(); ++i) {
          // Separate statements fix the order, key first; as arguments of one call the two reads
          // could run in either order.
          EncodableValue key = readValue(depth + 1);
          EncodableValue item = readValue(depth + 1);
          map.append(std::move(key), std::move(item));
        }
        return map;
      }
      default: break;
    }
    // Extension tags are read only if this codec was made with them; the payload is an ordinary
    // value one level deeper.
    if (tag >= StandardCodec::kFirstExtensionTag && extensions_.test(tag)) {
      EncodableValue payload = readValue(depth + 1);
      if (failed()) return {};
      return ExtensionValue{tag, std::move(payload)};
    }
    // Steps back so that the error position points at the tag itself.
    --pos_;
    fail("unknown type tag " + std::to_string(tag));
    return {};
  }

 private:
  // Cannot wrap below zero, since pos_ moves forward only after a check against this.
  size_t remaining() const { return data_.size() - pos_; }

  bool readByte(uint8_t& out) {
    if (failed()) return false;
    if (remaining() < 1) {
      fail("truncated value");
      return false;
    }
    out = data_[pos_++];
    return true;
  }

  uint64_t readSize() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      uint8_t byte = 0;
      if (!readByte(byte)) return 0;
      const uint64_t bits = byte & 0x7f;
      // The tenth byte has room for one bit, as 9 * 7 = 63 are already used; more, or an eleventh
      // byte, is an error. For 172, 2 the result is 44 + (2 << 7) = 300.
      if (shift == 63 && bits > 1) break;
      value |= bits << shift;
      if (!(byte & 0x80)) return value;
    }
    fail("size does not fit in 64 bits");
    return 0;
  }

  // A count of items that each need at least minBytes; larger than the rest of the buffer is an error.
  uint64_t readCount(size_t minBytes) {
    const uint64_t count = readSize();
    if (failed()) return 0;
    // Dividing avoids the overflow that count * minBytes could cause with a huge count. With 20
    // bytes left, an int64 array may hold 20 / 8 = 2 items.
    if (count > remaining() / minBytes) {
      fail("size " + std::to_string(count) + " runs past the end of the message");
      return 0;
    }
    return count;
  }

  std::span<const uint8_t> readBytes() {
    const uint64_t size = readCount(1);
    if (failed()) return {};
    // A view into the message, not a copy; readValue copies it into the string or byte vector.
    auto bytes = data_.subspan(pos_, size);
    pos_ += size;
    return bytes;
  }

  template <typename T>
  T readFixed() {
    T value{};
    if (failed()) return value;
    if (remaining() < sizeof(T)) {
      fail("truncated value");
      return value;
    }
    std::memcpy(&value, data_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }

  template <typename T>
  EncodableValue readArray() {
    const uint64_t count = readCount(sizeof(T));
    if (failed()) return {};
    std::vector<T> items(count);
    // Items can start at any offset in the message, so they are copied rather than read through a
    // T pointer.
    if (count) std::memcpy(items.data(), data_.data() + pos_, count * sizeof(T));
    pos_ += count * sizeof(T);
    return items;
  }

  std::span<const uint8_t> data_;
  // Refers to the codec's own set, so a Reader must not outlive the codec; decode keeps it local.
  const std::bitset<256>& extensions_;
  size_t pos_ = 0;
  std::string error_;
  size_t errorAt_ = 0;
};

}  // namespace

StandardCodec::StandardCodec(std::initializer_list<uint8_t> extensionTags)
    : StandardCodec(std::span<const uint8_t>(extensionTags.begin(), extensionTags.size())) {}

StandardCodec::StandardCodec(std::span<const uint8_t> extensionTags) {
  for (uint8_t tag : extensionTags) {
    // Lower tags are dropped silently, so an extension cannot take over a built-in type.
    if (tag >= kFirstExtensionTag) extensions_.set(tag);
  }
}

bool StandardCodec::acceptsExtension(uint8_t tag) const { return extensions_.test(tag); }

std::vector<uint8_t> StandardCodec::encode(const EncodableValue& value) const {
  std::vector<uint8_t> out;
  encodeInto(value, out);
  return out;
}

// Appends after whatever out already holds, which encodeSuccessEnvelope relies on for its two
// leading bytes.
void StandardCodec::encodeInto(const EncodableValue& value, std::vector<uint8_t>& out) const { writeValue(out, value); }

std::expected<EncodableValue, DecodeError> StandardCodec::decode(std::span<const uint8_t> data) const {
  Reader reader(data, extensions_);
  EncodableValue value = reader.readValue(0);
  // Bytes left over make the whole message an error, even though the value before them was read.
  if (!reader.failed() && !reader.atEnd()) {
    reader.fail(std::to_string(data.size() - reader.position()) + " trailing bytes after the value");
  }
  if (reader.failed()) return std::unexpected(reader.error());
  return value;
}

}  // namespace tarnovella::engine
