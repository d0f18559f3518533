#include "index_keys.h"

#include <cmath>
#include <cstring>

namespace tarnovella::cloud::detail {

namespace {

// Inside a part, a zero byte is written as 0x00 0xFF and the part ends with 0x00 0x01: no part is the
// beginning of another, and the end sorts below every byte that can follow inside.
void appendEscaped(std::string& out, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    out.push_back(static_cast<char>(data[i]));
    if (data[i] == 0) out.push_back(static_cast<char>(0xFF));
  }
}

void appendBigEndian(std::string& out, uint64_t v, int bytes) {
  uint8_t buf[8];
  for (int i = 0; i < bytes; ++i) buf[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
  appendEscaped(out, buf, static_cast<size_t>(bytes));
}

// The bits of a double, arranged to sort as the numbers do; NaN below every number.
uint64_t orderedBits(double d) {
  if (std::isnan(d)) return 0;
  if (d == 0) d = 0;  // -0.0 sorts as 0.0
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return (bits >> 63) ? ~bits : bits ^ (uint64_t{1} << 63);
}

// A number is its nearest double followed by how far the exact value lies from it: integers beyond 2^53
// that round to one double stay apart, in their order, and equal integers and doubles meet.
void appendNumber(std::string& out, double nearest, int64_t offset) {
  appendBigEndian(out, orderedBits(nearest), 8);
  appendBigEndian(out, static_cast<uint16_t>(offset + 0x8000), 2);
}

uint8_t rank(const Value& v) { return static_cast<uint8_t>(typeOrder(v) + 1); }

}  // namespace

uint8_t kindByte(const Value& v, bool inverted) { return inverted ? static_cast<uint8_t>(~rank(v)) : rank(v); }

uint8_t nextKindByte(const Value& v, bool inverted) {
  return inverted ? static_cast<uint8_t>(~rank(v) + 1) : static_cast<uint8_t>(rank(v) + 1);
}

bool appendKeyPart(std::string& key, const Value& v, bool inverted) {
  const size_t start = key.size();
  key.push_back(static_cast<char>(rank(v)));
  bool exact = true;
  switch (v.type()) {
    case Value::Type::Null: break;
    case Value::Type::Boolean: key.push_back(*v.get<bool>() ? 2 : 1); break;
    case Value::Type::Integer: {
      const int64_t i = *v.get<int64_t>();
      const auto nearest = static_cast<double>(i);
      appendNumber(key, nearest, static_cast<int64_t>(static_cast<__int128>(i) - static_cast<__int128>(nearest)));
      break;
    }
    case Value::Type::Double: appendNumber(key, *v.get<double>(), 0); break;
    case Value::Type::Timestamp:
      appendBigEndian(key, static_cast<uint64_t>(v.get<Timestamp>()->seconds) ^ (uint64_t{1} << 63), 8);
      appendBigEndian(key, static_cast<uint32_t>(v.get<Timestamp>()->nanos), 4);
      break;
    case Value::Type::String: {
      const auto& s = *v.get<std::string>();
      exact = s.size() < kIndexedBytes;
      appendEscaped(key, reinterpret_cast<const uint8_t*>(s.data()), std::min(s.size(), kIndexedBytes));
      break;
    }
    case Value::Type::Bytes: {
      const auto& b = v.get<Bytes>()->data;
      exact = b.size() < kIndexedBytes;
      appendEscaped(key, b.data(), std::min(b.size(), kIndexedBytes));
      break;
    }
    case Value::Type::Array:
    case Value::Type::Map: exact = false; break;
  }
  key.push_back(0);
  key.push_back(1);
  if (inverted)
    for (size_t i = start; i < key.size(); ++i) key[i] = static_cast<char>(~static_cast<uint8_t>(key[i]));
  return exact;
}

std::string successor(std::string prefix) {
  // A whole part ends in 0x01 (0xFE inverted): its last byte always has room to grow.
  prefix.back() = static_cast<char>(static_cast<uint8_t>(prefix.back()) + 1);
  return prefix;
}

}  // namespace tarnovella::cloud::detail
