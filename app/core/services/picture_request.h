#pragma once

#include "core/services/image_helper.h"

#include <QMetaObject>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <vector>

class QObject;

namespace tarnovella {

// What a screen hands the picture loaders (NetworkImageLoader, LocalImageLoader). Every callback runs on the
// UI thread, and only while the receiver given with it lives. Any of them may be left empty.
struct PictureCallbacks {
  // The picture, at the size asked for (see ImageHelper::fittedSize).
  std::function<void(const QPixmap& picture)> done = nullptr;
  // Why there is none: a short text for logs (never the address, which may carry a download token).
  std::function<void(const QString& error)> failed = nullptr;
  // Download progress in bytes; total is -1 while unknown. Addresses only.
  std::function<void(qint64 received, qint64 total)> progress = nullptr;
};

// Makes the loaders' decode workers now, off the UI thread, and keeps them: the start calls it, so that the
// first screenful of pictures does not make them in its paint.
void preparePictureWorkers();

namespace detail {

// The requests that wait for one picture. The callbacks of a receiver that is gone are never called.
class PictureWaiters final {
 public:
  // `gone` runs when the receiver is destroyed while its request still waits.
  void add(QObject* receiver, PictureCallbacks callbacks, std::function<void()> gone);
  bool anyAlive() const;
  bool empty() const { return waiters_.empty(); }
  void progress(qint64 received, qint64 total) const;
  // Both end the wait: the watches on the receivers go first, so a callback may ask again.
  void deliver(const QPixmap& picture);
  void fail(const QString& error);

 private:
  struct Waiter {
    QPointer<QObject> receiver;
    PictureCallbacks callbacks;
    QMetaObject::Connection watch;
  };
  std::vector<Waiter> release();

  std::vector<Waiter> waiters_;
};

// One cache entry per source, box and fit.
QString pictureKey(const QString& source, QSize box, ImageFit fit);
QString pictureSource(const QString& key);
// Bytes a picture holds, the cost the caches count.
qint64 pictureCost(const QPixmap& picture);
// The decoded picture in the form the screen draws without converting it on the UI thread.
QImage displayReady(QImage image);

}  // namespace detail
}  // namespace tarnovella
