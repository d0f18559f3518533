/*
 * Sends real picture files through AppFunctions::compressFiles and decodes what comes back to
 * check its size, data format, name and orientation. The returned path carries the outcome: the
 * input's own path means the file was passed through, while another path is a new file outside the
 * test's folder. The later tests turn to work running side by side, where inputs with the same
 * name must get separate results and a blocked compression pool must not delay tasks given to
 * runInWorker.
 */
#include "core/async/run_in_worker.h"
#include "core/async/wait.h"
#include "core/async/worker_pools.h"
#include "core/services/app_functions.h"
#include "core/services/image_helper.h"
#include "support/image_makers.h"
#include "support/tasks.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnovella {
namespace {

using testing::run;

// `size` is that of the upright image. A failed read leaves a null image of size 0 x 0, so the
// size checks catch it.
struct Decoded {
  QSize size;
  QByteArray format;
  QImage image;
};

Decoded decode(const QString& path) {
  QImageReader reader(path);
  // Results keep the input's name, so tall.png holds JPEG data; the format has to be judged by the
  // bytes and not by the suffix.
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);
  // The inputs are larger than Qt's default decode budget.
  const ImageHelper::AllocationAllowance allowance(reader.size());
  Decoded d;
  d.format = reader.format();
  d.image = reader.read();
  // Taken from the decoded image because the reader's own size is the stored one, before the
  // orientation tag is applied.
  d.size = d.image.size();
  return d;
}

// The margin of 40 per channel absorbs JPEG loss. Red and blue differ by 255 in two channels, so
// they can't be confused.
bool near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

class CompressTest : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return dir.path() + u'/' + name; }
  QString compressOne(const QString& file) {
    const QStringList results = run(AppFunctions::compressFiles({file}));
    // This check doesn't stop the helper, so value(0) is used: it gives an empty string for an
    // empty list where an index would be out of range.
    EXPECT_EQ(results.size(), 1);
    return results.value(0);
  }
  QTemporaryDir dir;
};

TEST_F(CompressTest, SizesFormatsAndNames) {
  struct Case {
    QString name;
    QSize input;
    const char* format;
    // Width is limited to 1080 and height follows in proportion: 4000 x 3000 gives 3000 * 1080 /
    // 4000 = 810. Height has no limit of its own here, so 1000 x 1500 keeps its size.
    QSize expected;
  };
  const Case cases[] = {
      {QStringLiteral("wide.jpg"), {4000, 3000}, "JPEG", {1080, 810}},
      {QStringLiteral("odd.jpeg"), {3000, 1999}, "JPEG", {1080, 720}},  // 719.64 rounds up
      {QStringLiteral("tall.png"), {1000, 1500}, "PNG", {1000, 1500}},  // narrow: own size, JPEG data
      {QStringLiteral("UPPER.PNG"), {2160, 100}, "PNG", {1080, 50}},
      {QStringLiteral("photo.webp"), {1500, 1000}, "WEBP", {1080, 720}},
      {QStringLiteral("huge.jpg"), {9000, 6000}, "JPEG", {1080, 720}},  // above Qt's default decode budget
  };
  for (const auto& c : cases) {
    const QString input = path(c.name);
    ASSERT_TRUE(testing::writeImage(input, testing::gradientImage(c.input.width(), c.input.height()), c.format));
    const QString result = compressOne(input);
    // Must come before the other checks, because a passed-through input would be the very file
    // that the end of the loop removes.
    ASSERT_NE(result, input) << c.name.toStdString();
    EXPECT_EQ(QFileInfo(result).fileName(), c.name);
    EXPECT_FALSE(result.startsWith(dir.path()));
    const Decoded d = decode(result);
    EXPECT_EQ(d.format, QByteArray("jpeg")) << c.name.toStdString();
    EXPECT_EQ(d.size, c.expected) << c.name.toStdString();
    // The input is never touched.
    EXPECT_EQ(decode(input).size, c.input);
    // Results lie outside `dir`, so the temporary folder's own cleanup does not reach them.
    QFile::remove(result);
  }
}

TEST_F(CompressTest, PassThroughsComeBackAsTheInput) {
  const QString fake = path(QStringLiteral("fake.jpg"));
  const QString dotOnly = path(QStringLiteral(".jpg"));
  const QString video = path(QStringLiteral("clip.MOV"));
  const QString text = path(QStringLiteral("notes.txt"));
  const QString missing = path(QStringLiteral("missing.jpg"));
  ASSERT_TRUE(testing::writeBytes(fake, "this is not an image"));
  // A valid JPEG, 2000 wide, that would be shrunk under an ordinary name; what sets it apart is a
  // name with nothing before the suffix.
  ASSERT_TRUE(testing::writeImage(dotOnly, testing::gradientImage(2000, 100), "JPEG"));
  ASSERT_TRUE(testing::writeBytes(video,
                                  "\x00\x00\x00\x18"
                                  "ftypqt  "));
  ASSERT_TRUE(testing::writeBytes(text, "hello"));
  const QStringList inputs{fake, dotOnly, video, text, missing};
  // All five go in one call, so this also checks that the results keep the order and number of the
  // inputs, and that a missing file doesn't make the whole call fail.
  EXPECT_EQ(run(AppFunctions::compressFiles(inputs)), inputs);
}

TEST_F(CompressTest, OrientationTagIsApplied) {
  // Stored 1600 x 800, left red and right blue; tag 6 turns it a quarter clockwise: 800 x 1600 upright,
  // red on top.
  const QString input = path(QStringLiteral("rotated.jpg"));
  ASSERT_TRUE(
      testing::writeBytes(input, testing::jpegWithOrientation(testing::halvesImage(1600, 800, Qt::red, Qt::blue), 6)));
  const QString result = compressOne(input);
  ASSERT_NE(result, input);
  const Decoded d = decode(result);
  // 800 is within the width limit, so the picture is turned but not scaled.
  ASSERT_EQ(d.size, QSize(800, 1600));
  EXPECT_TRUE(near(d.image.pixelColor(400, 100), Qt::red));
  EXPECT_TRUE(near(d.image.pixelColor(400, 1500), Qt::blue));

  // Wider than allowed once upright: 3000 x 2000 stored, 2000 x 3000 upright -> 1080 x 1620.
  const QString big = path(QStringLiteral("rotated-big.jpg"));
  ASSERT_TRUE(
      testing::writeBytes(big, testing::jpegWithOrientation(testing::halvesImage(3000, 2000, Qt::red, Qt::blue), 6)));
  const Decoded b = decode(compressOne(big));
  // The limit applies to the upright width: 3000 * 1080 / 2000 = 1620. Limiting the stored width
  // of 3000 instead would give 720 x 1080 once turned.
  EXPECT_EQ(b.size, QSize(1080, 1620));
  EXPECT_TRUE(near(b.image.pixelColor(540, 100), Qt::red));
}

TEST_F(CompressTest, SameNamesNeverOverwriteEachOther) {
  const QString a = path(QStringLiteral("cam-a/IMG_0001.JPG"));
  const QString b = path(QStringLiteral("cam-b/IMG_0001.JPG"));
  // Each input has one solid colour, so a result's colour tells which input it came from.
  ASSERT_TRUE(testing::writeImage(a, testing::halvesImage(1200, 800, Qt::red, Qt::red), "JPEG"));
  ASSERT_TRUE(testing::writeImage(b, testing::halvesImage(1200, 800, Qt::blue, Qt::blue), "JPEG"));

  // Two calls at once (as the sync pools run them) and one call with both.
  auto first = watch(AppFunctions::compressFiles({a}));
  auto second = watch(AppFunctions::compressFiles({b}));
  spinEventLoopUntil([&] { return first.isDone() && second.isDone(); }, std::chrono::seconds(60));
  const QString ra = first.value().value(0);
  const QString rb = second.value().value(0);
  const QStringList both = run(AppFunctions::compressFiles({a, b}));
  ASSERT_EQ(both.size(), 2);
  // The order alternates between a and b, so even positions must be red and odd ones blue. The
  // first two results are decoded only after the third call, which shows that it left them intact.
  const QStringList results{ra, rb, both[0], both[1]};
  for (int i = 0; i < results.size(); ++i) {
    EXPECT_EQ(QFileInfo(results[i]).fileName(), QStringLiteral("IMG_0001.JPG"));
    for (int j = i + 1; j < results.size(); ++j) EXPECT_NE(results[i], results[j]);
    const QColor expected = i % 2 == 0 ? QColor(Qt::red) : QColor(Qt::blue);
    EXPECT_TRUE(near(decode(results[i]).image.pixelColor(500, 300), expected)) << i;
  }
  // The run's private folder is for its owner only.
  const QFileInfo folder(QFileInfo(ra).absolutePath());
  EXPECT_EQ(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther),
            QFileDevice::Permissions());
}

TEST_F(CompressTest, ACompressionRunNeverHoldsBackTheSmallSteps) {
  // Every compression thread and every thread of Qt's global pool busy until released.
  QSemaphore release;
  // A fixed count, so that the two blocks below occupy the whole compression pool whatever the
  // machine.
  WorkerPools::setCompressionThreads(2);
  const auto block = [&release] { release.acquire(); };
  for (int i = 0; i < 2; ++i) WorkerPools::compression().start(block);
  const int global = QThreadPool::globalInstance()->maxThreadCount();
  for (int i = 0; i < global; ++i) QThreadPool::globalInstance()->start(block);

  const QString photo = path(QStringLiteral("p.jpg"));
  ASSERT_TRUE(testing::writeImage(photo, testing::gradientImage(1600, 1200), "JPEG"));
  // Started while both compression threads are held, so its work has to queue.
  auto compression = watch(AppFunctions::compressFiles({photo}));
  // A small step (sign-in's hashing runs as one) finishes meanwhile.
  auto hashing = []() -> QCoro::Task<int> {
    auto work = [] { return 42; };
    co_return co_await runInWorker(std::move(work));
  };
  // runInWorker can finish within the limit only if it uses neither of the two blocked pools.
  EXPECT_EQ(run(hashing(), std::chrono::seconds(10)), 42);
  // Confirms that the blocks really held the compression back; otherwise the quick answer above
  // would prove little.
  EXPECT_FALSE(compression.isDone()) << "compression waits for its own workers";

  // One permit for each blocked task: two in the compression pool and `global` in Qt's own. With
  // fewer, the waits below would never return.
  release.release(2 + global);
  // The blocks end before `release` goes: one woken late on a loaded machine would otherwise wait on it after
  // it is gone, for ever, and the test program would never end.
  QThreadPool::globalInstance()->waitForDone();
  WorkerPools::compression().waitForDone();
  ASSERT_TRUE(testing::waitUntil([&] { return compression.isDone(); }, std::chrono::seconds(30)));
  EXPECT_NE(compression.value().value(0), photo);
  // The pool is shared by the whole program, so the count of 2 must not stay in force for later
  // tests.
  WorkerPools::setCompressionThreads(QThread::idealThreadCount() - 1);
}

}  // namespace
}  // namespace tarnovella
