#include "core/services/app_functions.h"

#include "core/services/file_copy.h"
#include "core/services/media_log.h"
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
  // A pipe or socket named like a photo would block the worker for ever on open or read.
  QFile input;
  if (const auto error = detail::openRegularFileForReading(input, file)) {
    warnCompressionFailed(QStringLiteral("Cannot open '%1': %2").arg(file, *error));
    return file;
  }
  QImageReader reader(&input);
  ImageHelper::prepare(reader);
  if (!reader.canRead()) return file;  // not an image the codecs know

  const QSize upright = ImageHelper::uprightSize(reader);
  if (!upright.isValid() || upright.isEmpty()) {
    warnCompressionFailed(QStringLiteral("Cannot read image size of '%1': %2").arg(file, reader.errorString()));
    return file;
  }
  const int w = upright.width();
  const int h = upright.height();
  const int newWidth = w <= maxCompressedWidth ? w : maxCompressedWidth;
  const int newHeight = std::max(1, int(std::round(double(h) / double(w) * double(newWidth))));

  QImage image;
  if (!ImageHelper::readUprightAt(reader, QSize(newWidth, newHeight), image)) {
    warnCompressionFailed(QStringLiteral("Cannot decode '%1': %2").arg(file, reader.errorString()));
    return file;
  }
  input.close();

  QString outputPath;
  try {
    outputPath = RunTempDir::claimFile(tempDirPath, QFileInfo(file).fileName());
  } catch (const std::exception& e) {
    warnCompressionFailed(errorText(e));
    return file;
  }
  QFile output(outputPath);
  QImageWriter writer(&output, "jpeg");
  writer.setQuality(compressedJpegQuality);
  if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || !writer.write(image) || !output.flush()) {
    warnCompressionFailed(QStringLiteral("Cannot write '%1': %2").arg(outputPath, writer.errorString()));
    output.close();
    QFile::remove(outputPath);
    return file;
  }
  return outputPath;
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
