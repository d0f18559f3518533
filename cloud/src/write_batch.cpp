/*
 * Checks a batch of writes before it is carried out, returning the first failure found. The count
 * is tested first, then each update's field paths, and the total size only after all writes are
 * added up.
 */
#include <string>

#include "tarnovella/cloud/document_store.h"

namespace tarnovella::cloud {

Status validateWriteBatch(const std::vector<Write>& writes) {
  if (writes.size() > kMaxBatchWrites)
    return fail(db_code::kInvalidArgument, "A write batch can hold at most 500 writes; this one has " +
                                               std::to_string(writes.size()) + ". Nothing was written.");
  int64_t size = 0;
  for (const auto& w : writes) {
    if (w.kind == Write::Kind::Update) {
      if (w.data.empty()) return fail(db_code::kInvalidArgument, "An update needs at least one field.");
      // Only an update's keys are parsed as field paths.
      for (const auto& [key, value] : w.data)
        if (auto path = FieldPath::parse(key); !path) return std::unexpected(path.error());
    }
    // Each path segment counts its bytes plus one, so users/ann adds 6 + 4 = 10.
    for (const auto& s : w.path.segments()) size += static_cast<int64_t>(s.size()) + 1;
    size += storageSize(w.data);
  }
  if (size > kMaxRequestSize)
    return fail(db_code::kInvalidArgument, "A write batch can carry at most 10 MiB; this one carries " +
                                               std::to_string(size) + " bytes. Nothing was written.");
  return {};
}

}  // namespace tarnovella::cloud
