/*
 * Judges whether a picture can be opened without decoding it. Files and bytes are each wrapped in
 * a prepared reader and meet in one function, which checks for emptiness, readability, kind, size
 * and memory need in that order and reports the first failure.
 */
#include "core/services/picture_check.h"

#include "core/services/file_copy.h"
#include "core/services/image_helper.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>

namespace tarnovella {
namespace {

bool isOpenableKind(const QByteArray& format) {
  return format == "jpeg" || format == "png" || format == "webp" || format == "gif" || format == "bmp";
}

// The size stays invalid, which keeps tooLargeToOpen false for these refusals.
PictureCheck refused(const QString& reason) {
  PictureCheck check;
  check.refusal = reason;
  return check;
}

// The frame as a decoder holds it: at least 32 bits a pixel (what a browser makes of any picture), 64 for the
// 16-bit kinds.
double frameBytes(QSize frame, QImage::Format decoded) {
  int bytesPerPixel = 4;
  // When the reader cannot tell the pixel format, the 4 bytes stand.
  if (decoded != QImage::Format_Invalid)
    bytesPerPixel = std::max(4, int(QImage::toPixelFormat(decoded).bitsPerPixel() / 8));
  // Multiplied as doubles: 50000 x 50000 pixels at 4 bytes is 10,000,000,000, beyond a 32-bit int.
  return double(frame.width()) * double(frame.height()) * double(bytesPerPixel);
}

}  // namespace

QString PictureCheck::named(const QString& name) const {
  return refusal ? QStringLiteral("%1 (%2)").arg(name, *refusal) : name;
}

QString PictureCheck::tooLarge(QSize frame) {
  return QStringLiteral("it is too large to open (%1 x %2 pixels)").arg(frame.width()).arg(frame.height());
}

PictureCheck PictureCheck::of(QImageReader& reader) {
  // Tested before canRead, so an empty file is called empty and not "not a picture". A sequential
  // device has no dependable size and skips this.
  if (QIODevice* device = reader.device(); device && !device->isSequential() && device->size() == 0)
    return refused(empty());
  if (!reader.canRead()) return refused(notAPicture());
  PictureCheck check;
  check.format = reader.format();
  if (!isOpenableKind(check.format)) return refused(notAPicture());
  const QSize upright = ImageHelper::uprightSize(reader);
  if (!upright.isValid() || upright.isEmpty()) return refused(sizeUnknown());
  check.size = upright;
  // 10000 x 10000 pixels at 4 bytes is 400,000,000 bytes, about 381.5 MB. The size is already set,
  // so this refusal alone carries one.
  if (frameBytes(upright, reader.imageFormat()) > double(ImageHelper::maxAllocationMb) * 1048576.0)
    check.refusal = tooLarge(upright);
  return check;
}

PictureCheck PictureCheck::ofFile(const QString& path) {
  QFile file;
  // A true result here means the open failed.
  if (detail::openRegularFileForReading(file, path)) return refused(unreadable());
  QImageReader reader(&file);
  ImageHelper::prepare(reader);
  return of(reader);
}

PictureCheck PictureCheck::ofBytes(const QByteArray& bytes) {
  // Declared before the reader, which only borrows it and so must be destroyed first.
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  ImageHelper::prepare(reader);
  return of(reader);
}

QString PictureCheck::refusedFilesMessage(const QStringList& refused, const QString& notDone, qsizetype named) {
  // At least one file is named, even when `named` is 0. Five refusals with `named` 3 give three
  // names and " and 2 more".
  const qsizetype shown = std::min<qsizetype>(refused.size(), std::max<qsizetype>(1, named));
  QString text = refused.size() == 1
                     ? QStringLiteral("1 file was not %1: it is no picture that can be opened: ").arg(notDone)
                     : QStringLiteral("%1 files were not %2: they are no pictures that can be opened: ")
                           .arg(refused.size())
                           .arg(notDone);
  text += refused.mid(0, shown).join(QStringLiteral(", "));
  if (refused.size() > shown) text += QStringLiteral(" and %1 more").arg(refused.size() - shown);
  return text + u'.';
}

}  // namespace tarnovella
