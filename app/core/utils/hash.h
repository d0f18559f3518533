#pragma once

#include <QHash>
#include <QPointer>
#include <QString>

#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace tarnovella {

// Folds one more hash into a running seed; the order of the values matters.
inline std::size_t hashCombine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// The hash of a value, chosen by its kind: a type's own `hashCode()`, std::hash, Qt's qHash, nothing
// (nullopt) as a fixed value, a QPointer by the object it points to, lists element by element in order.
// Values that compare equal hash alike as long as each kind's own hash keeps that promise.
template <typename T>
std::size_t hashOf(const T& value);

namespace hash_detail {

inline constexpr std::size_t kNothing = 0x6e756c6cULL;  // the hash of an absent value

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsQPointer : std::false_type {};
template <typename T>
struct IsQPointer<QPointer<T>> : std::true_type {};

template <typename T>
concept HasHashCode = requires(const T& v) {
  { v.hashCode() } -> std::convertible_to<std::size_t>;
};
template <typename T>
concept StdHashable = requires(const T& v) {
  { std::hash<T>()(v) } -> std::convertible_to<std::size_t>;
};
template <typename T>
concept QtHashable = requires(const T& v) {
  { qHash(v) } -> std::convertible_to<std::size_t>;
};
template <typename T>
concept Iterable = requires(const T& l) {
  typename T::value_type;
  l.begin();
  l.end();
};

}  // namespace hash_detail

template <typename T>
std::size_t hashOf(const T& value) {
  using namespace hash_detail;
  if constexpr (HasHashCode<T>) {
    return std::size_t(value.hashCode());
  } else if constexpr (IsOptional<T>::value) {
    return value ? hashOf(*value) : kNothing;
  } else if constexpr (IsQPointer<T>::value) {
    return std::hash<const void*>()(static_cast<const void*>(value.data()));
  } else if constexpr (std::is_enum_v<T>) {
    return std::hash<std::underlying_type_t<T>>()(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (StdHashable<T>) {
    return std::hash<T>()(value);
  } else if constexpr (QtHashable<T>) {
    return std::size_t(qHash(value));
  } else if constexpr (Iterable<T>) {
    std::size_t seed = 0x5b5dULL;
    for (const auto& item : value) {
      seed = hashCombine(seed, hashOf(item));
    }
    return seed;
  } else {
    static_assert(sizeof(T) == 0, "hashOf: this type has no hash (give it a hashCode() member)");
    return 0;
  }
}

// The hashes of several values folded in order: a record's hash over its fields.
template <typename... V>
std::size_t hashValues(const V&... values) {
  std::size_t seed = 0;
  ((seed = hashCombine(seed, hashOf(values))), ...);
  return seed;
}

}  // namespace tarnovella
