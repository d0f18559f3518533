#pragma once

#include "core/services/image_helper.h"
#include "core/services/picture_request.h"

#include <QPixmap>
#include <QSize>
#include <QString>

class QObject;

namespace tarnovella {

// Pictures from addresses for every screen: one process-wide cache and one network manager, http and https
// only (a file:, data: or other address is never opened). UI thread only.
//
//   NetworkImageLoader::load(url, QSize(160, 120), ImageFit::cover, this,
//                            {.done = [this](const QPixmap& p) { show(p); },
//                             .failed = [this](const QString&) { showPlaceholder(); },
//                             .progress = [this](qint64 got, qint64 total) { showProgress(got, total); }});
//
// The box is in the picture's pixels (a widget's size times its devicePixelRatioF()); the picture comes
// decoded in a worker at ImageHelper::fittedSize of the box, never larger than it is stored. An invalid box
// asks for the picture as it is stored.
//
// Each address is downloaded once while its requests wait: requests made meanwhile, at any size, join that
// download. Downloads run on a thread of their own, behind the UI thread; at most maxDownloads downloads and
// their decodes run at once, the rest wait their turn in the order asked. A download whose requests are
// all gone (their receivers destroyed) is dropped. Decoded pictures are kept per address, box and fit in a
// cache bounded in bytes (cacheLimit), the least recently used going first; a failure is not kept, so a
// later request tries again.
class NetworkImageLoader final {
 public:
  NetworkImageLoader() = delete;

  // A valid http or https address.
  static bool isFetchable(const QString& url);
  // The kept picture, or a null pixmap; counts as a use.
  static QPixmap cached(const QString& url, QSize box, ImageFit fit);
  // The picture goes to callbacks.done: at once (inside this call) when it is kept, else when it has been
  // downloaded and decoded. callbacks.failed gets "Unsupported address" or "Fetching is off" at once, else
  // the download's error ("HTTP 404", "Download timed out", the network's text) or "Could not decode
  // picture". Nothing is called once `receiver` is gone.
  static void load(const QString& url, QSize box, ImageFit fit, QObject* receiver, PictureCallbacks callbacks);

  // The cache's bound in bytes (decoded pixels): defaultCacheLimit until set. Lowering it drops the least
  // recently used pictures at once; a picture larger than the bound is delivered but not kept.
  static void setCacheLimit(qint64 bytes);
  static qint64 cacheLimit();
  static qint64 cacheBytes();
  static constexpr qint64 defaultCacheLimit = 100LL << 20;
  static constexpr int maxDownloads = 6;
  // A download that receives nothing for this long fails.
  static constexpr int stallTimeoutMs = 30000;

  // Tests keep every fetch off (no test reaches an outside address); kept pictures are still handed out.
  static void setFetching(bool enabled);
  static bool isFetching();
  // Forgets every kept picture (downloads under way go on).
  static void clearCache();
};

}  // namespace tarnovella
