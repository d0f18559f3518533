#include "core/services/image_helper.h"

#include "core/services/run_temp_dir.h"
#include "core/services/service_error.h"
#include "core/storage/local_file_writer.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace tarnovella {
namespace {

bool quarterTurn(const QImageReader& reader) {
  return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
}

// The allowances alive in the process, by size, and the limit they replaced.
struct Allowances {
  std::mutex mutex;
  std::map<int, int> alive;  // megabytes -> how many
  int before = 0;
};

Allowances& allowances() {
  static Allowances state;
  return state;
}

// Holds the mutex.
void applyLimit(const Allowances& state) {
  if (state.alive.empty()) {
    QImageReader::setAllocationLimit(state.before);
    return;
  }
  // A limit of 0 means none at all: an allowance never brings one in.
  if (state.before == 0) return;
  QImageReader::setAllocationLimit(std::max(state.before, state.alive.rbegin()->first));
}

}  // namespace

ImageHelper::AllocationAllowance::AllocationAllowance(QSize frame) {
  // Up to eight bytes a pixel: 16-bit PNGs decode to 64-bit pixels.
  const double bytes = double(std::max(0, frame.width())) * double(std::max(0, frame.height())) * 8.0;
  megabytes_ = int(std::min<double>(maxAllocationMb, std::ceil(bytes / 1048576.0) + 1));
  Allowances& state = allowances();
  std::lock_guard lock(state.mutex);
  if (state.alive.empty()) state.before = QImageReader::allocationLimit();
  ++state.alive[megabytes_];
  applyLimit(state);
}

ImageHelper::AllocationAllowance::~AllocationAllowance() {
  Allowances& state = allowances();
  std::lock_guard lock(state.mutex);
  if (auto it = state.alive.find(megabytes_); it != state.alive.end() && --it->second == 0) state.alive.erase(it);
  applyLimit(state);
}

void ImageHelper::prepare(QImageReader& reader) {
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);
}

QSize ImageHelper::uprightSize(const QImageReader& reader) {
  const QSize stored = reader.size();
  return quarterTurn(reader) ? stored.transposed() : stored;
}

bool ImageHelper::readUprightAt(QImageReader& reader, QSize size, QImage& image) {
  const AllocationAllowance allowance(reader.size());
  // The decoder scales in the stored orientation, then turns the result.
  if (size != uprightSize(reader)) reader.setScaledSize(quarterTurn(reader) ? size.transposed() : size);
  if (!reader.read(&image)) return false;
  if (image.size() != size) image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return true;
}

QSize ImageHelper::fittedSize(QSize source, QSize box, ImageFit fit) {
  if (!box.isValid() || box.isEmpty() || source.isEmpty()) return source;
  const double sx = double(box.width()) / source.width();
  const double sy = double(box.height()) / source.height();
  const bool byWidth = fit == ImageFit::cover ? sx >= sy : sx <= sy;
  const double scale = byWidth ? sx : sy;
  if (scale >= 1.0) return source;
  // The side that sets the scale is the box's exactly; the other is rounded.
  if (byWidth) return QSize(box.width(), std::max(1, int(std::lround(source.height() * scale))));
  return QSize(std::max(1, int(std::lround(source.width() * scale))), box.height());
}

QSize ImageHelper::withLongestSide(QSize source, int longestSide) {
  const int w = source.width();
  const int h = source.height();
  if (longestSide <= 0 || w <= 0 || h <= 0 || std::max(w, h) <= longestSide) return source;
  if (w > h) return QSize(longestSide, std::max(1, int(std::round(double(h) * longestSide / double(w)))));
  return QSize(std::max(1, int(std::round(double(w) * longestSide / double(h)))), longestSide);
}

bool ImageHelper::readUprightNearest(QImageReader& reader, QSize size, QImage& image) {
  const QSize stored = reader.size();
  const AllocationAllowance allowance(stored);
  if (size.isValid() && stored.isValid() && !stored.isEmpty() && reader.supportsOption(QImageIOHandler::ScaledSize)) {
    // Powers of two only: the JPEG decoder reduces by 1/2, 1/4 and 1/8 itself, so nothing larger than
    // that is ever built, and the handler has no resampling of its own left to do.
    const QSize wanted = quarterTurn(reader) ? size.transposed() : size;
    int divisor = 1;
    while (divisor < 8 && stored.width() / (divisor * 2) >= wanted.width() &&
           stored.height() / (divisor * 2) >= wanted.height())
      divisor *= 2;
    if (divisor > 1) reader.setScaledSize(QSize(stored.width() / divisor, stored.height() / divisor));
  }
  if (!reader.read(&image)) return false;
  if (size.isValid() && image.size() != size) image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  return true;
}

QImage ImageHelper::decodeForDisplay(QImageReader& reader, QSize box, ImageFit fit) {
  const QSize stored = reader.size();
  QSize target;
  if (stored.isValid() && !stored.isEmpty()) target = fittedSize(uprightSize(reader), box, fit);
  QImage image;
  if (!readUprightNearest(reader, target, image)) return {};
  if (!target.isValid()) {
    target = fittedSize(image.size(), box, fit);
    if (image.size() != target) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
  return image;
}

QImage ImageHelper::decodeFileForDisplay(const QString& path, QSize box, ImageFit fit) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&file);
  prepare(reader);
  return decodeForDisplay(reader, box, fit);
}

QByteArray ImageHelper::encodeJpeg(const QImage& image, int quality) {
  QByteArray jpeg;
  QBuffer out(&jpeg);
  out.open(QIODevice::WriteOnly);
  QImageWriter writer(&out, "jpeg");
  writer.setQuality(quality);
  if (!writer.write(image)) throw ServiceError(writer.errorString());
  return jpeg;
}

std::optional<ImageHelper::ShrunkImage> ImageHelper::shrinkToLongestSide(const QByteArray& bytes, int longestSide,
                                                                         int jpegQuality, WithinLimit within) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  prepare(reader);
  const QSize upright = uprightSize(reader);
  if (!reader.canRead() || !upright.isValid() || upright.isEmpty()) return std::nullopt;
  ShrunkImage shrunk;
  shrunk.originalSize = upright;
  shrunk.size = withLongestSide(upright, longestSide);
  if (shrunk.size == upright && within == WithinLimit::keep) {
    shrunk.bytes = bytes;
    return shrunk;
  }
  QImage image;
  if (!readUprightAt(reader, shrunk.size, image)) return std::nullopt;
  if (image.hasAlphaChannel()) image = image.convertToFormat(QImage::Format_RGB32);
  shrunk.bytes = encodeJpeg(image, jpegQuality);
  shrunk.reencoded = true;
  return shrunk;
}

QString ImageHelper::shrinkFileToLongestSide(const QString& file, int longestSide, int jpegQuality,
                                             const QString& outputName) {
  QFile input(file);
  if (!input.open(QIODevice::ReadOnly))
    throw ServiceError(QStringLiteral("Cannot read '%1': %2").arg(file, input.errorString()));
  const QByteArray bytes = input.readAll();
  if (input.error() != QFileDevice::NoError)
    throw ServiceError(QStringLiteral("Cannot read '%1': %2").arg(file, input.errorString()));
  input.close();
  const std::optional<ShrunkImage> shrunk = shrinkToLongestSide(bytes, longestSide, jpegQuality, WithinLimit::keep);
  if (!shrunk) throw ServiceError(QStringLiteral("Could not decode image"));
  const QString target = RunTempDir::claimFile(outputName);
  LocalFileWriter output(target);
  if (!output.open() || !output.write(shrunk->bytes) || !output.commit()) {
    QFile::remove(target);
    throw ServiceError(QStringLiteral("Cannot write '%1': %2").arg(target, output.errorString()));
  }
  return target;
}

}  // namespace tarnovella
