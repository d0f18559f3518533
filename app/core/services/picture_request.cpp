/*
 * Holds the callbacks of everyone waiting for one picture and ends their wait with a picture or an
 * error. Also builds the cache keys and costs and converts decoded images for drawing.
 */
#include "core/services/picture_request.h"

#include "core/async/worker_pools.h"

#include <QCoreApplication>
#include <QObject>

#include <utility>

namespace tarnovella::detail {

void PictureWaiters::add(QObject* receiver, PictureCallbacks callbacks, std::function<void()> gone) {
  Waiter waiter{QPointer<QObject>(receiver), std::move(callbacks), {}};
  // Run later: a receiver may be destroyed inside a callback of the very wait it belongs to. By then the
  // QPointers are cleared, so `gone` sees this receiver as dead.
  waiter.watch = QObject::connect(receiver, &QObject::destroyed, [gone = std::move(gone)] {
    // Once the application object is gone there is no queue to post to, and `gone` is dropped.
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, gone, Qt::QueuedConnection);
  });
  waiters_.push_back(std::move(waiter));
}

bool PictureWaiters::anyAlive() const {
  for (const Waiter& waiter : waiters_)
    if (waiter.receiver) return true;
  return false;
}

void PictureWaiters::progress(qint64 received, qint64 total) const {
  // By index: a callback may destroy a receiver, never add a waiter here.
  for (size_t i = 0; i < waiters_.size(); ++i) {
    const Waiter& waiter = waiters_[i];
    if (waiter.receiver && waiter.callbacks.progress) waiter.callbacks.progress(received, total);
  }
}

// Empties the list before any callback runs, so a request made inside a callback joins a new wait.
// Disconnecting keeps `gone` from firing for a wait that has ended.
std::vector<PictureWaiters::Waiter> PictureWaiters::release() {
  std::vector<Waiter> waiters = std::move(waiters_);
  waiters_.clear();
  for (Waiter& waiter : waiters) QObject::disconnect(waiter.watch);
  return waiters;
}

// Each receiver is checked right before its call, since an earlier callback may have destroyed it.
void PictureWaiters::deliver(const QPixmap& picture) {
  for (const Waiter& waiter : release())
    if (waiter.receiver && waiter.callbacks.done) waiter.callbacks.done(picture);
}

void PictureWaiters::fail(const QString& error) {
  for (const Waiter& waiter : release())
    if (waiter.receiver && waiter.callbacks.failed) waiter.callbacks.failed(error);
}

// A 200 x 100 cover request for a.jpg gives "200x100c a.jpg". The source is appended outside arg,
// so percent signs in an address are not taken for placeholders.
QString pictureKey(const QString& source, QSize box, ImageFit fit) {
  return QStringLiteral("%1x%2%3 ")
             .arg(box.width())
             .arg(box.height())
             .arg(fit == ImageFit::cover ? QLatin1Char('c') : QLatin1Char('f')) +
         source;
}

// The prefix holds no space, so the first one ends it and spaces in the source survive.
QString pictureSource(const QString& key) { return key.mid(key.indexOf(u' ') + 1); }

qint64 pictureCost(const QPixmap& picture) {
  // Widened before multiplying to avoid int overflow; 200 x 100 at 32 bits costs 80000 bytes.
  return qint64(picture.width()) * picture.height() * std::max(1, picture.depth()) / 8;
}

QImage displayReady(QImage image) {
  if (image.isNull()) return image;
  const QImage::Format format = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
  // Converts only on a mismatch, so an image already in the right format costs nothing.
  if (image.format() != format) image.convertTo(format);
  return image;
}

}  // namespace tarnovella::detail

namespace tarnovella {

void preparePictureWorkers() { WorkerPools::startThreadsAhead(WorkerPools::decode()); }

}  // namespace tarnovella
