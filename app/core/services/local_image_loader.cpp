#include "core/services/local_image_loader.h"

#include "core/async/run_in_worker.h"

#include <QCache>
#include <QHash>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>
#include <utility>

namespace tarnovella {
namespace {

using detail::PictureWaiters;

struct Decode {
  PictureWaiters waiters;
  std::shared_ptr<std::atomic_bool> wanted;
};

// A picture with the stamp of the file it was decoded from.
struct Kept {
  QPixmap picture;
  FileStamp stamp;
};

struct Loader {
  QCache<QString, Kept> pictures{LocalImageLoader::defaultCacheLimit};
  QHash<QString, Decode> decodes;  // by cache key and the stamp asked for
};

Loader& loader() {
  static Loader state;
  return state;
}

QString decodeKey(const QString& key, const FileStamp& stamp) {
  return QStringLiteral("%1:%2 ").arg(stamp.size).arg(stamp.modifiedMs) + key;
}

struct Decoded {
  QImage image;
  FileStamp stamp;
  bool steady = false;  // the file kept its stamp through the decode
};

void finishDecode(const QString& key, const QString& waitKey, const std::shared_ptr<std::atomic_bool>& wanted,
                  Decoded decoded) {
  Loader& state = loader();
  QPixmap picture;
  if (!decoded.image.isNull()) {
    picture = QPixmap::fromImage(std::move(decoded.image));
    // A file changed during its decode may be half old, half new: shown, not kept.
    if (decoded.steady) state.pictures.insert(key, new Kept{picture, decoded.stamp}, detail::pictureCost(picture));
  }
  auto it = state.decodes.find(waitKey);
  if (it == state.decodes.end() || it->wanted != wanted) return;  // abandoned, or asked for afresh since
  PictureWaiters waiters = std::move(it->waiters);
  state.decodes.erase(it);
  if (picture.isNull())
    waiters.fail(QStringLiteral("Could not decode picture"));
  else
    waiters.deliver(picture);
}

QCoro::Task<> decode(QString key, QString waitKey, QString path, QSize box, ImageFit fit,
                     std::shared_ptr<std::atomic_bool> wanted) {
  auto work = [path, box, fit, wanted] {
    // At the UI thread's own priority: the screen is waiting for this picture. Lowered, a decode would wait behind
    // every other program of a busy machine, and the tiles in view would fill in a second late.
    Decoded decoded;
    if (!wanted->load()) return decoded;
    const OnDisk before = OnDisk::at(path);
    decoded.image = detail::displayReady(ImageHelper::decodeFileForDisplay(path, box, fit));
    decoded.stamp = before.stamp;
    decoded.steady = before.kind == OnDisk::Kind::file && OnDisk::at(path) == before;
    return decoded;
  };
  Decoded decoded = co_await runInWorker(std::move(work), &WorkerPools::decode());
  finishDecode(key, waitKey, wanted, std::move(decoded));
}

void decodeGone(const QString& waitKey) {
  Loader& state = loader();
  auto it = state.decodes.find(waitKey);
  if (it == state.decodes.end() || it->waiters.anyAlive()) return;
  it->wanted->store(false);
  state.decodes.erase(it);
}

}  // namespace

QPixmap LocalImageLoader::cached(const QString& path, QSize box, ImageFit fit) {
  const Kept* kept = loader().pictures.object(detail::pictureKey(path, box, fit));
  return kept && kept->stamp == OnDisk::at(path).stamp ? kept->picture : QPixmap();
}

void LocalImageLoader::load(const QString& path, QSize box, ImageFit fit, QObject* receiver,
                            PictureCallbacks callbacks) {
  if (!receiver) return;
  load(path, OnDisk::at(path).stamp, box, fit, receiver, std::move(callbacks));
}

void LocalImageLoader::load(const QString& path, const FileStamp& stamp, QSize box, ImageFit fit, QObject* receiver,
                            PictureCallbacks callbacks) {
  if (!receiver) return;
  Loader& state = loader();
  const QString key = detail::pictureKey(path, box, fit);
  if (const Kept* kept = state.pictures.object(key); kept && kept->stamp == stamp) {
    if (callbacks.done) callbacks.done(kept->picture);
    return;
  }
  const QString waitKey = decodeKey(key, stamp);
  const bool running = state.decodes.contains(waitKey);
  Decode& job = state.decodes[waitKey];
  job.waiters.add(receiver, std::move(callbacks), [waitKey] { decodeGone(waitKey); });
  if (running) return;
  job.wanted = std::make_shared<std::atomic_bool>(true);
  (void)decode(key, waitKey, path, box, fit, job.wanted);
}

void LocalImageLoader::forget(const QString& path) {
  Loader& state = loader();
  for (const QString& key : state.pictures.keys())
    if (detail::pictureSource(key) == path) state.pictures.remove(key);
}

void LocalImageLoader::setCacheLimit(qint64 bytes) { loader().pictures.setMaxCost(std::max<qint64>(0, bytes)); }

qint64 LocalImageLoader::cacheLimit() { return loader().pictures.maxCost(); }

qint64 LocalImageLoader::cacheBytes() { return loader().pictures.totalCost(); }

void LocalImageLoader::clearCache() { loader().pictures.clear(); }

}  // namespace tarnovella
