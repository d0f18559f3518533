// The image helper: fitted sizes, the decode-allocation allowance, the page shrink, the shrink's faster rows against
// its plain ones, and the orientation tag that only a sound EXIF directory turns by.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QImageReader>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>

#include "core/services/app_functions.h"
#include "core/services/image_helper.h"
#include "core/services/image_upload_service.h"
#include "core/services/jpeg_shrink.h"
#include "core/services/run_temp_dir.h"
#include "core/services/service_error.h"
#include "support/failing_device.h"
#include "support/image_makers.h"
#include "support/tasks.h"

namespace tarnovella {
namespace {

TEST(ImageHelperTest, FittedAndLongestSideSizes) {
  struct Fit {
    QSize source, box;
    ImageFit fit;
    QSize expected;
  };
  const QList<Fit> fits = {
      {QSize(6000, 4000), QSize(80, 60), ImageFit::cover, QSize(90, 60)},
      {QSize(6000, 4000), QSize(80, 60), ImageFit::contain, QSize(80, 53)},
      {QSize(4000, 6000), QSize(80, 60), ImageFit::cover, QSize(80, 120)},
      {QSize(4000, 6000), QSize(80, 60), ImageFit::contain, QSize(40, 60)},
      {QSize(100, 50), QSize(400, 400), ImageFit::cover, QSize(100, 50)},  // never enlarged
      {QSize(100, 50), QSize(), ImageFit::contain, QSize(100, 50)},        // no box: as stored
      {QSize(10000, 2), QSize(100, 100), ImageFit::contain, QSize(100, 1)},
  };
  for (const Fit& f : fits)
    EXPECT_EQ(ImageHelper::fittedSize(f.source, f.box, f.fit), f.expected)
        << f.source.width() << "x" << f.source.height() << " fit " << int(f.fit);

  struct Longest {
    QSize source;
    int side;
    QSize expected;
  };
  const QList<Longest> longest = {
      {QSize(4000, 3000), 1000, QSize(1000, 750)}, {QSize(3000, 4000), 2048, QSize(1536, 2048)},
      {QSize(3000, 1999), 1000, QSize(1000, 666)}, {QSize(2000, 2000), 2048, QSize(2000, 2000)},
      {QSize(2001, 1), 1000, QSize(1000, 1)},
  };
  for (const Longest& l : longest)
    EXPECT_EQ(ImageHelper::withLongestSide(l.source, l.side), l.expected)
        << l.source.width() << "x" << l.source.height();
}

TEST(ImageHelperTest, TheAllocationLimitIsRaisedOnlyWhileADecodeNeedsIt) {
  const int before = QImageReader::allocationLimit();
  QTemporaryDir dir;
  const QString file = dir.path() + QStringLiteral("/big.png");
  ASSERT_TRUE(testing::writeImage(file, testing::gradientImage(1200, 1000), "PNG"));
  QImageReader::setAllocationLimit(2);  // smaller than the frame: a plain decode is refused
  EXPECT_TRUE(QImageReader(file).read().isNull());

  EXPECT_EQ(ImageHelper::decodeFileForDisplay(file, QSize(120, 100), ImageFit::contain).size(), QSize(120, 100));
  EXPECT_EQ(QImageReader::allocationLimit(), 2) << "put back after the decode";

  {
    // Overlapping allowances from two threads: the larger holds until both are gone; a forged size is capped.
    ImageHelper::AllocationAllowance small(QSize(1000, 1000));
    EXPECT_EQ(QImageReader::allocationLimit(), 9);
    std::atomic<int> seen = 0;
    QThread* other = QThread::create([&] {
      ImageHelper::AllocationAllowance huge(QSize(65535, 65535));
      seen = QImageReader::allocationLimit();
    });
    other->start();
    other->wait();
    delete other;
    EXPECT_EQ(seen, ImageHelper::maxAllocationMb);
    EXPECT_EQ(QImageReader::allocationLimit(), 9);
  }
  EXPECT_EQ(QImageReader::allocationLimit(), 2);
  QImageReader::setAllocationLimit(before);
}

// A photo stored as 64 x 32, left half red, with an orientation tag of 6 (a quarter turn) in an EXIF directory
// whose header is changed as given.
QByteArray taggedPhoto(const QByteArray& directoryHeader) {
  QByteArray jpeg = testing::jpegWithOrientation(testing::halvesImage(64, 32, Qt::red, Qt::blue), 6);
  const QByteArray sound("MM\x00\x2A\x00\x00\x00\x08\x00\x01", 10);
  const qsizetype at = jpeg.indexOf(sound);
  if (at < 0 || directoryHeader.size() != sound.size()) return {};
  return jpeg.replace(at, sound.size(), directoryHeader);
}

// Red a third of the way in from the left, below the middle: where the stored red half stays unless the
// picture is turned a quarter (the red half then lies above the middle).
bool redAtLeft(const QImage& image) {
  const QColor seen = image.pixelColor(int(image.width() * 0.35), int(image.height() * 0.6));
  return seen.red() > 200 && seen.blue() < 80;
}

TEST(ImageHelperTest, AnOrientationTagTurnsThePictureOnlyWhenItsDirectoryFitsItsBlock) {
  const struct {
    const char* what;
    QByteArray header;
    bool turned;
  } cases[] = {
      {"a sound directory", QByteArray("MM\x00\x2A\x00\x00\x00\x08\x00\x01", 10), true},
      {"40 entries claimed, one there", QByteArray("MM\x00\x2A\x00\x00\x00\x08\x00\x28", 10), false},
      {"the directory past the block", QByteArray("MM\x00\x2A\x00\x00\x40\x00\x00\x01", 10), false},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QByteArray bytes = taggedPhoto(c.header);
    ASSERT_FALSE(bytes.isEmpty());
    const QSize upright = c.turned ? QSize(32, 64) : QSize(64, 32);
    // Every way a picture is read: the size, tiles, pages and thumbnails, the sync's compressed copy.
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    ImageHelper::prepare(reader);
    EXPECT_EQ(ImageHelper::uprightSize(reader), upright);
    const QString file = dir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(testing::writeBytes(file, bytes));
    const QImage tile = ImageHelper::decodeFileForDisplay(file, QSize(200, 200), ImageFit::contain);
    EXPECT_EQ(tile.size(), upright);
    const auto shrunk = ImageHelper::shrinkToLongestSide(bytes, 2048, 80, ImageHelper::WithinLimit::reencode);
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(shrunk->size, upright);
    const QImage thumbnail = QImage::fromData(ImageUploadService::makeThumbnail(bytes));
    EXPECT_EQ(redAtLeft(thumbnail), !c.turned);
    ASSERT_TRUE(QDir().mkpath(dir.filePath(c.what)));
    const CompressedForUpload compressed = AppFunctions::compressForUploadInWorker(file, dir.filePath(c.what));
    ASSERT_FALSE(compressed.refusal);
    const QImage copy(compressed.path);
    EXPECT_EQ(copy.size(), upright);
    // Turned by a quarter to the right, the red half is on top; left as stored, it stays at the left.
    EXPECT_EQ(redAtLeft(copy), !c.turned);
    EXPECT_EQ(redAtLeft(tile), !c.turned);
  }
}

TEST(ImageHelperTest, PageShrinkToALongestSide) {
  QTemporaryDir dir;
  // Stored 3000 x 2000 with tag 6: 2000 x 3000 upright, shrunk to 1365 x 2048 and written upright.
  const QString big = dir.path() + QStringLiteral("/IMG_1.JPG");
  ASSERT_TRUE(testing::writeBytes(big, testing::jpegWithOrientation(testing::gradientImage(3000, 2000), 6)));
  const QString first = ImageHelper::shrinkFileToLongestSide(big, 2048, 75, QStringLiteral("compressed_IMG_1.JPG"));
  const QString second = ImageHelper::shrinkFileToLongestSide(big, 2048, 75, QStringLiteral("compressed_IMG_1.JPG"));
  EXPECT_NE(first, second) << "one output name never holds two pages";
  for (const QString& out : {first, second}) {
    EXPECT_TRUE(out.startsWith(RunTempDir::path() + u'/')) << out.toStdString();
    EXPECT_EQ(QFileInfo(out).fileName(), QStringLiteral("compressed_IMG_1.JPG"));
    QImageReader reader(out);
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    EXPECT_EQ(reader.size(), QSize(1365, 2048)) << "no orientation tag left to apply";
  }

  // Within the limit the bytes stay as they are; a file that is no picture is refused.
  const QString small = dir.path() + QStringLiteral("/small.png");
  ASSERT_TRUE(testing::writeImage(small, testing::gradientImage(1000, 800), "PNG"));
  const QString kept = ImageHelper::shrinkFileToLongestSide(small, 2048, 75, QStringLiteral("compressed_small.png"));
  QFile a(small), b(kept);
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  EXPECT_EQ(a.readAll(), b.readAll());

  {
    // A disk that fails mid-write leaves no half page behind.
    const testing::FailingDisk disk = testing::FailingDisk::failingAfter(1000, QStringLiteral("compressed_IMG_2"));
    try {
      ImageHelper::shrinkFileToLongestSide(big, 2048, 75, QStringLiteral("compressed_IMG_2.JPG"));
      ADD_FAILURE() << "no error";
    } catch (const ServiceError& e) {
      EXPECT_TRUE(e.message().contains(QString::fromLatin1(testing::FailingDevice::kIoError))) << e.what();
    }
    EXPECT_EQ(disk.filesCaught(), 1);
    EXPECT_FALSE(QFileInfo::exists(RunTempDir::path() + QStringLiteral("/compressed_IMG_2.JPG")));
  }

  const QString junk = dir.path() + QStringLiteral("/junk.jpg");
  ASSERT_TRUE(testing::writeBytes(junk, "no picture"));
  try {
    ImageHelper::shrinkFileToLongestSide(junk, 2048, 75, QStringLiteral("compressed_junk.jpg"));
    ADD_FAILURE() << "no error";
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Could not decode image"));
  }
}

// The shrink's rows taken the fast way give the plain loops' bytes, for every kind of colour row they meet: the
// album page's ratio, a ratio just above a halving, one near none, pictures a few pixels wide (every pixel an edge
// one), every direction an orientation writes a row in, a stream read from a device, and pixels at 0 and 255.
TEST(ImageHelperTest, TheShrinksFastRowsGiveThePlainRowsBytes) {
  using T = QImageIOHandler::Transformation;
  struct Case {
    QSize stored, wanted;
    QImageIOHandler::Transformations transform;
    testing::JpegForm form;
    bool fromDevice = false;
  };
  const testing::JpegForm subsampled, full{.lumaH = 1, .lumaV = 1}, progressive{.progressive = true};
  const Case cases[] = {
      {{3000, 2000}, {1000, 667}, T::TransformationNone, subsampled},  // a page: halved by the codec, then 2/3
      {{1200, 800}, {400, 267}, T::TransformationNone, subsampled, true},
      {{640, 480}, {500, 375}, T::TransformationMirror, full},
      {{641, 479}, {330, 247}, T::TransformationRotate90, subsampled},
      {{33, 17}, {20, 10}, T::TransformationRotate270, full},
      {{1000, 800}, {999, 799}, T::TransformationFlip, progressive},
      {{800, 1200}, {667, 1000}, T::TransformationRotate180, subsampled},
      {{91, 64}, {47, 33}, T::TransformationFlipAndRotate90, full},
  };
  struct PlainRows {
    explicit PlainRows(bool plain) { detail::usePlainRows(plain); }
    ~PlainRows() { detail::usePlainRows(false); }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.stored.width() << "x" << c.stored.height() << " to " << c.wanted.width()
                                      << "x" << c.wanted.height() << ", transform " << int(c.transform));
    // Noise over the whole range, so that sums at both ends of a byte and every rounding come up.
    QImage picture(c.stored, QImage::Format_RGB32);
    QRandomGenerator random(uint(c.stored.width() * 7919 + c.stored.height()));
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        picture.setPixel(x, y, x % 5 == 0 ? qRgb(255, 0, 255) : 0xFF000000u | random.generate());
    const QByteArray jpeg = testing::jpegOf(picture, c.form);
    ASSERT_FALSE(jpeg.isEmpty());
    const auto shrink = [&](bool plain) {
      const PlainRows rows(plain);
      QBuffer device;
      device.setData(jpeg);
      device.open(QIODevice::ReadOnly);
      return detail::shrinkJpeg(c.fromDevice ? QByteArray() : jpeg, c.fromDevice ? &device : nullptr, c.wanted,
                                c.transform, 70, detail::Resample::linear);
    };
    const detail::JpegShrink fast = shrink(false), plain = shrink(true);
    ASSERT_EQ(plain.status, detail::JpegShrink::Status::encoded);
    ASSERT_EQ(fast.status, detail::JpegShrink::Status::encoded);
    const QImage shrunk = QImage::fromData(fast.bytes, "JPEG");
    EXPECT_EQ(shrunk.size(), c.transform.testFlag(T::TransformationRotate90) ? c.wanted.transposed() : c.wanted);
    EXPECT_TRUE(fast.bytes == plain.bytes) << "the fast rows' JPEG differs from the plain rows'";
  }
}

}  // namespace
}  // namespace tarnovella
