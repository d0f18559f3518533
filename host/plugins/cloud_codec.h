// The cloud plug-ins' values on the engine's channels: the document database's values and records travel as
// standard values plus the extension kinds below. The application's cloud clients use the same tags.
#pragma once

#include <cstdint>

#include "tarnovella/cloud/document_store.h"
#include "tarnovella/cloud/object_store.h"
#include "tarnovella/engine/encodable_value.h"
#include "tarnovella/engine/standard_codec.h"

namespace tarnovella::cloud_plugins {

// [seconds (int64), nanoseconds (int32)]
inline constexpr uint8_t kTimestampTag = 128;
// {"path", "exists", "data", "version", "createTime", "updateTime"}
inline constexpr uint8_t kDocumentSnapshotTag = 129;
// {"collection", "filters": [[field, op, value]], "orderBy": [[field, descending]], "limit"}
inline constexpr uint8_t kQueryTag = 130;
// {"kind": "set" | "merge" | "create" | "update" | "delete" | "verify", "path", "data", "version"}
inline constexpr uint8_t kWriteTag = 131;
// {"taskId", "path", "state", "bytesTransferred", "totalBytes", "metadata", "error": [code, message] | null}
inline constexpr uint8_t kTaskSnapshotTag = 132;
// {"fullPath", "name", "bucket", "size", "contentType", "customMetadata", "timeCreated", "updated",
//  "generation", "md5Hash"}
inline constexpr uint8_t kObjectMetadataTag = 133;
// null: in the data of a write, "this field gets the commit's time"; anywhere else it is refused
inline constexpr uint8_t kServerTimestampTag = 134;

engine::StandardCodec cloudCodec();

engine::EncodableValue toEncodable(const cloud::Value& value);
engine::EncodableMap toEncodable(const cloud::Map& map);
cloud::Result<cloud::Value> valueFromEncodable(const engine::EncodableValue& value);
cloud::Result<cloud::Map> mapFromEncodable(const engine::EncodableValue& value);
// The data of a set, merge, create or update: like mapFromEncodable, but a server-timestamp value (not inside a
// list) becomes null in the map and its field's path is added to serverTimes. With fieldPathKeys (updates) the
// top-level keys are dotted field paths.
cloud::Result<cloud::Map> writeDataFromEncodable(const engine::EncodableValue& value, bool fieldPathKeys,
                                                 std::vector<cloud::FieldPath>& serverTimes);

engine::EncodableValue snapshotToEncodable(const cloud::DocumentSnapshot& snapshot);
cloud::Result<cloud::Query> queryFromEncodable(const engine::EncodableValue& value);
cloud::Result<cloud::Write> writeFromEncodable(const engine::EncodableValue& value);
engine::EncodableValue metadataToEncodable(const cloud::ObjectMetadata& metadata);
engine::EncodableValue taskSnapshotToEncodable(const std::string& taskId, const cloud::TaskSnapshot& snapshot);
cloud::Result<cloud::SettableMetadata> settableMetadataFromEncodable(const engine::EncodableValue& value);

// The text argument at `index`, or an invalid-argument error naming the operation.
cloud::Result<std::string> textArgument(const engine::EncodableList& args, size_t index, const char* operation);

}  // namespace tarnovella::cloud_plugins
