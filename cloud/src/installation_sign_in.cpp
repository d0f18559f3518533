/*
 * Gives an installation its own anonymous user at the cloud project and hands out ID tokens for
 * it. open() checks the options and loads the sealed refresh token from disk; idToken() then
 * answers from memory, exchanges the refresh token, or signs up anew, in that order. Requests run
 * on a private network thread while the caller waits, and one mutex keeps callers from asking at
 * the same time. A new or changed refresh token is sealed and written back, so the next start
 * continues as the same user.
 */
#include "tarnovella/cloud/installation_sign_in.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSysInfo>
#include <QUrl>

#include <algorithm>
#include <cctype>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cloud_log.h"
#include "tv/network_thread.h"
#include "service_address.h"
#include "tarnovella/cloud/paths.h"

namespace tarnovella::cloud {

namespace {

using Json = nlohmann::json;

// Opens every sealed file; unseal() refuses content that starts otherwise.
constexpr char kMagic[4] = {'T', 'V', 'S', '1'};

// A steady clock does not jump when the wall clock is set. Its arbitrary starting point does no
// harm, as the times compared with it are kept only in memory.
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The key the stored token is sealed with: of this computer and this user, so that a copy of the data folder
// elsewhere (a backup, another account) holds nothing usable.
void sealingKey(unsigned char key[crypto_secretbox_KEYBYTES]) {
  QByteArray material = QSysInfo::machineUniqueId();
  // With the host name as the fallback, renaming the computer changes the key; the stored sign-in
  // then fails to open and the installation signs up again.
  if (material.isEmpty()) material = QSysInfo::machineHostName().toUtf8();
  material += ":" + QByteArray::number(static_cast<qulonglong>(::getuid()));
  static constexpr char kContext[] = "tarnovella installation sign-in";
  // The context goes in as the hash's key, which sets this result apart from other hashes of the
  // same material. Changing it, or the material, makes files already stored unreadable.
  crypto_generichash(key, crypto_secretbox_KEYBYTES, reinterpret_cast<const unsigned char*>(material.data()),
                     static_cast<size_t>(material.size()), reinterpret_cast<const unsigned char*>(kContext),
                     sizeof kContext - 1);
}

// Layout: magic, nonce, then the authentication tag followed by the encrypted text. A text of 100
// bytes gives 4 + 24 + 16 + 100 = 144 bytes. The nonce is not secret but must differ for each
// message under one key, so it is drawn at random each time.
std::string seal(const std::string& plain) {
  unsigned char key[crypto_secretbox_KEYBYTES];
  sealingKey(key);
  std::string out(sizeof kMagic + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  auto* nonce = reinterpret_cast<unsigned char*>(out.data()) + sizeof kMagic;
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, key);
  // Unlike a plain memset, this wipe is not optimized away.
  sodium_memzero(key, sizeof key);
  return out;
}

std::optional<std::string> unseal(const std::string& sealed) {
  const size_t head = sizeof kMagic + crypto_secretbox_NONCEBYTES;
  // The length is checked before the subtraction below, which would wrap around for an empty or
  // cut file.
  if (sealed.size() < head + crypto_secretbox_MACBYTES || std::memcmp(sealed.data(), kMagic, sizeof kMagic) != 0)
    return std::nullopt;
  unsigned char key[crypto_secretbox_KEYBYTES];
  sealingKey(key);
  std::string plain(sealed.size() - head - crypto_secretbox_MACBYTES, '\0');
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data()) + sizeof kMagic;
  // Opening verifies the tag first, so a changed file or one sealed with another key yields
  // nothing rather than garbage.
  const bool ok =
      crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                 sealed.size() - head, nonce, key) == 0;
  sodium_memzero(key, sizeof key);
  if (!ok) return std::nullopt;
  return plain;
}

std::string formValue(const std::string& v) { return escapeObjectPath(v); }

// Status 0 means that no HTTP answer came; only then is networkError filled.
struct HttpResult {
  int status = 0;
  QByteArray body;
  QString networkError;
};

// The service's reason ("OPERATION_NOT_ALLOWED", "INVALID_REFRESH_TOKEN : ..."), without its details.
std::string reasonOf(const QByteArray& body) {
  // Parsing without exceptions turns a body that is not JSON into a value that is no object, and
  // the reason stays empty.
  const Json j = Json::parse(body.toStdString(), nullptr, false);
  std::string message;
  if (j.is_object() && j.contains("error")) {
    // The error may be an object with a `message` or a bare string; both forms are read.
    const auto& e = j["error"];
    if (e.is_object() && e.contains("message") && e["message"].is_string()) message = e["message"].get<std::string>();
    if (e.is_string()) message = e.get<std::string>();
  }
  const auto cut = message.find_first_of(" :");
  return cut == std::string::npos ? message : message.substr(0, cut);
}

// A missing key and a value that is not a string both give an empty text, so callers need one test
// only.
std::string textOf(const Json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// Reads a lifetime sent as text: "1800" gives 1800 and "-5" gives 0. Missing, unreadable or
// overflowing values count as an hour.
int64_t secondsOf(const Json& j, const char* key) {
  const std::string s = textOf(j, key);
  try {
    return s.empty() ? 3600 : std::max<int64_t>(0, std::stoll(s));
  } catch (...) {
    return 3600;
  }
}

}  // namespace

// The methods here take no lock themselves: idToken() holds `mutex` around them, and load() runs
// before the object is shared.
struct InstallationSignIn::Impl {
  Options options;
  NetworkThread net{"tv-cloud-sign-in"};
  std::mutex mutex;  // one caller asks the services at a time
  // Empty means there is no sign-in to renew, which leads idToken() to sign up.
  std::string refreshToken;
  std::string userId;
  std::string idToken;
  // The time on options.clockMs from which the held ID token is no longer handed out unasked.
  int64_t refreshAtMs = 0;

  explicit Impl(Options o) : options(std::move(o)) {
    if (!options.clockMs) options.clockMs = steadyMs;
  }

  std::string origin(const std::string& host) const { return (options.plainText ? "http://" : "https://") + host; }

  // Sends the request on the network thread and blocks the caller until the answer or the time
  // limit. It must not be called on that thread, which has to stay free to deliver the answer. The
  // promise is shared because the reply may finish after the caller has given up.
  HttpResult post(const std::string& url, const QByteArray& contentType, const QByteArray& body) {
    auto answer = std::make_shared<std::promise<HttpResult>>();
    auto future = answer->get_future();
    const bool sent = net.post([this, url, contentType, body, answer] {
      QNetworkRequest r(QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode));
      r.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
      // A redirect is not followed, so the key and token go to no other address; its 3xx status
      // reaches the caller as a refusal.
      r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
      r.setTransferTimeout(options.timeoutMs);
      QNetworkReply* reply = net.network().post(r, body);
      QObject::connect(reply, &QNetworkReply::finished, reply, [reply, answer] {
        HttpResult result;
        // Without an HTTP answer the attribute is invalid and converts to 0.
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        if (result.status == 0) result.networkError = reply->errorString();
        // The reply is still emitting its signal here, so its deletion waits for the event loop.
        reply->deleteLater();
        answer->set_value(std::move(result));
      });
    });
    // The transfer timeout watches for a stalled connection, while this wait bounds the whole
    // call. The extra five seconds let the network's own error arrive first: with a timeout of
    // 10000 ms the caller waits up to 15000 ms.
    if (!sent || future.wait_for(std::chrono::milliseconds(options.timeoutMs + 5'000)) != std::future_status::ready)
      return HttpResult{0, {}, QStringLiteral("no answer in time")};
    return future.get();
  }

  // Takes over the tokens of an answer. The key names are parameters because the two services
  // spell them differently ("idToken" and "id_token"). An answer without a refresh token or user
  // leaves the earlier one in place.
  void keep(const Json& j, const char* idKey, const char* refreshKey, const char* expiresKey, const char* userKey) {
    idToken = textOf(j, idKey);
    const std::string rotated = textOf(j, refreshKey);
    if (!rotated.empty()) refreshToken = rotated;
    if (const std::string uid = textOf(j, userKey); !uid.empty()) userId = uid;
    const int64_t lifetimeMs = secondsOf(j, expiresKey) * 1000;
    // The margin is capped at half the lifetime, or a short-lived token would be due for renewal
    // on arrival. With a margin of 300000 ms, a token of 3600 s is renewed after 3300 s, and one
    // of 60 s after 30 s.
    refreshAtMs = options.clockMs() + lifetimeMs - std::min<int64_t>(options.refreshMarginMs, lifetimeMs / 2);
  }

  // Separates a service that gave no answer ("unavailable") from one that refused. A refusal
  // without a readable reason is named by its HTTP status.
  Error refusal(const HttpResult& r, const char* what) const {
    if (r.status == 0)
      return Error{"unavailable", std::string("The sign-in service cannot be reached (") + what +
                                      "): " + r.networkError.toStdString()};
    const std::string reason = reasonOf(r.body);
    if (reason == "OPERATION_NOT_ALLOWED")
      return Error{"operation-not-allowed",
                   "Anonymous sign-in is not enabled for the cloud project (OPERATION_NOT_ALLOWED)."};
    return Error{"unauthenticated", "The cloud project refused the installation's sign-in (" +
                                        (reason.empty() ? "HTTP " + std::to_string(r.status) : reason) + ")."};
  }

  Status signUp() {
    const HttpResult r = post(origin(options.identityHost) + "/v1/accounts:signUp?key=" + formValue(options.apiKey),
                              "application/json", R"({"returnSecureToken":true})");
    const Json j = Json::parse(r.body.toStdString(), nullptr, false);
    // Both tokens are required: without the refresh token there would be nothing to keep for the
    // next start. On failure the members stay unchanged.
    if (r.status != 200 || !j.is_object() || textOf(j, "idToken").empty() || textOf(j, "refreshToken").empty())
      return std::unexpected(refusal(r, "sign-up"));
    refreshToken.clear();
    keep(j, "idToken", "refreshToken", "expiresIn", "localId");
    qCInfo(lcCloud).noquote() << "The installation signed up with the cloud project as user"
                              << QString::fromStdString(userId);
    store();
    return {};
  }

  // False in `stale` when the project no longer knows the stored sign-in (a new sign-up may replace it).
  Status exchange(bool& stale) {
    stale = false;
    const std::string body = "grant_type=refresh_token&refresh_token=" + formValue(refreshToken);
    const HttpResult r = post(origin(options.tokenHost) + "/v1/token?key=" + formValue(options.apiKey),
                              "application/x-www-form-urlencoded", QByteArray::fromStdString(body));
    const Json j = Json::parse(r.body.toStdString(), nullptr, false);
    if (r.status == 200 && j.is_object() && !textOf(j, "id_token").empty()) {
      const std::string before = refreshToken;
      keep(j, "id_token", "refresh_token", "expires_in", "user_id");
      // The file is rewritten only when the service has changed the refresh token, not at each
      // renewal.
      if (refreshToken != before) store();
      return {};
    }
    // When the service cannot be reached the body gives no such reason, so `stale` stays false and
    // an outage does not cost the installation its user.
    const std::string reason = reasonOf(r.body);
    // A disabled user stays refused: signing up again would undo what the project's owner did.
    stale = reason == "INVALID_REFRESH_TOKEN" || reason == "TOKEN_EXPIRED" || reason == "USER_NOT_FOUND";
    if (stale)
      qCInfo(lcCloud).noquote() << "The installation's stored sign-in is no longer valid"
                                << QString::fromStdString(reason) << "- signing up again";
    return std::unexpected(refusal(r, "refresh"));
  }

  void load() {
    // A file that cannot be opened, as on the first start, is passed over silently. O_NOFOLLOW
    // refuses a symbolic link in the file's place.
    const int fd = ::open(options.tokenFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    std::string sealed;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) sealed.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    // A read that broke off early needs no check of its own, as the shortened content fails to
    // unseal.
    const auto plain = unseal(sealed);
    const Json j = plain ? Json::parse(*plain, nullptr, false) : Json();
    if (!j.is_object() || textOf(j, "refreshToken").empty()) {
      qCWarning(lcCloud).noquote() << "The installation's stored sign-in cannot be read; it signs up again";
      return;
    }
    refreshToken = textOf(j, "refreshToken");
    userId = textOf(j, "userId");
  }

  // Written whole, owner-only from the first byte, then moved over the old one. A sign-in that cannot be kept
  // still serves this run; the next start signs up again.
  void store() {
    namespace fs = std::filesystem;
    const fs::path file(options.tokenFile);
    std::error_code ec;
    // Errors are left in `ec`, since a missing folder shows up when the file is opened below.
    fs::create_directories(file.parent_path(), ec);
    ::chmod(file.parent_path().c_str(), 0700);
    const std::string sealed = seal(Json{{"refreshToken", refreshToken}, {"userId", userId}}.dump());
    // Beside the real file, so that the rename stays within one file system and replaces the old
    // file in one step.
    const std::string tmp = options.tokenFile + ".new";
    ::unlink(tmp.c_str());
    // O_EXCL insists on creating the file, which is why a leftover from an interrupted run is
    // removed first.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A short write counts as failure. The data is synced before the rename, so that a crash does
    // not leave the real name on an incomplete file.
    bool ok =
        fd >= 0 && ::write(fd, sealed.data(), sealed.size()) == static_cast<ssize_t>(sealed.size()) && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    ok = ok && ::rename(tmp.c_str(), options.tokenFile.c_str()) == 0;
    if (!ok) {
      ::unlink(tmp.c_str());
      qCWarning(lcCloud).noquote() << "The installation's sign-in cannot be kept in"
                                   << QString::fromStdString(options.tokenFile);
    }
  }
};

Status InstallationSignIn::validate(const Options& o) {
  auto bad = [](std::string what) { return fail("invalid-argument", std::move(what)); };
  if (o.apiKey.empty()) return bad("Anonymous sign-in needs the project's web API key (apiKey).");
  if (!isPrintableSetting(o.apiKey))
    return bad("The web API key (apiKey) holds spaces or other characters no key has.");
  for (const auto& [address, name] : {std::pair{o.identityHost, "identityHost"}, std::pair{o.tokenHost, "tokenHost"}}) {
    // A service on this machine may sit under a path: the vendor's emulator serves both identity services on
    // one port, each under its real host's name ("127.0.0.1:9099/identitytoolkit.googleapis.com").
    const auto slash = address.find('/');
    const std::string host = address.substr(0, slash);
    const std::string path = slash == std::string::npos ? std::string() : address.substr(slash);
    const bool plainPath = std::all_of(path.begin(), path.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' || c == '_';
    });
    // A path is accepted only with plain text, which the next check limits to this machine. It may
    // not end in a slash, because the request paths appended to it begin with one.
    if (!isHostSetting(host) || (!path.empty() && (!o.plainText || !plainPath || path.ends_with('/'))))
      return bad(std::string("The sign-in service's address (") + name + ") must be a host with an optional port.");
    if (o.plainText && !isLoopbackHost(host))
      return bad("Plain-text connections are only allowed to this machine (127.0.0.1 or localhost), not to " + host +
                 ": tokens would travel unencrypted.");
  }
  if (o.tokenFile.empty()) return bad("Anonymous sign-in needs a file to keep the installation's sign-in in.");
  return {};
}

// The sealing library must be started before load() opens the file; sodium_init() returns 1 when
// it already runs, so only a negative result is a failure.
Result<std::shared_ptr<InstallationSignIn>> InstallationSignIn::open(Options options) {
  if (auto ok = validate(options); !ok) return std::unexpected(ok.error());
  if (sodium_init() < 0) return fail("unknown", "The sealing library cannot start.");
  auto impl = std::make_unique<Impl>(std::move(options));
  impl->load();
  std::shared_ptr<InstallationSignIn> signIn(new InstallationSignIn(std::move(impl)));
  // source() depends on this link. It is locked there to get an owner, so it does not itself keep
  // the object alive.
  signIn->self_ = signIn;
  return signIn;
}

InstallationSignIn::InstallationSignIn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstallationSignIn::~InstallationSignIn() = default;

// The mutex is held through the requests, so callers arriving meanwhile wait and, unless they set
// `refresh`, usually find the new token ready. A stale sign-in costs two requests in a row, each
// with its own time limit.
Result<std::string> InstallationSignIn::idToken(bool refresh) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  if (!refresh && !s.idToken.empty() && s.options.clockMs() < s.refreshAtMs) return s.idToken;
  if (!s.refreshToken.empty()) {
    bool stale = false;
    auto ok = s.exchange(stale);
    if (ok) return s.idToken;
    // Any other failure goes to the caller and keeps the refresh token for the next attempt.
    if (!stale) return std::unexpected(ok.error());
    s.refreshToken.clear();
  }
  // Otherwise, after a forced refresh and a failed sign-up, the next call could still hand out the
  // old token from memory.
  s.idToken.clear();
  if (auto ok = s.signUp(); !ok) return std::unexpected(ok.error());
  return s.idToken;
}

// The returned function shares ownership, so the sign-in lives as long as any copy of it.
IdTokenSource InstallationSignIn::source() {
  return [self = self_.lock()](bool refresh) { return self->idToken(refresh); };
}

// Waits while another caller is signing in. The result is empty until a sign-in has been loaded or
// made.
std::string InstallationSignIn::userId() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->userId;
}

}  // namespace tarnovella::cloud
