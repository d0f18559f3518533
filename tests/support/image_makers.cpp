#include "support/image_makers.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>

#include <algorithm>

namespace tarnovella::testing {

QImage gradientImage(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x)
      line[x] = qRgb((x * 255) / std::max(1, width - 1), (y * 255) / std::max(1, height - 1), 128);
  }
  return image;
}

QImage solidImage(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

QImage halvesImage(int width, int height, QColor left, QColor right) {
  QImage image = solidImage(width, height, left);
  QPainter painter(&image);
  painter.fillRect(width / 2, 0, width - width / 2, height, right);
  return image;
}

QByteArray encodeImage(const QImage& image, const char* format, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, format, quality)) return {};
  return bytes;
}

QByteArray jpegWithOrientation(const QImage& image, quint16 orientation) {
  const QByteArray jpeg = encodeImage(image, "JPEG", 90);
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
  const int length = app1.size() + 2;
  QByteArray segment("\xFF\xE1", 2);
  segment.append(char(length >> 8)).append(char(length & 0xFF)).append(app1);
  // The APP1 segment goes right after the start-of-image marker.
  return jpeg.left(2) + segment + jpeg.mid(2);
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(path.section(u'/', 0, -2));
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

bool writeImage(const QString& path, const QImage& image, const char* format, int quality) {
  const QByteArray bytes = encodeImage(image, format, quality);
  return !bytes.isEmpty() && writeBytes(path, bytes);
}

CameraTree makeCameraTree(const QString& root, const CameraTreeOptions& options) {
  CameraTree tree;
  tree.root = root;
  bool ok = QDir().mkpath(root);
  auto folder = [&](const QString& relative) {
    ok = QDir().mkpath(tree.path(relative)) && ok;
    tree.folders << tree.path(relative);
  };
  auto other = [&](const QString& relative, const QByteArray& bytes) {
    ok = writeBytes(tree.path(relative), bytes) && ok;
    tree.otherFiles << tree.path(relative);
  };

  folder(QStringLiteral("DCIM"));
  int number = 0;
  for (int f = 0; f < options.folders; ++f) {
    const QString dir = QStringLiteral("DCIM/%1TARNV").arg(100 + f);
    folder(dir);
    for (int p = 0; p < options.picturesPerFolder; ++p) {
      ++number;
      const QString stem = dir + QStringLiteral("/IMG_%1").arg(number, 4, 10, QChar(u'0'));
      const QImage picture = gradientImage(options.size.width(), options.size.height());
      QString file;
      if (options.mixedFormats && p == options.picturesPerFolder - 1 && p > 0) {
        file = tree.path(stem + QStringLiteral(".png"));
        ok = writeImage(file, picture, "PNG") && ok;
      } else if (p % 3 == 1) {
        file = tree.path(stem + QStringLiteral(".JPG"));
        ok = writeBytes(file, jpegWithOrientation(picture, 6)) && ok;
        tree.portraits << file;
      } else {
        file = tree.path(stem + QStringLiteral(".JPG"));
        ok = writeImage(file, picture, "JPEG") && ok;
      }
      tree.pictures << file;
      if (options.withOthers && p == 0) {
        other(stem + QStringLiteral(".CR2"), QByteArray("II*\x00\x10\x00\x00\x00CR", 10) + QByteArray(512, '\x5a'));
        other(stem + QStringLiteral(".XMP"), "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n");
      }
    }
    if (options.withOthers) {
      other(dir + QStringLiteral("/.DS_Store"), QByteArray(64, '\0'));
      other(dir + QStringLiteral("/Thumbs.db"), QByteArray(64, '\1'));
    }
  }
  if (options.withOthers) {
    folder(QStringLiteral("MISC"));
    other(QStringLiteral("notes.txt"), "Shoot notes\n");
  }
  if (!ok) tree.root.clear();
  return tree;
}

}  // namespace tarnovella::testing
