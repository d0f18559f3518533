/*
 * Checks that the binary codec gives back what it was given and that damaged input comes back as
 * an error value and not as a crash. The tests share one constant codec. The first ones encode
 * values and decode them again, and the later ones cut encoded messages short or write bytes by
 * hand to reach the limits on counts, tags and nesting. Decoding reports failure in its result,
 * with a message and an offset, while encoding a value with a forbidden tag throws.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tarnovella/engine/standard_codec.h"

namespace tarnovella::engine {
namespace {

// The arguments are the extension tags this codec accepts. Another tag, such as 200 below, is
// refused on decode, and a codec made without arguments accepts neither 130 nor 131.
const StandardCodec kCodec{130, 131};

struct RoundTrip {
  const char* name;
  EncodableValue value;
};

std::vector<RoundTrip> roundTrips() {
  std::vector<uint8_t> big(5 * 1024 * 1024);
  // The product is cut to one byte, giving 7, 38, 69 and so on. As 31 is odd, the pattern runs
  // through all 256 byte values before it repeats, so lost or shifted bytes would most likely
  // show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + 7);
  return {
      {"null", EncodableValue()},
      {"true", true},
      {"false", false},
      {"int32 zero", int32_t{0}},
      {"int32 min", std::numeric_limits<int32_t>::min()},
      {"int32 max", std::numeric_limits<int32_t>::max()},
      {"int64 that fits int32 keeps its kind", int64_t{5}},
      {"int64 min", std::numeric_limits<int64_t>::min()},
      {"int64 max", std::numeric_limits<int64_t>::max()},
      {"double", 3.25},
      {"negative zero", -0.0},
      {"infinity", std::numeric_limits<double>::infinity()},
      {"string", "Grüße, 写真 📷"},
      {"empty string", ""},
      {"string longer than one size byte", std::string(300, 'x')},
      {"string with a zero byte", std::string("a\0b", 3)},
      {"bytes", std::vector<uint8_t>{0, 1, 254, 255}},
      {"empty bytes", std::vector<uint8_t>{}},
      {"five megabytes", big},
      {"int32 array", std::vector<int32_t>{-1, 0, 1 << 30}},
      {"int64 array", std::vector<int64_t>{std::numeric_limits<int64_t>::min(), 42}},
      {"double array", std::vector<double>{0.5, -1e300}},
      {"empty double array", std::vector<double>{}},
      {"empty list", EncodableList{}},
      {"empty map", EncodableMap{}},
      {"list of every kind",
       EncodableList{EncodableValue(), true, int32_t{1}, int64_t{2}, 3.0, "four", std::vector<uint8_t>{5},
                     EncodableList{EncodableList{}}, EncodableMap{{"k", "v"}}}},
      {"map keeps insertion order",
       EncodableMap{{"zeta", 1}, {"alpha", 2}, {int32_t{7}, EncodableList{"x"}}, {EncodableValue(), false}}},
      {"nested maps and lists",
       EncodableMap{{"a", EncodableList{EncodableMap{{"b", EncodableList{1, 2, EncodableMap{{"c", 3.5}}}}}}}}},
      {"extension", ExtensionValue{130, EncodableMap{{"seconds", int64_t{1700000000}}, {"nanos", 5}}}},
      {"extension inside extension", ExtensionValue{131, EncodableList{ExtensionValue{130, "inner"}, 1}}},
      {"extension with null payload", ExtensionValue{130, EncodableValue()}},
  };
}

TEST(Codec, RoundTripsEveryKind) {
  for (const auto& [name, value] : roundTrips()) {
    SCOPED_TRACE(name);
    auto bytes = kCodec.encode(value);
    auto decoded = kCodec.decode(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(*decoded, value) << toDebugString(*decoded) << " vs " << toDebugString(value);
    // The kind has to survive as well as the value: an int64 of 5 must not come back as an int32
    // of 5, although the number is the same.
    EXPECT_EQ(decoded->index(), value.index());
  }
}

TEST(Codec, MapEqualityAndLookupFollowInsertionOrder) {
  EncodableMap map{{"b", 1}, {"a", 2}};
  // Assigning to a key that is present replaces its value and keeps its place, while a new key
  // goes to the end. So b, a becomes b, a, c with b now 3.
  map.insert_or_assign("b", 3);
  map["c"] = "new";
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(*key.asString());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
  ASSERT_NE(map.lookup("b"), nullptr);
  EXPECT_EQ(*map.lookup("b"), EncodableValue(3));
  EXPECT_EQ(map.lookup("missing"), nullptr);
  // The same three pairs in another order make an unequal map, since order is part of the value.
  EXPECT_NE(map, (EncodableMap{{"a", 2}, {"b", 3}, {"c", "new"}}));
}

TEST(Codec, EveryTruncationIsAnErrorNotACrash) {
  // Each kind once last, where a cut falls inside it: a count read past the end shows there.
  const std::vector<EncodableValue> values = {
      EncodableList{"text", int64_t{9}, 2.5, std::vector<int32_t>{1, 2}, std::vector<uint8_t>(200, 1),
                    EncodableMap{{"k", ExtensionValue{130, EncodableList{true}}}}, std::vector<double>{1.0}},
      EncodableList{int32_t{1}, "last"},
      EncodableList{int32_t{1}, std::vector<uint8_t>{1, 2, 3}},
      EncodableList{int32_t{1}, std::vector<int32_t>{1, 2, 3}},
      EncodableList{int32_t{1}, std::vector<int64_t>{1, 2}},
      EncodableList{int32_t{1}, std::vector<double>{1.5, 2.5}},
      EncodableMap{{"a", EncodableList{int32_t{1}, "b"}}},
      EncodableMap{{"key", "value"}},
  };
  for (const EncodableValue& value : values) {
    const std::vector<uint8_t> bytes = kCodec.encode(value);
    // Goes through each shorter length from the empty message up to one byte missing. The full
    // length is left out because it decodes.
    for (size_t size = 0; size < bytes.size(); ++size) {
      // A buffer of its own, so that a read past the prefix is a read past its memory (the sanitizers see it).
      const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + std::ptrdiff_t(size));
      auto decoded = kCodec.decode(prefix);
      EXPECT_FALSE(decoded.has_value()) << toDebugString(value) << ": prefix of " << size << " bytes decoded";
    }
  }
}

TEST(Codec, ACountIsBoundByTheBytesLeftExactly) {
  // Each kind with a count that takes exactly the bytes left, and the same with a count one larger: the first
  // decodes, the second is refused where its count stands, before anything past the end is read.
  struct Case {
    const char* name;
    std::vector<uint8_t> fits;  // a tag, a one-byte count, and what the count takes
    uint64_t largerCount;
  };
  // Elements follow the count with no padding, and each has a least size. Two int32 take the 8
  // bytes present and a third would need 12. A null takes one byte, so a list of 4 cannot fit in 3
  // bytes, and a map entry takes at least two, so 3 entries cannot fit in 4.
  const std::vector<Case> cases = {
      {"string", {6, 3, 'a', 'b', 'c'}, 4},
      {"bytes", {7, 2, 1, 2}, 3},
      {"int32 array", {8, 2, 1, 0, 0, 0, 2, 0, 0, 0}, 3},
      {"int64 array", {9, 1, 1, 0, 0, 0, 0, 0, 0, 0}, 2},
      {"double array", {10, 1, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}, 2},
      {"list of nulls", {11, 3, 0, 0, 0}, 4},
      {"map of nulls", {12, 2, 0, 0, 0, 0}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kCodec.decode(c.fits).has_value()) << kCodec.decode(c.fits).error().message;
    std::vector<uint8_t> larger = c.fits;
    // Byte 1 is the whole count, as the counts here are small enough for the one-byte form;
    // nothing else in the message changes.
    larger[1] = uint8_t(c.largerCount);
    const auto decoded = kCodec.decode(larger);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message, "size " + std::to_string(c.largerCount) + " runs past the end of the message");
    // The tag at 0 and the count at 1 have been read, so the error points at the first byte after
    // the count.
    EXPECT_EQ(decoded.error().offset, 2u);
  }
}

TEST(Codec, MalformedInputIsADecodeError) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // The huge counts must be refused before memory is set aside for them. The two long size forms
  // differ in kind: the list's count still fits 64 bits and is merely larger than the message,
  // while the size in the bytes case does not fit 64 bits at all.
  const std::vector<Case> cases = {
      {"unknown standard tag", {13}},
      {"unknown tag inside a list", {11, 2, 0, 99}},
      {"extension tag the codec does not accept", {200, 0}},
      {"trailing byte", {0, 0}},
      {"string size past the end", {6, 10, 'a'}},
      {"huge list count", {11, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}},
      {"huge array count", {10, 0xff, 0xff, 0xff, 0xff, 0x0f}},
      {"size varint longer than 64 bits", {7, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}},
      {"map missing its last value", {12, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = kCodec.decode(c.bytes);
    EXPECT_FALSE(decoded.has_value());
  }
  // A codec without extension tags still reads standard values, and refuses a message that kCodec
  // itself wrote with tag 130.
  EXPECT_TRUE(StandardCodec{}.decode(std::vector<uint8_t>{0}).has_value());
  EXPECT_FALSE(StandardCodec{}.decode(kCodec.encode(ExtensionValue{130, 1})).has_value());
}

TEST(Codec, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  // A million nested one-element lists: 2 bytes each.
  std::vector<uint8_t> bytes;
  // Each list truthfully announces one element, so the check of counts against the bytes left
  // never objects; it takes the depth limit to stop this message.
  for (int i = 0; i < 1'000'000; ++i) {
    bytes.push_back(11);
    bytes.push_back(1);
  }
  bytes.push_back(0);
  auto decoded = kCodec.decode(bytes);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_NE(decoded.error().message.find("nested"), std::string::npos) << decoded.error().message;

  EncodableValue nested;
  // Wraps a null in exactly kMaxDepth lists. That depth is still allowed, both on encode and on
  // decode, so the limit is inclusive.
  for (int i = 0; i < StandardCodec::kMaxDepth; ++i) nested = EncodableList{nested};
  EXPECT_TRUE(kCodec.decode(kCodec.encode(nested)).has_value());
}

TEST(Codec, ExtensionTagBelowTheExtensionRangeIsRefusedOnEncode) {
  // 11 is the tag of a list, as the hand-written messages above show, so an extension written with
  // it would be read back as a list.
  EXPECT_THROW(kCodec.encode(ExtensionValue{11, 1}), std::invalid_argument);
}

}  // namespace
}  // namespace tarnovella::engine
