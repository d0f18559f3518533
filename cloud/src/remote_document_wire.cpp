/*
 * Translates documents, queries and writes to and from Firestore's v1 protobuf messages, without
 * making a call itself. Values go out through the toProto overloads and come back through
 * fromProto; both recurse through nested maps and arrays. DocumentWire keeps the database name and
 * the documents root derived from it, and name and pathOf convert between relative paths and full
 * names on that root. queryRequest relies on addFilter, commitRequest on addWrite: these helpers
 * fill the message in place, and when one fails the half-built request is dropped and only the
 * error is returned. toError and encodeRequestParam stand apart, turning a gRPC status into an
 * Error and percent-encoding a text.
 */
#include "remote_document_wire.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

namespace tarnovella::cloud {

namespace v1 = google::firestore::v1;

namespace {

// ---- names ----

bool isUnreserved(unsigned char c) {
  // The same characters that JavaScript's encodeURIComponent leaves as they are. The parameter is
  // an unsigned char because isalnum is undefined for negative values.
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' ||
         c == '(' || c == ')';
}

// Decides whether servicePath may leave a segment unquoted. Digits are allowed except in first
// place: a1 is plain, while 1a, a-b and the empty text need quotes.
bool isSimpleSegment(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// A field path as the service reads it: segments joined by ".", each one that is not a plain name quoted in
// backticks with "`" and "\" escaped.
std::string servicePath(const FieldPath& path) {
  std::string out;
  for (const auto& s : path.segments()) {
    // An empty first segment still writes its two backticks, so a non-empty out reliably means
    // that a segment came before and a dot is due.
    if (!out.empty()) out.push_back('.');
    if (isSimpleSegment(s)) {
      out += s;
      continue;
    }
    out.push_back('`');
    for (char c : s) {
      if (c == '`' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('`');
  }
  return out;
}

// ---- values ----

void toProto(const Value& value, v1::Value& out);

void toProto(const Map& map, google::protobuf::Map<std::string, v1::Value>& out) {
  // Indexing creates the entry, which is then filled in place, so a nested map is never built
  // apart and copied in.
  for (const auto& [key, value] : map) toProto(value, out[key]);
}

void toProto(const Timestamp& t, google::protobuf::Timestamp& out) {
  // The service keeps microseconds and rounds finer ones down: round here, so a value reads back as written.
  out.set_seconds(t.seconds);
  out.set_nanos(t.nanos - t.nanos % 1000);
}

// Sets the one kind that matches the type held. A type that no branch names would still compile
// and leave out without a kind, so a new kind of value needs a branch here and a case in
// fromProto.
void toProto(const Value& value, v1::Value& out) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out.set_null_value(google::protobuf::NULL_VALUE);
        } else if constexpr (std::is_same_v<T, bool>) {
          out.set_boolean_value(v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out.set_integer_value(v);
        } else if constexpr (std::is_same_v<T, double>) {
          out.set_double_value(v);
        } else if constexpr (std::is_same_v<T, Timestamp>) {
          toProto(v, *out.mutable_timestamp_value());
        } else if constexpr (std::is_same_v<T, std::string>) {
          out.set_string_value(v);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          // Protobuf keeps bytes in a std::string; building it from a pair of iterators keeps zero
          // bytes inside the data.
          out.set_bytes_value(std::string(v.data.begin(), v.data.end()));
        } else if constexpr (std::is_same_v<T, Array>) {
          // Asking for the mutable array sets the kind even when the loop adds nothing, so an
          // empty array stays an array. The map branch below works the same way.
          auto* values = out.mutable_array_value()->mutable_values();
          for (const auto& e : v) toProto(e, *values->Add());
        } else if constexpr (std::is_same_v<T, Map>) {
          toProto(v, *out.mutable_map_value()->mutable_fields());
        }
      },
      value.storage());
}

Timestamp fromProto(const google::protobuf::Timestamp& t) {
  return Timestamp{t.seconds(), static_cast<int32_t>(t.nanos())};
}

Value fromProto(const v1::Value& value);

// The wire keeps no order of map keys: they come back sorted, so that a document reads the same every time.
Map fromProto(const google::protobuf::Map<std::string, v1::Value>& fields) {
  // Pointers to the keys are sorted instead of copies; they stay valid because fields is not
  // changed meanwhile. The order is by bytes: "B" comes before "a", and "a10" before "a2".
  std::vector<const std::string*> keys;
  keys.reserve(fields.size());
  for (const auto& [key, value] : fields) keys.push_back(&key);
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  Map out;
  for (const auto* key : keys) out.set(*key, fromProto(fields.at(*key)));
  return out;
}

Value fromProto(const v1::Value& value) {
  switch (value.value_type_case()) {
    case v1::Value::kBooleanValue: return Value(value.boolean_value());
    case v1::Value::kIntegerValue: return Value(static_cast<int64_t>(value.integer_value()));
    case v1::Value::kDoubleValue: return Value(value.double_value());
    case v1::Value::kTimestampValue: return Value(fromProto(value.timestamp_value()));
    case v1::Value::kStringValue: return Value(value.string_value());
    case v1::Value::kBytesValue: {
      const auto& b = value.bytes_value();
      return Value(Bytes{std::vector<uint8_t>(b.begin(), b.end())});
    }
    // Kinds this system never writes, read in the nearest form it has: a reference as its full name, a
    // point as its two coordinates.
    case v1::Value::kReferenceValue: return Value(value.reference_value());
    // The original kind is lost on reading: passed back through toProto, this value goes out as a
    // map, and a reference goes out as a string.
    case v1::Value::kGeoPointValue:
      return Value(
          Map{{"latitude", value.geo_point_value().latitude()}, {"longitude", value.geo_point_value().longitude()}});
    case v1::Value::kArrayValue: {
      Array out;
      out.reserve(value.array_value().values_size());
      for (const auto& e : value.array_value().values()) out.push_back(fromProto(e));
      return Value(std::move(out));
    }
    case v1::Value::kMapValue: return Value(fromProto(value.map_value().fields()));
    // Takes an explicit null as well as a value with no kind set.
    default: return Value();
  }
}

}  // namespace

// The paths of a merge: every leaf of the data, maps entered (an empty map is a leaf: it is set as it is).
void leafPaths(const Map& data, std::vector<std::string>& prefix, std::vector<FieldPath>& out) {
  // prefix works as a stack shared by the whole recursion, holding the keys from the root to the
  // current map. For {a: {b: 1, c: {}}, d: 2} the paths are a.b, a.c and d. Arrays are leaves too,
  // so a merge replaces them whole.
  for (const auto& [key, value] : data) {
    prefix.push_back(key);
    if (const auto* m = value.get<Map>(); m && !m->empty())
      leafPaths(*m, prefix, out);
    else
      out.emplace_back(prefix);
    // Undoes the push, so the next key starts from the same parent.
    prefix.pop_back();
  }
}

// ---- errors ----

namespace {

// UNKNOWN has no case of its own and shares the default with numbers this list does not name.
const char* codeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK: return "ok";
    case grpc::StatusCode::CANCELLED: return "cancelled";
    case grpc::StatusCode::INVALID_ARGUMENT: return db_code::kInvalidArgument;
    case grpc::StatusCode::DEADLINE_EXCEEDED: return db_code::kDeadlineExceeded;
    case grpc::StatusCode::NOT_FOUND: return db_code::kNotFound;
    case grpc::StatusCode::ALREADY_EXISTS: return db_code::kAlreadyExists;
    case grpc::StatusCode::PERMISSION_DENIED: return "permission-denied";
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return "resource-exhausted";
    case grpc::StatusCode::FAILED_PRECONDITION: return db_code::kFailedPrecondition;
    case grpc::StatusCode::ABORTED: return db_code::kAborted;
    case grpc::StatusCode::OUT_OF_RANGE: return "out-of-range";
    case grpc::StatusCode::UNIMPLEMENTED: return "unimplemented";
    case grpc::StatusCode::INTERNAL: return db_code::kInternal;
    case grpc::StatusCode::UNAVAILABLE: return db_code::kUnavailable;
    case grpc::StatusCode::DATA_LOSS: return "data-loss";
    case grpc::StatusCode::UNAUTHENTICATED: return "unauthenticated";
    default: return db_code::kUnknown;
  }
}

}  // namespace

// Meant for a call that failed: success is not tested here, and an OK status would become an Error
// with the code "ok".
Error toError(const grpc::Status& status) {
  std::string message = status.error_message();
  // The status may carry no text; CANCELLED without one reads "The call ended with cancelled."
  if (message.empty()) message = std::string("The call ended with ") + codeName(status.error_code()) + ".";
  return Error{codeName(status.error_code()), std::move(message)};
}

// Works byte by byte, so a UTF-8 character of several bytes gives several escapes: "a/é" becomes
// a%2Fé's bytes, a%2F%C3%A9. The loop variable must be unsigned, or bytes from 0x80 up would give
// a negative index into kHex.
std::string encodeRequestParam(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// ---- requests and answers ----

DocumentWire::DocumentWire(std::string database)
    : database_(std::move(database)), documents_(database_ + "/documents") {}

std::string DocumentWire::name(const DocumentPath& path) const { return documents_ + "/" + path.toString(); }

Result<DocumentPath> DocumentWire::pathOf(const std::string& fullName) const {
  // The slash is part of the test, so a longer name that merely begins with the same text as
  // documents_ does not pass. The substr below relies on this check when it skips the root and
  // that slash.
  if (!fullName.starts_with(documents_ + "/"))
    return fail(db_code::kInternal, "The service answered with a document of another database_: " + fullName);
  return DocumentPath::parse(std::string_view(fullName).substr(documents_.size() + 1));
}

Result<DocumentSnapshot> DocumentWire::snapshotOf(const v1::Document& doc) const {
  auto path = pathOf(doc.name());
  // A name outside this database, or one that does not parse, fails the whole snapshot before any
  // field is read.
  if (!path) return std::unexpected(path.error());
  DocumentSnapshot snap;
  snap.path = std::move(*path);
  snap.exists = true;
  snap.data = fromProto(doc.fields());
  snap.createTime = fromProto(doc.create_time());
  snap.updateTime = fromProto(doc.update_time());
  // The version is the update time in microseconds. addWrite turns it back into a timestamp for a
  // Version precondition, so both conversions must keep the same unit.
  snap.version = snap.updateTime.toMicros();
  return snap;
}

// Builds the full name that an id filter compares with. In the collection users, the id u1 becomes
// documents_/users/u1; a text with a slash, such as teams/t1, is taken as a path from the root and
// the collection is ignored.
Result<v1::Value> DocumentWire::idReference(const CollectionPath& collection, const Value& id) const {
  const auto* text = id.get<std::string>();
  if (!text) return fail(db_code::kInvalidArgument, "A document id filter needs texts.");
  v1::Value out;
  out.set_reference_value(text->find('/') != std::string::npos
                              ? documents_ + "/" + *text
                              : documents_ + "/" + collection.toString() + "/" + *text);
  return out;
}

Status DocumentWire::addFilter(const Query& query, const Filter& f, v1::StructuredQuery::Filter& out) const {
  // Null and NaN are matched by the service's unary filters, as the vendor's clients send them.
  const auto* d = f.value.get<double>();
  // NaN is unequal to itself, so it has to be found with isnan and not by comparison.
  const bool nan = d && std::isnan(*d);
  // Other operators with null or NaN go on to the field filter below. Document ids are kept out of
  // this branch, so a null id reaches idReference and is refused there.
  if ((f.op == FilterOp::Equal || f.op == FilterOp::NotEqual) && (f.value.isNull() || nan) && !f.field.isDocumentId()) {
    auto* unary = out.mutable_unary_filter();
    unary->mutable_field()->set_field_path(servicePath(f.field));
    using U = v1::StructuredQuery::UnaryFilter;
    unary->set_op(f.op == FilterOp::Equal ? (nan ? U::IS_NAN : U::IS_NULL) : (nan ? U::IS_NOT_NAN : U::IS_NOT_NULL));
    return {};
  }
  auto* field = out.mutable_field_filter();
  field->mutable_field()->set_field_path(servicePath(f.field));
  using F = v1::StructuredQuery::FieldFilter;
  switch (f.op) {
    case FilterOp::Equal: field->set_op(F::EQUAL); break;
    case FilterOp::NotEqual: field->set_op(F::NOT_EQUAL); break;
    case FilterOp::Less: field->set_op(F::LESS_THAN); break;
    case FilterOp::LessOrEqual: field->set_op(F::LESS_THAN_OR_EQUAL); break;
    case FilterOp::Greater: field->set_op(F::GREATER_THAN); break;
    case FilterOp::GreaterOrEqual: field->set_op(F::GREATER_THAN_OR_EQUAL); break;
    case FilterOp::ArrayContains: field->set_op(F::ARRAY_CONTAINS); break;
    case FilterOp::ArrayContainsAny: field->set_op(F::ARRAY_CONTAINS_ANY); break;
    case FilterOp::In: field->set_op(F::IN); break;
    case FilterOp::NotIn: field->set_op(F::NOT_IN); break;
  }
  if (!f.field.isDocumentId()) {
    toProto(f.value, *field->mutable_value());
    return {};
  }
  // The document id is compared as a reference to a document of the queried collection.
  if (const auto* list = f.value.get<Array>()) {
    // In and NotIn carry a list, and each id in it becomes its own reference. One id that is not a
    // text fails the whole filter.
    auto* values = field->mutable_value()->mutable_array_value()->mutable_values();
    for (const auto& id : *list) {
      auto ref = idReference(query.collection, id);
      if (!ref) return std::unexpected(ref.error());
      *values->Add() = std::move(*ref);
    }
    return {};
  }
  auto ref = idReference(query.collection, f.value);
  if (!ref) return std::unexpected(ref.error());
  *field->mutable_value() = std::move(*ref);
  return {};
}

Result<v1::RunQueryRequest> DocumentWire::queryRequest(const Query& query, const std::string& transaction) const {
  if (auto ok = validateQuery(query); !ok) return std::unexpected(ok.error());
  v1::RunQueryRequest request;
  const auto& segs = query.collection.segments();
  std::string parent = documents_;
  // Adds all segments but the last, which is sent as the collection id. For a/b/c the parent is
  // documents_/a/b and the id c; for a root collection the parent stays documents_.
  for (size_t i = 0; i + 1 < segs.size(); ++i) parent += "/" + segs[i];
  request.set_parent(parent);
  if (!transaction.empty()) request.set_transaction(transaction);
  auto* q = request.mutable_structured_query();
  q->add_from()->set_collection_id(query.collection.id());
  // A single filter is the condition itself, and several are joined with AND. Without filters
  // mutable_where must not be called, since that alone would put an empty condition in the
  // request.
  if (query.filters.size() == 1) {
    if (auto ok = addFilter(query, query.filters.front(), *q->mutable_where()); !ok) return std::unexpected(ok.error());
  } else if (query.filters.size() > 1) {
    auto* all = q->mutable_where()->mutable_composite_filter();
    all->set_op(v1::StructuredQuery::CompositeFilter::AND);
    for (const auto& f : query.filters)
      if (auto ok = addFilter(query, f, *all->add_filters()); !ok) return std::unexpected(ok.error());
  }
  std::vector<OrderBy> order = query.orderBy;
  if (order.empty()) {
    // As the vendor's clients do: without an order, the first inequality field orders the answer.
    for (const auto& f : query.filters) {
      // Equal, In and the array operators do not set an order. With In on a and Greater on b, the
      // answer is ordered by b, ascending.
      const bool inequality = f.op == FilterOp::Less || f.op == FilterOp::LessOrEqual || f.op == FilterOp::Greater ||
                              f.op == FilterOp::GreaterOrEqual || f.op == FilterOp::NotEqual || f.op == FilterOp::NotIn;
      // NotEqual with null left as the unary IS_NOT_NULL, so it is not counted as an inequality
      // here.
      if (inequality && !f.field.isDocumentId() && !(f.op == FilterOp::NotEqual && f.value.isNull())) {
        order.push_back(OrderBy{f.field, false});
        break;
      }
    }
  }
  for (const auto& o : order) {
    auto* out = q->add_order_by();
    out->mutable_field()->set_field_path(servicePath(o.field));
    out->set_direction(o.descending ? v1::StructuredQuery::DESCENDING : v1::StructuredQuery::ASCENDING);
  }
  // The field on the wire has 32 bits: a limit of 3000000000 is cut to 2147483647 instead of
  // wrapping to a negative number. Without a limit the field stays unset.
  if (query.limit) q->mutable_limit()->set_value(static_cast<int32_t>(std::min<int64_t>(*query.limit, INT32_MAX)));
  return request;
}

// Appends one write to the request before anything is checked, so after an error the request holds
// an unfinished entry and must be thrown away, as commitRequest does.
Status DocumentWire::addWrite(const Write& w, v1::CommitRequest& request) const {
  auto* out = request.add_writes();
  // A delete leaves no document to put a time into, so its serverTimes are ignored.
  if (w.kind != Write::Kind::Delete)
    for (const auto& field : w.serverTimes) {
      if (field.segments().empty()) continue;
      // The data holds null there; the service then puts its own time of the commit in its place.
      auto* t = out->add_update_transforms();
      t->set_field_path(servicePath(field));
      t->set_set_to_server_value(v1::DocumentTransform::FieldTransform::REQUEST_TIME);
    }
  switch (w.precondition.kind) {
    case Precondition::Kind::None: break;
    case Precondition::Kind::MustExist: out->mutable_current_document()->set_exists(true); break;
    case Precondition::Kind::MustNotExist: out->mutable_current_document()->set_exists(false); break;
    case Precondition::Kind::Version:
      // Version 0 stands for a document that does not exist, and is sent as such instead of as an
      // update time at the epoch.
      if (w.precondition.version == 0)
        out->mutable_current_document()->set_exists(false);
      else
        toProto(Timestamp::fromMicros(w.precondition.version), *out->mutable_current_document()->mutable_update_time());
      break;
  }
  switch (w.kind) {
    case Write::Kind::Delete: out->set_delete_(name(w.path)); return {};
    case Write::Kind::Set:
    case Write::Kind::Merge: {
      auto* doc = out->mutable_update();
      doc->set_name(name(w.path));
      toProto(w.data, *doc->mutable_fields());
      // Set goes without a mask, which replaces the whole document. Merge names its leaves, so
      // fields outside the mask keep their stored values.
      if (w.kind == Write::Kind::Merge) {
        std::vector<std::string> prefix;
        std::vector<FieldPath> leaves;
        leafPaths(w.data, prefix, leaves);
        // Asked for even when there are no leaves: a mask that is present but empty differs from
        // none, which would make this a full replacement.
        auto* mask = out->mutable_update_mask();
        for (const auto& p : leaves) mask->add_field_paths(servicePath(p));
      }
      return {};
    }
    case Write::Kind::Update: {
      auto* doc = out->mutable_update();
      doc->set_name(name(w.path));
      auto* mask = out->mutable_update_mask();
      // Keys here are field paths with dots, unlike the plain keys of Set and Merge. One bad key
      // fails the write.
      for (const auto& [key, value] : w.data) {
        auto path = FieldPath::parse(key);
        if (!path) return std::unexpected(path.error());
        if (path->isDocumentId()) return fail(db_code::kInvalidArgument, "Cannot update the document ID field.");
        // "a.b" is the field b inside the map a: the value goes there, the path into the mask.
        auto* fields = doc->mutable_fields();
        const auto& segs = path->segments();
        // Steps down one map per segment, creating those not there yet. Keys a.b and a.c meet in
        // the same map a, and both values are kept.
        for (size_t i = 0; i + 1 < segs.size(); ++i) fields = (*fields)[segs[i]].mutable_map_value()->mutable_fields();
        toProto(value, (*fields)[segs.back()]);
        mask->add_field_paths(servicePath(*path));
      }
      return {};
    }
    // commitRequest skips this kind, so the error below is reached only when addWrite is called
    // with it directly.
    case Write::Kind::Verify: break;
  }
  return fail(db_code::kInternal, "A check of a read cannot be sent as a write.");
}

Result<v1::CommitRequest> DocumentWire::commitRequest(const std::vector<Write>& writes,
                                                      const std::string& transaction) const {
  v1::CommitRequest request;
  request.set_database(database_);
  if (!transaction.empty()) request.set_transaction(transaction);
  // Writes are added in the order given, and the first one that fails ends the whole batch.
  for (const auto& w : writes) {
    if (w.kind == Write::Kind::Verify) continue;
    if (auto ok = addWrite(w, request); !ok) return std::unexpected(ok.error());
  }
  // Measures the complete serialized request, with names and masks, and not just the data. The
  // message spells out 10 MiB by itself, so it has to change together with kMaxRequestSize.
  if (static_cast<int64_t>(request.ByteSizeLong()) > kMaxRequestSize)
    return fail(db_code::kInvalidArgument, "A write batch can carry at most 10 MiB; this one is " +
                                               std::to_string(request.ByteSizeLong()) + " bytes. Nothing was written.");
  return request;
}

}  // namespace tarnovella::cloud
