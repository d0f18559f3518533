#pragma once

#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>

#include <QCoroTask>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>

#include "tarnovella/engine/channels.h"

namespace tarnovella {

// Document values are the channel's values: null, bool, 64-bit integers, doubles, texts, bytes, lists, maps
// in key order, and the timestamp kind below.
using CloudValue = engine::EncodableValue;
using CloudMap = engine::EncodableMap;
using CloudList = engine::EncodableList;

// The extension kinds of the cloud channels (the host's cloud plug-ins use the same tags).
namespace cloud_tags {
inline constexpr uint8_t kTimestamp = 128;
inline constexpr uint8_t kDocumentSnapshot = 129;
inline constexpr uint8_t kQuery = 130;
inline constexpr uint8_t kWrite = 131;
inline constexpr uint8_t kTaskSnapshot = 132;
inline constexpr uint8_t kObjectMetadata = 133;
inline constexpr uint8_t kServerTimestamp = 134;
}  // namespace cloud_tags

engine::StandardCodec cloudChannelCodec();

// The database's own point in time: seconds and nanoseconds since the Unix epoch.
struct CloudTimestamp {
  qint64 seconds = 0;
  qint32 nanoseconds = 0;

  static CloudTimestamp now();
  static CloudTimestamp fromMicrosecondsSinceEpoch(qint64 micros);
  static CloudTimestamp fromDateTime(const QDateTime& time);
  // Both bring a time outside the store's range (0001-01-01 to 9999-12-31) to the nearer end, and a
  // fraction outside [0, 1 s) into the seconds, so a damaged value never overflows into a garbage date.
  qint64 microsecondsSinceEpoch() const;  // nanoseconds / 1000, rounded down
  QDateTime toDateTime() const;           // local time, milliseconds
  CloudValue toValue() const;
  // The timestamp a value holds; nothing for any other kind.
  static std::optional<CloudTimestamp> fromValue(const CloudValue& value);
  auto operator<=>(const CloudTimestamp&) const = default;
};

// An error of a cloud call, with the service's code ("not-found", "object-not-found", "canceled", ...).
// what() reads "[<plugin>/<code>] <message>", the text the data sources put behind their prefixes.
class CloudException : public std::runtime_error {
 public:
  CloudException(QString plugin, QString code, QString message);
  const QString& plugin() const { return plugin_; }
  const QString& code() const { return code_; }
  const QString& message() const { return message_; }

 private:
  QString plugin_;
  QString code_;
  QString message_;
};

// A read document whose top-level `keys` hold database timestamps, with each of them turned into the
// stored date text of its local time (microseconds kept, the nanoseconds below them dropped), so that a
// record reading its dates as texts accepts both. Other values and missing keys stay as they are; nested
// maps are not visited.
CloudMap timestampsToDateTexts(CloudMap data, std::initializer_list<const char*> keys);

// The value at a dotted field path of a document ("theme.colors.primary"), or null.
const CloudValue* lookupField(const CloudMap& data, const QString& dottedPath);

// Document values as JSON (nlohmann keeps 10 and 10.0 apart and the key order): timestamps become
// {"_seconds": s, "_nanoseconds": n} and bytes {"_bytes": base64}; fromJson reads those forms back.
nlohmann::ordered_json toJson(const CloudValue& value);
CloudValue fromJson(const nlohmann::ordered_json& json);

// One request on the channel "<prefix><operation>"; an error reply is thrown as CloudException.
QCoro::Task<CloudValue> callCloudChannel(engine::Messenger messenger, QString plugin, std::string channel,
                                         CloudList arguments);

}  // namespace tarnovella
