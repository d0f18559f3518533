#include "core/cloud/cloud_values.h"

#include <limits>
#include <utility>

#include <QByteArray>
#include <QTimeZone>
#include <QTimer>

#include "core/async/completer.h"
#include "core/async/run_in_worker.h"
#include "core/utils/date_time.h"

namespace tarnovella {
namespace {

// Replies larger than this are decoded in a worker.
constexpr std::size_t kReadInWorkerBytes = 32 * 1024;

// A reply as read (a task cannot hold an expected value itself with this compiler).
struct Decoded {
  engine::ChannelResult result = std::unexpected(engine::PlatformError{});
};

// Replies are handed on in the order they came, as the channel gives them: one that is read in a worker holds
// back those that come after it until it is read, so a later answer never overtakes an earlier one (a reload
// that ends before the one before it would leave the older record on screen). The UI thread's only.
Completer<void>& lastReplyHandedOn() {
  static Completer<void> last = [] {
    Completer<void> none;
    none.complete();
    return none;
  }();
  return last;
}

// Hands the turn on when the reply leaves, whatever way (the replies behind it never wait for one that failed),
// from the event loop: by then this reply's caller has it, so the next one's caller cannot get its own first.
struct ReplyTurn {
  Completer<void> mine;
  ~ReplyTurn() {
    QTimer::singleShot(0, [done = mine]() mutable { done.complete(); });
  }
};

}  // namespace

engine::StandardCodec cloudChannelCodec() {
  using namespace cloud_tags;
  return engine::StandardCodec{kTimestamp,    kDocumentSnapshot, kQuery,          kWrite,
                               kTaskSnapshot, kObjectMetadata,   kServerTimestamp};
}

CloudTimestamp CloudTimestamp::now() {
  return fromMicrosecondsSinceEpoch(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() * 1000);
}

CloudTimestamp CloudTimestamp::fromMicrosecondsSinceEpoch(qint64 micros) {
  qint64 seconds = micros / 1'000'000;
  qint64 rest = micros % 1'000'000;
  if (rest < 0) {
    rest += 1'000'000;
    --seconds;
  }
  return CloudTimestamp{seconds, static_cast<qint32>(rest * 1000)};
}

namespace {

// The store keeps times from 0001-01-01 to 9999-12-31 (UTC); a time outside, read from a damaged or foreign
// record, is brought to the nearer end instead of overflowing into a garbage date.
constexpr qint64 kFirstSecond = -62'135'596'800;  // 0001-01-01T00:00:00Z
constexpr qint64 kLastSecond = 253'402'300'799;   // 9999-12-31T23:59:59Z

// Seconds and a fraction (any sign or size) within the store's range, the fraction in [0, 1e9).
std::pair<qint64, qint64> clampedTime(qint64 seconds, qint64 nanoseconds) {
  if (nanoseconds < 0 || nanoseconds >= 1'000'000'000) {
    const qint64 carry = nanoseconds / 1'000'000'000 - (nanoseconds % 1'000'000'000 < 0 ? 1 : 0);
    nanoseconds -= carry * 1'000'000'000;
    seconds = (carry > 0 && seconds > std::numeric_limits<qint64>::max() - carry)   ? std::numeric_limits<qint64>::max()
              : (carry < 0 && seconds < std::numeric_limits<qint64>::min() - carry) ? std::numeric_limits<qint64>::min()
                                                                                    : seconds + carry;
  }
  if (seconds < kFirstSecond) return {kFirstSecond, 0};
  if (seconds > kLastSecond) return {kLastSecond, 999'999'999};
  return {seconds, nanoseconds};
}

}  // namespace

CloudTimestamp CloudTimestamp::fromDateTime(const QDateTime& time) {
  const qint64 ms = time.toMSecsSinceEpoch();
  const auto [seconds, nanoseconds] = clampedTime(ms / 1000 - (ms % 1000 < 0 ? 1 : 0), 0);
  if (seconds == kFirstSecond || seconds == kLastSecond) return CloudTimestamp{seconds, qint32(nanoseconds)};
  return fromMicrosecondsSinceEpoch(ms * 1000);
}

qint64 CloudTimestamp::microsecondsSinceEpoch() const {
  const auto [s, n] = clampedTime(seconds, nanoseconds);
  return s * 1'000'000 + n / 1000;
}

QDateTime CloudTimestamp::toDateTime() const {
  const auto [s, n] = clampedTime(seconds, nanoseconds);
  return QDateTime::fromMSecsSinceEpoch(s * 1000 + n / 1'000'000).toLocalTime();
}

CloudValue CloudTimestamp::toValue() const {
  return engine::ExtensionValue{cloud_tags::kTimestamp,
                                CloudList{CloudValue(int64_t{seconds}), CloudValue(int32_t{nanoseconds})}};
}

std::optional<CloudTimestamp> CloudTimestamp::fromValue(const CloudValue& value) {
  const auto* ext = value.getIf<engine::ExtensionValue>();
  if (!ext || ext->tag != cloud_tags::kTimestamp) return std::nullopt;
  const auto* parts = ext->payload->getIf<CloudList>();
  if (!parts || parts->size() != 2) return std::nullopt;
  const auto s = (*parts)[0].asInteger();
  const auto n = (*parts)[1].asInteger();
  if (!s || !n) return std::nullopt;
  return CloudTimestamp{*s, static_cast<qint32>(*n)};
}

CloudException::CloudException(QString plugin, QString code, QString message)
    : std::runtime_error(("[" + plugin + "/" + code + "] " + message).toStdString()),
      plugin_(std::move(plugin)),
      code_(std::move(code)),
      message_(std::move(message)) {}

const CloudValue* lookupField(const CloudMap& data, const QString& dottedPath) {
  const CloudMap* current = &data;
  const CloudValue* value = nullptr;
  for (const QString& segment : dottedPath.split('.')) {
    if (!current) return nullptr;
    value = current->lookup(CloudValue(segment.toStdString()));
    if (!value) return nullptr;
    current = value->getIf<CloudMap>();
  }
  return value;
}

nlohmann::ordered_json toJson(const CloudValue& value) {
  using J = nlohmann::ordered_json;
  if (value.isNull()) return nullptr;
  if (const auto* b = value.getIf<bool>()) return *b;
  if (const auto i = value.asInteger()) return *i;
  if (const auto* d = value.getIf<double>()) return *d;
  if (const auto* s = value.getIf<std::string>()) return *s;
  if (const auto* bytes = value.getIf<std::vector<uint8_t>>()) {
    const QByteArray raw(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
    return J{{"_bytes", raw.toBase64().toStdString()}};
  }
  if (const auto t = CloudTimestamp::fromValue(value))
    return J{{"_seconds", t->seconds}, {"_nanoseconds", t->nanoseconds}};
  J out = J::array();
  if (const auto* list = value.getIf<CloudList>()) {
    for (const auto& e : *list) out.push_back(toJson(e));
    return out;
  }
  if (const auto* a = value.getIf<std::vector<int32_t>>()) return J(*a);
  if (const auto* a = value.getIf<std::vector<int64_t>>()) return J(*a);
  if (const auto* a = value.getIf<std::vector<double>>()) return J(*a);
  if (const auto* map = value.getIf<CloudMap>()) {
    J obj = J::object();
    for (const auto& [k, v] : *map)
      if (const auto* key = k.asString()) obj[*key] = toJson(v);
    return obj;
  }
  return nullptr;
}

CloudMap timestampsToDateTexts(CloudMap data, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = data.find(CloudValue(key));
    if (it == data.end()) {
      continue;
    }
    if (const auto stamp = CloudTimestamp::fromValue(it->second)) {
      it->second =
          DateTime::fromMicrosecondsSinceEpoch(stamp->microsecondsSinceEpoch()).toIso8601String().toStdString();
    }
  }
  return data;
}

CloudValue fromJson(const nlohmann::ordered_json& json) {
  if (json.is_null()) return CloudValue();
  if (json.is_boolean()) return CloudValue(json.get<bool>());
  if (json.is_number_integer()) return CloudValue(json.get<int64_t>());
  if (json.is_number_float()) return CloudValue(json.get<double>());
  if (json.is_string()) return CloudValue(json.get<std::string>());
  if (json.is_array()) {
    CloudList list;
    for (const auto& e : json) list.push_back(fromJson(e));
    return CloudValue(std::move(list));
  }
  if (json.is_object()) {
    if (json.size() == 2 && json.contains("_seconds") && json.contains("_nanoseconds") &&
        json["_seconds"].is_number_integer() && json["_nanoseconds"].is_number_integer())
      return CloudTimestamp{json["_seconds"].get<qint64>(), json["_nanoseconds"].get<qint32>()}.toValue();
    if (json.size() == 1 && json.contains("_bytes") && json["_bytes"].is_string()) {
      const QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(json["_bytes"].get<std::string>()));
      return CloudValue(std::vector<uint8_t>(raw.begin(), raw.end()));
    }
    CloudMap map;
    for (const auto& [k, v] : json.items()) map.append(CloudValue(k), fromJson(v));
    return CloudValue(std::move(map));
  }
  return CloudValue();
}

QCoro::Task<CloudValue> callCloudChannel(engine::Messenger messenger, QString plugin, std::string channel,
                                         CloudList arguments) {
  const engine::StandardCodec codec = cloudChannelCodec();
  std::vector<uint8_t> message;
  {
    CloudValue request(std::move(arguments));
    message = codec.encode(request);
    // A large request (a record of thousands of nodes) is let go of in a worker, not on the UI thread.
    if (message.size() > kReadInWorkerBytes) letGoInWorker(std::move(request));
  }
  Completer<std::vector<uint8_t>> done;
  const bool sent = messenger.sendWithReply(channel, message, [done](std::span<const uint8_t> reply) mutable {
    done.complete(std::vector<uint8_t>(reply.begin(), reply.end()));
  });
  if (!sent)
    throw CloudException(plugin, QStringLiteral("unavailable"), QStringLiteral("The cloud service is not available."));
  std::vector<uint8_t> reply = co_await done;
  if (reply.empty() && !messenger.isAvailable())
    throw CloudException(plugin, QStringLiteral("unavailable"), QStringLiteral("The engine has stopped."));
  const Completer<void> before = lastReplyHandedOn();
  ReplyTurn turn;
  lastReplyHandedOn() = turn.mine;
  // A large reply (a record of thousands of nodes) is read in a worker, so that the window does not wait for it.
  Decoded decoded;
  if (reply.size() > kReadInWorkerBytes) {
    auto reading = [codec, reply = std::move(reply)] { return Decoded{engine::decodeEnvelope(codec, reply)}; };
    decoded = co_await runInWorker(std::move(reading));
  } else {
    decoded.result = engine::decodeEnvelope(codec, reply);
  }
  if (!before.isCompleted()) co_await before;
  engine::ChannelResult& result = decoded.result;
  if (!result) {
    throw CloudException(plugin, QString::fromStdString(result.error().code),
                         QString::fromStdString(result.error().message));
  }
  co_return std::move(*result);
}

}  // namespace tarnovella
