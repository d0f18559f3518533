/*
 * Checks a local picture, stores it or a thumbnail made from it in the cloud file store, and
 * deletes or looks up stored objects. Both uploads take the same path: ids and name are checked
 * first, then the file's existence and size, then file reading and decoding run in a worker, and
 * last the object is put, its final state awaited and its download address returned. An exception
 * on the way is caught at the end of the coroutine and raised again as a ServiceError with a text
 * for the caller. The storage override and the read time limit are process-wide and are set
 * without a lock. A caller that must know an object's path before the upload makes the name and
 * path first and passes the same name in.
 */
#include "core/services/image_upload_service.h"

#include "core/async/run_in_worker.h"
#include "core/async/timeout.h"
#include "core/async/wait.h"
#include "core/cloud/cloud_storage.h"
#include "core/services/file_copy.h"
#include "core/services/media_log.h"
#include "core/services/run_temp_dir.h"
#include "core/services/service_error.h"
#include "core/services/storage_upload.h"
#include "core/services/image_helper.h"
#include "core/services/picture_check.h"
#include "core/services/uuid_generator.h"
#include "core/storage/local_file_writer.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <cmath>

namespace tarnovella {

// Bounds only the wait for the file's bytes in generateThumbnail; decoding and the upload itself
// are not measured against it.
std::chrono::milliseconds ImageUploadService::readTimeout = std::chrono::seconds(30);

namespace {

// Not owned, so it must outlive the calls that use it. It is looked up at each storage() call, so
// a change takes effect at the next call, even for a coroutine already running.
CloudStorage* storageOverride = nullptr;
CloudStorage& storage() { return storageOverride ? *storageOverride : CloudStorage::instance(); }

// The extension of the path with its dot, in the case found; empty without one.
QString extensionOf(const QString& path) {
  // The folder part is dropped first, so a dot in a folder name does not count: "a.b/photo" has no
  // extension.
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  // A dot in first place is part of the name: ".png" gives an empty text, while "x.tar.gz" gives
  // ".gz".
  return dot > 0 ? name.mid(dot) : QString();
}

// The ids become segments of the object's path: "a/b" would nest the objects inside another project's or
// album's prefix. Refused before anything is read or stored.
void requireSafeIds(const QString& albumId, const QString& projectId) {
  // The project id is tested first, so with both ids bad the message names the project.
  if (!detail::isSafePathSegment(projectId)) throw ServiceError(QStringLiteral("Invalid project id: ") + projectId);
  if (!detail::isSafePathSegment(albumId)) throw ServiceError(QStringLiteral("Invalid album id: ") + albumId);
}

// The last four decimal digits, padded with zeros: 1700000000042 gives "0042".
QString fourDigits(qint64 ms) { return QStringLiteral("%1").arg(ms % 10000, 4, 10, QChar(u'0')); }

void printProgress(const TaskSnapshot& s) {
  // Without a known total there is no percentage, and the division below would be by zero.
  if (s.totalBytes <= 0) return;
  const double percent = double(s.bytesTransferred) / double(s.totalBytes) * 100.0;
  printLine(QStringLiteral("Upload progress: %1%").arg(percent, 0, 'f', 1));
}

}  // namespace

void ImageUploadService::setStorage(CloudStorage* s) { storageOverride = s; }

// The text is rounded while the size limit is compared in bytes: 10485761 bytes are refused
// although they read "10.0".
QString ImageUploadService::sizeInMegabytes(qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 1); }

// Judged by the name alone, in either case of letters; the content is not looked at. An unknown or
// absent extension counts as JPEG.
QString ImageUploadService::contentTypeFor(const QString& path) {
  const QString ext = extensionOf(path).toLower();
  if (ext == u".jpg" || ext == u".jpeg") return QStringLiteral("image/jpeg");
  if (ext == u".png") return QStringLiteral("image/png");
  if (ext == u".gif") return QStringLiteral("image/gif");
  if (ext == u".bmp") return QStringLiteral("image/bmp");
  if (ext == u".webp") return QStringLiteral("image/webp");
  return QStringLiteral("image/jpeg");
}

// Looks at the name only, so the file need not exist. The extensions are those contentTypeFor
// knows by name; one added here but not there would be stored as image/jpeg.
bool ImageUploadService::isValidImageFile(const QString& file) {
  const QString ext = extensionOf(file).toLower();
  return ext == u".jpg" || ext == u".jpeg" || ext == u".png" || ext == u".gif" || ext == u".bmp" || ext == u".webp";
}

qint64 ImageUploadService::getImageFileSize(const QString& file) {
  const QFileInfo info(file);
  // QFileInfo gives size 0 for a missing file, which could not be told from an empty one without
  // this test.
  if (!info.exists()) throw ServiceError(QStringLiteral("Cannot find file '%1'").arg(file));
  return info.size();
}

// A code without a sentence of its own keeps its raw form: code "x" with message "y" gives
// "Firebase Storage error: x: y".
QString ImageUploadService::uploadErrorText(const QString& code, const QString& message) {
  QString text;
  if (code == u"unauthorized")
    text = QStringLiteral("You are not authorized to upload files. Please check your authentication.");
  else if (code == u"forbidden")
    text = QStringLiteral("Access denied. Please check your permissions.");
  else if (code == u"object-not-found")
    text = QStringLiteral("Storage location not found. Please check your project configuration.");
  else if (code == u"unauthenticated")
    text = QStringLiteral("Authentication required. Please sign in again.");
  else if (code == u"unknown")
    text = QStringLiteral("Unknown error occurred. This might be due to network issues or server problems.");
  else
    text = code + QStringLiteral(": ") + message;
  return QStringLiteral("Firebase Storage error: ") + text;
}

// "object-not-found" and "unknown" have no sentence here, unlike in uploadErrorText, and come out
// as code and message.
QString ImageUploadService::thumbnailErrorText(const QString& code, const QString& message) {
  QString text;
  if (code == u"unauthorized")
    text = QStringLiteral("You are not authorized to upload thumbnails. Please check your authentication.");
  else if (code == u"forbidden")
    text = QStringLiteral("Access denied for thumbnail upload. Please check your permissions.");
  else if (code == u"unauthenticated")
    text = QStringLiteral("Authentication required for thumbnail upload. Please sign in again.");
  else
    text = code + QStringLiteral(": ") + message;
  return QStringLiteral("Firebase Storage error (thumbnail): ") + text;
}

QByteArray ImageUploadService::makeThumbnail(const QByteArray& imageBytes) {
  // The reader keeps a pointer to this buffer and reads from it during the decode below, so the
  // buffer is declared first and outlives it.
  QBuffer buffer;
  buffer.setData(imageBytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  ImageHelper::prepare(reader);
  const PictureCheck check = PictureCheck::of(reader);
  if (!check.canOpen()) {
    // A frame too large to open is named as such.
    if (check.tooLargeToOpen())
      throw ServiceError(QStringLiteral("Could not decode image for thumbnail generation: ") + *check.refusal);
    throw ServiceError(QStringLiteral("Could not decode image for thumbnail generation"));
  }
  const QSize upright = check.size;
  const int w = upright.width();
  const int h = upright.height();
  // One short side is enough to refuse: 2000x9 fails, 10x10 passes.
  if (w < 10 || h < 10)
    throw ServiceError(QStringLiteral("Image too small for thumbnail generation: %1x%2").arg(w).arg(h));
  // The smaller ratio makes both sides fit: 4000x3000 gives min(0.075, 0.1) and so 300x225. Small
  // pictures are enlarged, which ImageHelper::fittedSize would not do: 100x50 becomes 300x150.
  const double scale = std::min(double(thumbnailSide) / w, double(thumbnailSide) / h);
  // A long strip can round to nothing: 10x9000 scales to a width of 0.33, which is raised to 1 so
  // that the decode gets a valid size.
  const int tw = std::max(1, int(std::lround(w * scale)));
  const int th = std::max(1, int(std::lround(h * scale)));
  // Decoded straight at the thumbnail's size.
  QImage picture;
  if (!ImageHelper::readUprightAt(reader, QSize(tw, th), picture))
    throw ServiceError(QStringLiteral("Could not decode image for thumbnail generation"));

  QImage thumbnail(thumbnailSide, thumbnailSide, QImage::Format_RGB32);
  // A new QImage holds undefined pixels, so the bars beside the picture need this fill. It also
  // shows through where the picture is transparent.
  thumbnail.fill(Qt::black);
  {
    // The block ends the painter before the image is encoded. Integer halves put an odd row at the
    // bottom: 300x225 is drawn at (0, 37), with 37 rows above and 38 below.
    QPainter painter(&thumbnail);
    painter.drawImage(QPoint((thumbnailSide - tw) / 2, (thumbnailSide - th) / 2), picture);
  }
  return ImageHelper::encodeJpeg(thumbnail, 90);
}

// The parameters are taken by value because the coroutine goes on after its first suspension, when
// references to the caller's arguments could dangle.
QCoro::Task<QString> ImageUploadService::uploadImage(QString albumId, QString file, QString projectId,
                                                     std::optional<QString> fileName) {
  std::exception_ptr failure;
  try {
    requireSafeIds(albumId, projectId);
    if (fileName && !detail::isSafePathSegment(*fileName))
      throw ServiceError(QStringLiteral("Invalid file name: ") + *fileName);
    const QFileInfo info(file);
    // isFile also turns away folders, which exist() would let through.
    if (!info.isFile()) throw ServiceError(QStringLiteral("Image file does not exist"));
    const qint64 size = info.size();
    // A file of exactly maxFileSize passes. The size measured here is also the one noted in the
    // metadata.
    if (size > maxFileSize)
      throw ServiceError(QStringLiteral("File too large: %1MB. Maximum size is 10MB.").arg(sizeInMegabytes(size)));
    // A page's image is stored as it is: one that is no picture we can open would be a broken page.
    auto checking = [file] { return PictureCheck::ofFile(file); };
    // The check opens the picture, so it runs in a worker; the closure carries its own copy of the
    // path.
    const PictureCheck check = co_await runInWorker(std::move(checking));
    if (!check.canOpen()) throw PictureRefused(info.fileName(), *check.refusal);
    const QString path = pageObject(albumId, projectId, fileName ? *fileName : newPageName(file));
    SettableMetadata metadata;
    // Taken from the local file, not from the name it is stored under: "b.jpg" stored as "a.png"
    // is still image/jpeg.
    metadata.contentType = contentTypeFor(file);
    metadata.customMetadata = {{QStringLiteral("uploadedAt"), isoLocalNow()},
                               {QStringLiteral("originalName"), info.fileName()},
                               {QStringLiteral("fileSize"), QString::number(size)}};
    const StorageReference ref = storage().ref(path);
    const UploadTask task = ref.putFile(file, metadata);
    const int listener = task.listen(printProgress);
    auto waiting = finalSnapshot(task);
    const TaskSnapshot snapshot = co_await std::move(waiting);
    task.unlisten(listener);
    // Any final state other than Success counts as a failure, and no download address is asked
    // for.
    if (snapshot.state != TaskState::Success)
      throw ServiceError(QStringLiteral("Upload failed with state: ") + taskStateName(snapshot.state));
    auto address = ref.getDownloadURL();
    // Awaited inside the try block, so a failure to get the address goes through the same error
    // texts below.
    co_return co_await std::move(address);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    // Rethrown to sort it by type: a cloud error gets the store's sentence without the "Failed to
    // upload image:" prefix, anything else gets the prefix.
    std::rethrow_exception(failure);
  } catch (const CloudException& e) {
    throw ServiceError(uploadErrorText(e.code(), e.message()));
  } catch (const std::exception& e) {
    const QString text = errorText(e);
    // A text that already carries the prefix is passed on unchanged, so it is not doubled.
    if (text.contains(QStringLiteral("Failed to upload image:"))) throw ServiceError(text);
    throw ServiceError(QStringLiteral("Failed to upload image: ") + text);
  }
}

QCoro::Task<QString> ImageUploadService::generateThumbnail(QString albumId, QString file, QString projectId,
                                                           std::optional<QString> name) {
  std::exception_ptr failure;
  try {
    requireSafeIds(albumId, projectId);
    if (name && !detail::isSafePathSegment(*name)) throw ServiceError(QStringLiteral("Invalid file name: ") + *name);
    const QFileInfo info(file);
    if (!info.isFile()) throw ServiceError(QStringLiteral("Image file does not exist for thumbnail generation"));
    const qint64 size = info.size();
    if (size > maxFileSize)
      throw ServiceError(QStringLiteral("File too large for thumbnail generation: %1MB").arg(sizeInMegabytes(size)));

    auto readWork = [file] {
      QFile in;
      if (const auto error = detail::openRegularFileForReading(in, file)) throw ServiceError(*error);
      return in.readAll();
    };
    auto reading = runInWorker(std::move(readWork));
    // An empty result means the time ran out; an error of the read itself arrives as an exception.
    auto bytes = co_await timeout(std::move(reading), readTimeout);
    if (!bytes) throw ServiceError(QStringLiteral("Image read timeout"));
    // The bytes are moved into the closure, which spares a second copy of up to 10 MB. The
    // thumbnail is thus made from the bytes read above, whatever happens to the file meanwhile.
    auto makeWork = [data = std::move(*bytes)] { return makeThumbnail(data); };
    const QByteArray thumbnail = co_await runInWorker(std::move(makeWork));

    // One stamp serves both parts of the temporary name, so the four digits are always the end of
    // the number before them. The stored object's name is made separately below.
    const qint64 ms = uniqueMillisecondStamp();
    const QString suffix = fourDigits(ms);
    const QString tempFile = RunTempDir::claimFile(QStringLiteral("thumbnail_%1_%2.jpg").arg(ms).arg(suffix));
    {
      // A short write would otherwise be uploaded as a truncated thumbnail.
      LocalFileWriter out(tempFile);
      // The steps stop at the first that fails, so commit runs only after a complete write.
      if (!out.open() || !out.write(thumbnail) || !out.commit()) {
        QFile::remove(tempFile);
        throw ServiceError(QStringLiteral("Failed to create thumbnail file: ") + out.errorString());
      }
    }
    // Looked at after the block has destroyed the writer; the size found here is also noted in the
    // metadata.
    const QFileInfo written(tempFile);
    if (!written.exists()) throw ServiceError(QStringLiteral("Failed to create thumbnail file"));
    if (written.size() == 0) throw ServiceError(QStringLiteral("Thumbnail file is empty"));

    const QString path = thumbnailObject(albumId, projectId, name ? *name : newThumbnailName());
    SettableMetadata metadata;
    metadata.contentType = QStringLiteral("image/jpeg");
    metadata.customMetadata = {
        {QStringLiteral("uploadedAt"), isoLocalNow()},
        {QStringLiteral("type"), QStringLiteral("thumbnail")},
        {QStringLiteral("originalFile"), info.fileName()},
        {QStringLiteral("originalSize"), QString::number(size)},
        {QStringLiteral("thumbnailSize"), QString::number(written.size())},
        {QStringLiteral("dimensions"), QStringLiteral("%1x%1").arg(thumbnailSide)},
    };
    const StorageReference ref = storage().ref(path);
    auto waiting = finalSnapshot(ref.putFile(tempFile, metadata));
    const TaskSnapshot snapshot = co_await std::move(waiting);
    if (snapshot.state != TaskState::Success)
      throw ServiceError(QStringLiteral("Thumbnail upload failed with state: ") + taskStateName(snapshot.state));
    auto addressTask = ref.getDownloadURL();
    const QString address = co_await std::move(addressTask);
    // An address that is empty or does not start with "http" is refused here rather than handed to
    // the caller as a success.
    if (address.isEmpty() || !address.startsWith(QStringLiteral("http")))
      throw ServiceError(QStringLiteral("Invalid thumbnail download URL received"));
    QFile temp(tempFile);
    // The thumbnail is stored by now, so a temporary file that stays behind is only reported and
    // the address is still returned.
    if (!temp.remove())
      printLine(QStringLiteral("Warning: Failed to delete temporary thumbnail file: ") + temp.errorString());
    co_return address;
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    std::rethrow_exception(failure);
  } catch (const CloudException& e) {
    throw ServiceError(thumbnailErrorText(e.code(), e.message()));
  } catch (const std::exception& e) {
    const QString text = errorText(e);
    if (text.contains(QStringLiteral("Failed to generate thumbnail:"))) throw ServiceError(text);
    throw ServiceError(QStringLiteral("Failed to generate thumbnail: ") + text);
  }
}

// An object that is already gone is an error here, unlike in deleteObject. The address is resolved
// inside the try block, so one that cannot be resolved gets the same prefix.
QCoro::Task<void> ImageUploadService::deleteImage(QString address) {
  std::exception_ptr failure;
  try {
    const StorageReference ref = storage().refFromURL(address);
    auto removing = ref.remove();
    co_await std::move(removing);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  throw ServiceError(QStringLiteral("Failed to delete image: ") + errorText(failure));
}

// The extension keeps its case: "Photo.JPG" gives a name like "image_1700000000042.JPG". The file
// is not opened.
QString ImageUploadService::newPageName(const QString& file) {
  return QStringLiteral("image_%1").arg(uniqueMillisecondStamp()) + extensionOf(file);
}

QString ImageUploadService::newThumbnailName() {
  // Taken once for both parts; a second call could give digits that do not match the number.
  const qint64 ms = uniqueMillisecondStamp();
  return QStringLiteral("thumb_%1_%2.jpg").arg(QString::number(ms), fourDigits(ms));
}

QString ImageUploadService::pageObject(const QString& albumId, const QString& projectId, const QString& name) {
  // The album comes first in the parameters but second in the path: album "a1", project "p1" and
  // name "x.jpg" give "projects/p1/albums/a1/pages/x.jpg". The ids are inserted unchecked; the
  // uploads check them beforehand. All three are filled in one pass, so a "%2" inside an id stays
  // as it is.
  return QStringLiteral("projects/%1/albums/%2/pages/%3").arg(projectId, albumId, name);
}

QString ImageUploadService::thumbnailObject(const QString& albumId, const QString& projectId, const QString& name) {
  return QStringLiteral("projects/%1/albums/%2/thumbnails/%3").arg(projectId, albumId, name);
}

QString ImageUploadService::objectOf(const QString& address) {
  try {
    return storage().refFromURL(address).fullPath();
  } catch (...) {
    // Whatever the failure, the caller gets an empty path instead of an exception and must test
    // for it.
    return {};
  }
}

QCoro::Task<void> ImageUploadService::deleteObject(QString path) {
  std::exception_ptr failure;
  try {
    auto removing = storage().ref(path).remove();
    co_await std::move(removing);
    co_return;
  } catch (const CloudException& e) {
    // The wanted state is reached already, so deleting the same path again succeeds.
    if (e.code() == u"object-not-found") co_return;
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  throw ServiceError(QStringLiteral("Failed to delete image: ") + errorText(failure));
}

// Asks for the object's metadata, so the digest is had without downloading the image.
QCoro::Task<QString> ImageUploadService::storedDigest(QString address) {
  const StorageReference ref = storage().refFromURL(address);
  auto reading = ref.getMetadata();
  const FullMetadata metadata = co_await std::move(reading);
  co_return metadata.md5Hash;
}

}  // namespace tarnovella
