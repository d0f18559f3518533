/*
 * Checks queries and evaluates them in memory over document snapshots. validateQuery refuses a
 * malformed query; matchesFilters then decides for one document whether it belongs to the result,
 * and orderAndLimit sorts the collected matches and cuts them to the limit. Filtering has to come
 * first, or the limit would count documents that do not match. The document id is treated as one
 * more field, although it comes from the document's path and not from its data.
 */
#include "tarnovella/cloud/query.h"

#include <algorithm>
#include <cmath>

#include "tarnovella/cloud/document_store.h"

namespace tarnovella::cloud {

namespace {

struct OpName {
  FilterOp op;
  const char* name;
};
// Serves both directions of the name lookup. An operator without a row here is named "?" and
// cannot be found by its name.
constexpr OpName kOps[] = {
    {FilterOp::Equal, "=="},
    {FilterOp::NotEqual, "!="},
    {FilterOp::Less, "<"},
    {FilterOp::LessOrEqual, "<="},
    {FilterOp::Greater, ">"},
    {FilterOp::GreaterOrEqual, ">="},
    {FilterOp::ArrayContains, "array-contains"},
    {FilterOp::ArrayContainsAny, "array-contains-any"},
    {FilterOp::In, "in"},
    {FilterOp::NotIn, "not-in"},
};

// Bounds the value lists of in, not-in and array-contains-any. The error text in validateQuery
// spells out the 30 itself, so both change together.
constexpr size_t kMaxDisjunction = 30;

bool isRange(FilterOp op) {
  return op == FilterOp::Less || op == FilterOp::LessOrEqual || op == FilterOp::Greater ||
         op == FilterOp::GreaterOrEqual;
}

bool isInequality(FilterOp op) { return isRange(op) || op == FilterOp::NotEqual || op == FilterOp::NotIn; }

// The document id as a value: the id itself, or the full path when the filter names one.
Value idValueFor(const DocumentSnapshot& doc, const Value& like) {
  // An id cannot contain "/", so a slash marks a full path. For the document users/ann, a filter
  // value "ann" is compared with "ann", and "users/ann" with the whole path.
  if (const auto* s = like.get<std::string>(); s && s->find('/') != std::string::npos)
    return Value(doc.path.toString());
  return Value(doc.path.id());
}

// The result points either into the document's data or to `scratch`, which holds the id made for
// this comparison, so it is valid only as long as both of them live unchanged. Null means that the
// document lacks the field.
const Value* fieldOf(const DocumentSnapshot& doc, const FieldPath& path, const Value& like, Value& scratch) {
  if (path.isDocumentId()) {
    scratch = idValueFor(doc, like);
    return &scratch;
  }
  return lookupField(doc.data, path);
}

// A document that lacks the field matches no operator, not even != or not-in.
bool matches(const Filter& f, const DocumentSnapshot& doc) {
  Value scratch;
  const Value* like = &f.value;
  // For a list of ids the first element stands for all: it decides whether the document's bare id
  // or its full path is compared with each element.
  if ((f.op == FilterOp::In || f.op == FilterOp::NotIn) && f.value.get<Array>() && !f.value.get<Array>()->empty())
    like = &f.value.get<Array>()->front();
  const Value* v = fieldOf(doc, f.field, *like, scratch);
  if (!v) return false;
  switch (f.op) {
    case FilterOp::Equal: return sameValue(*v, f.value);
    case FilterOp::NotEqual:
      // A field that holds null is left out of != whatever the filter's value is; not-in does the
      // same below.
      if (v->isNull()) return false;
      return !sameValue(*v, f.value);
    case FilterOp::Less:
    case FilterOp::LessOrEqual:
    case FilterOp::Greater:
    case FilterOp::GreaterOrEqual: {
      // A range only matches values of the same kind, and NaN matches none.
      if (typeOrder(*v) != typeOrder(f.value)) return false;
      if (const auto* d = v->get<double>(); d && std::isnan(*d)) return false;
      if (const auto* d = f.value.get<double>(); d && std::isnan(*d)) return false;
      const auto c = compareValues(*v, f.value);
      if (f.op == FilterOp::Less) return c < 0;
      if (f.op == FilterOp::LessOrEqual) return c <= 0;
      if (f.op == FilterOp::Greater) return c > 0;
      return c >= 0;
    }
    case FilterOp::ArrayContains: {
      const auto* a = v->get<Array>();
      if (!a) return false;
      return std::any_of(a->begin(), a->end(), [&](const Value& e) { return sameValue(e, f.value); });
    }
    case FilterOp::ArrayContainsAny: {
      const auto* a = v->get<Array>();
      const auto* wanted = f.value.get<Array>();
      if (!a || !wanted) return false;
      return std::any_of(a->begin(), a->end(), [&](const Value& e) {
        return std::any_of(wanted->begin(), wanted->end(), [&](const Value& w) { return sameValue(e, w); });
      });
    }
    // Compares the field's value as a whole with each listed one. A field that holds an array is
    // not searched element by element here, as it is for array-contains-any.
    case FilterOp::In: {
      const auto* wanted = f.value.get<Array>();
      if (!wanted) return false;
      return std::any_of(wanted->begin(), wanted->end(), [&](const Value& w) { return sameValue(*v, w); });
    }
    case FilterOp::NotIn: {
      const auto* unwanted = f.value.get<Array>();
      if (!unwanted || v->isNull()) return false;
      return std::none_of(unwanted->begin(), unwanted->end(), [&](const Value& w) { return sameValue(*v, w); });
    }
  }
  // Reached only by an operator value without a case above; such a filter matches nothing.
  return false;
}

}  // namespace

const char* filterOpName(FilterOp op) {
  for (const auto& o : kOps)
    if (o.op == op) return o.name;
  return "?";
}

std::optional<FilterOp> filterOpFromName(std::string_view name) {
  for (const auto& o : kOps)
    if (name == o.name) return o.op;
  return std::nullopt;
}

// Walks down one map per segment and returns a pointer into `fields`, not a copy. For a.b in {a:
// {b: 1}} it finds a, steps into its map and returns the 1. If a held 5 instead, `current` would
// become null and the next round would return null. An empty path gives null too.
const Value* lookupField(const Map& fields, const FieldPath& path) {
  const Map* current = &fields;
  const Value* v = nullptr;
  for (size_t i = 0; i < path.segments().size(); ++i) {
    if (!current) return nullptr;
    v = current->find(path.segments()[i]);
    if (!v) return nullptr;
    current = v->get<Map>();
  }
  return v;
}

Status validateQuery(const Query& query) {
  // A limit of zero passes, and orderAndLimit then leaves no documents.
  if (query.limit && *query.limit < 0)
    return fail(db_code::kInvalidArgument, "Invalid Query. Query limit must be positive.");
  int disjunctions = 0;
  for (const auto& f : query.filters) {
    if (f.field.segments().empty()) return fail(db_code::kInvalidArgument, "Invalid Query. A filter needs a field.");
    const bool wantsList = f.op == FilterOp::In || f.op == FilterOp::NotIn || f.op == FilterOp::ArrayContainsAny;
    if (wantsList) {
      const auto* list = f.value.get<Array>();
      if (!list || list->empty())
        return fail(db_code::kInvalidArgument, std::string("Invalid Query. A non-empty array is required for '") +
                                                   filterOpName(f.op) + "' filters.");
      if (list->size() > kMaxDisjunction)
        return fail(db_code::kInvalidArgument, std::string("Invalid Query. '") + filterOpName(f.op) +
                                                   "' filters support a maximum of 30 elements in the value array.");
      ++disjunctions;
    }
    if (f.field.isDocumentId()) {
      // Text with slashes is accepted, since a filter may name a document by its full path.
      auto checkId = [&](const Value& v) -> Status {
        const auto* s = v.get<std::string>();
        if (!s)
          return fail(db_code::kInvalidArgument,
                      "Invalid query. When querying with documentId(), you must provide a valid document ID, "
                      "but it was not a string.");
        if (s->empty())
          return fail(db_code::kInvalidArgument,
                      "Invalid query. When querying with documentId(), you must provide a valid document "
                      "ID, but it was an empty string.");
        return {};
      };
      if (wantsList) {
        // The list check above has already established that this value is an array, so the pointer
        // is not null.
        for (const auto& v : *f.value.get<Array>())
          if (auto ok = checkId(v); !ok) return ok;
      } else if (auto ok = checkId(f.value); !ok) {
        return ok;
      }
    }
  }
  int notIn = 0;
  for (const auto& f : query.filters) notIn += f.op == FilterOp::NotIn;
  if (notIn > 1) return fail(db_code::kInvalidArgument, "Invalid Query. You cannot use more than one 'not-in' filter.");
  for (const auto& o : query.orderBy)
    if (o.field.segments().empty()) return fail(db_code::kInvalidArgument, "Invalid Query. An order needs a field.");
  return {};
}

// A query without filters matches every document. Neither the query's collection nor doc.exists is
// looked at, so the caller decides which documents are offered.
bool matchesFilters(const Query& query, const DocumentSnapshot& doc) {
  return std::all_of(query.filters.begin(), query.filters.end(), [&](const Filter& f) { return matches(f, doc); });
}

void orderAndLimit(const Query& query, std::vector<DocumentSnapshot>& docs) {
  // A copy, because the implied order below is added to it while the caller's query stays as it
  // is.
  std::vector<OrderBy> order = query.orderBy;
  if (order.empty()) {
    // Without an explicit order the service orders by the first inequality field, then by id.
    for (const auto& f : query.filters)
      if (isInequality(f.op) && !f.field.isDocumentId()) {
        // Only the first such filter counts: with a == 1, b > 2 and c < 3 the documents are sorted
        // by b, ascending.
        order.push_back(OrderBy{f.field, false});
        break;
      }
  }
  // Must run before the sort, whose comparison dereferences lookupField without a null test. As a
  // result, a document that lacks any one of the sort fields is missing from the result, also when
  // the order was only implied by a filter.
  std::erase_if(docs, [&](const DocumentSnapshot& d) {
    for (const auto& o : order)
      if (!o.field.isDocumentId() && !lookupField(d.data, o.field)) return true;
    return false;
  });
  // Ties are broken by path in the direction of the last order. With score descending, a and b at
  // 5 and c at 7 come out as c, b, a. Without any order the paths ascend.
  const bool lastDescending = order.empty() ? false : order.back().descending;
  std::stable_sort(docs.begin(), docs.end(), [&](const DocumentSnapshot& a, const DocumentSnapshot& b) {
    for (const auto& o : order) {
      std::strong_ordering c = std::strong_ordering::equal;
      if (o.field.isDocumentId()) {
        c = a.path <=> b.path;
      } else {
        c = compareValues(*lookupField(a.data, o.field), *lookupField(b.data, o.field));
      }
      // The first field that differs decides; later ones are compared only on a tie.
      if (c != 0) return o.descending ? c > 0 : c < 0;
    }
    const auto c = a.path <=> b.path;
    return lastDescending ? c > 0 : c < 0;
  });
  // Relies on validateQuery having refused negative limits, as the cast would turn one into a huge
  // number and nothing would be cut. The size test keeps resize from padding a short result with
  // blank snapshots.
  if (query.limit && docs.size() > static_cast<size_t>(*query.limit)) docs.resize(static_cast<size_t>(*query.limit));
}

}  // namespace tarnovella::cloud
