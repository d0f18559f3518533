/*
 * Implements the parts of the channel values that need the complete EncodableValue type: the
 * deep-copying box, the insertion-ordered map and the debug rendering. The map is a plain vector
 * of pairs searched from the front, so its lookups and keyed changes go through find() and take
 * time in proportion to its size. Rendering walks a value recursively and appends to one string,
 * passing through maps, lists and boxed payloads.
 */
#include "tarnovella/engine/encodable_value.h"

#include <algorithm>
#include <cstdio>

namespace tarnovella::engine {

// These members are defined here because EncodableValue is still incomplete where the header
// declares the box. A default box holds a null value, not a null pointer.
ValueBox::ValueBox() : value_(std::make_unique<EncodableValue>()) {}
ValueBox::ValueBox(const ValueBox& other) : value_(std::make_unique<EncodableValue>(*other.value_)) {}
// A moved-from box still holds a value (null), so dereferencing it stays safe.
ValueBox::ValueBox(ValueBox&& other) noexcept : value_(std::move(other.value_)) {
  // The nothrow form gives a null pointer when memory runs out; a throwing new would end the
  // process, since this constructor is noexcept.
  other.value_ = std::unique_ptr<EncodableValue>(new (std::nothrow) EncodableValue());
}
ValueBox& ValueBox::operator=(const ValueBox& other) {
  // The copy is complete before the old value is released, so if copying throws, this box keeps
  // what it had.
  if (this != &other) value_ = std::make_unique<EncodableValue>(*other.value_);
  return *this;
}
ValueBox& ValueBox::operator=(ValueBox&& other) noexcept {
  // Swapping allocates nothing, which suits noexcept; the source is left with this box's former
  // value, not with null.
  if (this != &other) std::swap(value_, other.value_);
  return *this;
}
ValueBox::~ValueBox() = default;

bool ValueBox::operator==(const ValueBox& other) const {
  // With a null pointer on either side the pointers themselves are compared, so two empty boxes
  // are equal and an empty one never equals a filled one.
  if (!value_ || !other.value_) return value_ == other.value_;
  return *value_ == *other.value_;
}

EncodableMap::EncodableMap() = default;
EncodableMap::EncodableMap(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  // Goes through insert_or_assign so that duplicate keys collapse: {a:1, b:2, a:3} becomes {a:3,
  // b:2}, the last value in the first position.
  for (const auto& entry : entries) insert_or_assign(entry.first, entry.second);
}
EncodableMap::EncodableMap(const EncodableMap&) = default;
EncodableMap::EncodableMap(EncodableMap&&) noexcept = default;
EncodableMap& EncodableMap::operator=(const EncodableMap&) = default;
EncodableMap& EncodableMap::operator=(EncodableMap&&) noexcept = default;
EncodableMap::~EncodableMap() = default;

size_t EncodableMap::size() const { return entries_.size(); }
bool EncodableMap::empty() const { return entries_.empty(); }
EncodableMap::iterator EncodableMap::begin() { return entries_.begin(); }
EncodableMap::iterator EncodableMap::end() { return entries_.end(); }
EncodableMap::const_iterator EncodableMap::begin() const { return entries_.begin(); }
EncodableMap::const_iterator EncodableMap::end() const { return entries_.end(); }

EncodableMap::iterator EncodableMap::find(const EncodableValue& key) {
  // Variant equality compares the kind as well as the content, so int32 1 and int64 1 are
  // different keys. With duplicates from append(), the first entry is found.
  return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
}
EncodableMap::const_iterator EncodableMap::find(const EncodableValue& key) const {
  return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
}
bool EncodableMap::contains(const EncodableValue& key) const { return find(key) != end(); }
const EncodableValue* EncodableMap::lookup(const EncodableValue& key) const {
  auto it = find(key);
  // Points into the vector: adding or erasing entries may invalidate it.
  return it == end() ? nullptr : &it->second;
}
void EncodableMap::insert_or_assign(EncodableValue key, EncodableValue value) {
  auto it = find(key);
  if (it != end()) {
    it->second = std::move(value);
  } else {
    entries_.emplace_back(std::move(key), std::move(value));
  }
}
EncodableValue& EncodableMap::operator[](const EncodableValue& key) {
  auto it = find(key);
  if (it != end()) return it->second;
  entries_.emplace_back(key, EncodableValue());
  // The reference holds only until the vector next reallocates or this entry moves.
  return entries_.back().second;
}
bool EncodableMap::erase(const EncodableValue& key) {
  auto it = find(key);
  if (it == end()) return false;
  // Later entries shift down, which keeps their order. Only the first match goes, so a duplicate
  // left by append() then becomes the one found.
  entries_.erase(it);
  return true;
}
void EncodableMap::clear() { entries_.clear(); }
void EncodableMap::reserve(size_t n) { entries_.reserve(n); }
void EncodableMap::append(EncodableValue key, EncodableValue value) {
  entries_.emplace_back(std::move(key), std::move(value));
}
bool EncodableMap::operator==(const EncodableMap& other) const { return entries_ == other.entries_; }

std::optional<int64_t> EncodableValue::asInteger() const {
  if (auto* v = std::get_if<int32_t>(this)) return *v;
  if (auto* v = std::get_if<int64_t>(this)) return *v;
  return std::nullopt;
}

namespace {

// Shows at most eight elements, then the full count: ten int32 values 0 to 9 end in "7, ...
// (10)]i32".
template <typename T>
void appendArray(std::string& out, const std::vector<T>& items, const char* suffix) {
  out += '[';
  constexpr size_t kShown = 8;
  for (size_t i = 0; i < items.size() && i < kShown; ++i) {
    if (i) out += ", ";
    out += std::to_string(items[i]);
  }
  if (items.size() > kShown) out += ", ... (" + std::to_string(items.size()) + ")";
  out += ']';
  out += suffix;
}

// The branches cover the variant's present kinds; a kind added without a branch would compile and
// render as nothing.
void render(const EncodableValue& value, std::string& out) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int32_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          // The suffix tells the widths apart: int32 5 gives "5", int64 5 gives "5L".
          out += std::to_string(v) + "L";
        } else if constexpr (std::is_same_v<T, double>) {
          char buffer[32];
          // Seventeen significant digits identify a double exactly, so 0.1 shows as
          // 0.10000000000000001; the longest results, about 24 characters, fit the buffer.
          std::snprintf(buffer, sizeof buffer, "%.17g", v);
          out += buffer;
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += '"' + v + '"';
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          out += "bytes(" + std::to_string(v.size()) + ")";
        } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
          appendArray(out, v, "i32");
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          appendArray(out, v, "i64");
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          appendArray(out, v, "f64");
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          out += '[';
          for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            render(v[i], out);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          out += '{';
          bool first = true;
          for (const auto& [key, item] : v) {
            if (!first) out += ", ";
            first = false;
            render(key, out);
            out += ": ";
            render(item, out);
          }
          out += '}';
        } else if constexpr (std::is_same_v<T, ExtensionValue>) {
          // The tag is promoted to int and so prints as a number: tag 130 holding "x" gives
          // ext130("x").
          out += "ext" + std::to_string(v.tag) + "(";
          render(*v.payload, out);
          out += ')';
        }
      },
      static_cast<const EncodableVariant&>(value));
}

}  // namespace

std::string toDebugString(const EncodableValue& value) {
  std::string out;
  render(value, out);
  return out;
}

}  // namespace tarnovella::engine
