#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tarnovella/cloud/value.h"

namespace tarnovella::cloud::detail {

// Reads a document's stored form. With `only`, just the top-level fields named there are made; the others are
// walked over (a query decides on the fields it filters and orders by). `nesting`, when given, receives how
// deeply maps and arrays nest in the whole document (as nestingDepth counts), read or walked over.
Result<Map> decodeStored(std::string_view bytes, const std::vector<std::string>* only, int* nesting);

}  // namespace tarnovella::cloud::detail
