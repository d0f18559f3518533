#include "tarnovella/cloud/remote_object_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "backoff.h"
#include "fault_dispatch.h"
#include "tv/network_thread.h"
#include "service_address.h"
#include "tarnovella/cloud/paths.h"

namespace tarnovella::cloud {

namespace {

using Json = nlohmann::ordered_json;

constexpr int64_t kMultipartLimit = 256 * 1024;
constexpr int64_t kChunkUnit = 256 * 1024;
constexpr int64_t kChunkCeiling = 32 * 1024 * 1024;  // chunks double while they stay below this
constexpr int64_t kProgressStep = 1024 * 1024;
constexpr const char* kDefaultContentType = "application/octet-stream";
constexpr const char* kRetryLimit = "Max retry time for operation exceeded, please try again.";
constexpr const char* kClosed = "The file store was closed.";

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string lastSegment(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One answer of the service, read off its reply.
struct HttpAnswer {
  int status = 0;  // 0: no answer at all (the connection failed or was cut)
  QByteArray body;
  QString networkError;
  std::map<QByteArray, QByteArray> headers;  // names in lower case

  QByteArray header(const char* name) const {
    auto it = headers.find(QByteArray(name).toLower());
    return it == headers.end() ? QByteArray() : it->second;
  }
  bool ok() const { return status >= 200 && status < 300; }
  // Worth another try: no answer, a time-out, too many requests, or a failure of the service's own.
  bool retryable() const { return status == 0 || status == 408 || status == 429 || status >= 500; }
};

HttpAnswer answerOf(QNetworkReply* reply) {
  HttpAnswer a;
  a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // A connection cut inside the answer leaves its status behind: that answer never came whole.
  const auto error = reply->error();
  if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) a.status = 0;
  a.body = reply->readAll();
  for (const auto& [name, value] : reply->rawHeaderPairs()) a.headers[name.toLower()] = value;
  if (a.status == 0) a.networkError = reply->errorString();
  return a;
}

// Why a try got no usable answer, for the outage's notice.
std::string answerText(const HttpAnswer& a) {
  if (a.status == 0) return "No answer from the file store: " + a.networkError.toStdString();
  return "The file store answered " + std::to_string(a.status) + "; it is tried again.";
}

// The service's own words, when its refusal carries them.
std::string serviceMessage(const QByteArray& body) {
  const Json j = Json::parse(body.toStdString(), nullptr, false);
  if (j.is_object() && j.contains("error") && j["error"].is_object() && j["error"].contains("message") &&
      j["error"]["message"].is_string())
    return j["error"]["message"].get<std::string>();
  return {};
}

// The file store's codes for an answer that is a refusal, as the vendor's clients map them.
Error errorOf(const HttpAnswer& a, const std::string& path, const std::string& bucket, bool listing) {
  switch (a.status) {
    case 401:
      return Error{store_code::kUnauthenticated,
                   "User is not authenticated, please sign the installation in and try again."};
    case 402: return Error{store_code::kQuotaExceeded, "Quota for bucket '" + bucket + "' exceeded."};
    case 403: return Error{store_code::kUnauthorized, "User does not have permission to access '" + path + "'."};
    case 404:
      if (!listing) return Error{store_code::kObjectNotFound, store_message::kNotFound};
      break;
    default: break;
  }
  std::string message = "An unknown error occurred, please check the server response.";
  if (a.status == 0) {
    message += " (no answer: " + a.networkError.toStdString() + ")";
  } else {
    std::string body = serviceMessage(a.body);
    if (body.empty()) body = a.body.left(500).toStdString();
    message += " (HTTP " + std::to_string(a.status) + (body.empty() ? "" : ": " + body) + ")";
  }
  return Error{store_code::kUnknown, std::move(message)};
}

// "2024-05-01T10:00:00.123456Z" as the service writes times.
Timestamp parseTime(const std::string& text) {
  int y, mo, d, h, mi, s;
  char tail[64] = {};
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%63s", &y, &mo, &d, &h, &mi, &s, tail) < 6) return {};
  const QDateTime t(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
  int32_t nanos = 0;
  if (tail[0] == '.') {
    int digits = 0;
    for (const char* p = tail + 1; *p >= '0' && *p <= '9' && digits < 9; ++p, ++digits) nanos = nanos * 10 + (*p - '0');
    for (; digits < 9; ++digits) nanos *= 10;
  }
  return Timestamp{t.toSecsSinceEpoch(), nanos};
}

int64_t number(const Json& j, const char* key) {
  if (!j.contains(key)) return 0;
  const auto& v = j[key];
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_string()) {
    try {
      return std::stoll(v.get<std::string>());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

std::string text(const Json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

Result<ObjectMetadata> metadataOf(const QByteArray& body, std::string* tokens = nullptr) {
  const Json j = Json::parse(body.toStdString(), nullptr, false);
  if (!j.is_object() || !j.contains("name"))
    return fail(store_code::kUnknown, "The file store answered with no object metadata.");
  ObjectMetadata m;
  m.fullPath = text(j, "name");
  m.name = lastSegment(m.fullPath);
  m.bucket = text(j, "bucket");
  m.size = number(j, "size");
  m.contentType = text(j, "contentType");
  if (j.contains("metadata") && j["metadata"].is_object())
    for (const auto& [key, value] : j["metadata"].items())
      if (value.is_string()) m.customMetadata.emplace_back(key, value.get<std::string>());
  m.timeCreated = parseTime(text(j, "timeCreated"));
  m.updated = parseTime(text(j, "updated"));
  m.generation = number(j, "generation");
  m.md5Hash = text(j, "md5Hash");
  if (tokens) *tokens = text(j, "downloadTokens");
  return m;
}

// The writable fields, as an upload sends them.
QByteArray uploadMetadata(const std::string& path, const std::string& contentType, const CustomMetadata& custom) {
  Json j;
  j["name"] = path;
  j["contentType"] = contentType;
  if (!custom.empty()) {
    Json m = Json::object();
    for (const auto& [k, v] : custom) m[k] = v;
    j["metadata"] = std::move(m);
  }
  return QByteArray::fromStdString(j.dump());
}

QByteArray encoded(std::string_view s) { return QByteArray::fromStdString(escapeObjectPath(s)); }

}  // namespace

class RemoteUploadTask;

struct RemoteObjectStore::Impl : std::enable_shared_from_this<Impl> {
  Options options;
  std::shared_ptr<FaultInjector> faults;
  std::shared_ptr<ServiceHealth> health;
  std::string origin;       // "https://host"
  std::string objectsBase;  // "/v0/b/<bucket>/o"
  std::shared_ptr<NetworkThread> net;

  // On the network thread only.
  std::set<std::shared_ptr<RemoteUploadTask>> live;
  std::set<QNetworkReply*> inFlight;  // the operations' requests
  bool closing = false;

  explicit Impl(Options o) : options(std::move(o)) {
    faults = options.faults ? options.faults : std::make_shared<FaultInjector>();
    health = std::make_shared<ServiceHealth>("files", std::max(options.operationRetryMs, options.uploadRetryMs));
    origin = std::string(options.plainText ? "http://" : "https://") + options.host;
    objectsBase = "/v0/b/" + escapeObjectPath(options.bucket) + "/o";
    net = std::make_shared<NetworkThread>("tv-cloud-files");
  }

  void shutDown();

  Result<std::string> token(bool refresh) {
    if (!options.idToken) return std::string();
    return options.idToken(refresh);
  }

  QNetworkRequest request(const QByteArray& target, const std::string& token) const {
    // The target comes encoded and goes out as it is: "/" in a name stays %2F, "+" stays %2B.
    QNetworkRequest r(QUrl::fromEncoded(target.startsWith("http") ? target : QByteArray::fromStdString(origin) + target,
                                        QUrl::StrictMode));
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.setTransferTimeout(options.stallTimeoutMs);
    if (!token.empty()) r.setRawHeader("Authorization", QByteArray("Firebase ") + QByteArray::fromStdString(token));
    return r;
  }

  QNetworkReply* issue(const QByteArray& verb, const QNetworkRequest& r, const QByteArray& body) {
    auto& nam = net->network();
    if (verb == "GET") return nam.get(r);
    if (verb == "DELETE") return nam.deleteResource(r);
    if (verb == "POST") return nam.post(r, body);
    return nam.sendCustomRequest(r, verb, body);
  }

  // The operations' waits: doubling from their first, with up to `jitterMs` added to each.
  Backoff operationBackoff() const {
    return Backoff({.initialMs = double(options.operationBackoffMs),
                    .multiplier = 2,
                    .maxMs = double(options.maxBackoffMs),
                    .addUpToMs = options.jitterMs});
  }

  std::string objectTarget(const std::string& path) const { return objectsBase + "/" + escapeObjectPath(path); }

  // ---- operations: one request, retried within the operations' window ----

  struct Operation {
    QByteArray verb;
    QByteArray target;
    QByteArray body;
    QByteArray contentType;
    std::string path;      // for the messages
    bool listing = false;  // a listing's 404 is no missing object
    int64_t startedMs = 0;
    Backoff backoff;
    bool refreshed = false;
    std::function<void(Result<HttpAnswer>)> done;
  };

  void send(std::shared_ptr<Operation> op) {
    if (closing) return;
    if (op->startedMs == 0) {
      op->startedMs = nowMs();
      op->backoff = operationBackoff();
    }
    auto t = token(false);
    if (!t) return op->done(std::unexpected(t.error()));
    QNetworkRequest r = request(op->target, *t);
    if (!op->contentType.isEmpty()) r.setHeader(QNetworkRequest::ContentTypeHeader, op->contentType);
    QNetworkReply* reply = issue(op->verb, r, op->body);
    inFlight.insert(reply);
    QObject::connect(reply, &QNetworkReply::finished, net->context(), [this, reply, op] {
      inFlight.erase(reply);
      const HttpAnswer a = answerOf(reply);
      reply->deleteLater();
      if (closing) return;
      if (!a.retryable()) health->answered();
      if (a.ok()) return op->done(a);
      if (a.status == 401 && options.idToken && !op->refreshed) {
        // An expired or revoked token: one new token, then the call once more.
        op->refreshed = true;
        if (auto fresh = token(true); !fresh) return op->done(std::unexpected(fresh.error()));
        return send(op);
      }
      if (a.retryable()) {
        const int wait = op->backoff.next();
        // The window is shared with the other calls of an outage: one begun during it has what is left.
        const bool givesUp = nowMs() - health->budgetStart(op->startedMs) + wait >= options.operationRetryMs;
        health->failedTry(answerText(a), givesUp ? -1 : wait);
        if (givesUp) return op->done(fail(store_code::kRetryLimitExceeded, kRetryLimit));
        net->post(
            [weak = weak_from_this(), op] {
              if (auto self = weak.lock()) self->send(op);
            },
            wait);
        return;
      }
      op->done(std::unexpected(errorOf(a, op->path, options.bucket, op->listing)));
    });
  }

  std::shared_ptr<Operation> operation(QByteArray verb, QByteArray target, std::string path,
                                       std::function<void(Result<HttpAnswer>)> done) {
    auto op = std::make_shared<Operation>();
    op->verb = std::move(verb);
    op->target = std::move(target);
    op->path = std::move(path);
    op->done = std::move(done);
    return op;
  }

  // Runs `start` on the network thread as the fault rules for `name` on `path` say.
  void schedule(const std::string& name, const std::string& path, std::function<void()> start,
                std::function<void(Error)> failWith) {
    dispatchWithFaults(*faults, this, net, name, {path}, std::move(start), std::move(failWith));
  }

  void metadataNow(const std::string& path, std::function<void(Result<ObjectMetadata>, std::string tokens)> done) {
    send(operation("GET", QByteArray::fromStdString(objectTarget(path)), path, [done](Result<HttpAnswer> a) {
      if (!a) return done(std::unexpected(a.error()), {});
      std::string tokens;
      auto m = metadataOf(a->body, &tokens);
      done(std::move(m), std::move(tokens));
    }));
  }

  std::string downloadAddress(const std::string& path, const std::string& token) const {
    return origin + objectTarget(path) + "?alt=media&token=" + escapeObjectPath(token);
  }

  Result<std::string> pathFromUrl(std::string_view url) const;

  // ---- listing ----

  void listPage(std::string path, std::string pageToken, std::shared_ptr<ListResult> acc, Callback<ListResult> done) {
    const std::string prefix = path.empty() ? std::string() : path + "/";
    std::string target = objectsBase + "?prefix=" + escapeObjectPath(prefix) +
                         "&delimiter=%2F&maxResults=" + std::to_string(std::clamp(options.listPageSize, 1, 1000));
    if (!pageToken.empty()) target += "&pageToken=" + escapeObjectPath(pageToken);
    auto op = operation("GET", QByteArray::fromStdString(target), path, [this, path, acc, done](Result<HttpAnswer> a) {
      if (!a) return done(std::unexpected(a.error()));
      const Json j = Json::parse(a->body.toStdString(), nullptr, false);
      if (!j.is_object()) return done(fail(store_code::kUnknown, "The file store answered a listing with no list."));
      if (j.contains("prefixes") && j["prefixes"].is_array())
        for (const auto& p : j["prefixes"])
          if (p.is_string()) {
            std::string folder = p.get<std::string>();
            if (folder.ends_with('/')) folder.pop_back();
            acc->prefixes.push_back(std::move(folder));
          }
      if (j.contains("items") && j["items"].is_array())
        for (const auto& item : j["items"])
          if (item.is_object() && item.contains("name")) acc->items.push_back(text(item, "name"));
      const std::string next = text(j, "nextPageToken");
      if (next.empty()) return done(std::move(*acc));
      listPage(path, next, acc, done);
    });
    op->listing = true;
    send(op);
  }
};

// ---- uploads ----

class RemoteUploadTask final : public UploadTask, public std::enable_shared_from_this<RemoteUploadTask> {
 public:
  RemoteUploadTask(std::weak_ptr<RemoteObjectStore::Impl> store, std::string path, TaskListener listener)
      : store_(std::move(store)), listener_(std::move(listener)) {
    snap_.path = std::move(path);
  }
  ~RemoteUploadTask() override {
    if (fd_ >= 0) ::close(fd_);
  }

  TaskSnapshot snapshot() const override {
    std::lock_guard lock(mutex_);
    return snap_;
  }

  bool cancel() override {
    {
      std::lock_guard lock(mutex_);
      if (finished_ || sealed_) return false;
      if (cancelRequested_) return true;
      cancelRequested_ = true;
    }
    if (auto impl = store_.lock()) impl->net->post([self = shared_from_this()] { self->onCancel(); });
    return true;
  }

  // ---- on the network thread ----

  struct Source {
    std::string file;
    std::vector<uint8_t> bytes;
    bool isFile = false;
  };

  void setUp(RemoteObjectStore::Impl* impl, std::shared_ptr<Source> source, SettableMetadata metadata,
             FaultInjector::Action action) {
    impl_ = impl;
    source_ = std::move(source);
    contentType_ = metadata.contentType && !metadata.contentType->empty() ? *metadata.contentType : kDefaultContentType;
    custom_ = std::move(metadata.customMetadata);
    action_ = std::move(action);
    if ((action_.kind == FaultInjector::Action::Kind::Fail || action_.kind == FaultInjector::Action::Kind::Hang) &&
        action_.afterBytes)
      mark_ = action_.afterBytes;
    std::lock_guard lock(mutex_);
    snap_.totalBytes = source_->isFile ? 0 : static_cast<int64_t>(source_->bytes.size());
  }

  void start() {
    if (ended()) return;
    generationAtStart_ = impl_->faults->releaseGeneration();
    if (auto ok = validateObjectPath(snap_.path); !ok) return finish(TaskState::Error, ok.error());
    if (action_.kind == FaultInjector::Action::Kind::Fail && !mark_) return finish(TaskState::Error, action_.error);
    if (auto ok = openSource(); !ok) return finish(TaskState::Error, ok.error());
    heartbeat_ = new QTimer(impl_->net->context());
    heartbeat_->setInterval(std::max(1, impl_->options.stuckHeartbeatMs));
    QObject::connect(heartbeat_, &QTimer::timeout, [this] { beat(); });
    heartbeat_->start();
    report(0, true);
    if (total_ <= kMultipartLimit) {
      sendMultipart();
    } else {
      sendStart();
    }
  }

  void onCancel() {
    if (ended()) return;
    abortCurrent();
    sendCancelCommand();
    finish(TaskState::Canceled, Error{store_code::kCanceled, store_message::kCanceled});
  }

  // The store is closing: nothing more will be sent or answered.
  void close() {
    if (ended()) return;
    abortCurrent();
    finish(TaskState::Canceled, Error{store_code::kCanceled, kClosed});
  }

  void finishNow(TaskState state, Error error) { finish(state, std::move(error)); }

 private:
  enum class Step { Multipart, Start, Chunk, Query };

  bool ended() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  bool cancelRequested() const {
    std::lock_guard lock(mutex_);
    return cancelRequested_;
  }

  Status openSource() {
    if (!source_->isFile) {
      total_ = static_cast<int64_t>(source_->bytes.size());
      return {};
    }
    // Without O_NONBLOCK, opening a named pipe waits for a writer for ever: only a regular file is read.
    fd_ = ::open(source_->file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    const bool regular = fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular || ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) {
      const bool opened = fd_ >= 0;
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return fail(store_code::kUnknown, regular || !opened
                                            ? "The file to upload cannot be read: " + source_->file
                                            : "The file to upload is not a regular file: " + source_->file);
    }
    total_ = st.st_size;
    return {};
  }

  // The bytes [offset, offset + size) of the source.
  Result<QByteArray> read(int64_t offset, int64_t size) {
    if (!source_->isFile)
      return QByteArray(reinterpret_cast<const char*>(source_->bytes.data()) + offset, static_cast<qsizetype>(size));
    QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
    int64_t got = 0;
    while (got < size) {
      const ssize_t r = ::pread(fd_, out.data() + got, static_cast<size_t>(size - got), offset + got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += r;
    }
    if (got != size)
      return fail(store_code::kUnknown, "The file to upload changed while it was read: " + source_->file);
    return out;
  }

  // ---- progress ----

  void deliver(const TaskSnapshot& s) {
    TaskListener spent;  // released after the lock, once the final event is out
    std::lock_guard lock(deliverMutex_);
    if (deliveredFinal_) return;
    if (s.state != TaskState::Running) deliveredFinal_ = true;
    if (listener_) listener_(s);
    if (deliveredFinal_) spent = std::move(listener_);
  }

  void report(int64_t bytes, bool always = false) {
    if (cancelRequested()) return;
    TaskSnapshot copy;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      snap_.totalBytes = total_;
      snap_.bytesTransferred = std::max(snap_.bytesTransferred, std::min(bytes, total_));
      if (!always && snap_.bytesTransferred == lastReported_) return;
      lastReported_ = snap_.bytesTransferred;
      copy = snap_;
    }
    lastEventMs_ = nowMs();
    deliver(copy);
  }

  // Bytes moved inside the request in flight.
  void moved(int64_t transferred) {
    if (ended() || cancelRequested()) return;
    if (mark_ && transferred >= *mark_) return hitMark();
    if (transferred - lastReported_ >= kProgressStep) report(transferred);
  }

  // A stuck upload still says where it is, as a stalled transfer of the real client does.
  void beat() {
    if (ended()) return;
    if (nowMs() - lastEventMs_ + 2 < heartbeat_->interval()) return;
    report(lastReported_, true);
  }

  // ---- injected cuts and stalls ----

  bool checkMark(int64_t offset) {
    if (!mark_ || offset < *mark_) return false;
    hitMark();
    return true;
  }

  void hitMark() {
    const int64_t at = *mark_;
    mark_.reset();
    {
      std::lock_guard lock(mutex_);
      snap_.bytesTransferred = at;
    }
    report(at, true);
    abortCurrent();
    if (action_.kind == FaultInjector::Action::Kind::Fail) {
      sendCancelCommand();
      return finish(TaskState::Error, action_.error);
    }
    // Stays put, as a stalled connection does, until released or canceled.
    if (action_.heartbeatMs > 0) heartbeat_->setInterval(action_.heartbeatMs);
    auto* poll = new QTimer(impl_->net->context());
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [this, poll, self = shared_from_this()] {
      if (ended()) {
        poll->deleteLater();
        return;
      }
      if (impl_->faults->releaseGeneration() == generationAtStart_) return;
      poll->deleteLater();
      heartbeat_->setInterval(std::max(1, impl_->options.stuckHeartbeatMs));
      resume();
    });
    poll->start();
  }

  // Goes on from what the service holds.
  void resume() {
    if (ended()) return;
    if (session_.isEmpty()) return total_ <= kMultipartLimit ? sendMultipart() : sendStart();
    query();
  }

  // ---- requests ----

  void abortCurrent() {
    if (!reply_) return;
    QNetworkReply* r = std::exchange(reply_, nullptr);
    QObject::disconnect(r, nullptr, nullptr, nullptr);
    r->abort();
    r->deleteLater();
  }

  // Best effort: the service forgets the session; nothing more is sent for it.
  void sendCancelCommand() {
    if (session_.isEmpty()) return;
    auto t = impl_->token(false);
    QNetworkRequest r = impl_->request(session_, t ? *t : std::string());
    r.setRawHeader("X-Goog-Upload-Command", "cancel");
    r.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    QNetworkReply* reply = impl_->issue("POST", r, QByteArray());
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    session_.clear();
  }

  // Sends one request of the upload; `onAnswer` gets the service's answer, `onBytes` the bytes moved so far.
  void sendRequest(QNetworkRequest r, const QByteArray& body, std::function<void(const HttpAnswer&)> onAnswer,
                   std::function<void(int64_t)> onBytes = {}) {
    if (!r.header(QNetworkRequest::ContentTypeHeader).isValid())
      r.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    QNetworkReply* reply = impl_->issue("POST", r, body);
    reply_ = reply;
    if (onBytes)
      QObject::connect(reply, &QNetworkReply::uploadProgress, impl_->net->context(),
                       [onBytes](qint64 sent, qint64) { onBytes(sent); });
    QObject::connect(reply, &QNetworkReply::finished, impl_->net->context(),
                     [this, reply, onAnswer, self = shared_from_this()] {
                       if (reply_ != reply) return;
                       reply_ = nullptr;
                       const HttpAnswer a = answerOf(reply);
                       reply->deleteLater();
                       if (ended()) return;
                       if (!a.retryable()) impl_->health->answered();
                       onAnswer(a);
                     });
  }

  Result<QNetworkRequest> authorised(const QByteArray& target) {
    auto t = impl_->token(false);
    if (!t) return std::unexpected(t.error());
    return impl_->request(target, *t);
  }

  // Marks the request that completes the upload: from now on a cancel can no longer keep the object out.
  bool seal() {
    std::lock_guard lock(mutex_);
    if (cancelRequested_) return false;
    sealed_ = true;
    return true;
  }
  void unseal() {
    std::lock_guard lock(mutex_);
    sealed_ = false;
  }

  // Runs `send` now, or after the injected delay.
  void paced(std::function<void()> send) {
    if (action_.kind != FaultInjector::Action::Kind::Slow) return send();
    impl_->net->post(
        [self = shared_from_this(), send] {
          if (!self->ended()) send();
        },
        action_.delayMs);
  }

  QByteArray nameTarget() const {
    return QByteArray::fromStdString(impl_->objectsBase) + "?name=" + encoded(snap_.path);
  }

  void sendMultipart() {
    paced([this] {
      if (ended() || checkMark(0)) return;
      auto bytes = read(0, total_);
      if (!bytes) return finish(TaskState::Error, bytes.error());
      auto r = authorised(nameTarget());
      if (!r) return finish(TaskState::Error, r.error());
      const QByteArray boundary = QUuid::createUuid().toString(QUuid::Id128).toLatin1();
      QByteArray body = "--" + boundary + "\r\nContent-Type: application/json; charset=utf-8\r\n\r\n" +
                        uploadMetadata(snap_.path, contentType_, custom_) + "\r\n--" + boundary +
                        "\r\nContent-Type: " + QByteArray::fromStdString(contentType_) + "\r\n\r\n";
      const int64_t head = body.size();
      body += *bytes;
      body += "\r\n--" + boundary + "--";
      r->setRawHeader("X-Goog-Upload-Protocol", "multipart");
      r->setHeader(QNetworkRequest::ContentTypeHeader, "multipart/related; boundary=" + boundary);
      if (!seal()) return;
      sendRequest(
          *r, body,
          [this](const HttpAnswer& a) {
            if (a.ok()) return succeed(a.body);
            // An answer means the service stored nothing; without one it may have.
            if (a.status != 0) unseal();
            failed(a, Step::Multipart);
          },
          [this, head](int64_t sent) { moved(std::clamp<int64_t>(sent - head, 0, total_)); });
    });
  }

  void sendStart() {
    auto r = authorised(nameTarget());
    if (!r) return finish(TaskState::Error, r.error());
    r->setRawHeader("X-Goog-Upload-Protocol", "resumable");
    r->setRawHeader("X-Goog-Upload-Command", "start");
    r->setRawHeader("X-Goog-Upload-Header-Content-Length", QByteArray::number(static_cast<qint64>(total_)));
    r->setRawHeader("X-Goog-Upload-Header-Content-Type", QByteArray::fromStdString(contentType_));
    r->setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
    sendRequest(*r, uploadMetadata(snap_.path, contentType_, custom_), [this](const HttpAnswer& a) {
      if (!a.ok()) return failed(a, Step::Start);
      const QByteArray url = a.header("X-Goog-Upload-URL");
      // The chunks carry the token: they go to this store's own service and nowhere else.
      if (a.header("X-Goog-Upload-Status") != "active" ||
          !url.startsWith(QByteArray::fromStdString(impl_->origin + "/")))
        return finish(TaskState::Error,
                      Error{store_code::kUnknown, "The file store started no upload session on its own address."});
      session_ = url;
      streakStartMs_ = 0;
      sendChunk();
    });
  }

  void sendChunk() {
    paced([this] {
      if (ended() || checkMark(offset_)) return;
      const int64_t size = std::min(chunk_, total_ - offset_);
      const bool last = offset_ + size == total_;
      auto bytes = read(offset_, size);
      if (!bytes) return finish(TaskState::Error, bytes.error());
      auto r = authorised(session_);
      if (!r) return finish(TaskState::Error, r.error());
      r->setRawHeader("X-Goog-Upload-Command", last ? "upload, finalize" : "upload");
      r->setRawHeader("X-Goog-Upload-Offset", QByteArray::number(static_cast<qint64>(offset_)));
      if (last && !seal()) return;
      const int64_t base = offset_;
      sendRequest(
          *r, *bytes,
          [this, size, last](const HttpAnswer& a) {
            const QByteArray status = a.header("X-Goog-Upload-Status");
            if (a.ok() && status == "final") return succeed(a.body);
            if (a.ok() && status == "active" && !last) {
              offset_ += size;
              streakStartMs_ = 0;
              if (chunk_ * 2 < kChunkCeiling) chunk_ *= 2;
              report(offset_);
              return sendChunk();
            }
            if (last && a.status != 0) unseal();
            if (a.ok())
              return finish(TaskState::Error, Error{store_code::kUnknown, "The upload session answered out of step: " +
                                                                              status.toStdString()});
            failed(a, Step::Chunk);
          },
          [this, base](int64_t sent) { moved(base + sent); });
    });
  }

  void query() {
    auto r = authorised(session_);
    if (!r) return finish(TaskState::Error, r.error());
    r->setRawHeader("X-Goog-Upload-Command", "query");
    sendRequest(*r, QByteArray(), [this](const HttpAnswer& a) {
      const QByteArray status = a.header("X-Goog-Upload-Status");
      if (a.ok() && status == "final") return recoverFinal();
      if (a.ok() && status == "active") {
        unseal();
        bool ok = false;
        const qint64 received = a.header("X-Goog-Upload-Size-Received").toLongLong(&ok);
        if (ok && received >= 0 && received <= total_) offset_ = received;
        return sendChunk();
      }
      failed(a, Step::Query);
    });
  }

  // The service finished the upload but its answer was lost: the object's metadata is the result.
  void recoverFinal() {
    impl_->metadataNow(snap_.path, [this, self = shared_from_this()](Result<ObjectMetadata> m, std::string) {
      if (ended()) return;
      if (!m) return finish(TaskState::Error, m.error());
      succeedWith(std::move(*m));
    });
  }

  void failed(const HttpAnswer& a, Step step) {
    if (ended()) return;
    if (a.status == 401 && impl_->options.idToken && !refreshed_) {
      refreshed_ = true;
      if (auto fresh = impl_->token(true); !fresh) return finish(TaskState::Error, fresh.error());
      return retry(step);
    }
    if (!a.retryable()) {
      if (!session_.isEmpty() && step != Step::Query) sendCancelCommand();
      return finish(TaskState::Error, errorOf(a, snap_.path, impl_->options.bucket, false));
    }
    // Starts over small, after a pause that doubles while the failures go on.
    chunk_ = kChunkUnit;
    const int64_t now = nowMs();
    if (streakStartMs_ == 0) {
      streakStartMs_ = now;
      backoff_ = Backoff({.initialMs = double(impl_->options.uploadBackoffMs),
                          .multiplier = 2,
                          .maxMs = double(impl_->options.maxBackoffMs)});
    }
    const int wait = backoff_.next();
    const bool givesUp = now - impl_->health->budgetStart(streakStartMs_) + wait >= impl_->options.uploadRetryMs;
    impl_->health->failedTry(answerText(a), givesUp ? -1 : wait);
    if (givesUp) {
      if (step != Step::Query || a.status != 0) sendCancelCommand();
      return finish(TaskState::Error, Error{store_code::kRetryLimitExceeded, kRetryLimit});
    }
    impl_->net->post([self = shared_from_this(), step] { self->retry(step); }, wait);
  }

  void retry(Step step) {
    if (ended()) return;
    switch (step) {
      case Step::Multipart: return sendMultipart();
      case Step::Start: return sendStart();
      case Step::Chunk:
      case Step::Query: return query();
    }
  }

  void succeed(const QByteArray& body) {
    auto m = metadataOf(body);
    if (!m) return recoverFinal();
    succeedWith(std::move(*m));
  }

  void succeedWith(ObjectMetadata m) {
    {
      std::lock_guard lock(mutex_);
      snap_.bytesTransferred = total_;
      snap_.metadata = std::move(m);
    }
    finish(TaskState::Success, std::nullopt);
  }

  void finish(TaskState state, std::optional<Error> error) {
    TaskSnapshot copy;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      snap_.state = state;
      snap_.error = std::move(error);
      if (state != TaskState::Success) snap_.metadata.reset();
      copy = snap_;
    }
    abortCurrent();
    if (heartbeat_) {
      heartbeat_->stop();
      heartbeat_->deleteLater();
      heartbeat_ = nullptr;
    }
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    source_.reset();
    deliver(copy);
    if (impl_) impl_->live.erase(shared_from_this());
  }

  std::weak_ptr<RemoteObjectStore::Impl> store_;
  mutable std::mutex mutex_;
  std::mutex deliverMutex_;
  TaskSnapshot snap_;
  TaskListener listener_;
  bool deliveredFinal_ = false;
  bool finished_ = false;
  bool sealed_ = false;
  bool cancelRequested_ = false;

  // Network thread only.
  RemoteObjectStore::Impl* impl_ = nullptr;
  std::shared_ptr<Source> source_;
  std::string contentType_;
  CustomMetadata custom_;
  FaultInjector::Action action_;
  std::optional<int64_t> mark_;
  uint64_t generationAtStart_ = 0;
  int fd_ = -1;
  int64_t total_ = 0;
  int64_t offset_ = 0;
  int64_t chunk_ = kChunkUnit;
  int64_t lastReported_ = -1;
  int64_t lastEventMs_ = 0;
  int64_t streakStartMs_ = 0;
  Backoff backoff_;
  bool refreshed_ = false;
  QByteArray session_;
  QNetworkReply* reply_ = nullptr;
  QTimer* heartbeat_ = nullptr;

  friend struct RemoteObjectStore::Impl;
};

void RemoteObjectStore::Impl::shutDown() {
  closing = true;
  for (auto* reply : std::exchange(inFlight, {})) {
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    reply->abort();
    reply->deleteLater();
  }
  auto tasks = live;
  for (const auto& t : tasks) t->close();
  live.clear();
}

Result<std::string> RemoteObjectStore::Impl::pathFromUrl(std::string_view url) const {
  auto refuse = [&] {
    return fail(store_code::kInvalidArgument, "The address " + std::string(url.substr(0, 300)) +
                                                  " does not name an object of this project's file store (" + origin +
                                                  ", bucket " + options.bucket + ").");
  };
  const std::string prefix = origin + "/v0/b/";
  // The host compares without regard to case; the rest as it stands.
  if (url.size() <= prefix.size()) return refuse();
  std::string head(url.substr(0, prefix.size()));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string want = prefix;
  std::transform(want.begin(), want.end(), want.begin(), [](unsigned char c) { return std::tolower(c); });
  if (head != want) return refuse();
  std::string_view rest = url.substr(prefix.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto o = rest.find("/o/");
  if (o == std::string_view::npos) return refuse();
  std::string bucket, path;
  if (!unescapeObjectPath(rest.substr(0, o), bucket) || bucket != options.bucket) return refuse();
  if (!unescapeObjectPath(rest.substr(o + 3), path)) return refuse();
  if (auto ok = validateObjectPath(path); !ok)
    return std::unexpected(Error{store_code::kInvalidArgument, ok.error().message});
  return path;
}

// ---- the store ----

RemoteObjectStore::RemoteObjectStore(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

RemoteObjectStore::~RemoteObjectStore() {
  impl_->faults->dropParked(impl_.get());
  impl_->net->stop([impl = impl_.get()] { impl->shutDown(); });
}

Status RemoteObjectStore::validate(const Options& o) {
  auto bad = [](std::string what) { return fail(store_code::kInvalidArgument, std::move(what)); };
  if (o.bucket.empty()) return bad("The remote file store needs the project's bucket (storageBucket).");
  if (!std::all_of(o.bucket.begin(), o.bucket.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
      }))
    return bad("The bucket (storageBucket) may hold only letters, digits, dots, dashes and underscores.");
  if (!isHostSetting(o.host))
    return bad(
        "The file store's address (storageHost) must be a host with an optional port, such as "
        "firebasestorage.googleapis.com.");
  if (o.plainText && !isLoopbackHost(o.host))
    return bad("Plain-text connections are only allowed to this machine (127.0.0.1 or localhost), not to " + o.host +
               ": tokens would travel unencrypted.");
  return {};
}

Result<std::unique_ptr<RemoteObjectStore>> RemoteObjectStore::open(Options options) {
  if (auto ok = validate(options); !ok) return std::unexpected(ok.error());
  return std::unique_ptr<RemoteObjectStore>(new RemoteObjectStore(std::make_shared<Impl>(std::move(options))));
}

std::string RemoteObjectStore::bucket() const { return impl_->options.bucket; }
std::string RemoteObjectStore::origin() const { return impl_->origin; }
FaultInjector& RemoteObjectStore::faults() { return *impl_->faults; }
std::shared_ptr<ServiceHealth> RemoteObjectStore::health() const { return impl_->health; }

namespace {

std::shared_ptr<UploadTask> startUpload(const std::shared_ptr<RemoteObjectStore::Impl>& impl, std::string path,
                                        std::shared_ptr<RemoteUploadTask::Source> source, SettableMetadata metadata,
                                        TaskListener listener) {
  auto task = std::make_shared<RemoteUploadTask>(impl, path, std::move(listener));
  const auto action = impl->faults->take("upload", {path});
  auto* raw = impl.get();
  impl->net->runAndWait([&] {
    task->setUp(raw, std::move(source), std::move(metadata), action);
    raw->live.insert(task);
  });
  auto begin = [task] { task->start(); };
  if (action.kind == FaultInjector::Action::Kind::Hang && !action.afterBytes) {
    // Never starts until released; a cancel still ends it.
    impl->faults->park(raw, [weak = std::weak_ptr<NetworkThread>(impl->net), begin] {
      if (auto net = weak.lock()) net->post(begin);
    });
  } else {
    impl->net->post(begin);
  }
  return task;
}

}  // namespace

std::shared_ptr<UploadTask> RemoteObjectStore::putFile(std::string path, std::string localFile,
                                                       SettableMetadata metadata, TaskListener listener) {
  auto source = std::make_shared<RemoteUploadTask::Source>();
  source->file = std::move(localFile);
  source->isFile = true;
  return startUpload(impl_, std::move(path), std::move(source), std::move(metadata), std::move(listener));
}

std::shared_ptr<UploadTask> RemoteObjectStore::putData(std::string path, std::vector<uint8_t> data,
                                                       SettableMetadata metadata, TaskListener listener) {
  auto source = std::make_shared<RemoteUploadTask::Source>();
  source->bytes = std::move(data);
  return startUpload(impl_, std::move(path), std::move(source), std::move(metadata), std::move(listener));
}

void RemoteObjectStore::downloadUrl(std::string path, Callback<std::string> done) {
  auto shared = std::make_shared<Callback<std::string>>(std::move(done));
  auto failWith = [shared](Error e) { (*shared)(std::unexpected(std::move(e))); };
  if (auto ok = validateObjectPath(path); !ok) {
    impl_->net->post([failWith, e = ok.error()] { failWith(e); });
    return;
  }
  impl_->schedule(
      "downloadUrl", path,
      [impl = impl_.get(), path, shared] {
        impl->metadataNow(path, [impl, path, shared](Result<ObjectMetadata> m, std::string tokens) {
          if (!m) return (*shared)(std::unexpected(m.error()));
          const std::string first = tokens.substr(0, tokens.find(','));
          if (first.empty())
            return (*shared)(fail(store_code::kNoDownloadUrl, "The given file does not have any download URLs."));
          (*shared)(impl->downloadAddress(path, first));
        });
      },
      failWith);
}

void RemoteObjectStore::metadata(std::string path, Callback<ObjectMetadata> done) {
  auto shared = std::make_shared<Callback<ObjectMetadata>>(std::move(done));
  auto failWith = [shared](Error e) { (*shared)(std::unexpected(std::move(e))); };
  if (auto ok = validateObjectPath(path); !ok) {
    impl_->net->post([failWith, e = ok.error()] { failWith(e); });
    return;
  }
  impl_->schedule(
      "metadata", path,
      [impl = impl_.get(), path, shared] {
        impl->metadataNow(path, [shared](Result<ObjectMetadata> m, std::string) { (*shared)(std::move(m)); });
      },
      failWith);
}

namespace {

void removeObject(RemoteObjectStore::Impl* impl, const std::string& path, const std::shared_ptr<DoneCallback>& done) {
  impl->send(
      impl->operation("DELETE", QByteArray::fromStdString(impl->objectTarget(path)), path,
                      [done](Result<HttpAnswer> a) { (*done)(a ? Status{} : Status(std::unexpected(a.error()))); }));
}

}  // namespace

void RemoteObjectStore::remove(std::string path, DoneCallback done) {
  auto shared = std::make_shared<DoneCallback>(std::move(done));
  auto failWith = [shared](Error e) { (*shared)(std::unexpected(std::move(e))); };
  if (auto ok = validateObjectPath(path); !ok) {
    impl_->net->post([failWith, e = ok.error()] { failWith(e); });
    return;
  }
  impl_->schedule(
      "delete", path, [impl = impl_.get(), path, shared] { removeObject(impl, path, shared); }, failWith);
}

void RemoteObjectStore::removeByUrl(std::string url, DoneCallback done) {
  auto shared = std::make_shared<DoneCallback>(std::move(done));
  auto failWith = [shared](Error e) { (*shared)(std::unexpected(std::move(e))); };
  auto path = impl_->pathFromUrl(url);
  if (!path) {
    impl_->net->post([failWith, e = path.error()] { failWith(e); });
    return;
  }
  impl_->schedule(
      "delete", *path, [impl = impl_.get(), path = *path, shared] { removeObject(impl, path, shared); }, failWith);
}

void RemoteObjectStore::listAll(std::string path, Callback<ListResult> done) {
  auto shared = std::make_shared<Callback<ListResult>>(std::move(done));
  auto failWith = [shared](Error e) { (*shared)(std::unexpected(std::move(e))); };
  if (auto ok = validateObjectPath(path, true); !ok) {
    impl_->net->post([failWith, e = ok.error()] { failWith(e); });
    return;
  }
  impl_->schedule(
      "listAll", path,
      [impl = impl_.get(), path, shared] {
        impl->listPage(path, {}, std::make_shared<ListResult>(),
                       [shared](Result<ListResult> r) { (*shared)(std::move(r)); });
      },
      failWith);
}

Result<std::string> RemoteObjectStore::pathFromUrl(std::string_view url) const { return impl_->pathFromUrl(url); }

}  // namespace tarnovella::cloud
