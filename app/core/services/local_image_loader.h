#pragma once

#include "core/services/files_on_disk.h"
#include "core/services/image_helper.h"
#include "core/services/picture_request.h"

#include <QPixmap>
#include <QSize>
#include <QString>

class QObject;

namespace tarnovella {

// Pictures from files on disk for every screen (tiles, previews, strips): upright (the orientation tag
// applied), decoded in a worker at the size asked for, kept in one process-wide cache. UI thread only.
//
//   LocalImageLoader::load(node.localFilePath, QSize(80, 60), ImageFit::cover, this,
//                          {.done = [this](const QPixmap& p) { setThumbnail(p); },
//                           .failed = [this](const QString&) { showDocumentIcon(); }});
//
// The box is in the picture's pixels (a widget's size times its devicePixelRatioF()); the picture comes at
// ImageHelper::fittedSize of the box, never larger than it is stored; an invalid box asks for the whole
// picture. Requests for one path, box and fit share one decode; a decode whose requests are all gone
// (their receivers destroyed) before it starts is skipped, so a grid scrolled past costs nothing.
// Pictures are kept per path, box and fit in a cache bounded in bytes (cacheLimit), the least recently
// used going first, each with the stamp (size and modification time) of the file it was decoded from: a file
// whose stamp is another now (a photo retouched in place) is decoded again. A failure is not kept.
class LocalImageLoader final {
 public:
  LocalImageLoader() = delete;

  // The kept picture of the file as it is now, or a null pixmap; counts as a use.
  static QPixmap cached(const QString& path, QSize box, ImageFit fit);
  // The picture of the file as it is now goes to callbacks.done: at once (inside this call) when it is kept,
  // else when its decode has ended. callbacks.failed gets "Could not decode picture" for a file that is missing,
  // unreadable or no picture. Nothing is called once `receiver` is gone. Reads the file's stamp here.
  static void load(const QString& path, QSize box, ImageFit fit, QObject* receiver, PictureCallbacks callbacks);
  // The same for a file whose stamp the caller has read (a screen of many files reads them in a worker): the kept
  // picture of that content, else a decode of the file as it is.
  static void load(const QString& path, const FileStamp& stamp, QSize box, ImageFit fit, QObject* receiver,
                   PictureCallbacks callbacks);
  // Drops the kept pictures of a file that was replaced or removed (a decode under way as it is called may
  // still bring the old content).
  static void forget(const QString& path);

  // The cache's bound in bytes (decoded pixels): defaultCacheLimit until set. Lowering it drops the least
  // recently used pictures at once; a picture larger than the bound is delivered but not kept.
  static void setCacheLimit(qint64 bytes);
  static qint64 cacheLimit();
  static qint64 cacheBytes();
  static constexpr qint64 defaultCacheLimit = 100LL << 20;
  static void clearCache();
};

}  // namespace tarnovella
