#include "support/fake_file_store.h"

#include "tv/handoff.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <deque>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

namespace tarnovella::testing {

namespace {

using Json = nlohmann::ordered_json;
using Route = FakeFileStore::Route;

constexpr int64_t kGranularity = 256 * 1024;

std::string decoded(const QByteArray& s) { return QByteArray::fromPercentEncoding(s).toStdString(); }

// A query's values as a server reads them: "+" is a space.
std::map<std::string, std::string> queryOf(const QByteArray& query) {
  std::map<std::string, std::string> out;
  for (const QByteArray& pair : query.split('&')) {
    if (pair.isEmpty()) continue;
    const auto eq = pair.indexOf('=');
    QByteArray key = eq < 0 ? pair : pair.left(eq);
    QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
    key.replace('+', ' ');
    value.replace('+', ' ');
    out[decoded(key)] = decoded(value);
  }
  return out;
}

std::string timeText(const QDateTime& t) { return t.toUTC().toString("yyyy-MM-ddTHH:mm:ss.zzz000Z").toStdString(); }

struct Fault {
  enum class Kind { Status, Delay, Cut, Lose } kind;
  Route route;
  int status = 0;
  int ms = 0;
  int64_t bytes = 0;
  int left = 1;
};

struct Object {
  QByteArray bytes;
  std::string contentType;
  Json custom = Json::object();
  int64_t generation = 0;
  int64_t metageneration = 1;
  std::string token;
  QDateTime created;
  QDateTime updated;
};

struct Session {
  std::string path;
  int64_t total = 0;
  std::string contentType;
  Json custom = Json::object();
  QByteArray received;
  bool final = false;
};

struct Reply {
  int status = 200;
  QByteArray body;
  QByteArray contentType = "application/json; charset=utf-8";
  std::vector<std::pair<QByteArray, QByteArray>> headers;
};

Reply errorReply(int status, const std::string& message) {
  Reply r;
  r.status = status;
  r.body = QByteArray::fromStdString(Json{{"error", {{"code", status}, {"message", message}}}}.dump());
  return r;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

const char* routeName(Route route) {
  switch (route) {
    case Route::Any: return "any";
    case Route::Multipart: return "multipart";
    case Route::Start: return "start";
    case Route::Chunk: return "chunk";
    case Route::Query: return "query";
    case Route::Cancel: return "cancel";
    case Route::Metadata: return "metadata";
    case Route::Media: return "media";
    case Route::Patch: return "patch";
    case Route::Delete: return "delete";
    case Route::List: return "list";
    case Route::SignUp: return "sign-up";
    case Route::Token: return "token";
  }
  return "?";
}

struct FakeFileStore::State {
  mutable std::mutex mutex;
  int port = 0;
  Rules rules = Rules::Open;
  std::set<std::string> validTokens, revokedTokens, refreshTokens;
  std::deque<Fault> faults;
  std::vector<Request> log;
  std::map<std::string, Object> objects;
  std::map<std::string, Session> sessions;
  int tokenLifetime = 3600;
  std::string apiKey = FakeFileStore::kApiKey;
  std::string jwtProject;  // the project of the JWTs it issues; empty: "id-<n>"
  std::string refuseSignUp, refuseRefresh;
  int signUps = 0, refreshes = 0, issued = 0;

  std::optional<Fault> takeFault(Route route) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->route != Route::Any && it->route != route) continue;
      Fault f = *it;
      if (--it->left <= 0) faults.erase(it);
      return f;
    }
    return std::nullopt;
  }
};

// One HTTP/1.1 request being read off a connection.
struct Pending {
  QByteArray method, target;
  std::map<std::string, std::string> headers;
  int64_t length = 0;
  bool haveHead = false;
  Route route = Route::Any;
  std::optional<Fault> fault;
};

class FakeFileStore::Server : public QObject {
 public:
  explicit Server(State& state) : state_(state) {}

  void listen() {
    server_ = new QTcpServer(this);
    server_->listen(QHostAddress::LocalHost, 0);
    state_.port = server_->serverPort();
    connect(server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_->nextPendingConnection()) {
        auto pending = std::make_shared<Pending>();
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending, buffer] {
          *buffer += socket->readAll();
          pump(socket, *pending, *buffer);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

 private:
  Route routeOf(const QByteArray& method, const QByteArray& path, const std::map<std::string, std::string>& query,
                const std::map<std::string, std::string>& headers) const {
    auto header = [&](const char* name) {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    };
    if (path.startsWith("/v1/accounts:signUp")) return Route::SignUp;
    if (path.startsWith("/v1/token")) return Route::Token;
    const bool bucketLevel = !path.contains("/o/");
    if (bucketLevel) {
      if (method == "GET") return Route::List;
      if (query.contains("upload_id")) {
        const std::string command = header("x-goog-upload-command");
        if (command == "query") return Route::Query;
        if (command == "cancel") return Route::Cancel;
        return Route::Chunk;
      }
      if (header("x-goog-upload-protocol") == "multipart") return Route::Multipart;
      return Route::Start;
    }
    if (method == "GET") return query.contains("alt") ? Route::Media : Route::Metadata;
    if (method == "PATCH") return Route::Patch;
    if (method == "DELETE") return Route::Delete;
    return Route::Any;
  }

  void pump(QTcpSocket* socket, Pending& p, QByteArray& buffer) {
    while (true) {
      if (!p.haveHead) {
        const auto end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.remove(0, end + 4);
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        p = Pending{};
        p.method = first.value(0);
        p.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
          const auto colon = lines[i].indexOf(':');
          if (colon < 0) continue;
          p.headers[lines[i].left(colon).trimmed().toLower().toStdString()] =
              lines[i].mid(colon + 1).trimmed().toStdString();
        }
        p.length = p.headers.contains("content-length") ? std::stoll(p.headers["content-length"]) : 0;
        p.haveHead = true;
        const auto q = p.target.indexOf('?');
        const QByteArray path = q < 0 ? p.target : p.target.left(q);
        p.route = routeOf(p.method, path, queryOf(q < 0 ? QByteArray() : p.target.mid(q + 1)), p.headers);
        std::lock_guard lock(state_.mutex);
        p.fault = state_.takeFault(p.route);
        state_.log.push_back(Request{p.method.toStdString(), p.target.toStdString(), p.headers, p.length, p.route});
      }
      if (p.fault && p.fault->kind == Fault::Kind::Cut && buffer.size() >= std::min(p.fault->bytes, p.length)) {
        socket->abort();
        return;
      }
      if (buffer.size() < p.length) return;
      const QByteArray body = buffer.left(p.length);
      buffer.remove(0, p.length);
      p.haveHead = false;
      const Pending request = p;
      if (request.fault && request.fault->kind == Fault::Kind::Delay) {
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(request.fault->ms, this, [this, guard, request, body] {
          if (guard) answer(guard, request, body);
        });
      } else {
        answer(socket, request, body);
      }
      if (buffer.isEmpty()) return;
    }
  }

  void answer(QTcpSocket* socket, const Pending& p, const QByteArray& body) {
    Reply reply;
    if (p.fault && p.fault->kind == Fault::Kind::Status) {
      reply = errorReply(p.fault->status, "Injected failure.");
    } else {
      std::lock_guard lock(state_.mutex);
      reply = handle(p, body);
    }
    if (p.fault && p.fault->kind == Fault::Kind::Lose) {
      // Carried out, but the answer breaks off: a head and part of a body, then the connection goes.
      socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{");
      socket->flush();
      socket->abort();
      return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reason(reply.status) + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    if (!reply.body.isEmpty()) out += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += "\r\n" + reply.body;
    socket->write(out);
  }

  // ---- the service (under the state's lock) ----

  std::string header(const Pending& p, const char* name) const {
    auto it = p.headers.find(name);
    return it == p.headers.end() ? std::string() : it->second;
  }

  // The n-th ID token, of `user`: "id-<n>", or an unsigned JWT as the vendor's emulators take them.
  std::string idToken(const std::string& n, const std::string& user) const {
    if (state_.jwtProject.empty()) return "id-" + n;
    const auto part = [](const Json& j) {
      return QByteArray::fromStdString(j.dump())
          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
          .toStdString();
    };
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    const Json claims = {{"iss", "https://securetoken.google.com/" + state_.jwtProject},
                         {"aud", state_.jwtProject},
                         {"iat", now},
                         {"exp", now + state_.tokenLifetime},
                         {"auth_time", now},
                         {"sub", user},
                         {"user_id", user},
                         {"n", n},
                         {"firebase", {{"sign_in_provider", "anonymous"}, {"identities", Json::object()}}}};
    return part({{"alg", "none"}, {"typ", "JWT"}}) + "." + part(claims) + ".";
  }

  std::optional<Reply> refusedByRules(const Pending& p) const {
    if (state_.rules == Rules::Open) return std::nullopt;
    const std::string auth = header(p, "authorization");
    if (auth.empty()) return errorReply(403, "Permission denied.");
    const std::string token = auth.starts_with("Firebase ") ? auth.substr(9) : std::string();
    if (token.empty() || !state_.validTokens.contains(token) || state_.revokedTokens.contains(token))
      return errorReply(401, "Invalid HTTP method/URL pair.");
    return std::nullopt;
  }

  Json metadataJson(const std::string& path, Object& o) const {
    if (o.token.empty()) o.token = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    Json j;
    j["name"] = path;
    j["bucket"] = kBucket;
    j["generation"] = std::to_string(o.generation);
    j["metageneration"] = std::to_string(o.metageneration);
    j["contentType"] = o.contentType;
    j["timeCreated"] = timeText(o.created);
    j["updated"] = timeText(o.updated);
    j["storageClass"] = "STANDARD";
    j["size"] = std::to_string(o.bytes.size());
    j["md5Hash"] = QCryptographicHash::hash(o.bytes, QCryptographicHash::Md5).toBase64().toStdString();
    j["contentEncoding"] = "identity";
    j["contentDisposition"] =
        "inline; filename*=utf-8''" +
        QUrl::toPercentEncoding(QString::fromStdString(path.substr(path.rfind('/') + 1))).toStdString();
    j["crc32c"] = "AAAAAA==";
    j["etag"] = "e" + std::to_string(o.generation);
    j["downloadTokens"] = o.token;
    if (!o.custom.empty()) j["metadata"] = o.custom;
    return j;
  }

  Reply json(const Json& j, int status = 200) const {
    Reply r;
    r.status = status;
    r.body = QByteArray::fromStdString(j.dump());
    return r;
  }

  void store(const std::string& path, QByteArray bytes, const std::string& contentType, const Json& custom) {
    auto& o = state_.objects[path];
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (o.generation == 0) o.created = now;
    o.updated = now;
    o.bytes = std::move(bytes);
    o.contentType = contentType.empty() ? "application/octet-stream" : contentType;
    o.custom = custom.is_object() ? custom : Json::object();
    o.generation += 1;
    o.metageneration = 1;
    if (o.token.empty()) o.token = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  }

  Reply handle(const Pending& p, const QByteArray& body) {
    const auto q = p.target.indexOf('?');
    const QByteArray rawPath = q < 0 ? p.target : p.target.left(q);
    const auto query = queryOf(q < 0 ? QByteArray() : p.target.mid(q + 1));
    auto param = [&](const char* key) {
      auto it = query.find(key);
      return it == query.end() ? std::string() : it->second;
    };

    if (p.route == Route::SignUp || p.route == Route::Token) {
      if (param("key") != state_.apiKey) return errorReply(400, "API key not valid. Please pass a valid API key.");
      if (p.route == Route::SignUp) {
        ++state_.signUps;
        if (!state_.refuseSignUp.empty()) return errorReply(400, state_.refuseSignUp);
        const std::string n = std::to_string(++state_.issued);
        const std::string id = idToken(n, "u-" + n);
        state_.validTokens.insert(id);
        state_.refreshTokens.insert("rt-" + n);
        return json({{"idToken", id},
                     {"email", ""},
                     {"refreshToken", "rt-" + n},
                     {"expiresIn", std::to_string(state_.tokenLifetime)},
                     {"localId", "u-" + n}});
      }
      ++state_.refreshes;
      if (!state_.refuseRefresh.empty()) return errorReply(400, state_.refuseRefresh);
      const auto form = queryOf(body);
      const auto rt = form.find("refresh_token");
      if (form.find("grant_type") == form.end() || form.at("grant_type") != "refresh_token" || rt == form.end() ||
          !state_.refreshTokens.contains(rt->second))
        return errorReply(400, "INVALID_REFRESH_TOKEN");
      state_.refreshTokens.erase(rt->second);
      const std::string user = "u-" + rt->second.substr(3, rt->second.find('.') - 3);
      const std::string n = std::to_string(++state_.issued);
      const std::string id = idToken(n, user);
      state_.validTokens.insert(id);
      // Rotated, keeping the user's number in front.
      const std::string rotated = rt->second.substr(0, rt->second.find('.')) + "." + n;
      state_.refreshTokens.insert(rotated);
      return json({{"expires_in", std::to_string(state_.tokenLifetime)},
                   {"token_type", "Bearer"},
                   {"refresh_token", rotated},
                   {"id_token", id},
                   {"user_id", user},
                   {"project_id", "tv-test"}});
    }

    // /v0/b/<bucket>/o[/<path>]
    const QByteArray base = "/v0/b/";
    if (!rawPath.startsWith(base)) return errorReply(404, "Not Found.");
    const QByteArray rest = rawPath.mid(base.size());
    const auto o = rest.indexOf("/o");
    if (o < 0) return errorReply(404, "Not Found.");
    if (decoded(rest.left(o)) != kBucket) return errorReply(404, "Bucket not found.");
    const bool bucketLevel = rest.size() == o + 2;
    const std::string path = bucketLevel ? param("name") : decoded(rest.mid(o + 3));

    if (p.route == Route::Media) {
      auto it = state_.objects.find(path);
      const std::string token = param("token");
      const bool byToken = it != state_.objects.end() && !token.empty() && token == it->second.token;
      if (!byToken) {
        if (auto refused = refusedByRules(p)) return *refused;
        if (!token.empty() && it != state_.objects.end()) return errorReply(403, "Permission denied.");
      }
      if (it == state_.objects.end()) return errorReply(404, "Not Found.");
      Reply r;
      r.body = it->second.bytes;
      r.contentType = QByteArray::fromStdString(it->second.contentType);
      return r;
    }
    if (auto refused = refusedByRules(p)) return *refused;

    switch (p.route) {
      case Route::Metadata: {
        auto it = state_.objects.find(path);
        if (it == state_.objects.end()) return errorReply(404, "Not Found.");
        return json(metadataJson(path, it->second));
      }
      case Route::Delete: {
        if (state_.objects.erase(path) == 0) return errorReply(404, "Not Found.");
        Reply r;
        r.status = 204;
        return r;
      }
      case Route::Patch: {
        auto it = state_.objects.find(path);
        if (it == state_.objects.end()) return errorReply(404, "Not Found.");
        const Json j = Json::parse(body.toStdString(), nullptr, false);
        if (!j.is_object()) return errorReply(400, "Invalid JSON.");
        if (j.contains("contentType") && j["contentType"].is_string()) it->second.contentType = j["contentType"];
        if (j.contains("metadata") && j["metadata"].is_object())
          for (const auto& [k, v] : j["metadata"].items()) {
            if (v.is_null())
              it->second.custom.erase(k);
            else
              it->second.custom[k] = v;
          }
        it->second.metageneration += 1;
        return json(metadataJson(path, it->second));
      }
      case Route::List: {
        const std::string prefix = param("prefix");
        if (!prefix.empty() && (!prefix.ends_with('/') || prefix.ends_with("//")))
          return errorReply(400, "The prefix parameter is required to be empty or ends with a single / character.");
        std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
        std::set<std::string> folders;
        for (const auto& [name, obj] : state_.objects) {
          if (!name.starts_with(prefix)) continue;
          const std::string tail = name.substr(prefix.size());
          const auto slash = tail.find('/');
          if (slash == std::string::npos) {
            entries.emplace_back(name, false);
          } else if (folders.insert(prefix + tail.substr(0, slash + 1)).second) {
            entries.emplace_back(prefix + tail.substr(0, slash + 1), true);
          }
        }
        std::sort(entries.begin(), entries.end());
        const size_t from = param("pageToken").empty() ? 0 : std::stoul(param("pageToken"));
        const size_t page = param("maxResults").empty() ? 1000 : std::stoul(param("maxResults"));
        Json j;
        j["prefixes"] = Json::array();
        j["items"] = Json::array();
        for (size_t i = from; i < entries.size() && i < from + page; ++i) {
          if (entries[i].second)
            j["prefixes"].push_back(entries[i].first);
          else
            j["items"].push_back({{"name", entries[i].first}, {"bucket", kBucket}});
        }
        if (from + page < entries.size()) j["nextPageToken"] = std::to_string(from + page);
        return json(j);
      }
      case Route::Multipart: {
        const std::string type = header(p, "content-type");
        const auto b = type.find("boundary=");
        if (b == std::string::npos) return errorReply(400, "Multipart upload without a boundary.");
        const QByteArray boundary = "--" + QByteArray::fromStdString(type.substr(b + 9));
        const auto jsonStart = body.indexOf("\r\n\r\n");
        const auto jsonEnd = body.indexOf("\r\n" + boundary, jsonStart);
        const auto dataStart = body.indexOf("\r\n\r\n", jsonEnd + 2);
        const auto dataEnd = body.lastIndexOf("\r\n" + boundary + "--");
        if (!body.startsWith(boundary) || jsonStart < 0 || jsonEnd < 0 || dataStart < 0 || dataEnd < dataStart + 4)
          return errorReply(400, "Malformed multipart body.");
        const Json meta = Json::parse(body.mid(jsonStart + 4, jsonEnd - jsonStart - 4).toStdString(), nullptr, false);
        if (!meta.is_object() || !meta.contains("name") || meta["name"] != path)
          return errorReply(400, "The object's name and the metadata's name differ.");
        store(path, body.mid(dataStart + 4, dataEnd - dataStart - 4), meta.value("contentType", ""),
              meta.value("metadata", Json::object()));
        return json(metadataJson(path, state_.objects[path]));
      }
      case Route::Start: {
        if (header(p, "x-goog-upload-protocol") != "resumable" || header(p, "x-goog-upload-command") != "start")
          return errorReply(400, "Unknown upload protocol.");
        const Json meta = Json::parse(body.toStdString(), nullptr, false);
        if (!meta.is_object() || meta.value("name", "") != path)
          return errorReply(400, "The object's name and the metadata's name differ.");
        const std::string id = QUuid::createUuid().toString(QUuid::Id128).toStdString();
        Session s;
        s.path = path;
        s.total = std::stoll(header(p, "x-goog-upload-header-content-length").empty()
                                 ? "0"
                                 : header(p, "x-goog-upload-header-content-length"));
        s.contentType = meta.value("contentType", "");
        s.custom = meta.value("metadata", Json::object());
        state_.sessions[id] = std::move(s);
        Reply r;
        r.headers = {
            {"X-Goog-Upload-Status", "active"},
            {"X-Goog-Upload-URL", "http://127.0.0.1:" + QByteArray::number(state_.port) + "/v0/b/" +
                                      QUrl::toPercentEncoding(kBucket) +
                                      "/o?name=" + QUrl::toPercentEncoding(QString::fromStdString(path)) +
                                      "&upload_id=" + QByteArray::fromStdString(id) + "&upload_protocol=resumable"},
            {"X-Goog-Upload-Chunk-Granularity", QByteArray::number(kGranularity)}};
        return r;
      }
      case Route::Chunk:
      case Route::Query:
      case Route::Cancel: {
        auto it = state_.sessions.find(param("upload_id"));
        if (it == state_.sessions.end()) return errorReply(404, "The upload session does not exist.");
        Session& s = it->second;
        auto status = [&](Reply r) {
          r.headers.emplace_back("X-Goog-Upload-Status", s.final ? "final" : "active");
          r.headers.emplace_back("X-Goog-Upload-Size-Received", QByteArray::number(s.received.size()));
          return r;
        };
        if (p.route == Route::Cancel) {
          state_.sessions.erase(it);
          return Reply{};
        }
        if (p.route == Route::Query) return status(Reply{});
        if (s.final) return errorReply(400, "The upload session has already been finalized.");
        const std::string command = header(p, "x-goog-upload-command");
        const bool finalize = command.find("finalize") != std::string::npos;
        const std::string offset = header(p, "x-goog-upload-offset");
        if (offset.empty() || std::stoll(offset) != s.received.size())
          return errorReply(400, "The offset does not match the bytes received.");
        if (!finalize && body.size() % kGranularity != 0)
          return errorReply(400, "A chunk that is not the last must be a multiple of 256 KiB.");
        s.received += body;
        if (!finalize) return status(Reply{});
        if (s.received.size() != s.total) return errorReply(400, "The upload's size does not match its length.");
        s.final = true;
        store(s.path, s.received, s.contentType, s.custom);
        return status(json(metadataJson(s.path, state_.objects[s.path])));
      }
      default: return errorReply(400, "Unknown request.");
    }
  }

  State& state_;
  QTcpServer* server_ = nullptr;
};

FakeFileStore::FakeFileStore() : state_(std::make_unique<State>()), server_(std::make_unique<Server>(*state_)) {
  auto* thread = new QThread;
  thread->setObjectName("tv-fake-file-store");
  thread->start();
  server_->moveToThread(thread);
  // The port is read here once the server thread has written it (tv/handoff.h: the wait is inside Qt).
  QMetaObject::invokeMethod(server_.get(), handedOver([this] {
                              server_->listen();
                              TV_HANDOFF_RELEASE(state_.get());
                            }),
                            Qt::BlockingQueuedConnection);
  TV_HANDOFF_ACQUIRE(state_.get());
}

FakeFileStore::~FakeFileStore() {
  QThread* thread = server_->thread();
  Server* server = server_.release();
  State* state = state_.get();
  QMetaObject::invokeMethod(server, handedOver([server, state] {
                              delete server;
                              TV_HANDOFF_RELEASE(state);
                            }),
                            Qt::BlockingQueuedConnection);
  TV_HANDOFF_ACQUIRE(state);
  thread->quit();
  thread->wait();
  delete thread;
}

int FakeFileStore::port() const { return state_->port; }
std::string FakeFileStore::address() const { return "127.0.0.1:" + std::to_string(port()); }

cloud::RemoteObjectStore::Options FakeFileStore::storeOptions() const {
  cloud::RemoteObjectStore::Options o;
  o.bucket = kBucket;
  o.host = address();
  o.plainText = true;
  o.operationRetryMs = 2'000;
  o.uploadRetryMs = 2'000;
  o.operationBackoffMs = 5;
  o.uploadBackoffMs = 5;
  o.maxBackoffMs = 40;
  o.jitterMs = 0;
  o.stallTimeoutMs = 5'000;
  return o;
}

cloud::InstallationSignIn::Options FakeFileStore::signInOptions(const std::string& tokenFile) const {
  cloud::InstallationSignIn::Options o;
  o.apiKey = kApiKey;
  o.identityHost = address();
  o.tokenHost = address();
  o.plainText = true;
  o.tokenFile = tokenFile;
  o.timeoutMs = 5'000;
  return o;
}

void FakeFileStore::setRules(Rules rules) {
  std::lock_guard lock(state_->mutex);
  state_->rules = rules;
}
void FakeFileStore::setApiKey(const std::string& key) {
  std::lock_guard lock(state_->mutex);
  state_->apiKey = key;
}
void FakeFileStore::accept(const std::string& idToken) {
  std::lock_guard lock(state_->mutex);
  state_->validTokens.insert(idToken);
}
void FakeFileStore::revoke(const std::string& idToken) {
  std::lock_guard lock(state_->mutex);
  state_->revokedTokens.insert(idToken);
}
void FakeFileStore::issueJwts(const std::string& projectId) {
  std::lock_guard lock(state_->mutex);
  state_->jwtProject = projectId;
}
bool FakeFileStore::issued(const std::string& idToken) const {
  std::lock_guard lock(state_->mutex);
  return state_->validTokens.contains(idToken);
}

void FakeFileStore::failNext(Route route, int status, int count) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back(Fault{Fault::Kind::Status, route, status, 0, 0, count});
}
void FakeFileStore::delayNext(Route route, int ms, int count) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back(Fault{Fault::Kind::Delay, route, 0, ms, 0, count});
}
void FakeFileStore::cutNext(Route route, int64_t afterBodyBytes, int count) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back(Fault{Fault::Kind::Cut, route, 0, 0, afterBodyBytes, count});
}
void FakeFileStore::loseNext(Route route, int count) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back(Fault{Fault::Kind::Lose, route, 0, 0, 0, count});
}
void FakeFileStore::clearFaults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

void FakeFileStore::setTokenLifetime(int seconds) {
  std::lock_guard lock(state_->mutex);
  state_->tokenLifetime = seconds;
}
void FakeFileStore::refuseSignUp(const std::string& reason) {
  std::lock_guard lock(state_->mutex);
  state_->refuseSignUp = reason;
}
void FakeFileStore::refuseRefresh(const std::string& reason) {
  std::lock_guard lock(state_->mutex);
  state_->refuseRefresh = reason;
}
int FakeFileStore::signUps() const {
  std::lock_guard lock(state_->mutex);
  return state_->signUps;
}
int FakeFileStore::refreshes() const {
  std::lock_guard lock(state_->mutex);
  return state_->refreshes;
}

std::vector<FakeFileStore::Request> FakeFileStore::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}
std::vector<FakeFileStore::Request> FakeFileStore::requests(Route route) const {
  std::lock_guard lock(state_->mutex);
  std::vector<Request> out;
  for (const auto& r : state_->log)
    if (r.route == route) out.push_back(r);
  return out;
}
void FakeFileStore::clearRequests() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
}

std::optional<QByteArray> FakeFileStore::object(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->objects.find(path);
  if (it == state_->objects.end()) return std::nullopt;
  return it->second.bytes;
}
std::vector<std::string> FakeFileStore::objectNames() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> out;
  for (const auto& [name, o] : state_->objects) out.push_back(name);
  return out;
}
int FakeFileStore::openSessions() const {
  std::lock_guard lock(state_->mutex);
  int n = 0;
  for (const auto& [id, s] : state_->sessions) n += s.final ? 0 : 1;
  return n;
}

}  // namespace tarnovella::testing
