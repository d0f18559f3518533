/*
 * Translates between the values of the engine's message codec and the document database's and file
 * store's own types, in both directions. Outgoing data is built without a failure path: values,
 * snapshots, metadata and task states become maps, some wrapped in a tagged extension. Incoming
 * data is checked piece by piece, and the first thing that does not fit ends the conversion with
 * an error. Queries and writes are taken apart here, and the values inside them go through one
 * recursive pair, convertMap and convertValue. The functions keep no state between calls.
 */
#include "cloud_codec.h"

namespace tarnovella::cloud_plugins {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::ExtensionValue;

namespace {

// Carries the document database's code, so the file store's reader, settableMetadataFromEncodable,
// builds its errors itself with the store's code.
cloud::Error malformed(const std::string& what) {
  return cloud::Error{cloud::db_code::kInvalidArgument, "Malformed request: " + what};
}

// The payload order, seconds and then nanoseconds, is the one convertValue reads back, so the two
// must change together.
EncodableValue timestamp(const cloud::Timestamp& t) {
  return ExtensionValue{kTimestampTag, EncodableList{EncodableValue(t.seconds), EncodableValue(t.nanos)}};
}

// A null pointer means the key is absent, while a key sent with a null value gives a pointer to a
// null value. Callers that treat both alike have to test both. The pointer leads into the map and
// is good only as long as the map is.
const EncodableValue* field(const EncodableMap& map, const char* key) { return map.lookup(EncodableValue(key)); }

// Gives null for a value that is no extension, for another tag and for a payload that is no map,
// so the callers report all three with the same message. The result points into the value, which
// must outlive its use.
const EncodableMap* payloadMap(const EncodableValue& value, uint8_t tag) {
  const auto* ext = value.getIf<ExtensionValue>();
  if (!ext || ext->tag != tag) return nullptr;
  return ext->payload->getIf<EncodableMap>();
}

}  // namespace

// These tags are the ones the converters below write or test for. Snapshots, task states and
// object metadata are only written here, queries, writes and server timestamps are only read, and
// plain timestamps go both ways.
engine::StandardCodec cloudCodec() {
  return engine::StandardCodec{kTimestampTag,    kDocumentSnapshotTag, kQueryTag,          kWriteTag,
                               kTaskSnapshotTag, kObjectMetadataTag,   kServerTimestampTag};
}

// Calls itself for array elements and the map overload for maps, which calls back here for each
// field, so the recursion goes as deep as the data is nested. Integers leave as 64-bit values,
// even those that came in as 32-bit ones.
EncodableValue toEncodable(const cloud::Value& value) {
  using T = cloud::Value::Type;
  switch (value.type()) {
    case T::Null: return EncodableValue();
    case T::Boolean: return EncodableValue(*value.get<bool>());
    case T::Integer: return EncodableValue(*value.get<int64_t>());
    case T::Double: return EncodableValue(*value.get<double>());
    case T::Timestamp: return timestamp(*value.get<cloud::Timestamp>());
    case T::String: return EncodableValue(*value.get<std::string>());
    case T::Bytes: return EncodableValue(value.get<cloud::Bytes>()->data);
    case T::Array: {
      EncodableList list;
      list.reserve(value.get<cloud::Array>()->size());
      for (const auto& e : *value.get<cloud::Array>()) list.push_back(toEncodable(e));
      return EncodableValue(std::move(list));
    }
    case T::Map: return EncodableValue(toEncodable(*value.get<cloud::Map>()));
  }
  // Reached only if the type is none of the cases above; the value then goes out as null.
  return EncodableValue();
}

EncodableMap toEncodable(const cloud::Map& map) {
  EncodableMap out;
  out.reserve(map.size());
  for (const auto& [k, v] : map) out.append(EncodableValue(k), toEncodable(v));
  return out;
}

namespace {

// Where server-timestamp values may stand while a write's data is read: the path of the value being read and
// the list of such fields found so far. None (null) outside a write's data and inside lists.
struct ServerTimes {
  std::vector<std::string> path;
  // Points to the list of the caller of writeDataFromEncodable, which has to outlive the
  // conversion.
  std::vector<cloud::FieldPath>* found;
};

// Only the tag counts; the payload is not looked at.
bool isServerTimestamp(const EncodableValue& value) {
  const auto* ext = value.getIf<ExtensionValue>();
  return ext && ext->tag == kServerTimestampTag;
}

cloud::Result<cloud::Value> convertValue(const EncodableValue& value, ServerTimes* serverTimes);

// Each field name is put on the path before its value is read and taken off afterwards. For {"a":
// {"b": server timestamp}} the path grows to a, then a and b; that path is recorded, and the
// returned map is {"a": {"b": null}}. With a null serverTimes no path is kept, and fieldPathKeys
// then has no effect.
cloud::Result<cloud::Map> convertMap(const EncodableValue& value, ServerTimes* serverTimes, bool fieldPathKeys) {
  const auto* map = value.getIf<EncodableMap>();
  if (!map) return std::unexpected(malformed("the document data must be a map"));
  cloud::Map out;
  for (const auto& [k, v] : *map) {
    const auto* key = k.asString();
    if (!key) return std::unexpected(malformed("field names must be texts"));
    // The incoming map can hold the same key more than once, so a repeat is refused instead of
    // letting one of the two values win unnoticed.
    if (out.contains(*key)) return std::unexpected(malformed("the field \"" + *key + "\" is given twice"));
    // The path's length before this key. One key can add several segments when it is a field path,
    // so the path is cut back to this length rather than by one step.
    size_t depth = 0;
    if (serverTimes) {
      depth = serverTimes->path.size();
      // Only the top level of an update reads its keys as field paths. Nested maps come through
      // convertValue, which passes false, so a key "a.b" inside one is a single segment with a dot
      // in its name.
      if (fieldPathKeys) {
        auto fieldPath = cloud::FieldPath::parse(*key);
        if (!fieldPath) return std::unexpected(fieldPath.error());
        serverTimes->path.insert(serverTimes->path.end(), fieldPath->segments().begin(), fieldPath->segments().end());
      } else {
        serverTimes->path.push_back(*key);
      }
    }
    if (serverTimes && isServerTimestamp(v)) {
      serverTimes->found->push_back(cloud::FieldPath(serverTimes->path));
      // The null holds the field's place in the data, while the recorded path tells that the
      // commit time belongs there. It also keeps an update that consists only of server timestamps
      // from counting as empty.
      out.set(*key, cloud::Value());
    } else {
      auto converted = convertValue(v, serverTimes);
      if (!converted) return std::unexpected(converted.error());
      out.set(*key, std::move(*converted));
    }
    // The error returns above skip this step. That does no harm, because an error ends the whole
    // conversion and the path is not used again.
    if (serverTimes) serverTimes->path.resize(depth);
  }
  return out;
}

// Tries the possible kinds one after the other and refuses what is left over. 32-bit integers are
// widened, so the document data knows one integer type only.
cloud::Result<cloud::Value> convertValue(const EncodableValue& value, ServerTimes* serverTimes) {
  if (value.isNull()) return cloud::Value();
  if (const auto* b = value.getIf<bool>()) return cloud::Value(*b);
  if (const auto* i = value.getIf<int32_t>()) return cloud::Value(int64_t{*i});
  if (const auto* i = value.getIf<int64_t>()) return cloud::Value(*i);
  if (const auto* d = value.getIf<double>()) return cloud::Value(*d);
  if (const auto* s = value.getIf<std::string>()) return cloud::Value(*s);
  if (const auto* bytes = value.getIf<std::vector<uint8_t>>()) return cloud::Value(cloud::Bytes{*bytes});
  // The codec has separate kinds for lists of plain numbers, apart from the general list further
  // down. All of them become ordinary arrays.
  if (const auto* a = value.getIf<std::vector<int32_t>>()) {
    cloud::Array out(a->begin(), a->end());
    return cloud::Value(std::move(out));
  }
  if (const auto* a = value.getIf<std::vector<int64_t>>()) {
    cloud::Array out(a->begin(), a->end());
    return cloud::Value(std::move(out));
  }
  if (const auto* a = value.getIf<std::vector<double>>()) {
    cloud::Array out(a->begin(), a->end());
    return cloud::Value(std::move(out));
  }
  if (const auto* list = value.getIf<EncodableList>()) {
    cloud::Array out;
    out.reserve(list->size());
    for (const auto& e : *list) {
      // The real service has no place for the commit time inside an array either.
      if (serverTimes && isServerTimestamp(e))
        return std::unexpected(malformed("a server timestamp cannot stand inside a list"));
      // Elements are read without the collector, since a path has no segment for a position in a
      // list. A server timestamp deeper down, as in [{"t": server timestamp}], is therefore
      // refused by the check near the end of this function.
      auto v = convertValue(e, nullptr);
      if (!v) return v;
      out.push_back(std::move(*v));
    }
    return cloud::Value(std::move(out));
  }
  if (value.getIf<EncodableMap>()) {
    // The collector goes along, so server timestamps in nested maps are found with their full
    // path.
    auto m = convertMap(value, serverTimes, false);
    if (!m) return std::unexpected(m.error());
    return cloud::Value(std::move(*m));
  }
  if (const auto* ext = value.getIf<ExtensionValue>(); ext && ext->tag == kTimestampTag) {
    const auto* parts = ext->payload->getIf<EncodableList>();
    if (parts && parts->size() == 2) {
      const auto seconds = (*parts)[0].asInteger();
      const auto nanos = (*parts)[1].asInteger();
      // Nanoseconds run from 0 to 999'999'999, which also makes the cast to 32 bits lossless: [5,
      // 999999999] is accepted, [5, 1000000000] is refused. The seconds are not limited here and
      // may be negative.
      if (seconds && nanos && *nanos >= 0 && *nanos <= 999'999'999)
        return cloud::Value(cloud::Timestamp{*seconds, static_cast<int32_t>(*nanos)});
    }
    return std::unexpected(malformed("a timestamp must be [seconds, nanoseconds]"));
  }
  // convertMap takes out the server timestamps that are fields of a write's data before it calls
  // this function. What arrives here stands elsewhere, for example as a filter's value or in a map
  // inside a list.
  if (isServerTimestamp(value))
    return std::unexpected(malformed("a server timestamp can only be a field value of a write"));
  return std::unexpected(malformed("a value of a kind the document database does not store"));
}

}  // namespace

cloud::Result<cloud::Value> valueFromEncodable(const EncodableValue& value) { return convertValue(value, nullptr); }

cloud::Result<cloud::Map> mapFromEncodable(const EncodableValue& value) { return convertMap(value, nullptr, false); }

// Found paths are appended to serverTimes, which is not cleared first. After an error it may
// already hold some of them, so it is of use only together with a successful result.
cloud::Result<cloud::Map> writeDataFromEncodable(const EncodableValue& value, bool fieldPathKeys,
                                                 std::vector<cloud::FieldPath>& serverTimes) {
  ServerTimes collector{{}, &serverTimes};
  return convertMap(value, &collector, fieldPathKeys);
}

// All six keys are present even for a document that does not exist; its data and both times are
// then null, while the version is still sent.
EncodableValue snapshotToEncodable(const cloud::DocumentSnapshot& s) {
  EncodableMap m;
  m.append("path", s.path.toString());
  m.append("exists", s.exists);
  m.append("data", s.exists ? EncodableValue(toEncodable(s.data)) : EncodableValue());
  m.append("version", s.version);
  m.append("createTime", s.exists ? timestamp(s.createTime) : EncodableValue());
  m.append("updateTime", s.exists ? timestamp(s.updateTime) : EncodableValue());
  return ExtensionValue{kDocumentSnapshotTag, std::move(m)};
}

// Only the collection is required. Filters, orderBy and limit may be absent or null, which both
// leave that part of the query empty, and their order in the lists is kept.
cloud::Result<cloud::Query> queryFromEncodable(const EncodableValue& value) {
  const EncodableMap* m = payloadMap(value, kQueryTag);
  if (!m) return std::unexpected(malformed("a query is expected"));
  const auto* collection = field(*m, "collection");
  if (!collection || !collection->asString()) return std::unexpected(malformed("the query has no collection"));
  auto path = cloud::CollectionPath::parse(*collection->asString());
  if (!path) return std::unexpected(path.error());
  cloud::Query q{*path, {}, {}, {}};
  if (const auto* filters = field(*m, "filters"); filters && !filters->isNull()) {
    const auto* list = filters->getIf<EncodableList>();
    if (!list) return std::unexpected(malformed("filters must be a list"));
    for (const auto& f : *list) {
      const auto* parts = f.getIf<EncodableList>();
      // The size is tested first, because the checks after it index into the list.
      if (!parts || parts->size() != 3 || !(*parts)[0].asString() || !(*parts)[1].asString())
        return std::unexpected(malformed("a filter must be [field, operator, value]"));
      auto fieldPath = cloud::FieldPath::parse(*(*parts)[0].asString());
      if (!fieldPath) return std::unexpected(fieldPath.error());
      const auto op = cloud::filterOpFromName(*(*parts)[1].asString());
      if (!op) return std::unexpected(malformed("unknown filter operator " + *(*parts)[1].asString()));
      // Read without a collector, so a server timestamp is refused as a filter's value.
      auto v = valueFromEncodable((*parts)[2]);
      if (!v) return std::unexpected(v.error());
      q.filters.push_back(cloud::Filter{std::move(*fieldPath), *op, std::move(*v)});
    }
  }
  if (const auto* order = field(*m, "orderBy"); order && !order->isNull()) {
    const auto* list = order->getIf<EncodableList>();
    if (!list) return std::unexpected(malformed("orderBy must be a list"));
    for (const auto& o : *list) {
      const auto* parts = o.getIf<EncodableList>();
      if (!parts || parts->size() != 2 || !(*parts)[0].asString() || !(*parts)[1].getIf<bool>())
        return std::unexpected(malformed("an order must be [field, descending]"));
      auto fieldPath = cloud::FieldPath::parse(*(*parts)[0].asString());
      if (!fieldPath) return std::unexpected(fieldPath.error());
      q.orderBy.push_back(cloud::OrderBy{std::move(*fieldPath), *(*parts)[1].getIf<bool>()});
    }
  }
  if (const auto* limit = field(*m, "limit"); limit && !limit->isNull()) {
    const auto n = limit->asInteger();
    if (!n) return std::unexpected(malformed("limit must be an integer"));
    // Any integer is taken over, zero and negative ones included; no range is checked at this
    // point.
    q.limit = *n;
  }
  return q;
}

// The kind decides what else is read: a delete needs only the path, verify the path and a version,
// and the other kinds need data.
cloud::Result<cloud::Write> writeFromEncodable(const EncodableValue& value) {
  const EncodableMap* m = payloadMap(value, kWriteTag);
  if (!m) return std::unexpected(malformed("a write is expected"));
  const auto* kind = field(*m, "kind");
  const auto* pathText = field(*m, "path");
  if (!kind || !kind->asString() || !pathText || !pathText->asString())
    return std::unexpected(malformed("a write needs a kind and a path"));
  auto path = cloud::DocumentPath::parse(*pathText->asString());
  if (!path) return std::unexpected(path.error());
  const std::string& k = *kind->asString();
  std::vector<cloud::FieldPath> serverTimes;
  // A lambda, so that the data is read only for the kinds that have it. It fills serverTimes as a
  // side effect and must run before withServerTimes, which moves that list into the write.
  auto data = [&]() -> cloud::Result<cloud::Map> {
    const auto* d = field(*m, "data");
    if (!d) return std::unexpected(malformed("the write has no data"));
    return writeDataFromEncodable(*d, k == "update", serverTimes);
  };
  auto withServerTimes = [&](cloud::Write w) {
    w.serverTimes = std::move(serverTimes);
    return w;
  };
  // Returns before the data is read, so data sent along with a delete or a verify is ignored, even
  // if it is malformed.
  if (k == "delete") return cloud::Write::remove(std::move(*path));
  if (k == "verify") {
    const auto* version = field(*m, "version");
    if (!version || !version->asInteger()) return std::unexpected(malformed("verify needs a version"));
    return cloud::Write::verify(std::move(*path), *version->asInteger());
  }
  // The kind is not yet known to be valid here. An unknown kind without data is thus reported as a
  // write without data, and only one with readable data gets to the message about the kind.
  auto d = data();
  if (!d) return std::unexpected(d.error());
  if (k == "set") return withServerTimes(cloud::Write::set(std::move(*path), std::move(*d)));
  if (k == "merge") return withServerTimes(cloud::Write::merge(std::move(*path), std::move(*d)));
  if (k == "create") return withServerTimes(cloud::Write::create(std::move(*path), std::move(*d)));
  if (k == "update") {
    if (d->empty()) return std::unexpected(malformed("an update needs at least one field"));
    return withServerTimes(cloud::Write::update(std::move(*path), std::move(*d)));
  }
  return std::unexpected(malformed("unknown write kind " + k));
}

EncodableValue metadataToEncodable(const cloud::ObjectMetadata& md) {
  EncodableMap custom;
  for (const auto& [k, v] : md.customMetadata) custom.append(k, v);
  EncodableMap m;
  m.append("fullPath", md.fullPath);
  m.append("name", md.name);
  m.append("bucket", md.bucket);
  m.append("size", md.size);
  m.append("contentType", md.contentType);
  m.append("customMetadata", std::move(custom));
  m.append("timeCreated", timestamp(md.timeCreated));
  m.append("updated", timestamp(md.updated));
  m.append("generation", md.generation);
  m.append("md5Hash", md.md5Hash);
  return ExtensionValue{kObjectMetadataTag, std::move(m)};
}

// The metadata and the error are null when the snapshot has none, and an error travels as the list
// [code, message].
EncodableValue taskSnapshotToEncodable(const std::string& taskId, const cloud::TaskSnapshot& s) {
  EncodableMap m;
  m.append("taskId", taskId);
  m.append("path", s.path);
  m.append("state", std::string(cloud::taskStateName(s.state)));
  m.append("bytesTransferred", s.bytesTransferred);
  m.append("totalBytes", s.totalBytes);
  m.append("metadata", s.metadata ? metadataToEncodable(*s.metadata) : EncodableValue());
  m.append("error", s.error ? EncodableValue(EncodableList{s.error->code, s.error->message}) : EncodableValue());
  return ExtensionValue{kTaskSnapshotTag, std::move(m)};
}

// Null as a whole gives settings with nothing filled in. Likewise a contentType or customMetadata
// that is absent or null leaves its part of the result untouched, while a present one of the wrong
// kind is an error.
cloud::Result<cloud::SettableMetadata> settableMetadataFromEncodable(const EncodableValue& value) {
  cloud::SettableMetadata out;
  if (value.isNull()) return out;
  const auto* m = value.getIf<EncodableMap>();
  if (!m)
    return std::unexpected(
        cloud::Error{cloud::store_code::kInvalidArgument, "Malformed request: metadata must be a map"});
  if (const auto* ct = field(*m, "contentType"); ct && !ct->isNull()) {
    if (!ct->asString())
      return std::unexpected(
          cloud::Error{cloud::store_code::kInvalidArgument, "Malformed request: contentType must be a text"});
    out.contentType = *ct->asString();
  }
  if (const auto* custom = field(*m, "customMetadata"); custom && !custom->isNull()) {
    const auto* cm = custom->getIf<EncodableMap>();
    if (!cm)
      return std::unexpected(
          cloud::Error{cloud::store_code::kInvalidArgument, "Malformed request: customMetadata must be a map"});
    for (const auto& [k, v] : *cm) {
      if (!k.asString() || !v.asString())
        return std::unexpected(
            cloud::Error{cloud::store_code::kInvalidArgument, "Malformed request: custom metadata must be texts"});
      out.customMetadata.emplace_back(*k.asString(), *v.asString());
    }
  }
  return out;
}

// The index counts from 0 but the message from 1, so a missing text at index 0 is reported as
// argument 1. A list that is too short and an argument of another kind give the same error.
cloud::Result<std::string> textArgument(const EncodableList& args, size_t index, const char* operation) {
  if (index >= args.size() || !args[index].asString())
    return std::unexpected(cloud::Error{
        cloud::db_code::kInvalidArgument,
        std::string("Malformed request: ") + operation + " expects a text as argument " + std::to_string(index + 1)});
  return *args[index].asString();
}

}  // namespace tarnovella::cloud_plugins
