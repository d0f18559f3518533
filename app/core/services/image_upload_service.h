#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace tarnovella {

class CloudStorage;

// Album page images and their thumbnails in the cloud file store. Failures are raised as ServiceError
// with the message that callers show or log.
class ImageUploadService final {
 public:
  ImageUploadService() = delete;

  // Stores the file as it is, once it exists, fits the size limit and is a picture we can open (PictureCheck;
  // a refusal reads "<name> (<why>)" behind the usual prefix).
  static QCoro::Task<QString> uploadImage(QString albumId, QString file, QString projectId,
                                          std::optional<QString> fileName = std::nullopt);
  // The thumbnail is stored as `name` (newThumbnailName() when not given).
  static QCoro::Task<QString> generateThumbnail(QString albumId, QString file, QString projectId,
                                                std::optional<QString> name = std::nullopt);
  static QCoro::Task<void> deleteImage(QString address);

  // The names of a page's objects, known before the upload so that it can be noted (unrecorded_uploads.h):
  // "image_<ms><extension>" and "thumb_<ms>_<4 digits>.jpg", and the objects' paths of those names.
  static QString newPageName(const QString& file);
  static QString newThumbnailName();
  static QString pageObject(const QString& albumId, const QString& projectId, const QString& name);
  static QString thumbnailObject(const QString& albumId, const QString& projectId, const QString& name);
  // The object a download address names; empty for an address of no object of this file store.
  static QString objectOf(const QString& address);
  // Deletes the object by its path, one missing counting as deleted; raises ServiceError otherwise.
  static QCoro::Task<void> deleteObject(QString path);
  // The MD5 digest (base64) the file store holds for the image at the download address.
  static QCoro::Task<QString> storedDigest(QString address);
  static bool isValidImageFile(const QString& file);
  // Throws ServiceError when the file system cannot tell.
  static qint64 getImageFileSize(const QString& file);

  // --- parts, public for tests ---
  static QString contentTypeFor(const QString& path);
  static QString uploadErrorText(const QString& code, const QString& message);
  static QString thumbnailErrorText(const QString& code, const QString& message);
  // A 300 x 300 JPEG (quality 90): the upright picture fitted and centred on black. Throws ServiceError
  // "Could not decode image for thumbnail generation" / "Image too small for thumbnail generation: WxH".
  static QByteArray makeThumbnail(const QByteArray& imageBytes);
  // "10.0": size / 1,048,576 with one decimal.
  static QString sizeInMegabytes(qint64 bytes);

  static constexpr qint64 maxFileSize = 10485760;
  static constexpr int thumbnailSide = 300;

  // Test seams: the file store client (none: the default app's) and the read time limit.
  static void setStorage(CloudStorage* storage);
  static std::chrono::milliseconds readTimeout;
};

}  // namespace tarnovella
