// Every kind of picture a studio has, through every path of the core that takes one, from a file and from memory.
// Each path gives either a picture of its own size whose pixels match the plain full decode of the file (Qt's
// reader, the whole frame, scaled the same way) within a stated tolerance, upright, or a refusal in the rule's
// words; never a crash or a hang. The kinds are made here, small: JPEGs by the codec itself in every form it
// writes, PNGs, WebP, GIF and BMP by Qt or by hand, and files that only carry a picture's name.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTransform>

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/services/app_functions.h"
#include "core/services/image_helper.h"
#include "core/services/image_upload_service.h"
#include "core/services/pdf_generation_service.h"
#include "core/services/picture_check.h"
#include "core/services/service_error.h"
#include "support/image_makers.h"

namespace tarnovella {
namespace {

using testing::JpegForm;

// The picture every kind holds, upright: red grows to the right, green downwards, so a turn, a flip or inverted
// inks show. Small enough to be quick, large enough that the reduced decode reduces for the small sizes below.
constexpr int kWidth = 720;
constexpr int kHeight = 480;
// Mean difference per channel (0-255) allowed between a path's picture and the plain decode scaled alike, and
// between the plain decode and the picture the kind was made of. JPEG at quality 70 on a gradient stays within 2.
constexpr double kTolerance = 4.0;
// The shrink's own size in this test: the codec decodes at a quarter (180 x 120), then resamples.
constexpr int kShrunkSide = 100;

QImage source() { return testing::gradientImage(kWidth, kHeight); }

QImage turned(const QImage& image, int degrees) { return image.transformed(QTransform().rotate(degrees)); }

// The stored pixels of a photo whose orientation tag is `tag`: what, turned by the tag, is `upright`.
QImage storedFor(const QImage& upright, int tag) {
  switch (tag) {
    case 2: return upright.mirrored(true, false);
    case 3: return upright.mirrored(true, true);
    case 4: return upright.mirrored(false, true);
    case 5: return turned(upright, 270).mirrored(false, true);
    case 6: return turned(upright, 270);
    case 7: return turned(upright, 270).mirrored(true, false);
    case 8: return turned(upright, 90);
    default: return upright;
  }
}

QByteArray jpeg(const JpegForm& form) { return testing::jpegOf(source(), form); }

struct Kind {
  std::string name;
  QString file;  // its name on disk
  QByteArray bytes;
  QImage looksLike;                // upright; null for a refused kind
  bool tagTrusted = true;          // the plain decode turns it by its orientation tag
  std::optional<QString> refusal;  // the rule's
  // Where the plain decode need not look like the picture the kind was made of (a truncated stream).
  bool damaged = false;
};

std::vector<Kind> kinds() {
  std::vector<Kind> all;
  const auto picture = [&](std::string name, QString file, QByteArray bytes, QImage looksLike = source()) {
    all.push_back({std::move(name), std::move(file), std::move(bytes), std::move(looksLike)});
  };
  const auto refused = [&](std::string name, QString file, QByteArray bytes, QString why) {
    all.push_back({std::move(name), std::move(file), std::move(bytes), {}, true, std::move(why)});
  };
  picture("JPEG 4:2:0", "s420.jpg", jpeg({}));
  picture("JPEG 4:2:2", "s422.jpg", jpeg({.lumaH = 2, .lumaV = 1}));
  picture("JPEG 4:4:4", "s444.jpg", jpeg({.lumaH = 1, .lumaV = 1}));
  picture("JPEG progressive", "progressive.jpg", jpeg({.progressive = true}));
  {
    QImage grey = source();
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const int v = qGray(grey.pixel(x, y));
        grey.setPixel(x, y, qRgb(v, v, v));
      }
    picture("JPEG greyscale", "grey.jpg", jpeg({.colour = JpegForm::Colour::grey}), grey);
  }
  picture("JPEG Adobe CMYK", "cmyk.jpg", jpeg({.colour = JpegForm::Colour::adobeCmyk}));
  picture("JPEG Adobe YCCK", "ycck.jpg", jpeg({.colour = JpegForm::Colour::adobeYcck}));
  picture("JPEG restart markers", "restarts.jpg", jpeg({.restartRows = 1}));
  if (testing::codecDecodesArithmeticJpeg()) picture("JPEG arithmetic", "arithmetic.jpg", jpeg({.arithmetic = true}));
  {
    const QByteArray whole = jpeg({});
    Kind cut{"JPEG truncated", "truncated.jpg", whole.left(whole.size() * 6 / 10), source()};
    cut.damaged = true;
    all.push_back(std::move(cut));
  }
  picture("JPEG trailing garbage", "trailing.jpg", jpeg({}) + testing::noiseBytes(4096));
  for (int tag = 1; tag <= 8; ++tag) {
    picture("JPEG orientation " + std::to_string(tag), QStringLiteral("orientation%1.jpg").arg(tag),
            testing::jpegWithOrientation(storedFor(source(), tag), quint16(tag)));
  }
  {
    // Tag 6 in a directory that claims 40 entries and holds one: the tag is not trusted, the picture not turned.
    QByteArray bytes = testing::jpegWithOrientation(source(), 6);
    bytes.replace(QByteArray("MM\x00\x2A\x00\x00\x00\x08\x00\x01", 10),
                  QByteArray("MM\x00\x2A\x00\x00\x00\x08\x00\x28", 10));
    Kind broken{"JPEG corrupt EXIF directory", "badexif.jpg", bytes, source()};
    broken.tagTrusted = false;
    all.push_back(std::move(broken));
  }
  picture("PNG 8-bit", "rgb8.png", testing::encodeImage(source(), "PNG"));
  {
    // Opaque, with a transparent band: the band has no colour of its own to keep.
    QImage alpha = source().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < kWidth; ++x) alpha.setPixel(x, y, qRgba(0, 0, 0, 0));
    QImage looks = source();
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < kWidth; ++x) looks.setPixel(x, y, qRgb(0, 0, 0));
    picture("PNG 8-bit with alpha", "rgba8.png", testing::encodeImage(alpha, "PNG"), looks);
    picture("PNG 16-bit", "rgb16.png", testing::encodeImage(source().convertToFormat(QImage::Format_RGBX64), "PNG"));
    picture("PNG 16-bit with alpha", "rgba16.png",
            testing::encodeImage(alpha.convertToFormat(QImage::Format_RGBA64), "PNG"), looks);
  }
  {
    const QImage palette = source().convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    picture("PNG palette", "palette.png", testing::encodeImage(palette, "PNG"),
            palette.convertToFormat(QImage::Format_RGB32));
  }
  picture("WebP", "photo.webp", testing::encodeImage(source(), "WEBP", 95));
  {
    QImage inCube;
    const QByteArray gif = testing::gifOf(source(), &inCube);
    picture("GIF", "photo.gif", gif, inCube);
  }
  picture("BMP", "photo.bmp", testing::encodeImage(source(), "BMP"));

  refused("0-byte file", "empty.jpg", {}, PictureCheck::empty());
  refused("text named .jpg", "notes.jpg", "Table 4: the Millers, the Okafors\n", PictureCheck::notAPicture());
  refused("random bytes named .jpg", "random.jpg", testing::noiseBytes(50'000, 7), PictureCheck::notAPicture());
  refused("PDF named .jpg", "invoice.jpg", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer\n%%EOF\n",
          PictureCheck::notAPicture());
  refused("HEIC", "phone.heic",
          QByteArray("\0\0\0\x18"
                     "ftypheic\0\0\0\0mif1heic",
                     24) +
              testing::noiseBytes(2000),
          PictureCheck::notAPicture());
  refused("a frame too large to open", "huge.png", testing::hugePng(30000, 30000),
          PictureCheck::tooLarge(QSize(30000, 30000)));
  {
    // A JPEG whose header claims 40000 x 30000 over the data of a small frame: the reduced decode would make a
    // grey picture of it.
    QByteArray forged = jpeg({});
    const qsizetype frame = forged.indexOf(QByteArray("\xFF\xC0", 2));
    const QByteArray size("\x75\x30\x9C\x40", 4);  // height 30000, width 40000
    forged.replace(frame + 5, 4, size);
    refused("a JPEG header too large to open", "forged.jpg", forged, PictureCheck::tooLarge(QSize(40000, 30000)));
  }
  // A kind Qt reads that no customer's browser shows.
  refused("TIFF named .jpg", "scan.jpg", testing::encodeImage(source(), "TIFF"), PictureCheck::notAPicture());
  return all;
}

// Every kind is made to stand upright at the same size: the quarter turns are stored on their side.
QSize uprightOf(const Kind&) { return QSize(kWidth, kHeight); }

// The plain full decode: Qt's reader, the whole frame, turned by a tag it may trust.
QImage plainDecode(const Kind& kind) {
  QByteArray bytes = kind.bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(kind.tagTrusted);
  const QImage image = reader.read();
  // Transparency over black, as a JPEG without alpha keeps it.
  return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

// Mean difference per channel of two pictures of one size.
double meanDifference(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  if (x.size() != y.size() || x.isNull()) return 1e9;
  double sum = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col)
      sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col])) +
             std::abs(qBlue(p[col]) - qBlue(q[col]));
  }
  return sum / (3.0 * x.width() * x.height());
}

// What one path made of one kind: its picture (null when it refused), its refusal's text, or the error it raised.
struct Outcome {
  QImage picture;
  QByteArray format;  // of the bytes it made ("jpeg"), empty for a decoded picture
  QString said;       // the refusal or the error text
};

QByteArray formatOf(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  return QImageReader::imageFormat(&buffer);
}

Outcome fromBytes(const QByteArray& bytes) { return {QImage::fromData(bytes), formatOf(bytes), {}}; }

struct Path {
  std::string name;
  // The size the path gives a picture of `upright` size; invalid when it gives the decoded picture at its size.
  std::function<QSize(QSize)> sizeFor;
  std::function<Outcome(const Kind&, const QString& file, const QString& dir)> run;
  // What the path says of a refused kind.
  std::function<QString(const Kind&)> refusalText;
  // False for a primitive that every caller asks the rule before: a refused kind is not its to see.
  bool asksTheRule = true;
};

QSize shrunkSize(QSize upright) { return ImageHelper::withLongestSide(upright, kShrunkSide); }

std::vector<Path> paths() {
  const auto asRule = [](const Kind& kind) { return *kind.refusal; };
  const auto none = [](const Kind&) { return QString(); };
  const auto shrinkWith = [](QImageReader& reader, QSize upright) {
    QString error;
    const auto bytes = ImageHelper::readUprightAsJpeg(reader, shrunkSize(upright), 80, ImageResample::linear, &error);
    return bytes ? fromBytes(*bytes) : Outcome{{}, {}, {}};
  };
  return {
      {"the rule, from a file",
       {},
       [](const Kind&, const QString& file, const QString&) {
         const PictureCheck check = PictureCheck::ofFile(file);
         return Outcome{check.canOpen() ? QImage(check.size, QImage::Format_RGB32) : QImage(),
                        {},
                        check.refusal.value_or(QString())};
       },
       asRule},
      {"the rule, from memory",
       {},
       [](const Kind& kind, const QString&, const QString&) {
         const PictureCheck check = PictureCheck::ofBytes(kind.bytes);
         return Outcome{check.canOpen() ? QImage(check.size, QImage::Format_RGB32) : QImage(),
                        {},
                        check.refusal.value_or(QString())};
       },
       asRule},
      {"upload copy (sync, portfolio)",
       [](QSize upright) {
         const int w = std::min(upright.width(), AppFunctions::maxCompressedWidth);
         return QSize(w, int(std::lround(double(upright.height()) / upright.width() * w)));
       },
       [](const Kind&, const QString& file, const QString& dir) {
         const CompressedForUpload copy =
             AppFunctions::compressForUploadInWorker(file, dir, AppFunctions::OtherKinds::sentAsTheyAre);
         if (copy.refusal) return Outcome{{}, {}, *copy.refusal};
         QFile made(copy.path);
         made.open(QIODevice::ReadOnly);
         return fromBytes(made.readAll());
       },
       asRule},
      {"shrunk, from a file", shrunkSize,
       [shrinkWith](const Kind& kind, const QString& file, const QString&) {
         QFile device(file);
         device.open(QIODevice::ReadOnly);
         QImageReader reader(&device);
         ImageHelper::prepare(reader);
         return shrinkWith(reader, uprightOf(kind));
       },
       none, false},
      {"shrunk, from memory", shrunkSize,
       [shrinkWith](const Kind& kind, const QString&, const QString&) {
         QByteArray bytes = kind.bytes;
         QBuffer buffer(&bytes);
         buffer.open(QIODevice::ReadOnly);
         QImageReader reader(&buffer);
         ImageHelper::prepare(reader);
         return shrinkWith(reader, uprightOf(kind));
       },
       none, false},
      {"album PDF page", [](QSize upright) { return ImageHelper::withLongestSide(upright, 1000); },
       [](const Kind& kind, const QString&, const QString&) {
         try {
           return fromBytes(PdfGenerationService::getImageDimensionsOptimized(kind.bytes).bytes);
         } catch (const ServiceError& e) {
           return Outcome{{}, {}, e.message()};
         }
       },
       [](const Kind& kind) {
         return QStringLiteral("Failed to process image: ") +
                (kind.refusal->startsWith(QStringLiteral("it is too large"))
                     ? *kind.refusal
                     : QStringLiteral("Failed to decode image"));
       }},
      {"album thumbnail", [](QSize) { return QSize(300, 300); },
       [](const Kind& kind, const QString&, const QString&) {
         try {
           return fromBytes(ImageUploadService::makeThumbnail(kind.bytes));
         } catch (const ServiceError& e) {
           return Outcome{{}, {}, e.message()};
         }
       },
       [](const Kind& kind) {
         return QStringLiteral("Could not decode image for thumbnail generation") +
                (kind.refusal->startsWith(QStringLiteral("it is too large")) ? QStringLiteral(": ") + *kind.refusal
                                                                             : QString());
       }},
      {"tile, from a file",
       [](QSize upright) {
         return ImageHelper::fittedSize(upright, {160, 160}, ImageFit::contain);
       },
       [](const Kind&, const QString& file, const QString&) {
         return Outcome{ImageHelper::decodeFileForDisplay(file, {160, 160}, ImageFit::contain), {}, {}};
       },
       none},
      {"tile, from memory",
       [](QSize upright) {
         return ImageHelper::fittedSize(upright, {160, 160}, ImageFit::contain);
       },
       [](const Kind& kind, const QString&, const QString&) {
         QByteArray bytes = kind.bytes;
         QBuffer buffer(&bytes);
         buffer.open(QIODevice::ReadOnly);
         QImageReader reader(&buffer);
         ImageHelper::prepare(reader);
         return Outcome{ImageHelper::decodeForDisplay(reader, {160, 160}, ImageFit::contain), {}, {}};
       },
       none},
  };
}

// The plain decode as the path would give it: scaled to its size, the thumbnail's fitted and centred on black.
QImage expectedFor(const Path& path, const QImage& plain) {
  const QSize size = path.sizeFor(plain.size());
  if (path.name != "album thumbnail") return plain.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QSize fitted = plain.size().scaled(300, 300, Qt::KeepAspectRatio);
  QImage thumbnail(300, 300, QImage::Format_RGB32);
  thumbnail.fill(Qt::black);
  const QImage picture = plain.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      thumbnail.setPixel((300 - fitted.width()) / 2 + x, (300 - fitted.height()) / 2 + y, picture.pixel(x, y));
  return thumbnail;
}

TEST(PictureKinds, EveryPathMakesTheRightPictureOrRefusesIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::vector<Path> all = paths();
  std::string table = "kind                          ";
  for (const Path& path : all) table += " | " + path.name;
  table += "\n";
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    const QString file = dir.filePath(kind.file);
    ASSERT_TRUE(testing::writeBytes(file, kind.bytes));
    const QString out = dir.filePath(QString::fromStdString(kind.name));
    ASSERT_TRUE(QDir().mkpath(out));
    const QImage plain = kind.refusal ? QImage() : plainDecode(kind);
    char line[64];
    std::snprintf(line, sizeof line, "%-31s", kind.name.c_str());
    table += line;
    if (!kind.refusal) {
      // The plain decode itself is upright, in the right colours: the measure the paths are held to.
      ASSERT_FALSE(plain.isNull());
      ASSERT_EQ(plain.size(), uprightOf(kind));
      if (!kind.damaged) EXPECT_LT(meanDifference(plain, kind.looksLike), kTolerance) << "the plain decode";
    }
    for (const Path& path : all) {
      SCOPED_TRACE(path.name);
      if (kind.refusal && !path.asksTheRule) {
        table += " | -";
        continue;
      }
      const Outcome outcome = path.run(kind, file, out);
      if (kind.refusal) {
        EXPECT_TRUE(outcome.picture.isNull()) << "a refused kind gave a picture";
        EXPECT_EQ(outcome.said.toStdString(), path.refusalText(kind).toStdString());
        table += " | refused";
        continue;
      }
      ASSERT_FALSE(outcome.picture.isNull()) << outcome.said.toStdString();
      if (!path.sizeFor) {
        EXPECT_EQ(outcome.picture.size(), uprightOf(kind));
        table += " | " + std::to_string(outcome.picture.width()) + "x" + std::to_string(outcome.picture.height());
        continue;
      }
      // A GIF or a BMP goes up as it is; everything a path makes is a JPEG.
      const bool asItIs = path.name.starts_with("upload") && (kind.file.endsWith(".gif") || kind.file.endsWith(".bmp"));
      if (!outcome.format.isEmpty()) EXPECT_EQ(outcome.format, asItIs ? formatOf(kind.bytes) : QByteArray("jpeg"));
      const QImage expected = asItIs ? plain : expectedFor(path, plain);
      EXPECT_EQ(outcome.picture.size(), expected.size());
      const double difference = meanDifference(outcome.picture, expected);
      EXPECT_LT(difference, kTolerance);
      std::snprintf(line, sizeof line, " | %.2f", difference);
      table += line;
    }
    if (kind.refusal) table += " : " + kind.refusal->toStdString();
    table += "\n";
  }
  std::printf(
      "Mean difference per channel from the plain decode scaled alike (limit %.1f), or the refusal"
      " (-: a primitive whose callers ask the rule first):\n%s",
      kTolerance, table.c_str());
}

}  // namespace
}  // namespace tarnovella
