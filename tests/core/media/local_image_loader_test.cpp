// The local picture loader on files in a temporary folder: upright at the asked size, failures, receivers
// that go away, skipped decodes, the decoders' priority and the bounded cache.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QSemaphore>

#include <memory>
#include <mutex>
#include <vector>

#include "core/async/worker_pools.h"
#include "core/services/local_image_loader.h"
#include "support/image_makers.h"
#include "support/pool_hold.h"
#include "support/tasks.h"

namespace tarnovella {
namespace {

// Waits on real decodes and downloads: generous, since a machine busy with builds may be slow; a passing run
// takes a fraction of it.
constexpr auto kLongWait = std::chrono::seconds(30);

bool near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

struct Outcome {
  QList<QPixmap> pictures;
  QStringList errors;

  PictureCallbacks callbacks() {
    return {.done = [this](const QPixmap& p) { pictures << p; }, .failed = [this](const QString& e) { errors << e; }};
  }
  bool ended() const { return !pictures.isEmpty() || !errors.isEmpty(); }
};

class LocalImageLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LocalImageLoader::clearCache();
    LocalImageLoader::setCacheLimit(LocalImageLoader::defaultCacheLimit);
  }
  void TearDown() override {
    LocalImageLoader::clearCache();
    LocalImageLoader::setCacheLimit(LocalImageLoader::defaultCacheLimit);
  }
  QString path(const QString& name) const { return dir.path() + u'/' + name; }

  QTemporaryDir dir;
};

TEST_F(LocalImageLoaderTest, AJpegTurnedByItsOrientationTagComesUprightAtTheAskedSize) {
  // Stored 1600 x 800, left red and right blue; tag 6 turns it a quarter clockwise: 800 x 1600 upright,
  // red on top.
  const QString file = path(QStringLiteral("rotated.jpg"));
  ASSERT_TRUE(
      testing::writeBytes(file, testing::jpegWithOrientation(testing::halvesImage(1600, 800, Qt::red, Qt::blue), 6)));
  struct Case {
    QSize box;
    ImageFit fit;
    QSize expected;
  };
  const QList<Case> cases = {{QSize(100, 100), ImageFit::contain, QSize(50, 100)},
                             {QSize(100, 100), ImageFit::cover, QSize(100, 200)},
                             {QSize(80, 60), ImageFit::cover, QSize(80, 160)},
                             {QSize(4000, 4000), ImageFit::cover, QSize(800, 1600)}};
  QObject receiver;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.box.width() << "x" << c.box.height() << " fit " << int(c.fit));
    Outcome outcome;
    LocalImageLoader::load(file, c.box, c.fit, &receiver, outcome.callbacks());
    ASSERT_TRUE(testing::waitUntil([&] { return outcome.ended(); }, kLongWait));
    ASSERT_EQ(outcome.pictures.size(), 1);
    const QImage image = outcome.pictures[0].toImage();
    ASSERT_EQ(image.size(), c.expected);
    EXPECT_TRUE(near(image.pixelColor(image.width() / 2, image.height() / 8), Qt::red));
    EXPECT_TRUE(near(image.pixelColor(image.width() / 2, image.height() * 7 / 8), Qt::blue));
    EXPECT_EQ(LocalImageLoader::cached(file, c.box, c.fit).size(), c.expected);
  }
}

TEST_F(LocalImageLoaderTest, AFileRetouchedInPlaceIsDecodedAgainAndItsEarlierPictureServesOnlyItsEarlierStamp) {
  const QString file = path(QStringLiteral("retouched.jpg"));
  ASSERT_TRUE(testing::writeImage(file, testing::solidImage(160, 120, Qt::red), "JPEG"));
  const FileStamp before = OnDisk::at(file).stamp;
  QObject receiver;
  const auto loadNow = [&](std::optional<FileStamp> stamp) {
    Outcome outcome;
    if (stamp)
      LocalImageLoader::load(file, *stamp, QSize(80, 60), ImageFit::cover, &receiver, outcome.callbacks());
    else
      LocalImageLoader::load(file, QSize(80, 60), ImageFit::cover, &receiver, outcome.callbacks());
    EXPECT_TRUE(testing::waitUntil([&] { return outcome.ended(); }, kLongWait));
    return outcome.pictures.isEmpty() ? QColor() : outcome.pictures[0].toImage().pixelColor(40, 30);
  };
  EXPECT_TRUE(near(loadNow(std::nullopt), Qt::red));

  // The retouch: another picture under the same name, of another size and a later time.
  ASSERT_TRUE(testing::writeImage(file, testing::solidImage(200, 150, Qt::blue), "JPEG"));
  QFile touched(file);
  ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
  ASSERT_TRUE(
      touched.setFileTime(QDateTime::fromMSecsSinceEpoch(before.modifiedMs + 2000), QFileDevice::FileModificationTime));
  touched.close();
  const FileStamp after = OnDisk::at(file).stamp;
  ASSERT_NE(after, before);
  EXPECT_TRUE(LocalImageLoader::cached(file, QSize(80, 60), ImageFit::cover).isNull())
      << "the kept picture is the old one";
  EXPECT_TRUE(near(loadNow(std::nullopt), Qt::blue));
  EXPECT_TRUE(near(loadNow(after), Qt::blue));
  EXPECT_FALSE(LocalImageLoader::cached(file, QSize(80, 60), ImageFit::cover).isNull());
}

TEST_F(LocalImageLoaderTest, FilesThatAreNoPictureFail) {
  const QString junk = path(QStringLiteral("junk.jpg"));
  ASSERT_TRUE(testing::writeBytes(junk, "not a picture"));
  QObject receiver;
  for (const QString& file : {junk, path(QStringLiteral("missing.jpg"))}) {
    Outcome outcome;
    LocalImageLoader::load(file, QSize(80, 60), ImageFit::cover, &receiver, outcome.callbacks());
    ASSERT_TRUE(testing::waitUntil([&] { return outcome.ended(); }, kLongWait));
    EXPECT_EQ(outcome.errors, QStringList{QStringLiteral("Could not decode picture")});
  }
}

TEST_F(LocalImageLoaderTest, OneDecodeIsSharedAndGoneReceiversAreSkipped) {
  const QString file = path(QStringLiteral("a.png"));
  ASSERT_TRUE(testing::writeImage(file, testing::gradientImage(64, 32), "PNG"));
  // Every decoding thread held, so the requests below wait their turn.
  QThreadPool& pool = WorkerPools::decode();
  testing::PoolHold hold(pool);
  ASSERT_TRUE(hold.held());

  QObject stays;
  auto leaves = std::make_unique<QObject>();
  auto abandons = std::make_unique<QObject>();
  Outcome kept, left, abandoned;
  LocalImageLoader::load(file, QSize(16, 16), ImageFit::contain, &stays, kept.callbacks());
  LocalImageLoader::load(file, QSize(16, 16), ImageFit::contain, leaves.get(), left.callbacks());
  LocalImageLoader::load(file, QSize(8, 8), ImageFit::contain, abandons.get(), abandoned.callbacks());
  leaves.reset();
  abandons.reset();
  QTest::qWait(0);  // the gone receivers are seen from the event loop
  hold.release();

  ASSERT_TRUE(testing::waitUntil([&] { return kept.ended(); }, kLongWait));
  ASSERT_TRUE(pool.waitForDone(5000));
  QTest::qWait(0);
  EXPECT_EQ(kept.pictures.size(), 1);
  EXPECT_FALSE(left.ended());
  EXPECT_FALSE(abandoned.ended());
  EXPECT_TRUE(LocalImageLoader::cached(file, QSize(8, 8), ImageFit::contain).isNull())
      << "nobody wanted the 8 x 8 picture any more when its turn came";
}

TEST_F(LocalImageLoaderTest, PicturesAreDecodedAtTheUiThreadsPriority) {
  // A screen waits for these: a decoder put behind the other programs of a busy machine left the tiles in view
  // empty for most of a second. Each decoding thread is asked its nice value once a decode has run on it.
  const QString file = path(QStringLiteral("p.jpg"));
  ASSERT_TRUE(testing::writeImage(file, testing::gradientImage(64, 48), "JPEG"));
  QObject receiver;
  Outcome outcome;
  LocalImageLoader::load(file, QSize(16, 12), ImageFit::cover, &receiver, outcome.callbacks());
  ASSERT_TRUE(testing::waitUntil([&] { return outcome.ended(); }, kLongWait));
  ASSERT_EQ(outcome.pictures.size(), 1);

  QThreadPool& pool = WorkerPools::decode();
  struct Seen {
    std::mutex lock;
    std::vector<int> nice;
    QSemaphore asked;
    QSemaphore hold;
  };
  auto seen = std::make_shared<Seen>();
  // Each thread of the pool held until all have answered, so that every one of them answers (the one that decoded
  // among them).
  for (int i = 0; i < pool.maxThreadCount(); ++i)
    pool.start([seen] {
      {
        const std::lock_guard guard(seen->lock);
        seen->nice.push_back(getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))));
      }
      seen->asked.release();
      seen->hold.acquire();
    });
  const bool allAsked =
      seen->asked.tryAcquire(pool.maxThreadCount(), int(std::chrono::milliseconds(kLongWait).count()));
  seen->hold.release(pool.maxThreadCount());
  ASSERT_TRUE(allAsked);
  ASSERT_TRUE(pool.waitForDone(5000));
  const int uiNice = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
  const std::lock_guard guard(seen->lock);
  for (const int nice : seen->nice) EXPECT_EQ(nice, uiNice);
}

TEST_F(LocalImageLoaderTest, TheCacheStaysWithinItsBoundAfterTwoThousandPictures) {
  // One 64 x 64 file asked for at 2,000 distinct boxes: each fitted picture is its own entry.
  const QString file = path(QStringLiteral("square.png"));
  ASSERT_TRUE(testing::writeImage(file, testing::gradientImage(64, 64), "PNG"));
  const qint64 limit = 64 * 1024;
  LocalImageLoader::setCacheLimit(limit);
  QObject receiver;
  const QSize favourite(64, 64);
  Outcome first;
  LocalImageLoader::load(file, favourite, ImageFit::contain, &receiver, first.callbacks());
  ASSERT_TRUE(testing::waitUntil([&] { return first.ended(); }, kLongWait));

  int delivered = 0;
  qint64 largest = 0;
  for (int w = 1; w <= 50; ++w)
    for (int h = 1; h <= 40; ++h)
      LocalImageLoader::load(file, QSize(w, h), ImageFit::contain, &receiver, {.done = [&](const QPixmap&) {
                               ++delivered;
                               largest = std::max(largest, LocalImageLoader::cacheBytes());
                               (void)LocalImageLoader::cached(file, favourite, ImageFit::contain);
                             }});
  ASSERT_TRUE(testing::waitUntil([&] { return delivered == 2000; }, std::chrono::seconds(30)));
  EXPECT_LE(largest, limit);
  EXPECT_GT(LocalImageLoader::cacheBytes(), limit / 2);
  EXPECT_FALSE(LocalImageLoader::cached(file, favourite, ImageFit::contain).isNull()) << "used most recently";
  EXPECT_TRUE(LocalImageLoader::cached(file, QSize(1, 1), ImageFit::contain).isNull()) << "used least recently";

  // A replaced file's pictures are forgotten; another file's stay.
  const QString other = path(QStringLiteral("other.png"));
  ASSERT_TRUE(testing::writeImage(other, testing::gradientImage(8, 8), "PNG"));
  Outcome second;
  LocalImageLoader::load(other, QSize(), ImageFit::cover, &receiver, second.callbacks());
  ASSERT_TRUE(testing::waitUntil([&] { return second.ended(); }, kLongWait));
  LocalImageLoader::forget(file);
  EXPECT_TRUE(LocalImageLoader::cached(file, favourite, ImageFit::contain).isNull());
  EXPECT_FALSE(LocalImageLoader::cached(other, QSize(), ImageFit::cover).isNull());
}

}  // namespace
}  // namespace tarnovella
