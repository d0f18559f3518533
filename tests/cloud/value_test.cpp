#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "index_keys.h"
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
