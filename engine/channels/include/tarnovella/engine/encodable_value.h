// The values that travel over the engine's channels.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnovella::engine {

class EncodableValue;
class EncodableMap;
struct ExtensionValue;

using EncodableList = std::vector<EncodableValue>;

// A value cannot hold itself directly; ExtensionValue keeps its payload behind this box, which copies deeply
// and compares by value. Read it with `*ext.payload` or `ext.payload->`.
class ValueBox {
 public:
  ValueBox();
  template <typename T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, ValueBox>)
      ValueBox(T&& value);  // NOLINT: implicit on purpose, so ExtensionValue{tag, value} reads naturally
  ValueBox(const ValueBox& other);
  ValueBox(ValueBox&& other) noexcept;
  ValueBox& operator=(const ValueBox& other);
  ValueBox& operator=(ValueBox&& other) noexcept;
  ~ValueBox();

  const EncodableValue& operator*() const { return *value_; }
  EncodableValue& operator*() { return *value_; }
  const EncodableValue* operator->() const { return value_.get(); }
  EncodableValue* operator->() { return value_.get(); }
  const EncodableValue& get() const { return *value_; }
  operator const EncodableValue&() const { return *value_; }  // NOLINT

  bool operator==(const ValueBox& other) const;

 private:
  std::unique_ptr<EncodableValue> value_;
};

// A value of a plug-in's own kind: its tag (128..255) and its content in standard form.
struct ExtensionValue {
  uint8_t tag = 128;
  ValueBox payload;

  bool operator==(const ExtensionValue& other) const = default;
};

// Keeps the order in which keys were first inserted: the other side sees the entries in the same order.
class EncodableMap {
 public:
  using Entry = std::pair<EncodableValue, EncodableValue>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  EncodableMap();
  EncodableMap(std::initializer_list<Entry> entries);
  EncodableMap(const EncodableMap&);
  EncodableMap(EncodableMap&&) noexcept;
  EncodableMap& operator=(const EncodableMap&);
  EncodableMap& operator=(EncodableMap&&) noexcept;
  ~EncodableMap();

  size_t size() const;
  bool empty() const;
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  iterator find(const EncodableValue& key);
  const_iterator find(const EncodableValue& key) const;
  bool contains(const EncodableValue& key) const;
  // The value under key, or null when the key is absent.
  const EncodableValue* lookup(const EncodableValue& key) const;
  // Replaces the value of an existing key in place, otherwise appends.
  void insert_or_assign(EncodableValue key, EncodableValue value);
  // The value under key, appending a null value first when absent.
  EncodableValue& operator[](const EncodableValue& key);
  bool erase(const EncodableValue& key);
  void clear();
  void reserve(size_t n);

  // Appends without looking for the key (the decoder uses it; the first of duplicate keys wins on lookup).
  void append(EncodableValue key, EncodableValue value);

  // Equal when the same entries are in the same order.
  bool operator==(const EncodableMap& other) const;

 private:
  std::vector<Entry> entries_;
};

using EncodableVariant = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>,
                                      std::vector<int32_t>, std::vector<int64_t>, std::vector<double>, EncodableList,
                                      EncodableMap, ExtensionValue>;

class EncodableValue : public EncodableVariant {
 public:
  using EncodableVariant::EncodableVariant;
  using EncodableVariant::operator=;

  EncodableValue() = default;
  // A text literal is a string, never a boolean.
  EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}       // NOLINT
  EncodableValue(std::string_view text) : EncodableVariant(std::string(text)) {}  // NOLINT

  bool isNull() const { return std::holds_alternative<std::monostate>(*this); }

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(*this);
  }
  template <typename T>
  const T* getIf() const {
    return std::get_if<T>(this);
  }
  template <typename T>
  T* getIf() {
    return std::get_if<T>(this);
  }

  // An int32 or int64 value widened to 64 bits; nothing for any other kind.
  std::optional<int64_t> asInteger() const;
  // The value when it is a string, else nothing (a copy-free view for the caller's use).
  const std::string* asString() const { return std::get_if<std::string>(this); }

  bool operator==(const EncodableValue& other) const {
    return static_cast<const EncodableVariant&>(*this) == static_cast<const EncodableVariant&>(other);
  }
};

template <typename T>
requires(!std::is_same_v<std::remove_cvref_t<T>, ValueBox>) ValueBox::ValueBox(T&& value)
    : value_(std::make_unique<EncodableValue>(std::forward<T>(value))) {}

// A short, readable rendering for logs and test failure messages.
std::string toDebugString(const EncodableValue& value);

}  // namespace tarnovella::engine
