#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "index_keys.h"
#include "stored_form.h"
#include "tarnovella/cloud/value.h"

using namespace tarnovella::cloud;

namespace {

Map sample() {
  Map nested{{"z", 1}, {"a", 2.0}, {"m", Array{Value(), true, "x"}}};
  return Map{
      {"zeta", int64_t{std::numeric_limits<int64_t>::max()}},
      {"alpha", int64_t{std::numeric_limits<int64_t>::min()}},
      {"ten", 10},
      {"tenDouble", 10.0},
      {"negZero", -0.0},
      {"nan", std::numeric_limits<double>::quiet_NaN()},
      {"when", Timestamp{1'700'000'000, 123'456'789}},
      {"beforeEpoch", Timestamp{-5, 999'999'000}},
      {"text", std::string("h\xc3\xa9llo\0world", 12)},
      {"bytes", Bytes{{0, 255, 1, 128}}},
      {"none", nullptr},
      {"nested", nested},
  };
}

}  // namespace

TEST(Value, BinaryFormKeepsKindsValuesAndKeyOrder) {
  const Map in = sample();
  const auto out = decodeFields(encodeFields(in));
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(out->size(), in.size());
  // Key order, kinds and values, compared structurally (NaN compared by kind).
  for (size_t i = 0; i < in.size(); ++i) {
    const auto& [k1, v1] = in.entries()[i];
    const auto& [k2, v2] = out->entries()[i];
    EXPECT_EQ(k1, k2);
    EXPECT_EQ(v1.type(), v2.type()) << k1;
    if (k1 != "nan") {
      EXPECT_EQ(v1, v2) << k1 << ": " << debugString(v1) << " vs " << debugString(v2);
    }
  }
  EXPECT_TRUE(std::isnan(*out->find("nan")->get<double>()));
  EXPECT_TRUE(std::signbit(*out->find("negZero")->get<double>()));
  EXPECT_EQ(out->find("ten")->type(), Value::Type::Integer);
  EXPECT_EQ(out->find("tenDouble")->type(), Value::Type::Double);
  const auto& nested = *out->find("nested")->get<Map>();
  EXPECT_EQ(nested.entries()[0].first, "z");
  EXPECT_EQ(nested.entries()[1].first, "a");
}

TEST(Value, DamagedBytesAreAnErrorNotACrash) {
  const std::string good = encodeFields(sample());
  for (size_t cut = 0; cut < good.size(); cut += 3) EXPECT_FALSE(decodeFields(good.substr(0, cut))) << cut;
  EXPECT_FALSE(decodeFields(good + "x"));
  std::string badTag = encodeFields(Map{{"a", 1}});
  badTag[4] = 42;
  EXPECT_FALSE(decodeFields(badTag));
}

// Each cut of a record of every kind, at every byte, reads as damaged, whether the record is read whole or for one
// field (which walks over the others). Each cut is a buffer of its own, so that a read past it is a read past its
// memory (the sanitizers see it).
TEST(Value, EveryCutOfARecordReadsAsDamaged) {
  const std::vector<Map> records = {
      sample(),
      Map{{"t", "last text"}},
      Map{{"b", Bytes{{1, 2, 3}}}},
      Map{{"n", 1}, {"a", Array{"x", Bytes{{9}}, Map{{"k", "v"}}}}},
      Map{{"m", Map{{"inner", "last"}}}},
      Map{{"when", Timestamp{5, 6}}, {"d", 1.5}},
  };
  for (const Map& record : records) {
    const std::string whole = encodeFields(record);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      const auto own = std::make_unique<char[]>(std::max<size_t>(cut, 1));
      std::memcpy(own.get(), whole.data(), cut);
      const std::string_view bytes(own.get(), cut);
      EXPECT_FALSE(decodeFields(bytes)) << debugString(Value(record)) << " cut at " << cut;
      for (const auto& [key, value] : record) {
        const std::vector<std::string> only{key};
        EXPECT_FALSE(detail::decodeStored(bytes, &only, nullptr)) << key << " alone, cut at " << cut;
      }
    }
  }
}

// A length or count that takes exactly the bytes left reads; one more than those is damaged, whether the field is
// read or walked over.
TEST(Value, ALengthIsBoundByTheBytesLeftExactly) {
  struct Case {
    const char* name;
    Map record;
    size_t at;  // where its one-byte length or count stands in the stored form
  };
  // The stored form: the format version, the number of fields, then each key's length, the key and its value.
  const std::vector<Case> cases = {
      {"text", Map{{"t", "abc"}}, 5},
      {"bytes", Map{{"t", Bytes{{1, 2, 3}}}}, 5},
      {"key", Map{{"key", Value()}}, 2},
      {"text in an array", Map{{"a", Array{"xy"}}}, 7},
      {"array", Map{{"a", Array{Value(), Value()}}}, 5},
      {"map", Map{{"m", Map{{"k", Value()}}}}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = encodeFields(c.record);
    ASSERT_LT(c.at, bytes.size());
    const size_t left = bytes.size() - c.at - 1;
    ASSERT_LE(static_cast<unsigned char>(bytes[c.at]), left);
    ASSERT_TRUE(decodeFields(bytes));
    const std::vector<std::string> other{"other"};
    bytes[c.at] = static_cast<char>(left + 1);
    EXPECT_FALSE(decodeFields(bytes));
    EXPECT_FALSE(detail::decodeStored(bytes, &other, nullptr));
  }
}

TEST(Value, OrderingFollowsTheDatabase) {
  // Each value sorts strictly before the next.
  const std::vector<Value> ascending = {
      Value(),
      false,
      true,
      std::numeric_limits<double>::quiet_NaN(),
      -std::numeric_limits<double>::infinity(),
      int64_t{std::numeric_limits<int64_t>::min()},
      -1.5,
      1,
      1.5,
      2,
      int64_t{9007199254740993},  // not representable as a double
      std::numeric_limits<double>::infinity(),
      Timestamp{-1, 0},
      Timestamp{0, 1},
      "",
      "B",
      "a",
      "\xc3\xa9",
      Bytes{{0}},
      Bytes{{0, 0}},
      Array{},
      Array{1},
      Array{1, 1},
      Array{2},
      Map{},
      Map{{"a", 1}},
      Map{{"a", 2}},
      Map{{"b", 0}},
  };
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_TRUE(compareValues(ascending[i], ascending[i + 1]) < 0)
        << debugString(ascending[i]) << " < " << debugString(ascending[i + 1]);
    EXPECT_TRUE(compareValues(ascending[i + 1], ascending[i]) > 0);
  }
  EXPECT_TRUE(sameValue(1, 1.0));
  EXPECT_TRUE(sameValue(0.0, -0.0));
  EXPECT_FALSE(sameValue(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(sameValue(Map{{"a", 1}, {"b", 2}}, Map{{"b", 2}, {"a", 1.0}}));
  EXPECT_FALSE(Value(1) == Value(1.0));
}

TEST(Value, StorageSizeFollowsTheDatabaseRules) {
  EXPECT_EQ(storageSize(Value("abc")), 4);
  EXPECT_EQ(storageSize(Value(7)), 8);
  EXPECT_EQ(storageSize(Value(true)), 1);
  EXPECT_EQ(storageSize(Value(Bytes{{1, 2, 3}})), 3);
  EXPECT_EQ(storageSize(Map{{"ab", Array{1, "x"}}}), 3 + 8 + 2);
}

TEST(Value, IndexKeysSortAsTheDatabaseOrdersValues) {
  using tarnovella::cloud::detail::appendKeyPart;
  const std::string longText(300, 'x');
  const std::vector<Value> values = {Value(),
                                     false,
                                     true,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     -std::numeric_limits<double>::infinity(),
                                     int64_t{std::numeric_limits<int64_t>::min()},
                                     -1.5,
                                     -0.0,
                                     0,
                                     0.0,
                                     1,
                                     1.0,
                                     1.5,
                                     9007199254740992.0,
                                     int64_t{9007199254740993},
                                     int64_t{std::numeric_limits<int64_t>::max()},
                                     9223372036854775808.0,
                                     std::numeric_limits<double>::infinity(),
                                     Timestamp{-1, 999'999'999},
                                     Timestamp{0, 0},
                                     Timestamp{0, 1},
                                     "",
                                     std::string("\0", 1),
                                     std::string("\0\0", 2),
                                     "a",
                                     std::string("a\0b", 3),
                                     "ab",
                                     "b",
                                     longText,
                                     longText + "a",
                                     longText + "b",
                                     Bytes{{}},
                                     Bytes{{0}},
                                     Bytes{{0, 255}},
                                     Bytes{{1}},
                                     Array{},
                                     Array{1},
                                     Array{1, "x"},
                                     Map{},
                                     Map{{"a", 1}}};
  // Keys order values as compareValues does, inverted ones the other way; a key that is not exact never
  // contradicts the order, it only fails to tell values apart.
  for (bool inverted : {false, true})
    for (const auto& a : values)
      for (const auto& b : values) {
        std::string ka, kb;
        const bool exact = appendKeyPart(ka, a, inverted) & appendKeyPart(kb, b, inverted);
        const auto byValue = compareValues(a, b);
        const auto byKey = inverted ? kb <=> ka : ka <=> kb;
        if (exact) {
          EXPECT_EQ(byKey, byValue) << debugString(a) << " vs " << debugString(b) << (inverted ? " inverted" : "");
        } else if (byKey != 0) {
          EXPECT_EQ(byKey, byValue) << debugString(a) << " vs " << debugString(b) << (inverted ? " inverted" : "");
        }
        // No part begins another, so what follows a part never changes how it sorts.
        std::string joined = ka;
        appendKeyPart(joined, Value(Map{}), inverted);
        if (ka < kb) EXPECT_LT(joined, kb) << debugString(a) << " vs " << debugString(b);
      }
}

TEST(Value, NestingAndTimesAtTheEdgesOfWhatIsStored) {
  Value deep = 1;
  for (int i = 0; i < 30; ++i) deep = Array{Map{{"k", deep}}};
  EXPECT_EQ(nestingDepth(Map{{"a", 1}}, 20), 0);
  EXPECT_EQ(nestingDepth(Map{{"a", Map{{"b", Array{}}}}}, 20), 2);
  EXPECT_EQ(nestingDepth(Map{{"a", 1}, {"b", deep}}, 100), 60);
  EXPECT_GT(nestingDepth(Map{{"b", deep}}, 20), 20);

  // Microseconds saturate rather than wrap round into a date of the other sign.
  EXPECT_EQ((Timestamp{std::numeric_limits<int64_t>::max() / 1000, 0}.toMicros()), std::numeric_limits<int64_t>::max());
  EXPECT_EQ((Timestamp{std::numeric_limits<int64_t>::min() / 1000, 0}.toMicros()), std::numeric_limits<int64_t>::min());
  EXPECT_EQ((Timestamp{-1, 999'999'000}.toMicros()), -1);
  // A time stored before such times were refused reads back at the nearest end of the service's range.
  const auto read = decodeFields(encodeFields(Map{{"late", Timestamp{std::numeric_limits<int64_t>::max(), 5}},
                                                  {"early", Timestamp{Timestamp::kMinSeconds - 10, 5}}}));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read->find("late")->get<Timestamp>(), (Timestamp{Timestamp::kMaxSeconds, 999'999'999}));
  EXPECT_EQ(*read->find("early")->get<Timestamp>(), (Timestamp{Timestamp::kMinSeconds, 0}));
}
