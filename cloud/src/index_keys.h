#pragma once

#include <cstdint>
#include <string>

#include "tarnovella/cloud/value.h"

namespace tarnovella::cloud::detail {

// Index keys: each indexed field's value in a form whose bytes sort as the database orders values (kinds in
// their order, integers and doubles together by exact value, NaN first, -0.0 as 0.0), self-delimiting so that
// several fields can follow one another in one key. A part may be stored inverted, for a field ordered the
// other way from the rest of its index.
//
// Texts and bytes keep their first kIndexedBytes bytes, arrays and maps only their kind: such parts are not
// exact (two different values can share one), so answers read through them are checked against the
// documents themselves.
inline constexpr size_t kIndexedBytes = 256;

// Appends the part of `v`; answers whether the part tells `v` apart from every value that is not equal to it.
bool appendKeyPart(std::string& key, const Value& v, bool inverted = false);

// The first byte of the parts of values of `v`'s kind, and of the kind after it.
uint8_t kindByte(const Value& v, bool inverted = false);
uint8_t nextKindByte(const Value& v, bool inverted = false);

// The least key that is greater than every key beginning with `prefix` (a key ending in a whole part).
std::string successor(std::string prefix);

}  // namespace tarnovella::cloud::detail
