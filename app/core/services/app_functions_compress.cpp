#include "core/services/app_functions.h"

#include "core/services/file_copy.h"
#include "core/services/media_log.h"
#include "core/services/picture_check.h"
#include "core/services/run_temp_dir.h"
#include "core/services/service_error.h"
#include "core/services/image_helper.h"
#include "core/async/run_in_worker.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cmath>

namespace tarnovella {
namespace {

QString lowerExtension(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot > 0 ? name.mid(dot).toLower() : QString();
}

void warnCompressionFailed(const QString& error) { printLine(QStringLiteral("⚠️ Compression failed: ") + error); }

// No caller passes PDFs today; they are copied unchanged under the name the caller expects.
QString copyPdf(const QString& file, const QString& target) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly))
    throw ServiceError(QStringLiteral("Cannot read PDF '%1': %2").arg(file, in.errorString()));
  QFile out(target);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw ServiceError(QStringLiteral("Cannot write '%1': %2").arg(target, out.errorString()));
  while (!in.atEnd()) {
    const QByteArray chunk = in.read(1 << 20);
    if (chunk.isEmpty() && in.error() != QFileDevice::NoError) throw ServiceError(in.errorString());
    if (out.write(chunk) != chunk.size()) throw ServiceError(out.errorString());
  }
  if (!out.flush()) throw ServiceError(out.errorString());
  return target;
}

}  // namespace

QCoro::Task<QStringList> AppFunctions::compressFiles(QStringList files) {
  // Fails before the worker starts when the temporary folder cannot be found or made.
  CompressFilesData data{files, RunTempDir::path()};
  // Lambdas are named before co_await: g++ 12 destroys a capturing lambda temporary there twice.
  // On the compression workers, behind the UI thread and the small steps (sign-in's hashing among them).
  auto work = [data = std::move(data)] {
    lowerThisThreadPriority();
    return compressFilesInWorker(data);
  };
  co_return co_await runInWorker(std::move(work), &WorkerPools::compression());
}

QStringList AppFunctions::compressFilesInWorker(const CompressFilesData& data) {
  QStringList results;
  results.reserve(data.filePaths.size());
  for (const QString& path : data.filePaths) {
    const QString ext = lowerExtension(path);
    if (ext == u".jpg" || ext == u".jpeg" || ext == u".png" || ext == u".webp")
      results.append(compressImageInWorker(path, data.tempDirPath));
    else if (ext == u".mp4" || ext == u".mov" || ext == u".avi" || ext == u".mkv")
      results.append(compressVideoInWorker(path));
    else if (ext == u".pdf")
      results.append(compressPdfInWorker(path, data.tempDirPath));
    else
      results.append(path);
  }
  return results;
}

QString AppFunctions::compressImageInWorker(const QString& file, const QString& tempDirPath) {
  return compressForUploadInWorker(file, tempDirPath).path;
}

CompressedForUpload AppFunctions::compressForUploadInWorker(const QString& file, const QString& tempDirPath,
                                                            OtherKinds others) {
  const auto refuse = [&](const QString& why, const QString& detail) {
    warnCompressionFailed(detail);
    return CompressedForUpload{file, why};
  };
  const bool compressible = hasAcceptedImageExtension(file);
  if (!compressible && others == OtherKinds::refused)
    return CompressedForUpload{file, QStringLiteral("it is not a photo file")};
  // A pipe or socket named like a photo would block the worker for ever on open or read.
  QFile input;
  if (const auto error = detail::openRegularFileForReading(input, file))
    return refuse(PictureCheck::unreadable(), QStringLiteral("Cannot open '%1': %2").arg(file, *error));
  QImageReader reader(&input);
  ImageHelper::prepare(reader);
  const PictureCheck check = PictureCheck::of(reader);
  if (!check.canOpen()) {
    const QString readerSaid =
        reader.error() == QImageReader::UnknownError ? QString() : QStringLiteral(" (%1)").arg(reader.errorString());
    return refuse(*check.refusal,
                  QStringLiteral("'%1' is no picture that can be opened: %2%3").arg(file, *check.refusal, readerSaid));
  }
  // A picture of another kind (a GIF, a BMP) goes as it is.
  if (!compressible) return CompressedForUpload{file, std::nullopt};

  const int w = check.size.width();
  const int h = check.size.height();
  const int newWidth = w <= maxCompressedWidth ? w : maxCompressedWidth;
  const int newHeight = std::max(1, int(std::round(double(h) / double(w) * double(newWidth))));

  QString decodeError;
  std::optional<QByteArray> jpeg;
  try {
    jpeg = ImageHelper::readUprightAsJpeg(reader, QSize(newWidth, newHeight), compressedJpegQuality,
                                          ImageResample::cubic, &decodeError);
  } catch (const std::exception& e) {
    // A picture that only cannot be encoded is sent as it is.
    warnCompressionFailed(errorText(e));
    return CompressedForUpload{file, std::nullopt};
  }
  // Sent as it is, a picture no decoder here can read would not open in the customer's browser either.
  if (!jpeg)
    return refuse(PictureCheck::undecodable(), QStringLiteral("Cannot decode '%1': %2").arg(file, decodeError));
  input.close();

  // From here the file is a picture: one that only cannot be shrunk is sent as it is.
  QString outputPath;
  try {
    outputPath = RunTempDir::claimFile(tempDirPath, QFileInfo(file).fileName());
  } catch (const std::exception& e) {
    warnCompressionFailed(errorText(e));
    return CompressedForUpload{file, std::nullopt};
  }
  QFile output(outputPath);
  if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || output.write(*jpeg) != jpeg->size() ||
      !output.flush()) {
    warnCompressionFailed(QStringLiteral("Cannot write '%1': %2").arg(outputPath, output.errorString()));
    output.close();
    QFile::remove(outputPath);
    return CompressedForUpload{file, std::nullopt};
  }
  return CompressedForUpload{outputPath, std::nullopt};
}

QCoro::Task<CompressedForUpload> AppFunctions::compressForUpload(QString file, OtherKinds others) {
  const QString tempDir = RunTempDir::path();
  auto work = [file, tempDir, others] {
    lowerThisThreadPriority();
    return compressForUploadInWorker(file, tempDir, others);
  };
  co_return co_await runInWorker(std::move(work), &WorkerPools::compression());
}

QString AppFunctions::compressVideoInWorker(const QString& file) { return file; }

QString AppFunctions::compressPdfInWorker(const QString& file, const QString& tempDirPath) {
  const QString target = RunTempDir::claimFile(tempDirPath, QStringLiteral("compressed_") + QFileInfo(file).fileName());
  try {
    return copyPdf(file, target);
  } catch (...) {
    QFile::remove(target);
    throw;
  }
}

}  // namespace tarnovella
