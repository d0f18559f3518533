#include "core/services/network_image_loader.h"

#include "core/async/run_in_worker.h"
#include "core/async/worker_pools.h"
#include "core/cloud/download_addresses.h"

#include <QBuffer>
#include <QCache>
#include <QCoreApplication>
#include <QHash>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace tarnovella {
namespace {

using detail::PictureWaiters;

// How a download ended, as plain data.
struct Downloaded {
  QByteArray bytes;
  QString error;  // empty on success
};

QString failureText(QNetworkReply* reply) {
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status != 0 && (status < 200 || status > 299)) return QStringLiteral("HTTP %1").arg(status);
  // The network's own texts may name the address, and the address may carry a download token.
  switch (reply->error()) {
    case QNetworkReply::OperationCanceledError:  // the stall timer; a reply nobody wants is never reported
    case QNetworkReply::TimeoutError: return QStringLiteral("Download timed out");
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("Connection refused");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("Connection closed by the server");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("Host not found");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("Secure connection failed");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError: return QStringLiteral("Redirect refused");
    default: return QStringLiteral("Download failed");
  }
}

// The downloads run on a thread of their own (WorkerPools::pictureDownloads): joining a large body's network buffers
// into one block costs tens of milliseconds (fresh pages), which the UI thread would feel as a stall. Only plain data
// crosses: progress and the finished bytes go to the UI thread as queued calls.
namespace downloads {

using Progress = std::function<void(qint64 received, qint64 total)>;
using Finished = std::function<void(Downloaded)>;

// The replies under way by download id, and those aborted: touched on the download thread only.
struct Transfers {
  QHash<quint64, QNetworkReply*> replies;
  QSet<quint64> aborted;
};
Transfers& transfers() {
  static Transfers state;
  return state;
}

// UI thread: the downloads whose address is still being resolved, true once aborted meanwhile.
QHash<quint64, bool>& resolving() {
  static QHash<quint64, bool> ids;
  return ids;
}

// A UI-thread object for the replies' calls back; made by the first fetch(), which is on the UI thread.
QObject* uiContext() {
  static QObject* context = new QObject;
  return context;
}

// UI thread; `id` names the download for abort(). The callbacks run on the UI thread, `finished` exactly once unless
// the download is aborted. An address of the embedded file store is fetched at the port it listens on now.
QCoro::Task<> fetch(quint64 id, QString stored, Progress progress, Finished finished) {
  resolving().insert(id, false);
  auto current = download_addresses::current(stored);
  const QString url = co_await std::move(current);
  if (resolving().take(id)) co_return;  // aborted meanwhile
  QObject* ui = uiContext();
  auto work = [id, url, ui, progress = std::move(progress), finished = std::move(finished)] {
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(NetworkImageLoader::stallTimeoutMs);
    QNetworkReply* reply = WorkerPools::pictureDownloads().network().get(request);
    transfers().replies.insert(id, reply);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [ui, progress](qint64 received, qint64 total) {
      postTo(ui, [progress, received, total] { progress(received, total); });
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [id, reply, ui, finished] {
      transfers().replies.remove(id);
      reply->deleteLater();
      if (reply->error() == QNetworkReply::OperationCanceledError && transfers().aborted.remove(id)) return;
      Downloaded result;
      if (reply->error() == QNetworkReply::NoError)
        result.bytes = reply->readAll();
      else
        result.error = failureText(reply);
      postTo(ui, [finished, result = std::move(result)]() mutable { finished(std::move(result)); });
    });
  };
  WorkerPools::pictureDownloads().post(std::move(work));
}

// UI thread. Nothing more is heard of the download.
void abort(quint64 id) {
  if (const auto waiting = resolving().find(id); waiting != resolving().end()) {
    *waiting = true;
    return;
  }
  WorkerPools::pictureDownloads().post([id] {
    if (QNetworkReply* reply = transfers().replies.value(id)) {
      transfers().aborted.insert(id);
      reply->abort();
    }
  });
}

}  // namespace downloads

// The requests of one address at one box and fit.
struct Group {
  QSize box;
  ImageFit fit = ImageFit::cover;
  PictureWaiters waiters;
};

// One address, from its first request to the end of its download.
struct Slot;
struct Fetch {
  std::map<QString, Group> groups;  // by cache key
  quint64 download = 0;             // 0 while it waits its turn
  std::shared_ptr<Slot> slot;       // from the download's start
};

// One address at one size, from the end of its download to the picture's delivery.
struct Decode {
  PictureWaiters waiters;
  std::shared_ptr<std::atomic_bool> wanted;
};

struct Loader {
  QCache<QString, QPixmap> pictures{NetworkImageLoader::defaultCacheLimit};
  QHash<QString, Fetch> fetches;   // by address
  QHash<QString, Decode> decodes;  // by cache key
  std::deque<QString> queue;       // addresses waiting for a download slot
  int running = 0;                 // downloads and their decodes under way
  quint64 lastDownload = 0;
  bool fetching = true;
};

Loader& loader() {
  static Loader state;
  return state;
}

void pump();

// A download slot: given back when the download and every decode of its bytes have ended. UI thread only.
struct Slot {
  Slot() { ++loader().running; }
  ~Slot() {
    --loader().running;
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          app, [] { pump(); }, Qt::QueuedConnection);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
};

void finishDecode(const QString& key, const std::shared_ptr<std::atomic_bool>& wanted, QImage image) {
  QPixmap picture;
  if (!image.isNull()) {
    picture = QPixmap::fromImage(std::move(image));
    loader().pictures.insert(key, new QPixmap(picture), detail::pictureCost(picture));
  }
  Loader& state = loader();
  auto it = state.decodes.find(key);
  if (it == state.decodes.end() || it->wanted != wanted) return;  // abandoned, or asked for afresh since
  PictureWaiters waiters = std::move(it->waiters);
  state.decodes.erase(it);
  if (picture.isNull())
    waiters.fail(QStringLiteral("Could not decode picture"));
  else
    waiters.deliver(picture);
}

// Holds the download's slot until the picture is delivered.
QCoro::Task<> decode(QString key, QByteArray bytes, QSize box, ImageFit fit, std::shared_ptr<std::atomic_bool> wanted,
                     [[maybe_unused]] std::shared_ptr<Slot> slot) {
  auto work = [bytes = std::move(bytes), box, fit, wanted] {
    // At the UI thread's own priority, as the local pictures': the screen is waiting for it.
    if (!wanted->load()) return QImage();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    ImageHelper::prepare(reader);
    return detail::displayReady(ImageHelper::decodeForDisplay(reader, box, fit));
  };
  QImage image = co_await runInWorker(std::move(work), &WorkerPools::decode());
  finishDecode(key, wanted, std::move(image));
}

void decodeGone(const QString& key) {
  Loader& state = loader();
  auto it = state.decodes.find(key);
  if (it == state.decodes.end() || it->waiters.anyAlive()) return;
  it->wanted->store(false);
  state.decodes.erase(it);
}

void fetchGone(const QString& url, const QString& key) {
  Loader& state = loader();
  auto it = state.fetches.find(url);
  if (it == state.fetches.end()) return;
  auto group = it->groups.find(key);
  if (group == it->groups.end() || group->second.waiters.anyAlive()) return;
  it->groups.erase(group);
  if (!it->groups.empty()) return;
  // Nobody waits for this address any more: a queued fetch is skipped at its turn, a running one stops.
  const quint64 download = it->download;
  state.fetches.erase(it);
  if (download) downloads::abort(download);
}

void progress(const QString& url, quint64 download, qint64 received, qint64 total) {
  auto it = loader().fetches.find(url);
  if (it == loader().fetches.end() || it->download != download) return;
  std::vector<QString> keys;
  for (const auto& entry : it->groups) keys.push_back(entry.first);
  // Looked up afresh for each group: a callback may ask for more pictures meanwhile.
  for (const QString& key : keys) {
    auto fetch = loader().fetches.find(url);
    if (fetch == loader().fetches.end() || fetch->download != download) return;
    if (auto group = fetch->groups.find(key); group != fetch->groups.end())
      group->second.waiters.progress(received, total);
  }
}

void finishFetch(const QString& url, quint64 download, Downloaded result) {
  Loader& state = loader();
  auto it = state.fetches.find(url);
  if (it == state.fetches.end() || it->download != download) return;  // dropped when its requests went away
  Fetch fetch = std::move(*it);
  state.fetches.erase(it);
  for (auto& [key, group] : fetch.groups) {
    if (!result.error.isEmpty()) {
      group.waiters.fail(result.error);
      continue;
    }
    if (!group.waiters.anyAlive()) continue;
    // Each size is decoded once; the group's waiters move on to wait for their decode.
    Decode& job = state.decodes[key];
    job.wanted = std::make_shared<std::atomic_bool>(true);
    job.waiters = std::move(group.waiters);
    (void)decode(key, result.bytes, group.box, group.fit, job.wanted, fetch.slot);
  }
}

void start(Fetch& fetch, const QString& url) {
  const quint64 id = ++loader().lastDownload;
  fetch.download = id;
  fetch.slot = std::make_shared<Slot>();
  (void)downloads::fetch(
      id, url, [url, id](qint64 received, qint64 total) { progress(url, id, received, total); },
      [url, id](Downloaded result) { finishFetch(url, id, std::move(result)); });
}

void pump() {
  Loader& state = loader();
  while (state.running < NetworkImageLoader::maxDownloads && !state.queue.empty()) {
    const QString url = state.queue.front();
    state.queue.pop_front();
    auto it = state.fetches.find(url);
    if (it == state.fetches.end() || it->download) continue;
    start(*it, url);
  }
}

}  // namespace

bool NetworkImageLoader::isFetchable(const QString& url) {
  if (url.isEmpty()) return false;
  const QUrl address(url);
  return address.isValid() && (address.scheme() == QLatin1String("http") || address.scheme() == QLatin1String("https"));
}

QPixmap NetworkImageLoader::cached(const QString& url, QSize box, ImageFit fit) {
  const QPixmap* kept = loader().pictures.object(detail::pictureKey(url, box, fit));
  return kept ? *kept : QPixmap();
}

void NetworkImageLoader::load(const QString& url, QSize box, ImageFit fit, QObject* receiver,
                              PictureCallbacks callbacks) {
  if (!receiver) return;
  if (!isFetchable(url)) {
    if (callbacks.failed) callbacks.failed(QStringLiteral("Unsupported address"));
    return;
  }
  Loader& state = loader();
  const QString key = detail::pictureKey(url, box, fit);
  if (const QPixmap* kept = state.pictures.object(key)) {
    if (callbacks.done) callbacks.done(*kept);
    return;
  }
  if (auto it = state.decodes.find(key); it != state.decodes.end()) {
    it->waiters.add(receiver, std::move(callbacks), [key] { decodeGone(key); });
    return;
  }
  if (!state.fetching) {
    if (callbacks.failed) callbacks.failed(QStringLiteral("Fetching is off"));
    return;
  }
  const bool known = state.fetches.contains(url);
  Group& group = state.fetches[url].groups[key];
  group.box = box;
  group.fit = fit;
  group.waiters.add(receiver, std::move(callbacks), [url, key] { fetchGone(url, key); });
  if (known) return;
  state.queue.push_back(url);
  pump();
}

void NetworkImageLoader::setCacheLimit(qint64 bytes) { loader().pictures.setMaxCost(std::max<qint64>(0, bytes)); }

qint64 NetworkImageLoader::cacheLimit() { return loader().pictures.maxCost(); }

qint64 NetworkImageLoader::cacheBytes() { return loader().pictures.totalCost(); }

void NetworkImageLoader::setFetching(bool enabled) { loader().fetching = enabled; }

bool NetworkImageLoader::isFetching() { return loader().fetching; }

void NetworkImageLoader::clearCache() { loader().pictures.clear(); }

}  // namespace tarnovella
