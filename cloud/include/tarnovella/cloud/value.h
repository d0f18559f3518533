#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tarnovella/cloud/error.h"

namespace tarnovella::cloud {

// A point in time as the document database stores it: seconds since the Unix epoch and nanoseconds.
struct Timestamp {
  int64_t seconds = 0;
  int32_t nanos = 0;  // 0 .. 999,999,999

  // The times the service stores: 0001-01-01T00:00:00Z to 9999-12-31T23:59:59.999999999Z.
  static constexpr int64_t kMinSeconds = -62'135'596'800;
  static constexpr int64_t kMaxSeconds = 253'402'300'799;

  static Timestamp fromMicros(int64_t microsSinceEpoch);
  static Timestamp now();
  // Saturates at the ends of int64 microseconds rather than wrapping round.
  int64_t toMicros() const;
  bool inRange() const {
    return seconds >= kMinSeconds && seconds <= kMaxSeconds && nanos >= 0 && nanos <= 999'999'999;
  }
  auto operator<=>(const Timestamp&) const = default;
};

// Raw bytes, kept apart from text so that the two never mix up in a round trip.
struct Bytes {
  std::vector<uint8_t> data;
  auto operator<=>(const Bytes&) const = default;
};

class Value;
using Array = std::vector<Value>;

// A document's fields: text keys in the order they were written (the order survives storage).
class Map {
 public:
  using Entry = std::pair<std::string, Value>;

  Map();
  Map(std::initializer_list<Entry> entries);
  Map(const Map&);
  Map(Map&&) noexcept;
  Map& operator=(const Map&);
  Map& operator=(Map&&) noexcept;
  ~Map();

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Replaces the value in place when the key exists, else appends it.
  void set(std::string key, Value value);
  Value& operator[](std::string_view key);
  bool erase(std::string_view key);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(size_t n) { entries_.reserve(n); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  std::vector<Entry>::iterator begin() { return entries_.begin(); }
  std::vector<Entry>::iterator end() { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }

  // Structural: same keys in the same order with structurally equal values.
  bool operator==(const Map& other) const;

 private:
  std::vector<Entry> entries_;
};

class Value {
 public:
  // In the database's order of kinds (numbers share one place).
  enum class Type { Null, Boolean, Integer, Double, Timestamp, String, Bytes, Array, Map };
  using Storage = std::variant<std::monostate, bool, int64_t, double, cloud::Timestamp, std::string, cloud::Bytes,
                               cloud::Array, cloud::Map>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : storage_(v) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T v) : storage_(static_cast<int64_t>(v)) {}
  Value(double v) : storage_(v) {}
  Value(const char* v) : storage_(std::string(v)) {}
  Value(std::string v) : storage_(std::move(v)) {}
  Value(std::string_view v) : storage_(std::string(v)) {}
  Value(cloud::Timestamp v) : storage_(v) {}
  Value(cloud::Bytes v) : storage_(std::move(v)) {}
  Value(cloud::Array v) : storage_(std::move(v)) {}
  Value(cloud::Map v) : storage_(std::move(v)) {}

  Type type() const { return static_cast<Type>(storage_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isNumber() const { return type() == Type::Integer || type() == Type::Double; }

  template <class T>
  const T* get() const {
    return std::get_if<T>(&storage_);
  }
  template <class T>
  T* get() {
    return std::get_if<T>(&storage_);
  }

  const Storage& storage() const { return storage_; }

  // Structural equality: an integer 1 and a double 1.0 differ, map key order counts.
  bool operator==(const Value& other) const;

 private:
  Storage storage_;
};

// The database's ordering of values: null < booleans < numbers (integers and doubles compared by value,
// NaN first) < timestamps < texts (by UTF-8 bytes) < bytes < arrays < maps (by sorted keys, then values).
std::strong_ordering compareValues(const Value& a, const Value& b);
// Equality as queries see it: 1 == 1.0, maps equal whatever their key order.
bool sameValue(const Value& a, const Value& b);
// Rank of a value's kind in the ordering above (integers and doubles share one rank).
int typeOrder(const Value& v);

// Size of a value by the database's storage-size rules (texts count their UTF-8 bytes plus one).
int64_t storageSize(const Value& v);
int64_t storageSize(const Map& fields);

// The longest text or bytes value (1 MiB less 89 bytes) and the longest field name the database stores, in
// bytes: a document within its whole size can still be refused for one value or name past these.
inline constexpr int64_t kMaxValueSize = 1'048'487;
inline constexpr int64_t kMaxFieldNameSize = 1'500;
// The first text or bytes value longer than kMaxValueSize, or field name longer than kMaxFieldNameSize, as
// its field path ("theme.font"; an element of an array counts as its array's field); none when all fit.
struct OversizedField {
  std::string path;
  bool isName = false;  // the name is too long, not the value
};
std::optional<OversizedField> firstOversizedField(const Map& fields);

// True when an array holds another array directly (the database refuses it; an array in a map in an array is
// fine).
bool holdsArrayInArray(const Map& fields);

// How deeply maps and arrays nest in a document's fields: 0 for scalars only, 1 for a top-level map or array of
// scalars, and so on. Counting stops a little past `stopAfter`, so a caller bounding the depth pays for no more.
int nestingDepth(const Map& fields, int stopAfter);

// The compact binary form kept in the local database; it keeps every kind and the order of map keys.
std::string encodeFields(const Map& fields);
Result<Map> decodeFields(std::string_view bytes);

// A readable form for messages and test output.
std::string debugString(const Value& v);

}  // namespace tarnovella::cloud
