#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backoff.h"
#include "fault_dispatch.h"
#include "remote_object_wire.h"
#include "service_address.h"
#include "tarnovella/cloud/paths.h"
#include "tarnovella/cloud/remote_object_store.h"
#include "tv/network_thread.h"

namespace tarnovella::cloud {

// The state of the remote file store and its operations, shared by the store (remote_object_store.cpp) and its
// resumable uploads (remote_upload_task.cpp).

using remote_files::answerOf;
using remote_files::answerText;
using remote_files::encoded;
using remote_files::errorOf;
using remote_files::HttpAnswer;
using remote_files::kChunkCeiling;
using remote_files::kChunkUnit;
using remote_files::kClosed;
using remote_files::kDefaultContentType;
using remote_files::kMultipartLimit;
using remote_files::kProgressStep;
using remote_files::kRetryLimit;
using remote_files::lastSegment;
using remote_files::metadataOf;
using remote_files::readListing;
using remote_files::uploadMetadata;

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
      op->startedMs = ServiceHealth::nowMs();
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
        const bool givesUp =
            ServiceHealth::nowMs() - health->budgetStart(op->startedMs) + wait >= options.operationRetryMs;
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
      auto next = readListing(a->body, *acc);
      if (!next) return done(std::unexpected(next.error()));
      if (next->empty()) return done(std::move(*acc));
      listPage(path, *next, acc, done);
    });
    op->listing = true;
    send(op);
  }
};

// What an upload sends: a local file, or bytes.
struct UploadSource {
  std::string file;
  std::vector<uint8_t> bytes;
  bool isFile = false;
};

// An upload of `source` to `path`, begun on the store's network thread (or held back while a fault hangs it).
std::shared_ptr<UploadTask> startUpload(const std::shared_ptr<RemoteObjectStore::Impl>& impl, std::string path,
                                        std::shared_ptr<UploadSource> source, SettableMetadata metadata,
                                        TaskListener listener);
// Ends an upload as its store closes (on the network thread).
void closeUpload(RemoteUploadTask& task);

}  // namespace tarnovella::cloud
