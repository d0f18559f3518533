#include "core/services/image_helper.h"

#include "core/services/jpeg_shrink.h"
#include "core/services/picture_check.h"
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
  return reader.autoTransform() && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
}

// How far into a JPEG its EXIF block is looked for: the segments before the image data (one segment is at
// most 64 KiB, and the EXIF block comes first or second).
constexpr qint64 kExifSearch = 160 * 1024;

quint32 readNumber(const QByteArray& bytes, qsizetype at, int size, bool littleEndian) {
  quint32 value = 0;
  for (int i = 0; i < size; ++i) {
    const quint32 byte = quint8(bytes[at + (littleEndian ? size - 1 - i : i)]);
    value = (value << 8) | byte;
  }
  return value;
}

// Whether the first directory of an EXIF block (the TIFF data after "Exif\0\0") lies within the block with
// every entry it claims.
bool exifDirectoryFits(const QByteArray& tiff) {
  if (tiff.size() < 8) return false;
  const bool little = tiff.startsWith("II");
  if (!little && !tiff.startsWith("MM")) return false;
  if (readNumber(tiff, 2, 2, little) != 42) return false;
  const qint64 offset = readNumber(tiff, 4, 4, little);
  if (offset < 8 || offset + 2 > tiff.size()) return false;
  const qint64 entries = readNumber(tiff, offset, 2, little);
  return offset + 2 + entries * 12 <= tiff.size();
}

// False only for a JPEG whose EXIF directory claims more than its block holds: its orientation (read from
// the directory's first entries, whatever the rest holds) is not to be trusted.
bool exifOrientationTrusted(QIODevice& device) {
  const QByteArray head = device.peek(kExifSearch);
  if (head.size() < 4 || quint8(head[0]) != 0xFF || quint8(head[1]) != 0xD8) return true;  // not a JPEG
  qsizetype at = 2;
  while (at + 4 <= head.size()) {
    if (quint8(head[at]) != 0xFF) return true;
    const quint8 marker = quint8(head[at + 1]);
    if (marker == 0xFF) {
      ++at;  // a fill byte
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;  // markers without a length
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return true;  // the image data: no EXIF block before it
    const qsizetype length = (qsizetype(quint8(head[at + 2])) << 8) | quint8(head[at + 3]);
    if (length < 2) return true;
    if (marker == 0xE1 && at + 10 <= head.size() && head.mid(at + 4, 6) == QByteArray("Exif\0\0", 6)) {
      // A block that goes on past what was read is the decoder's to judge.
      if (at + 2 + length > head.size()) return true;
      return exifDirectoryFits(head.mid(at + 10, length - 8));
    }
    at += 2 + length;
  }
  return true;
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
  // The one place where a photo's orientation is taken: from its EXIF tag, unless the tag's directory is
  // broken (the decoder would read an orientation out of a directory that does not fit its block).
  bool trusted = true;
  if (QIODevice* device = reader.device()) {
    if (!device->isOpen()) device->open(QIODevice::ReadOnly);
    if (device->isOpen()) trusted = exifOrientationTrusted(*device);
  }
  reader.setAutoTransform(trusted);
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
  if (!PictureCheck::of(reader).canOpen()) return {};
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

namespace {

// The ordinary decode at `size`, then the encoder.
std::optional<QByteArray> decodeAndEncodeJpeg(QImageReader& reader, QSize size, int quality, QString* error) {
  QImage image;
  if (!ImageHelper::readUprightAt(reader, size, image)) {
    if (error) *error = reader.errorString();
    return std::nullopt;
  }
  if (image.hasAlphaChannel()) image = image.convertToFormat(QImage::Format_RGB32);
  return ImageHelper::encodeJpeg(image, quality);
}

}  // namespace

std::optional<QByteArray> ImageHelper::readUprightAsJpeg(QImageReader& reader, QSize size, int quality,
                                                         ImageResample resample, QString* error) {
  QIODevice* device = reader.device();
  if (reader.format() != "jpeg" || !device) return decodeAndEncodeJpeg(reader, size, quality, error);
  // The codec is handed the bytes themselves when they are in memory, else the device from its start.
  static const QByteArray none;
  auto* buffer = qobject_cast<QBuffer*>(device);
  const QSize stored = quarterTurn(reader) ? size.transposed() : size;
  const auto transform = reader.autoTransform() ? reader.transformation() : QImageIOHandler::TransformationNone;
  const auto shrunk = detail::shrinkJpeg(buffer ? buffer->data() : none, buffer ? nullptr : device, stored, transform,
                                         quality, resample);
  if (shrunk.status == detail::JpegShrink::Status::encoded) return shrunk.bytes;
  if (shrunk.status == detail::JpegShrink::Status::undecodable) {
    if (error) *error = shrunk.error;
    return std::nullopt;
  }
  // A stream the short way does not take (CMYK, YCCK) goes the ordinary way, once. Bytes in memory are where
  // they were; a device moved under Qt's reader, so a reader of its own reads it again from its start.
  if (buffer) return decodeAndEncodeJpeg(reader, size, quality, error);
  if (!device->seek(0)) {
    if (error) *error = device->errorString();
    return std::nullopt;
  }
  QImageReader again(device);
  prepare(again);
  return decodeAndEncodeJpeg(again, size, quality, error);
}

std::optional<ImageHelper::ShrunkImage> ImageHelper::shrinkToLongestSide(const QByteArray& bytes, int longestSide,
                                                                         int jpegQuality, WithinLimit within,
                                                                         PictureCheck* asked) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  prepare(reader);
  const PictureCheck check = PictureCheck::of(reader);
  if (asked) *asked = check;
  if (!check.canOpen()) return std::nullopt;
  const QSize upright = check.size;
  ShrunkImage shrunk;
  shrunk.originalSize = upright;
  shrunk.size = withLongestSide(upright, longestSide);
  if (shrunk.size == upright && within == WithinLimit::keep) {
    shrunk.bytes = bytes;
    return shrunk;
  }
  std::optional<QByteArray> jpeg = readUprightAsJpeg(reader, shrunk.size, jpegQuality, ImageResample::linear);
  if (!jpeg) return std::nullopt;
  shrunk.bytes = std::move(*jpeg);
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
