/*
 * Implements document values: time conversion, a field map that keeps insertion order, a total
 * ordering across types, measures of size and nesting, and the binary and debug text forms. Most
 * of it recurses over a value's type, descending through arrays and maps. Encoding runs from
 * encodeFields through putMap and putValue; decoding runs from decodeStored through a Reader whose
 * map, value and skip move one shared cursor. The writer, the reader and the skipper must agree
 * byte for byte on each tag, so a change to one of them needs the same change in the other two.
 */
#include "tarnovella/cloud/value.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "stored_form.h"

namespace tarnovella::cloud {

// Division truncates toward zero, so a negative remainder is moved up into the second below, which
// keeps nanos non-negative. For example, -1 microsecond first gives 0 seconds and rest -1, then -1
// seconds and 999'999'000 nanos.
Timestamp Timestamp::fromMicros(int64_t micros) {
  int64_t seconds = micros / 1'000'000;
  int64_t rest = micros % 1'000'000;
  if (rest < 0) {
    rest += 1'000'000;
    --seconds;
  }
  return Timestamp{seconds, static_cast<int32_t>(rest * 1000)};
}

Timestamp Timestamp::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  int64_t seconds = nanos / 1'000'000'000;
  int64_t rest = nanos % 1'000'000'000;
  // The same borrowing as in fromMicros, needed when the clock stands before the epoch.
  if (rest < 0) {
    rest += 1'000'000'000;
    --seconds;
  }
  return Timestamp{seconds, static_cast<int32_t>(rest)};
}

// Digits below a microsecond are dropped. A time too far out for 64 bits saturates at the end its
// sign points to, instead of wrapping round to the other side.
int64_t Timestamp::toMicros() const {
  int64_t micros = 0;
  if (__builtin_mul_overflow(seconds, int64_t{1'000'000}, &micros) ||
      __builtin_add_overflow(micros, int64_t{nanos / 1000}, &micros))
    return seconds < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return micros;
}

// ---- Map ----

Map::Map() = default;
// Goes through set, so a key listed twice keeps its first position and takes its last value.
Map::Map(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) set(e.first, e.second);
}
Map::Map(const Map&) = default;
Map::Map(Map&&) noexcept = default;
Map& Map::operator=(const Map&) = default;
Map& Map::operator=(Map&&) noexcept = default;
Map::~Map() = default;

// A linear search. The pointer aims into entries_, so adding or erasing entries may invalidate it.
const Value* Map::find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

Value* Map::find(std::string_view key) {
  for (auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

// Replaces in place or appends, so keys stay unique and a replaced field keeps its position.
void Map::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

// A missing key is appended with a default Value, so even a mere read through this operator can
// grow the map. The reference may not outlast the next insertion.
Value& Map::operator[](std::string_view key) {
  if (Value* existing = find(key)) return *existing;
  entries_.emplace_back(std::string(key), Value());
  return entries_.back().second;
}

bool Map::erase(std::string_view key) {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

// Compares the entries in sequence, so {a: 1, b: 2} and {b: 2, a: 1} differ here, while
// compareValues finds them equal.
bool Map::operator==(const Map& other) const { return entries_ == other.entries_; }

bool Value::operator==(const Value& other) const { return storage_ == other.storage_; }

// ---- ordering ----

int typeOrder(const Value& v) {
  // Integers and doubles share rank 2 so that they sort among each other by value. compareValues
  // relies on this: once ranks are equal, the two types are the same or are one integer and one
  // double.
  switch (v.type()) {
    case Value::Type::Null: return 0;
    case Value::Type::Boolean: return 1;
    case Value::Type::Integer:
    case Value::Type::Double: return 2;
    case Value::Type::Timestamp: return 3;
    case Value::Type::String: return 4;
    case Value::Type::Bytes: return 5;
    case Value::Type::Array: return 6;
    case Value::Type::Map: return 7;
  }
  return 8;
}

namespace {

// NaN is placed before every number and equal to itself. Plain < and > would make it look equal to
// everything, and sorting needs a consistent order.
std::strong_ordering compareDoubles(double a, double b) {
  const bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn)
    return an && bn ? std::strong_ordering::equal : (an ? std::strong_ordering::less : std::strong_ordering::greater);
  if (a < b) return std::strong_ordering::less;
  if (a > b) return std::strong_ordering::greater;
  return std::strong_ordering::equal;  // also -0.0 and 0.0
}

// Exact comparison of an integer with a double, without the rounding of a plain conversion.
std::strong_ordering compareIntDouble(int64_t i, double d) {
  // Puts NaN below every integer, in step with compareDoubles.
  if (std::isnan(d)) return std::strong_ordering::greater;
  // The bound is 2^63, one more than the largest int64_t, so a double that reaches it exceeds any
  // integer. The lower bound, -2^63, is itself an int64_t, hence the strict comparison there. Both
  // checks must come before the cast below, which is undefined for values out of range.
  if (d >= 9223372036854775808.0) return std::strong_ordering::less;
  if (d < -9223372036854775808.0) return std::strong_ordering::greater;
  // Rounding down leaves the fraction to decide only when the whole parts tie. For 3 against 3.5,
  // whole is 3 and differs from d, so the integer is less. For -3 against -3.5, whole is -4 and
  // the integer is greater.
  const double whole = std::floor(d);
  const auto wi = static_cast<int64_t>(whole);
  if (i < wi) return std::strong_ordering::less;
  if (i > wi) return std::strong_ordering::greater;
  return whole == d ? std::strong_ordering::equal : std::strong_ordering::less;
}

// Compares bytes as unsigned, which for UTF-8 text is code point order, with no regard to locale.
// When one text is a prefix of the other the shorter comes first: "ab" before "abc".
std::strong_ordering compareStrings(const std::string& a, const std::string& b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.size() <=> b.size();
}

// Sorts pointers rather than copies of the entries, so the map must outlive the result and stay
// unchanged while it is used.
std::vector<const Map::Entry*> sortedEntries(const Map& m) {
  std::vector<const Map::Entry*> out;
  out.reserve(m.size());
  for (const auto& e : m) out.push_back(&e);
  std::sort(out.begin(), out.end(),
            [](const Map::Entry* x, const Map::Entry* y) { return compareStrings(x->first, y->first) < 0; });
  return out;
}

}  // namespace

// Different ranks settle the order at once; within a rank the contents decide, recursively for
// arrays and maps. The get calls are dereferenced without a check because the rank and the switch
// have already fixed both types.
std::strong_ordering compareValues(const Value& a, const Value& b) {
  const int ta = typeOrder(a), tb = typeOrder(b);
  if (ta != tb) return ta <=> tb;
  switch (a.type()) {
    case Value::Type::Null: return std::strong_ordering::equal;
    case Value::Type::Boolean: return *a.get<bool>() <=> *b.get<bool>();
    case Value::Type::Integer:
      if (const auto* bi = b.get<int64_t>()) return *a.get<int64_t>() <=> *bi;
      return compareIntDouble(*a.get<int64_t>(), *b.get<double>());
    case Value::Type::Double:
      if (const auto* bd = b.get<double>()) return compareDoubles(*a.get<double>(), *bd);
      {
        // The helper takes the integer first, so the arguments are swapped and the answer is
        // turned round. For a = 2.5 and b = 2 it compares 2 with 2.5, gets less, and returns
        // greater.
        const auto r = compareIntDouble(*b.get<int64_t>(), *a.get<double>());
        return r == std::strong_ordering::less      ? std::strong_ordering::greater
               : r == std::strong_ordering::greater ? std::strong_ordering::less
                                                    : std::strong_ordering::equal;
      }
    case Value::Type::Timestamp: return *a.get<Timestamp>() <=> *b.get<Timestamp>();
    case Value::Type::String: return compareStrings(*a.get<std::string>(), *b.get<std::string>());
    case Value::Type::Bytes: return a.get<Bytes>()->data <=> b.get<Bytes>()->data;
    case Value::Type::Array: {
      const auto& x = *a.get<Array>();
      const auto& y = *b.get<Array>();
      // The first differing element decides; if there is none, the shorter array comes first, so
      // [1, 2] precedes [1, 2, 0].
      for (size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
        const auto c = compareValues(x[i], y[i]);
        if (c != 0) return c;
      }
      return x.size() <=> y.size();
    }
    case Value::Type::Map: {
      // Sorting by key first makes the result independent of insertion order. Each key is compared
      // before its value, so {a: 9} precedes {b: 1} whatever the values are.
      const auto x = sortedEntries(*a.get<Map>());
      const auto y = sortedEntries(*b.get<Map>());
      for (size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
        auto c = compareStrings(x[i]->first, y[i]->first);
        if (c != 0) return c;
        c = compareValues(x[i]->second, y[i]->second);
        if (c != 0) return c;
      }
      return x.size() <=> y.size();
    }
  }
  return std::strong_ordering::equal;
}

// Equality by the ordering rather than by ==, so the integer 1 matches the double 1.0, and maps
// match in any field order. NaN has to be refused first because compareValues calls two NaNs
// equal.
bool sameValue(const Value& a, const Value& b) {
  // NaN equals nothing in a filter, itself included.
  if (const auto* d = a.get<double>(); d && std::isnan(*d)) return false;
  if (const auto* d = b.get<double>(); d && std::isnan(*d)) return false;
  return compareValues(a, b) == 0;
}

// ---- nesting ----

namespace {

// Here depth is the number of containers around v, and a container counts itself even when empty.
// The walk turns back once depth passes stopAfter, so the result is at most stopAfter + 1: enough
// to tell that a limit is exceeded, while the recursion stays bounded.
int nestingOf(const Value& v, int depth, int stopAfter) {
  if (depth > stopAfter) return depth;
  int deepest = depth;
  if (const auto* a = v.get<Array>()) {
    deepest = depth + 1;
    for (const auto& e : *a) deepest = std::max(deepest, nestingOf(e, depth + 1, stopAfter));
  } else if (const auto* m = v.get<Map>()) {
    deepest = depth + 1;
    for (const auto& [key, e] : *m) deepest = std::max(deepest, nestingOf(e, depth + 1, stopAfter));
  }
  return deepest;
}

}  // namespace

// The top-level map itself is not counted: {a: 1} gives 0, {a: []} gives 1 and {a: [{b: 1}]} gives
// 2.
int nestingDepth(const Map& fields, int stopAfter) {
  int deepest = 0;
  for (const auto& [key, v] : fields) deepest = std::max(deepest, nestingOf(v, 0, stopAfter));
  return deepest;
}

// ---- storage size ----

int64_t storageSize(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
    case Value::Type::Boolean: return 1;
    case Value::Type::Integer:
    case Value::Type::Double:
    case Value::Type::Timestamp: return 8;
    // The length is in bytes, not characters, plus one: "abc" counts 4. Bytes values get no such
    // extra.
    case Value::Type::String: return static_cast<int64_t>(v.get<std::string>()->size()) + 1;
    case Value::Type::Bytes: return static_cast<int64_t>(v.get<Bytes>()->data.size());
    // An empty array or map counts one byte, as a null does (the vendor's emulator counts it so; the
    // service's published rule counts nothing, so this errs by at most a byte for each empty one).
    case Value::Type::Array: {
      // An array adds nothing of its own once it has elements.
      if (v.get<Array>()->empty()) return 1;
      int64_t total = 0;
      for (const auto& e : *v.get<Array>()) total += storageSize(e);
      return total;
    }
    case Value::Type::Map: return v.get<Map>()->empty() ? 1 : storageSize(*v.get<Map>());
  }
  return 0;
}

// Each field costs its name's bytes plus one, then its value. {tags: ["a", "bc"]} comes to 4 + 1 +
// (2 + 3) = 10. An empty map gives 0 here; the one byte for an empty nested map is added by the
// overload for values.
int64_t storageSize(const Map& fields) {
  int64_t total = 0;
  for (const auto& [key, value] : fields) total += static_cast<int64_t>(key.size()) + 1 + storageSize(value);
  return total;
}

namespace {

// Walks without building a path; the trail of keys names the field only once one is found.
bool oversizedIn(const Map& fields, std::vector<std::string_view>& trail, bool& isName);

// A value exactly at the limit passes. The raw byte length is tested, without the extra byte
// storageSize adds to a text. Array elements leave no mark on the trail, so a large element is
// reported under the name of the field that holds the array.
bool oversizedIn(const Value& v, std::vector<std::string_view>& trail, bool& isName) {
  if (const auto* text = v.get<std::string>()) return static_cast<int64_t>(text->size()) > kMaxValueSize;
  if (const auto* bytes = v.get<Bytes>()) return static_cast<int64_t>(bytes->data.size()) > kMaxValueSize;
  if (const auto* a = v.get<Array>())
    return std::any_of(a->begin(), a->end(), [&](const Value& e) { return oversizedIn(e, trail, isName); });
  if (const auto* m = v.get<Map>()) return oversizedIn(*m, trail, isName);
  return false;
}

bool oversizedIn(const Map& fields, std::vector<std::string_view>& trail, bool& isName) {
  for (const auto& [key, e] : fields) {
    // The key is popped only after the field proves to be within the limits. On a find, both
    // returns leave the trail as it is, and it then holds the full path from the top-level field
    // down.
    trail.push_back(key);
    // The name is tested before the value, so isName is true only when the last key on the trail
    // is itself too long.
    if (static_cast<int64_t>(key.size()) > kMaxFieldNameSize) {
      isName = true;
      return true;
    }
    if (oversizedIn(e, trail, isName)) return true;
    trail.pop_back();
  }
  return false;
}

}  // namespace

namespace {

// The flag tells whether v is a direct element of an array. A map in between resets it: [[1]] is
// caught and [{a: [1]}] is not, though the search goes on inside the map and would catch [{a:
// [[1]]}].
bool arrayInArray(const Value& v, bool inArray) {
  if (const auto* a = v.get<Array>())
    return inArray || std::any_of(a->begin(), a->end(), [](const Value& e) { return arrayInArray(e, true); });
  if (const auto* m = v.get<Map>())
    return std::any_of(m->begin(), m->end(), [](const Map::Entry& e) { return arrayInArray(e.second, false); });
  return false;
}

}  // namespace

bool holdsArrayInArray(const Map& fields) {
  return std::any_of(fields.begin(), fields.end(), [](const Map::Entry& e) { return arrayInArray(e.second, false); });
}

// Returns the first find in field order, with the trail joined by dots, such as "a.b". The trail's
// views point into the keys of fields, so they are copied into the path before returning.
std::optional<OversizedField> firstOversizedField(const Map& fields) {
  std::vector<std::string_view> trail;
  bool isName = false;
  if (!oversizedIn(fields, trail, isName)) return std::nullopt;
  OversizedField out{{}, isName};
  for (const auto& key : trail) out.path += (out.path.empty() ? "" : ".") + std::string(key);
  return out;
}

// ---- binary form ----
// One byte of format version, then the fields as a map. Each value is a tag byte and its payload;
// integers are zig-zag varints, doubles 8 bytes little-endian, texts and bytes a varint length and data.

namespace {

// These numbers are written into stored documents, so changing or reusing one would make existing
// data read as something else.
enum Tag : uint8_t {
  kNull = 0,
  kFalse = 1,
  kTrue = 2,
  kInt = 3,
  kDouble = 4,
  kTime = 5,
  kString = 6,
  kBytes = 7,
  kArray = 8,
  kMap = 9
};
constexpr uint8_t kFormatVersion = 1;

// Writes seven bits per byte, lowest first, with the high bit set on every byte but the last. 300
// becomes 0xAC 0x02; a full 64-bit value takes ten bytes.
void putVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Interleaves the signs so that small negative numbers stay short: 0, -1, 1, -2 become 0, 1, 2, 3.
// Without it, -1 would have all 64 bits set and take ten bytes as a varint.
uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
// The low bit becomes a mask of all zeros or all ones: 3 gives 1 ^ -1 = -2.
int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

void putText(std::string& out, std::string_view s) {
  putVarint(out, s.size());
  out.append(s);
}

void putMap(std::string& out, const Map& m);

void putValue(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: out.push_back(kNull); break;
    case Value::Type::Boolean: out.push_back(*v.get<bool>() ? kTrue : kFalse); break;
    case Value::Type::Integer:
      out.push_back(kInt);
      putVarint(out, zigzag(*v.get<int64_t>()));
      break;
    case Value::Type::Double: {
      out.push_back(kDouble);
      uint64_t bits;
      const double d = *v.get<double>();
      // Copies the bit pattern, so -0.0 and NaN are written as they are. The shifts below emit the
      // low byte first on any host.
      std::memcpy(&bits, &d, 8);
      for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
      break;
    }
    case Value::Type::Timestamp:
      out.push_back(kTime);
      putVarint(out, zigzag(v.get<Timestamp>()->seconds));
      // Written without zig-zag because nanos is expected to be non-negative. A negative one would
      // turn into a number above 999'999'999, which Reader::timestamp refuses.
      putVarint(out, static_cast<uint32_t>(v.get<Timestamp>()->nanos));
      break;
    case Value::Type::String:
      out.push_back(kString);
      putText(out, *v.get<std::string>());
      break;
    case Value::Type::Bytes: {
      out.push_back(kBytes);
      const auto& b = v.get<Bytes>()->data;
      putVarint(out, b.size());
      out.append(reinterpret_cast<const char*>(b.data()), b.size());
      break;
    }
    case Value::Type::Array:
      out.push_back(kArray);
      putVarint(out, v.get<Array>()->size());
      for (const auto& e : *v.get<Array>()) putValue(out, e);
      break;
    case Value::Type::Map:
      out.push_back(kMap);
      putMap(out, *v.get<Map>());
      break;
  }
}

// Fields are written in insertion order, so reading restores that order, and maps that differ only
// in order encode to different bytes.
void putMap(std::string& out, const Map& m) {
  putVarint(out, m.size());
  for (const auto& [key, value] : m) {
    putText(out, key);
    putValue(out, value);
  }
}

// Reads the stored form. Counts grow only as items arrive: a damaged count may be true to the bytes left and
// still cost many times their size as values. Containers nest at most kMaxReadDepth deep (a bound for the
// stack); documents written since the service's limit was kept nest far less.
constexpr uint64_t kReserveLimit = 4096;
constexpr int kMaxReadDepth = 100;

// A cursor over the input. Each method returns false on damaged or cut-off input and may leave pos
// partway, so after a failure the reader is of no further use. In all methods pos stays at or
// below in.size(), which keeps the unsigned subtractions from wrapping.
struct Reader {
  std::string_view in;
  size_t pos = 0;
  int nesting = 0;  // the deepest container met, top-level fields' values at 1

  // Takes at most ten bytes, the last at shift 63; input that ends early or asks for an eleventh
  // byte fails. 0xAC 0x02 gives 0x2C + (2 << 7) = 300.
  bool varint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos >= in.size()) return false;
      const auto b = static_cast<uint8_t>(in[pos++]);
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool span(std::string_view& s) {
    uint64_t n;
    // The length is compared with what is left, since pos + n could overflow for a damaged length.
    // The resulting view points into the input and is not a copy.
    if (!varint(n) || n > in.size() - pos) return false;
    s = in.substr(pos, n);
    pos += n;
    return true;
  }
  bool text(std::string& s) {
    std::string_view view;
    if (!span(view)) return false;
    s.assign(view);
    return true;
  }
  // Entering a container that holds values `depth` containers deep.
  bool enter(int depth) {
    if (depth > kMaxReadDepth) return false;
    nesting = std::max(nesting, depth);
    return true;
  }
  bool value(Value& v, int depth);
  // Walks over one value without making it.
  bool skip(int depth);
  // The fields of a map; with `only`, the fields not named there are walked over and left out.
  bool map(Map& m, int depth, const std::vector<std::string>* only = nullptr) {
    uint64_t n;
    // Every field takes at least a byte, so a count above the bytes left is certainly damaged and
    // is refused before anything is reserved.
    if (!varint(n) || n > in.size() - pos) return false;
    m.reserve(static_cast<size_t>(std::min(n, only ? static_cast<uint64_t>(only->size()) : kReserveLimit)));
    for (uint64_t i = 0; i < n; ++i) {
      std::string_view key;
      if (!span(key)) return false;
      if (only && std::find(only->begin(), only->end(), key) == only->end()) {
        // A field left out is still walked, since only the walk shows where the next one begins.
        // This also checks its structure and records its nesting.
        if (!skip(depth)) return false;
        continue;
      }
      Value v;
      if (!value(v, depth)) return false;
      // Using set keeps keys unique even if the input repeats one: the last value wins.
      m.set(std::string(key), std::move(v));
    }
    return true;
  }
  bool timestamp(Timestamp& t) {
    uint64_t s, n;
    if (!varint(s) || !varint(n) || n > 999'999'999) return false;
    // Written before out-of-range times were refused: kept readable, at the nearest representable time.
    t = Timestamp{std::clamp(unzigzag(s), Timestamp::kMinSeconds, Timestamp::kMaxSeconds), static_cast<int32_t>(n)};
    // When clamping moved the seconds, the old nanos no longer mean anything, so they go to the
    // matching edge: 0 at the earliest second, 999'999'999 at the latest.
    if (t.seconds != unzigzag(s)) t.nanos = t.seconds == Timestamp::kMinSeconds ? 0 : 999'999'999;
    return true;
  }
};

// Here depth is the number of containers around this value, so an array or map enters at depth + 1
// and passes that on to its contents. A nested map is read without the `only` list, which
// therefore filters top-level fields alone.
bool Reader::value(Value& v, int depth) {
  if (pos >= in.size()) return false;
  const auto tag = static_cast<uint8_t>(in[pos++]);
  switch (tag) {
    case kNull: v = Value(); return true;
    case kFalse: v = Value(false); return true;
    case kTrue: v = Value(true); return true;
    case kInt: {
      uint64_t u;
      if (!varint(u)) return false;
      v = Value(unzigzag(u));
      return true;
    }
    case kDouble: {
      if (in.size() - pos < 8) return false;
      uint64_t bits = 0;
      // The inner cast to uint8_t matters where char is signed: a byte of 0x80 or more would
      // otherwise be sign-extended and set all the higher bits.
      for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(static_cast<uint8_t>(in[pos + i])) << (8 * i);
      pos += 8;
      double d;
      std::memcpy(&d, &bits, 8);
      v = Value(d);
      return true;
    }
    case kTime: {
      Timestamp t;
      if (!timestamp(t)) return false;
      v = Value(t);
      return true;
    }
    case kString: {
      std::string s;
      if (!text(s)) return false;
      v = Value(std::move(s));
      return true;
    }
    case kBytes: {
      std::string_view s;
      if (!span(s)) return false;
      v = Value(Bytes{std::vector<uint8_t>(s.begin(), s.end())});
      return true;
    }
    case kArray: {
      uint64_t n;
      // The depth is checked before any element is read, so deeply nested input fails before it
      // can use up the stack. An element takes at least one byte, which bounds the count.
      if (!enter(depth + 1) || !varint(n) || n > in.size() - pos) return false;
      Array a;
      a.reserve(std::min(n, kReserveLimit));
      for (uint64_t i = 0; i < n; ++i) {
        Value e;
        if (!value(e, depth + 1)) return false;
        a.push_back(std::move(e));
      }
      v = Value(std::move(a));
      return true;
    }
    case kMap: {
      Map m;
      if (!enter(depth + 1) || !map(m, depth + 1)) return false;
      v = Value(std::move(m));
      return true;
    }
    // An unknown tag fails the whole read, because the length of its payload can't be known.
    default: return false;
  }
}

// Must consume exactly the bytes value would for the same tag and refuse the same damage.
// Otherwise a filtered read would lose its place, or accept a document that a full read rejects.
bool Reader::skip(int depth) {
  if (pos >= in.size()) return false;
  const auto tag = static_cast<uint8_t>(in[pos++]);
  uint64_t u;
  std::string_view s;
  switch (tag) {
    case kNull:
    case kFalse:
    case kTrue: return true;
    case kInt: return varint(u);
    case kDouble:
      if (in.size() - pos < 8) return false;
      pos += 8;
      return true;
    case kTime: {
      Timestamp t;
      // Decoded and discarded, so that the range check on nanos applies here too.
      return timestamp(t);
    }
    case kString:
    case kBytes: return span(s);
    case kArray: {
      if (!enter(depth + 1) || !varint(u) || u > in.size() - pos) return false;
      for (uint64_t i = 0; i < u; ++i)
        if (!skip(depth + 1)) return false;
      return true;
    }
    case kMap: {
      if (!enter(depth + 1) || !varint(u) || u > in.size() - pos) return false;
      for (uint64_t i = 0; i < u; ++i)
        if (!span(s) || !skip(depth + 1)) return false;
      return true;
    }
    default: return false;
  }
}

}  // namespace

std::string encodeFields(const Map& fields) {
  std::string out;
  out.push_back(static_cast<char>(kFormatVersion));
  putMap(out, fields);
  return out;
}

Result<Map> decodeFields(std::string_view bytes) { return detail::decodeStored(bytes, nullptr, nullptr); }

namespace detail {

Result<Map> decodeStored(std::string_view bytes, const std::vector<std::string>* only, int* nesting) {
  Reader r{bytes};
  Map m;
  // The emptiness test comes first, as bytes[0] must not be read from an empty view.
  if (bytes.empty() || static_cast<uint8_t>(bytes[0]) != kFormatVersion)
    return fail(db_code::kInternal, "Stored document has an unknown format");
  r.pos = 1;
  // The map must end exactly at the end of the input: leftover bytes count as damage. Depth 0
  // keeps the top-level map out of the nesting, which is handed to the caller only on success.
  if (!r.map(m, 0, only) || r.pos != bytes.size()) return fail(db_code::kInternal, "Stored document is damaged");
  if (nesting) *nesting = r.nesting;
  return m;
}

}  // namespace detail

// For people to read, not for parsing back: texts are not escaped, bytes show only their count,
// and doubles have the stream's default precision. A sample is {a: 1, b: [2.5d, "x"]}, where the d
// tells a double from an integer.
std::string debugString(const Value& v) {
  std::ostringstream os;
  switch (v.type()) {
    case Value::Type::Null: os << "null"; break;
    case Value::Type::Boolean: os << (*v.get<bool>() ? "true" : "false"); break;
    case Value::Type::Integer: os << *v.get<int64_t>(); break;
    case Value::Type::Double: os << *v.get<double>() << "d"; break;
    case Value::Type::Timestamp:
      os << "Timestamp(" << v.get<Timestamp>()->seconds << "," << v.get<Timestamp>()->nanos << ")";
      break;
    case Value::Type::String: os << '"' << *v.get<std::string>() << '"'; break;
    case Value::Type::Bytes: os << "bytes[" << v.get<Bytes>()->data.size() << "]"; break;
    case Value::Type::Array: {
      os << "[";
      bool first = true;
      for (const auto& e : *v.get<Array>()) {
        os << (first ? "" : ", ") << debugString(e);
        first = false;
      }
      os << "]";
      break;
    }
    case Value::Type::Map: {
      os << "{";
      bool first = true;
      for (const auto& [k, e] : *v.get<Map>()) {
        os << (first ? "" : ", ") << k << ": " << debugString(e);
        first = false;
      }
      os << "}";
      break;
    }
  }
  return os.str();
}

}  // namespace tarnovella::cloud
