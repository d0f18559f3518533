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

struct Loader {
  QCache<QString, QPixmap> pictures{LocalImageLoader::defaultCacheLimit};
  QHash<QString, Decode> decodes;  // by cache key
};

Loader& loader() {
  static Loader state;
  return state;
}

void finishDecode(const QString& key, const std::shared_ptr<std::atomic_bool>& wanted, QImage image) {
  Loader& state = loader();
  QPixmap picture;
  if (!image.isNull()) {
    picture = QPixmap::fromImage(std::move(image));
    state.pictures.insert(key, new QPixmap(picture), detail::pictureCost(picture));
  }
  auto it = state.decodes.find(key);
  if (it == state.decodes.end() || it->wanted != wanted) return;  // abandoned, or asked for afresh since
  PictureWaiters waiters = std::move(it->waiters);
  state.decodes.erase(it);
  if (picture.isNull())
    waiters.fail(QStringLiteral("Could not decode picture"));
  else
    waiters.deliver(picture);
}

QCoro::Task<> decode(QString key, QString path, QSize box, ImageFit fit, std::shared_ptr<std::atomic_bool> wanted) {
  auto work = [path, box, fit, wanted] {
    detail::lowerThreadPriority();
    if (!wanted->load()) return QImage();
    return detail::displayReady(ImageHelper::decodeFileForDisplay(path, box, fit));
  };
  QImage image = co_await runInWorker(std::move(work), &detail::pictureDecodePool());
  finishDecode(key, wanted, std::move(image));
}

void decodeGone(const QString& key) {
  Loader& state = loader();
  auto it = state.decodes.find(key);
  if (it == state.decodes.end() || it->waiters.anyAlive()) return;
  it->wanted->store(false);
  state.decodes.erase(it);
}

}  // namespace

QPixmap LocalImageLoader::cached(const QString& path, QSize box, ImageFit fit) {
  const QPixmap* kept = loader().pictures.object(detail::pictureKey(path, box, fit));
  return kept ? *kept : QPixmap();
}

void LocalImageLoader::load(const QString& path, QSize box, ImageFit fit, QObject* receiver,
                            PictureCallbacks callbacks) {
  if (!receiver) return;
  Loader& state = loader();
  const QString key = detail::pictureKey(path, box, fit);
  if (const QPixmap* kept = state.pictures.object(key)) {
    if (callbacks.done) callbacks.done(*kept);
    return;
  }
  const bool running = state.decodes.contains(key);
  Decode& job = state.decodes[key];
  job.waiters.add(receiver, std::move(callbacks), [key] { decodeGone(key); });
  if (running) return;
  job.wanted = std::make_shared<std::atomic_bool>(true);
  (void)decode(key, path, box, fit, job.wanted);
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
