#include "support/image_makers.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h needs stdio.h before it.
#include <jpeglib.h>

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

int colourDistance(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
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

namespace {

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void jumpOut(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// One row as the codec takes it for the form's colour.
void fillRow(const QImage& image, int y, JpegForm::Colour colour, std::vector<JSAMPLE>& row) {
  const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
  for (int x = 0; x < image.width(); ++x) {
    const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
    if (colour == JpegForm::Colour::rgb) {
      row[size_t(x) * 3] = JSAMPLE(r);
      row[size_t(x) * 3 + 1] = JSAMPLE(g);
      row[size_t(x) * 3 + 2] = JSAMPLE(b);
    } else if (colour == JpegForm::Colour::grey) {
      row[size_t(x)] = JSAMPLE(qGray(r, g, b));
    } else {
      // Inverted inks with the black taken out, as Adobe's tools store them: 255 is no ink.
      const int k = std::max({r, g, b});
      row[size_t(x) * 4] = JSAMPLE(k ? r * 255 / k : 0);
      row[size_t(x) * 4 + 1] = JSAMPLE(k ? g * 255 / k : 0);
      row[size_t(x) * 4 + 2] = JSAMPLE(k ? b * 255 / k : 0);
      row[size_t(x) * 4 + 3] = JSAMPLE(k);
    }
  }
}

}  // namespace

QByteArray jpegOf(const QImage& source, const JpegForm& form) {
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  jpeg_compress_struct c{};
  JpegErrors errors{};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::vector<JSAMPLE> row;
  c.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = jumpOut;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&c);
    std::free(out);
    return {};
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(image.width());
  c.image_height = JDIMENSION(image.height());
  switch (form.colour) {
    case JpegForm::Colour::rgb: c.input_components = 3, c.in_color_space = JCS_RGB; break;
    case JpegForm::Colour::grey: c.input_components = 1, c.in_color_space = JCS_GRAYSCALE; break;
    default: c.input_components = 4, c.in_color_space = JCS_CMYK; break;
  }
  jpeg_set_defaults(&c);
  if (form.colour == JpegForm::Colour::adobeYcck) jpeg_set_colorspace(&c, JCS_YCCK);  // writes the Adobe marker
  jpeg_set_quality(&c, form.quality, TRUE);
  if (form.colour == JpegForm::Colour::rgb) {
    c.comp_info[0].h_samp_factor = form.lumaH;
    c.comp_info[0].v_samp_factor = form.lumaV;
  }
  if (form.progressive) jpeg_simple_progression(&c);
  c.arith_code = form.arithmetic ? TRUE : FALSE;
  c.restart_in_rows = form.restartRows;
  jpeg_start_compress(&c, TRUE);
  row.resize(size_t(image.width()) * size_t(c.input_components));
  for (int y = 0; y < image.height(); ++y) {
    fillRow(image, y, form.colour, row);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
  std::free(out);
  return bytes;
}

bool codecDecodesArithmeticJpeg() {
  JpegForm form;
  form.arithmetic = true;
  const QByteArray bytes = jpegOf(gradientImage(16, 16), form);
  if (bytes.isEmpty()) return false;
  jpeg_decompress_struct d{};
  JpegErrors errors{};
  d.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = jumpOut;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.constData()), (unsigned long)bytes.size());
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  std::vector<JSAMPLE> row(size_t(d.output_width) * size_t(d.output_components));
  while (d.output_scanline < d.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&d, rows, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

QByteArray gifOf(const QImage& source, QImage* inCube) {
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  const auto level = [](int v) { return (v * 5 + 127) / 255; };
  const auto le16 = [](int v) { return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char((v >> 8) & 0xFF)); };
  QByteArray gif("GIF89a", 6);
  gif += le16(image.width()) + le16(image.height());
  gif += QByteArray("\xF7\x00\x00", 3);  // a global table of 256 colours
  for (int i = 0; i < 256; ++i) {
    const int c = std::min(i, 215);
    gif += char(c / 36 * 51);
    gif += char(c / 6 % 6 * 51);
    gif += char(c % 6 * 51);
  }
  gif += QByteArray("\x2C\x00\x00\x00\x00", 5) + le16(image.width()) + le16(image.height()) + QByteArray(1, '\0');
  // Codes of 9 bits that never grow: a clear code before every run of 250 pixels, each pixel its own code.
  QByteArray data;
  quint32 bits = 0;
  int count = 0;
  const auto put = [&](int code) {
    bits |= quint32(code) << count;
    count += 9;
    while (count >= 8) {
      data += char(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  };
  if (inCube) *inCube = QImage(image.size(), QImage::Format_RGB32);
  int run = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (run++ % 250 == 0) put(256);
      const QRgb p = image.pixel(x, y);
      const int index = level(qRed(p)) * 36 + level(qGreen(p)) * 6 + level(qBlue(p));
      put(index);
      if (inCube) inCube->setPixel(x, y, qRgb(index / 36 * 51, index / 6 % 6 * 51, index % 6 * 51));
    }
  }
  put(257);
  if (count > 0) data += char(bits & 0xFF);
  gif += char(8);
  for (qsizetype at = 0; at < data.size(); at += 255) {
    const QByteArray block = data.mid(at, 255);
    gif += char(block.size());
    gif += block;
  }
  gif += QByteArray("\x00\x3B", 2);
  return gif;
}

QByteArray hugePng(quint32 width, quint32 height) {
  const auto crc = [](const QByteArray& bytes) {
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : bytes) {
      c ^= quint8(byte);
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  const auto be32 = [](quint32 v) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = char((v >> (24 - 8 * i)) & 0xFF);
    return out;
  };
  const auto chunk = [&](const char* type, const QByteArray& data) {
    const QByteArray body = QByteArray(type) + data;
    return be32(quint32(data.size())) + body + be32(crc(body));
  };
  QByteArray header = be32(width) + be32(height);
  header += QByteArray("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, no interlace
  const QByteArray rows = qCompress(QByteArray(4 * (1 + 3 * int(width)), '\0'), 9).mid(4);
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", rows) + chunk("IEND", {});
}

QByteArray noiseBytes(qsizetype size, quint32 seed) {
  QByteArray bytes(size, '\0');
  quint32 state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = char(state >> 24);
  }
  return bytes;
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
