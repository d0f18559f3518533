#pragma once

// Fixtures of the media tests: images drawn with QImage, files and folders in a temporary folder.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

#include "core/async/wait.h"

#include <qcoro/qcorotask.h>

#include <utility>

namespace tarnovella::test {

// Runs the task to its end in a nested event loop; its error is rethrown here.
template <typename T>
T await(QCoro::Task<T>&& task) {
  return runUntilDone(std::move(task), std::chrono::seconds(120));
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(path.section(u'/', 0, -2));
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QImage gradientImage(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) line[x] = qRgb((x * 255) / std::max(1, w - 1), (y * 255) / std::max(1, h - 1), 128);
  }
  return img;
}

inline bool writeImage(const QString& path, const QImage& image, const char* format, int quality = 90) {
  QDir().mkpath(path.section(u'/', 0, -2));
  return image.save(path, format, quality);
}

// A JPEG with an EXIF orientation tag: the APP1 segment goes right after SOI.
inline QByteArray jpegWithOrientation(const QImage& image, quint16 orientation) {
  QByteArray jpeg;
  {
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
  }
  QByteArray tiff;
  tiff.append("MM\x00\x2A", 4);        // big-endian TIFF header
  tiff.append("\x00\x00\x00\x08", 4);  // first IFD at 8
  tiff.append("\x00\x01", 2);          // one entry
  tiff.append("\x01\x12\x00\x03", 4);  // Orientation, SHORT
  tiff.append("\x00\x00\x00\x01", 4);  // count 1
  tiff.append(char(orientation >> 8)).append(char(orientation & 0xFF)).append("\x00\x00", 2);
  tiff.append("\x00\x00\x00\x00", 4);  // no next IFD
  QByteArray app1("Exif\x00\x00", 6);
  app1.append(tiff);
  const int len = app1.size() + 2;
  QByteArray segment("\xFF\xE1", 2);
  segment.append(char(len >> 8)).append(char(len & 0xFF)).append(app1);
  return jpeg.left(2) + segment + jpeg.mid(2);
}

}  // namespace tarnovella::test
