#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tarnovella/cloud/paths.h"
#include "tarnovella/cloud/value.h"

namespace tarnovella::cloud {

enum class FilterOp {
  Equal,
  NotEqual,
  Less,
  LessOrEqual,
  Greater,
  GreaterOrEqual,
  ArrayContains,
  ArrayContainsAny,
  In,
  NotIn,
};

// The operator's text as the real client names it ("==", "array-contains", "in", ...), and back.
const char* filterOpName(FilterOp op);
std::optional<FilterOp> filterOpFromName(std::string_view name);

struct Filter {
  FieldPath field;
  FilterOp op = FilterOp::Equal;
  Value value;  // a list for In, NotIn and ArrayContainsAny
};

struct OrderBy {
  FieldPath field;
  bool descending = false;
};

struct Query {
  CollectionPath collection;
  std::vector<Filter> filters;
  std::vector<OrderBy> orderBy;
  std::optional<int64_t> limit;
};

struct DocumentSnapshot;

// Checks a query the way the real service does before running it (list sizes, limit, id filters).
Status validateQuery(const Query& query);
// Whether one stored document matches every filter of the query.
bool matchesFilters(const Query& query, const DocumentSnapshot& doc);
// Sorts by the query's order (documents without an ordered field are dropped first), then by document id,
// then applies the limit.
void orderAndLimit(const Query& query, std::vector<DocumentSnapshot>& docs);

// The value at a field path of a document's fields, or nullptr.
const Value* lookupField(const Map& fields, const FieldPath& path);

}  // namespace tarnovella::cloud
