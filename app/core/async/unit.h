#pragma once

#include <type_traits>

namespace tarnovella {

// The value of an operation that yields nothing. Lets one template serve operations with and without a
// value (results, completers, time-outs) instead of a void specialisation of each.
struct Unit {
  bool operator==(const Unit&) const = default;
};
inline constexpr Unit unit{};

template <typename T>
using ValueOf = std::conditional_t<std::is_void_v<T>, Unit, T>;

}  // namespace tarnovella
