/*
 * Measures photos, makes their JPEG thumbnails and writes resized JPEG copies to temporary files.
 * Each picture job first reads the upright size from the header, works out a target size from it
 * and only then decodes at that target, so a full-size decode is avoided where a smaller one will
 * do. The copies are tied to a run: a caller takes a number from beginRun, passes it to
 * compressPhoto and later to cleanupTempFiles. The workers handle files and pixels, while the
 * shared list of copies is touched only outside them.
 */
#include "features/distribution/data/services/photo_compression_service.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSize>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "core/async/clock.h"
#include "core/async/run_in_worker.h"
#include "core/bloc/dev_log.h"
#include "core/services/image_helper.h"
#include "core/services/image_upload_service.h"
#include "core/services/performance_settings_service.h"
#include "core/services/picture_check.h"
#include "core/services/run_temp_dir.h"
#include "core/services/service_error.h"
#include "core/services/uuid_generator.h"
#include "core/storage/local_file_writer.h"

namespace tarnovella {
namespace {

constexpr double kMiB = 1048576.0;

struct TempFile {
  QString path;
  PhotoCompressionService::CopyRun run = 0;
};

// UI thread only.
std::vector<TempFile>& tempFileSet() {
  // One list for the whole process, without a lock. That is why no worker lambda in this code
  // touches it: each gets copies of the values it needs.
  static std::vector<TempFile> files;
  return files;
}

// The name IMG.JPG gives jpg. Without a dot the whole path comes back, and a dot in a folder name
// can give something like "b/photo"; neither normally matches a known type.
QString extensionOf(const QString& path) {
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  return (dot < 0 ? path : path.mid(dot + 1)).toLower();
}

QString mebibytes(double bytes) { return QString::number(bytes / kMiB, 'f', 2); }
QString caughtText() { return exceptionText(std::current_exception()); }

// An upright picture's size, read from its header only; invalid when it is no picture we can open.
QSize uprightSizeOf(const QString& path) {
  // An invalid QSize stands for every refusal, so the callers need one test and not the reason.
  const PictureCheck picture = PictureCheck::ofFile(path);
  return picture.canOpen() ? picture.size : QSize();
}

// Decodes the file upright at exactly `size` (any size when invalid); null when it does not decode.
QImage decodeAt(const QString& path, QSize size) {
  // The file is declared before the reader because the reader keeps a pointer to it and must be
  // destroyed first.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&file);
  ImageHelper::prepare(reader);
  QImage image;
  if (!ImageHelper::readUprightNearest(reader, size, image)) return {};
  return image;
}

QByteArray encodeJpeg(QImage image, int quality) {
  // JPEG stores no transparency, so the alpha channel is dropped before encoding.
  if (image.hasAlphaChannel()) image = image.convertToFormat(QImage::Format_RGB32);
  return ImageHelper::encodeJpeg(image, quality);
}

// Rounds first and clamps afterwards, so the result cannot leave the range from low to high.
int clampRound(double value, int low, int high) { return std::clamp(int(std::round(value)), low, high); }

}  // namespace

PhotoCompressionService::CopyRun PhotoCompressionService::beginRun() {
  static CopyRun last = 0;
  // The first run is 1, which leaves 0 free for callers that pass no run. The counter is a plain
  // static without a lock.
  return ++last;
}

// Judges by the name alone, without opening the file; whether the contents are a picture is for
// other checks to decide.
bool PhotoCompressionService::isValidImageFile(const QString& path) {
  const QString ext = extensionOf(path);
  return ext == u"jpg" || ext == u"jpeg" || ext == u"png" || ext == u"webp";
}

QString PhotoCompressionService::getMimeType(const QString& path) {
  const QString ext = extensionOf(path);
  if (ext == u"png") return QStringLiteral("image/png");
  if (ext == u"webp") return QStringLiteral("image/webp");
  // Everything that is not png or webp is called JPEG, unknown extensions included, so call
  // isValidImageFile first.
  return QStringLiteral("image/jpeg");
}

PhotoCompressionService::Encoding PhotoCompressionService::encodingFor(qint64 fileBytes, int maxImageWidth,
                                                                       int quality) {
  // Exactly 20 MiB still takes the gentler rule below. With width 2048 and quality 80, a 21 MiB
  // file gets quality 56 and side 1600 (1638 clamped), and a 5 MiB file gets quality 72 and side
  // 1946. The braces hold quality first, then the side.
  if (double(fileBytes) / kMiB > 20.0)
    return {clampRound(quality * 0.7, 20, 80), clampRound(maxImageWidth * 0.8, 600, 1600)};
  return {clampRound(quality * 0.9, 30, 95), clampRound(maxImageWidth * 0.95, 800, 2048)};
}

// Never enlarges. The size must not be empty, since the height is a divisor; compressPhoto rejects
// empty sizes beforehand.
QSize PhotoCompressionService::fitted(QSize size, int longestSide) {
  if (size.width() <= longestSide && size.height() <= longestSide) return size;
  const double aspect = double(size.width()) / double(size.height());
  // The width is tried at the limit first. For a limit of 1600, 4000x3000 gives 1600x1200 and is
  // done; 3000x4000 gives 1600x2133, which is too tall, so the height takes the limit instead and
  // the result is 1200x1600.
  QSize result(longestSide, int(std::round(longestSide / aspect)));
  if (result.height() > longestSide) result = QSize(int(std::round(longestSide * aspect)), longestSide);
  return result;
}

QSize PhotoCompressionService::thumbnailSize(QSize size) {
  // 1600x1200 becomes 300x225 and 1200x1600 becomes 225x300. The longer side is the divisor, so an
  // empty size must be ruled out first, as generateThumbnail does.
  if (size.width() >= size.height()) {
    return {kThumbnailSide, int(std::round(double(size.height()) * kThumbnailSide / double(size.width())))};
  }
  return {int(std::round(double(size.width()) * kThumbnailSide / double(size.height()))), kThumbnailSide};
}

std::vector<QString> PhotoCompressionService::tempFiles() {
  std::vector<QString> paths;
  for (const TempFile& file : tempFileSet()) paths.push_back(file.path);
  return paths;
}

QCoro::Task<ImageDimensions> PhotoCompressionService::getImageDimensions(QString file) {
  auto measuring = [file] {
    try {
      // The size is the header's; a decode at an eighth of it shows that the bytes are a picture, at a
      // fraction of a full decode's cost.
      const QSize upright = uprightSizeOf(file);
      if (!upright.isValid() || upright.isEmpty()) return ImageDimensions{};
      // 4000x3000 is decoded at 500x375. The lower bound of 1 matters for pictures under 8 pixels,
      // where the division gives 0. The decoded image serves only as proof; the size returned is
      // the header's.
      const QImage image = decodeAt(file, QSize(std::max(1, upright.width() / 8), std::max(1, upright.height() / 8)));
      return image.isNull() ? ImageDimensions{} : ImageDimensions{upright.width(), upright.height()};
    } catch (...) {
      return ImageDimensions{};
    }
  };
  try {
    // A failure of the worker call itself also ends as 0 x 0, so callers have one failure value to
    // test and no exception to expect from the measuring.
    co_return co_await runInWorker(std::move(measuring));
  } catch (...) {
  }
  co_return ImageDimensions{};
}

QCoro::Task<QByteArray> PhotoCompressionService::generateThumbnail(QString file) {
  QString failure;
  try {
    auto making = [file] {
      const QSize upright = uprightSizeOf(file);
      if (!upright.isValid() || upright.isEmpty())
        throw ServiceError(QStringLiteral("Failed to decode image for thumbnail"));
      // Decoding straight to the thumbnail's size means no full-size image is requested.
      const QImage image = decodeAt(file, thumbnailSize(upright));
      if (image.isNull()) throw ServiceError(QStringLiteral("Failed to decode image for thumbnail"));
      return encodeJpeg(image, kThumbnailQuality);
    };
    co_return co_await runInWorker(std::move(making));
  } catch (...) {
    failure = caughtText();
  }
  devLog(QStringLiteral("Thumbnail generation failed for %1: %2").arg(file, failure));
  throw ServiceError(QStringLiteral("Failed to generate thumbnail: ") + failure);
}

QCoro::Task<QString> PhotoCompressionService::compressPhoto(QString file, CopyRun run) {
  QString failure;
  try {
    // Settings that cannot be read fail the compression like any other error here, through the
    // catch at the end.
    const PerformanceSettings settings = co_await PerformanceSettingsService::instance().getEffectiveSettings();
    const int width = settings.maxImageWidth.value_or(2048);
    const int quality = settings.imageCompressionQuality.value_or(85);
    const qint64 bytes = ImageUploadService::getImageFileSize(file);
    devLog(QStringLiteral("Compressing photo: %1, size: %2MB").arg(file, mebibytes(double(bytes))));
    // The threshold is only logged. It does not decide whether to compress: every file that
    // reaches this point goes through the same steps.
    devLog(QStringLiteral("Compression settings: maxWidth=%1, quality=%2, threshold=%3MB")
               .arg(width)
               .arg(quality)
               .arg(settings.maxImageMemoryThresholdMB ? QString::number(*settings.maxImageMemoryThresholdMB)
                                                       : QStringLiteral("5.0")));
    devLog(QStringLiteral("Performance mode: ") +
           QString::fromStdString(performanceModeText(settings.performanceMode)));
    devLog(QStringLiteral("Compressing image (%1MB) for optimal upload performance").arg(mebibytes(double(bytes))));
    const Encoding encoding = encodingFor(bytes, width, quality);
    devLog(QStringLiteral("Optimized compression for %1MB file: width=%2, quality=%3")
               .arg(mebibytes(double(bytes)))
               .arg(encoding.longestSide)
               .arg(encoding.quality));

    // Reading the header touches the disk, so it too runs in a worker.
    auto sizing = [file] { return uprightSizeOf(file); };
    const QSize upright = co_await runInWorker(std::move(sizing));
    if (!upright.isValid() || upright.isEmpty()) throw ServiceError(QStringLiteral("Failed to decode image"));
    const QSize target = fitted(upright, encoding.longestSide);
    // An unchanged size skips only this log line. The picture is still decoded and encoded again,
    // so a small photo also gets its own JPEG copy.
    if (target != upright) {
      devLog(QStringLiteral("Resizing from %1x%2 to %3x%4")
                 .arg(upright.width())
                 .arg(upright.height())
                 .arg(target.width())
                 .arg(target.height()));
    }
    // Unique within the process: a name taken twice would put one photo's copy under another's id.
    const QString name = QStringLiteral("compressed_%1_%2.jpg")
                             .arg(WallClock::instance().nowMicros() / 1000)
                             .arg(uniqueMicrosecondStamp());
    // Everything is captured by value, because the lambda runs in a worker while this coroutine is
    // suspended.
    auto writing = [file, target, quality = encoding.quality, name] {
      const QImage image = decodeAt(file, target);
      if (image.isNull()) throw ServiceError(QStringLiteral("Failed to decode image"));
      const QByteArray encoded = encodeJpeg(image, quality);
      // The file is claimed only after decoding and encoding, so a picture that does not decode
      // leaves no file behind.
      const QString path = RunTempDir::claimFile(name);
      LocalFileWriter output(path);
      // The steps stop at the first one that fails. The permissions let only the owner read and
      // write the copy.
      if (!output.open(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !output.write(encoded) ||
          !output.commit()) {
        // The path is not on the list yet, so a later clean-up would not find this file; it has to
        // be removed here.
        QFile::remove(path);
        throw ServiceError(QStringLiteral("Cannot write '%1': %2").arg(path, output.errorString()));
      }
      return std::pair<QString, qint64>(path, encoded.size());
    };
    const std::pair<QString, qint64> stored = co_await runInWorker(std::move(writing));
    const QString& path = stored.first;
    const qint64 written = stored.second;
    auto& set = tempFileSet();
    // Listed only once it has been written in full. A path already on the list is not added again
    // and keeps the run it was first listed with.
    if (std::none_of(set.begin(), set.end(), [&](const TempFile& f) { return f.path == path; })) {
      set.push_back({path, run});
    }
    // 8 MiB down to 2 MiB logs 75.0; a copy larger than its source logs a negative reduction.
    devLog(QStringLiteral("Compression complete: %1MB (%2% reduction)")
               .arg(mebibytes(double(written)))
               .arg(QString::number((1.0 - double(written) / double(bytes)) * 100.0, 'f', 1)));
    co_return path;
  } catch (...) {
    failure = caughtText();
  }
  devLog(QStringLiteral("Compression failed for %1: %2").arg(file, failure));
  throw ServiceError(QStringLiteral("Failed to compress photo: ") + failure);
}

QCoro::Task<void> PhotoCompressionService::cleanupTempFiles(CopyRun run) {
  std::vector<QString> mine;
  auto& set = tempFileSet();
  // Collecting and erasing both happen before the first co_await, so no other coroutine on this
  // thread can change the list between the two.
  for (const TempFile& file : set) {
    if (file.run == run) mine.push_back(file.path);
  }
  // Dropped from the set now, deleted or not, so that no other clean-up tries them again.
  std::erase_if(set, [run](const TempFile& file) { return file.run == run; });
  devLog(QStringLiteral("Cleaning up %1 temporary files").arg(mine.size()));
  // The worker gets its own copy of the paths and returns its messages as text, which are logged
  // after the await.
  auto deleting = [mine] {
    QStringList lines;
    for (const QString& path : mine) {
      QFile file(path);
      if (!file.exists()) continue;
      if (file.remove()) {
        lines << QStringLiteral("Deleted temp file: ") + path;
      } else {
        // A failed deletion is only reported. The path has already left the list, so nothing here
        // tries it again.
        lines << QStringLiteral("Failed to delete temp file %1: %2").arg(path, file.errorString());
      }
    }
    return lines;
  };
  try {
    const QStringList lines = co_await runInWorker(std::move(deleting));
    for (const QString& line : lines) devLog(line);
  } catch (...) {
    devLog(QStringLiteral("Failed to delete temp files: ") + caughtText());
  }
}

}  // namespace tarnovella
