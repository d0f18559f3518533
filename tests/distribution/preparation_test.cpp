// Photo preparation: the compressed copy and its size classes, thumbnails, orientation, the copies of
// overlapping runs, and the upload manager's chunks, retries and face-recognition limits, in virtual time.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

#include <set>

#include "core/async/wait.h"
#include "core/services/run_temp_dir.h"
#include "core/services/service_error.h"
#include "features/distribution/data/services/photo_compression_service.h"
#include "features/distribution/data/services/upload_manager.h"
#include "preparation_fixture.h"
#include "support/failing_device.h"

namespace tarnovella {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::kMebibyte;
using testing::run;

// Drives photo preparation on real files: pictures written to a temporary folder are compressed,
// turned into thumbnails or put through the upload manager, and the outcome is read back from the
// disk, the returned maps and the captured log. Work that meets no timer goes through run(), which
// hands back the value. Where a pause or a time limit is expected, watch() starts the work,
// settle() lets real work finish and advanceWhenWaiting() moves the clock on, so long waits cost
// no real time. The list of temporary copies is reached through static calls, hence the clean-up
// that closes many of the tests.
class PhotoPreparation : public testing::PreparationFixture {
 protected:
  // Returns the path of the finished copy, registered under `copyRun`. A copy made with the
  // default 0 is removed by cleanupTempFiles() called without an argument.
  QString compress(const QString& file, PhotoCompressionService::CopyRun copyRun = 0) {
    return run(PhotoCompressionService::compressPhoto(file, copyRun));
  }
  // Gives the message of the ServiceError a task ends with. A task that succeeds gives an empty
  // string, so comparing with an expected message also notices a failure that did not happen. An
  // exception of another type is not caught here and fails the test by itself.
  template <typename T>
  static QString failureOf(QCoro::Task<T> task) {
    try {
      run(std::move(task));
    } catch (const ServiceError& error) {
      return error.message();
    }
    return {};
  }
};

TEST_F(PhotoPreparation, CopiesAreFittedAndEncodedBySizeClassAndSettings) {
  struct Case {
    const char* what;
    QSize size;
    qint64 bytes;
    PerformanceSettings settings;
    QSize expected;
    int quality;
  };
  PerformanceSettings narrow;
  narrow.maxImageWidth = 500;
  narrow.imageCompressionQuality = 1;
  // The expected sizes keep the proportions and round the shorter side: 4000 to 1946 is a factor
  // of 0.4865, so 3000 becomes 1459.5 and then 1460. At 25 MB the limit is 1600, a factor of 0.4,
  // which gives 1200. The portrait frame is limited by its height, so the same numbers come out
  // swapped.
  const std::vector<Case> cases = {
      {"8 MB landscape", {4000, 3000}, 8 * kMebibyte, {}, {1946, 1460}, 77},
      {"25 MB is a large photo", {4000, 3000}, 25 * kMebibyte, {}, {1600, 1200}, 59},
      {"8 MB portrait", {3000, 4000}, 8 * kMebibyte, {}, {1460, 1946}, 77},
      {"within the limit: re-encoded, not resized", {1200, 900}, 2 * kMebibyte, {}, {1200, 900}, 77},
      {"width 500 and quality 1 are held at 800 and 30", {4000, 3000}, 8 * kMebibyte, narrow, {800, 600}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    useSettings(c.settings);
    // The name is reused, so each case overwrites the chosen file of the one before. `bytes` has
    // to exceed the length of the encoded JPEG: a longer JPEG would keep its own length and the
    // size check below would fail.
    const QString chosen = jpegFile("chosen.jpg", c.size, c.bytes);
    const QString copy = compress(chosen);
    EXPECT_EQ(sizeOf(copy), c.expected);
    EXPECT_EQ(jpegQuality(copy), c.quality);
    EXPECT_EQ(QFileInfo(chosen).size(), c.bytes) << "the chosen file is only read";
    EXPECT_TRUE(QFileInfo(copy).absolutePath().startsWith(RunTempDir::path()));
    // A new copy is appended to the list, so the one just made is the last entry even though the
    // copies of earlier cases are still registered.
    EXPECT_EQ(PhotoCompressionService::tempFiles().back(), copy);
  }
  // The log counts a megabyte as 1,048,576 bytes: the padded file has 26,214,400 bytes, which
  // prints as 25.00.
  EXPECT_TRUE(log.contains("Optimized compression for 25.00MB file: width=1600, quality=59"));
  EXPECT_TRUE(log.contains("Resizing from 4000x3000 to 1946x1460"));
  run(PhotoCompressionService::cleanupTempFiles());
  EXPECT_TRUE(PhotoCompressionService::tempFiles().empty());
}

TEST_F(PhotoPreparation, ThumbnailsOrientationLargeFramesAndFilesThatAreNoPictures) {
  struct Case {
    QSize size;
    QSize thumbnail;
  };
  // The longer side becomes 300 and the other follows in proportion, for small pictures too:
  // 120x80 grows by 2.5 to 300x200, while 90x600 shrinks by half to 45x300.
  for (const Case& c : {Case{{2000, 2000}, {300, 300}}, Case{{120, 80}, {300, 200}}, Case{{90, 600}, {45, 300}}}) {
    const QByteArray thumbnail = run(PhotoCompressionService::generateThumbnail(jpegFile("t.jpg", c.size)));
    EXPECT_EQ(QImage::fromData(thumbnail, "JPEG").size(), c.thumbnail) << c.size.width() << "x" << c.size.height();
  }

  // Orientation 6: the sensor's frame is turned right; copy and thumbnail come out upright.
  const QString turned =
      writeFile("turned.jpg", testing::jpegWithOrientation(testing::halvesImage(400, 200, Qt::red, Qt::blue), 6));
  const QImage copy(compress(turned));
  // The size is asserted before any pixel is read, because a frame left at 400x200 would have no
  // row 350.
  ASSERT_EQ(copy.size(), QSize(200, 400));
  // A turn to the right brings the left half to the top, so red is expected above and blue below.
  // Both points lie 150 pixels from the border at row 200, and the threshold of 200 leaves room
  // for the colour loss of JPEG.
  EXPECT_GT(QColor(copy.pixel(100, 50)).red(), 200);
  EXPECT_GT(QColor(copy.pixel(100, 350)).blue(), 200);
  const QImage thumbnail = QImage::fromData(run(PhotoCompressionService::generateThumbnail(turned)), "JPEG");
  EXPECT_EQ(thumbnail.size(), QSize(150, 300));
  EXPECT_EQ(run(PhotoCompressionService::getImageDimensions(turned)), (ImageDimensions{200, 400}));

  // A 60 MP frame is beyond the decoder's default allocation limit; it is decoded reduced all the same.
  const QString huge =
      writeFile("huge.jpg", testing::encodeImage(testing::solidImage(9000, 6700, Qt::darkGreen), "JPEG", 50));
  // The width is the longer side here: 6700 * 1946 / 9000 is 1448.7, rounded to 1449.
  EXPECT_EQ(sizeOf(compress(huge)), QSize(1946, 1449));

  // The extension says JPEG, so the refusal has to come from the content. Compression and
  // thumbnails end in an error, while asking for the dimensions answers 0x0 without throwing.
  const QString text = writeFile("notes.jpg", "these are not pixels");
  EXPECT_EQ(failureOf(PhotoCompressionService::compressPhoto(text)),
            "Failed to compress photo: Exception: Failed to decode image");
  EXPECT_EQ(failureOf(PhotoCompressionService::generateThumbnail(text)),
            "Failed to generate thumbnail: Exception: Failed to decode image for thumbnail");
  EXPECT_EQ(run(PhotoCompressionService::getImageDimensions(text)), (ImageDimensions{0, 0}));
  EXPECT_TRUE(
      log.contains("Thumbnail generation failed for " + text + ": Exception: Failed to decode image for thumbnail"));
  run(PhotoCompressionService::cleanupTempFiles());
}

TEST_F(PhotoPreparation, ExtensionsAndMediaTypes) {
  for (const char* valid : {"a.jpg", "b.JPG", "c.Jpeg", "d.png", "e.webp"}) {
    EXPECT_TRUE(PhotoCompressionService::isValidImageFile(valid)) << valid;
  }
  // The last extension decides, which is why b.jpg.zip is refused; a name without an extension is
  // refused as well.
  for (const char* invalid : {"a.tiff", "photo", "b.jpg.zip", "c.gif"}) {
    EXPECT_FALSE(PhotoCompressionService::isValidImageFile(invalid)) << invalid;
  }
  EXPECT_EQ(PhotoCompressionService::getMimeType("a.PNG"), "image/png");
  EXPECT_EQ(PhotoCompressionService::getMimeType("a.webp"), "image/webp");
  // An extension without a type of its own falls back to image/jpeg.
  EXPECT_EQ(PhotoCompressionService::getMimeType("a.heic"), "image/jpeg");
}

TEST_F(PhotoPreparation, CopiesAreUniquePrivateAndKeptApartByRun) {
  // Fixed wall time: every copy of this test is named in one millisecond and one microsecond.
  VirtualWallClock wall(QDateTime(QDate(2100, 1, 1), QTime(9, 0)));
  ScopedWallClock scopedWall(wall);
  const qint64 micros = wall.nowMicros();
  // Builds the name a copy would get at this instant, milliseconds first and then microseconds:
  // 5000 microseconds would give compressed_5_5000.jpg. Occupying it beforehand forces the service
  // to find another name.
  const QString taken = RunTempDir::path() + QStringLiteral("/compressed_%1_%2.jpg").arg(micros / 1000).arg(micros);
  testing::writeBytes(taken, "someone else's");

  const QString chosen = jpegFile("small.jpg", {64, 48});
  std::vector<QCoro::Task<QString>> running;
  // QCoro tasks start when they are called, not when they are awaited, so all fifty are under way
  // before the first run() below. Awaiting each one inside this loop would remove the overlap the
  // test is about.
  for (int i = 0; i < 50; ++i) running.push_back(PhotoCompressionService::compressPhoto(chosen));
  std::set<QString> copies;
  for (auto& task : running) copies.insert(run(std::move(task)));
  // A set drops duplicates, so a count of fifty means that no two tasks were given the same path.
  EXPECT_EQ(copies.size(), 50u);
  for (const QString& copy : copies) {
    // The mask picks the read and write bits of owner, group and others, and just the owner's two
    // may remain. The separate bits Qt reports for the current user are masked out, since they
    // would spoil the comparison.
    EXPECT_EQ(
        QFileInfo(copy).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadGroup |
                                         QFileDevice::WriteGroup | QFileDevice::ReadOwner | QFileDevice::WriteOwner),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        << copy.toStdString();
    EXPECT_TRUE(copy.startsWith(RunTempDir::path())) << copy.toStdString();
  }
  // The occupied name must be neither handed out nor written over, so the path and the content are
  // both checked.
  EXPECT_FALSE(copies.contains(taken));
  QFile kept(taken);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "someone else's");
  run(PhotoCompressionService::cleanupTempFiles());

  // Two runs at once: the first one's clean-up leaves the copy the second has yet to store.
  const auto first = PhotoCompressionService::beginRun();
  const auto second = PhotoCompressionService::beginRun();
  const QString mine = compress(chosen, first);
  const QString theirs = compress(chosen, second);
  run(PhotoCompressionService::cleanupTempFiles(first));
  EXPECT_FALSE(QFileInfo::exists(mine));
  EXPECT_TRUE(QFileInfo::exists(theirs));
  // The list has to shrink together with the disk: after the first clean-up it holds the second
  // run's copy and nothing else.
  EXPECT_EQ(PhotoCompressionService::tempFiles(), std::vector<QString>{theirs});
  QFile::remove(theirs);  // deleted by hand: skipped silently
  run(PhotoCompressionService::cleanupTempFiles(second));
  EXPECT_TRUE(PhotoCompressionService::tempFiles().empty());
  EXPECT_TRUE(log.contains("Cleaning up 1 temporary files"));
}

// --- the upload manager ---

TEST_F(PhotoPreparation, APreparedPhotoIsAMapOfItsCopyThumbnailSizesAndFaces) {
  // The server gives a box as top, right, bottom, left. The prepared photo holds x, y, width,
  // height, so 10, 60, 80, 20 becomes x 20, y 10, width 60 - 20 = 40 and height 80 - 10 = 70.
  faceServer.setReply({.body = testing::FaceServer::facesBody({{10, 60, 80, 20}})});
  // JPEG content under a .png name shows that the media type follows the name and not the bytes.
  const QString chosen = jpegFile("portrait.png", {3000, 4000}, 3 * kMebibyte);
  const PhotoProcessingResult result = run(UploadManager::processPhoto(chosen, 0, 1));
  ASSERT_TRUE(result.success) << result.error.value_or("").toStdString();
  const PhotoDataMap& photo = *result.photoData;
  EXPECT_EQ(photo.keys(), (std::vector<QString>{"id", "name", "file", "thumbnailBytes", "size", "mimeType", "metadata",
                                                "faceDetections", "faceEmbeddings"}));
  EXPECT_TRUE(std::get<QString>(*photo.find("id")).contains(QRegularExpression("^photo_\\d+_\\d+$")));
  EXPECT_EQ(std::get<QString>(*photo.find("name")), "portrait.png");
  EXPECT_EQ(std::get<QString>(*photo.find("mimeType")), "image/png") << "by the chosen file's extension";
  const QString prepared = std::get<LocalFile>(*photo.find("file")).path;
  EXPECT_NE(prepared, chosen);
  // "size" describes the prepared copy, while "originalSize" in the metadata keeps the chosen
  // file's 3,145,728 bytes. Width and height in the metadata are the copy's as well.
  EXPECT_EQ(std::get<qint64>(*photo.find("size")), QFileInfo(prepared).size());
  EXPECT_EQ(QImage::fromData(std::get<QByteArray>(*photo.find("thumbnailBytes"))).size(), QSize(225, 300));
  const CloudMap& metadata = std::get<CloudMap>(*photo.find("metadata"));
  EXPECT_EQ(*metadata.lookup(CloudValue("width")), CloudValue(int64_t(1460)));
  EXPECT_EQ(*metadata.lookup(CloudValue("height")), CloudValue(int64_t(1946)));
  EXPECT_EQ(*metadata.lookup(CloudValue("originalName")), CloudValue("portrait.png"));
  EXPECT_EQ(*metadata.lookup(CloudValue("originalSize")), CloudValue(int64_t(3 * kMebibyte)));
  EXPECT_EQ(*metadata.lookup(CloudValue("compressed")), CloudValue(true));
  const auto& boxes = std::get<SharedList<FaceDetection>>(*photo.find("faceDetections"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], (FaceDetection{"face_0", 20.0, 10.0, 40.0, 70.0, 0.97}));

  // The server was sent the prepared copy.
  ASSERT_EQ(faceServer.requests().size(), 1u);
  const auto& part = faceServer.requests()[0].parts.at(0);
  QFile copy(prepared);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(part.content, copy.readAll());
  EXPECT_EQ(part.fileName, QFileInfo(prepared).fileName().toUtf8());
  run(UploadManager::cleanupAfterProcessing());
  EXPECT_FALSE(QFileInfo::exists(prepared));
}

TEST_F(PhotoPreparation, AFailedCompressionKeepsTheChosenFile) {
  const QString chosen = jpegFile("keep.jpg", {800, 600});
  // Makes storing the compressed copy fail, as the name prefix matches the copies and not
  // keep.jpg. The object has to live until processPhoto is done.
  const testing::FailingDisk disk = testing::FailingDisk::full("compressed_");
  const PhotoProcessingResult result = run(UploadManager::processPhoto(chosen, 0, 1));
  ASSERT_TRUE(result.success) << result.error.value_or("").toStdString();
  const PhotoDataMap& photo = *result.photoData;
  EXPECT_EQ(std::get<LocalFile>(*photo.find("file")).path, chosen);
  const CloudMap& metadata = std::get<CloudMap>(*photo.find("metadata"));
  // With the chosen file kept, both sizes describe the same file and must agree.
  EXPECT_EQ(CloudValue(std::get<qint64>(*photo.find("size"))), *metadata.lookup(CloudValue("originalSize")));
  EXPECT_EQ(*metadata.lookup(CloudValue("compressed")), CloudValue(false));
  EXPECT_EQ(log.lines().filter("Compression failed, using original: ").size(), 1);
}

TEST_F(PhotoPreparation, FaceRecognitionIsAskedByFileSizeAndNeverFailsThePhoto) {
  // The reply's status and headers come, its body never does: only the manager's own limit ends the wait.
  faceServer.setReply({.body = "{}", .bodyHeld = true});
  struct Case {
    const char* what;
    qint64 bytes;
    std::optional<seconds> wait;
  };
  // Both borders belong to the upper side of their check: exactly 20 MB is already skipped, and
  // exactly 10 MB still gets the 30 seconds, not the 60.
  const std::vector<Case> cases = {{"25 MB", 25 * kMebibyte, std::nullopt},
                                   {"exactly 20 MB", 20 * kMebibyte, std::nullopt},
                                   {"15 MB", 15 * kMebibyte, seconds(60)},
                                   {"exactly 10 MB", 10 * kMebibyte, seconds(30)}};
  // The server's request list grows over the whole test, so the expected total is carried along; a
  // skipped case must leave it as it was.
  std::size_t asked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The padding sits in the chosen file alone, and a re-encoded 640x480 copy is far below 10 MB,
    // so the limits must go by the chosen file's size.
    const QString chosen = jpegFile("sized.jpg", {640, 480}, c.bytes);
    const auto preparing = watch(UploadManager::processPhoto(chosen, 0, 1));
    if (c.wait) {
      ASSERT_TRUE(settle([&] { return faceServer.requests().size() == asked + 1; }));
      ++asked;
      // Succeeds only when the earliest timer is exactly this far off; with another limit the flow
      // would never match and the helper would give up after 20 real seconds.
      ASSERT_TRUE(advanceWhenWaiting(*c.wait));
    }
    ASSERT_TRUE(settle([&] { return preparing.isDone(); }));
    const PhotoProcessingResult& result = preparing.value();
    ASSERT_TRUE(result.success) << result.error.value_or("").toStdString();
    EXPECT_FALSE(result.photoData->contains("faceDetections"));
    EXPECT_FALSE(result.photoData->contains("faceEmbeddings"));
    EXPECT_EQ(faceServer.requests().size(), asked) << "skipped at 20 MB and more";
  }
  EXPECT_EQ(log.lines().filter("Skipping face recognition for large file").size(), 2);
  EXPECT_EQ(log.lines().filter("Face recognition failed or no faces found: ").size(), 2);
  run(UploadManager::cleanupAfterProcessing());
}

TEST_F(PhotoPreparation, ABatchGoesInChunksWithPausesAndAChunkSizeBelowOneStillAdvances) {
  // The latency keeps each request open for a while, so that two sent together overlap and the
  // peak count below can see them.
  faceServer.setReply({.body = testing::FaceServer::facesBody({}), .latencyMs = 100});
  std::vector<QString> chosen;
  for (int i = 0; i < 5; ++i) chosen.push_back(jpegFile(QStringLiteral("p%1.jpg").arg(i), {320, 240}));

  PerformanceSettings chunksOfTwo;
  chunksOfTwo.maxConcurrentFileProcessing = 2;
  chunksOfTwo.enableThrottling = true;
  chunksOfTwo.operationDelayMs = 250;
  useSettings(chunksOfTwo);
  const auto batch = watch(UploadManager::processBatch(chosen));
  // Five files in chunks of two make 2, 2 and 1, with a pause between chunks and none after the
  // last: two pauses of 250 ms.
  ASSERT_TRUE(advanceWhenWaiting(milliseconds(250)));
  ASSERT_TRUE(advanceWhenWaiting(milliseconds(250)));
  ASSERT_TRUE(settle([&] { return batch.isDone(); }));
  EXPECT_EQ(batch.value().results.size(), 5u);
  EXPECT_EQ(batch.value().failedCount, 0);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(batch.value().results[i].filePath, chosen[i]) << "in input order";
  for (const char* line : {"Processing chunk 1 with 2 files", "Processing chunk 2 with 2 files",
                           "Processing chunk 3 with 1 files", "Processing photo 5/5: "}) {
    EXPECT_EQ(log.lines().filter(line).size(), 1) << line;
  }
  EXPECT_EQ(faceServer.peakInFlight(), 2) << "the files of a chunk are prepared at once";
  // Just the two pauses count, since virtual time stands still while the files are worked on.
  EXPECT_EQ(batch.value().processingTimeMs, 500);

  PerformanceSettings none;
  // A chunk of no files would never get through the list, so 0 is treated as 1 and five files make
  // five chunks. With throttling off there is no pause, so run() finishes without the clock being
  // moved.
  none.maxConcurrentFileProcessing = 0;
  none.enableThrottling = false;
  useSettings(none);
  const BatchProcessingResult oneByOne = run(UploadManager::processBatch(chosen));
  EXPECT_EQ(oneByOne.results.size(), 5u);
  EXPECT_TRUE(log.contains("Processing chunk 5 with 1 files"));
  run(UploadManager::cleanupAfterProcessing());
}

TEST_F(PhotoPreparation, FailedFilesGetOneSecondChanceWhenTheyStillExist) {
  faceServer.setReply({.body = testing::FaceServer::facesBody({})});
  const QString bad = writeFile("bad.jpg", "not a picture");
  const auto retried = watch(UploadManager::processWithRetry({bad}));
  // The second attempt comes after a pause of two seconds; the task cannot finish until the clock
  // is moved past it.
  ASSERT_TRUE(advanceWhenWaiting(seconds(2)));
  ASSERT_TRUE(settle([&] { return retried.isDone(); }));
  const BatchProcessingResult& once = retried.value();
  ASSERT_EQ(once.results.size(), 1u);
  EXPECT_EQ(once.failedCount, 1);
  const QString refusal = "it is not a picture";  // the rule's words, before anything is made of it
  EXPECT_EQ(once.results[0].error, refusal);
  // The errors of both attempts are kept, each with its path in front, whereas the results and the
  // failure count hold the file once, as the second attempt left it.
  EXPECT_EQ(once.errors, QStringList({bad + ": " + refusal, bad + ": " + refusal}));
  EXPECT_GE(clock.nowMs(), 2000);

  // A file gone after its first failure is not tried again: alone, its first result stands; beside a
  // retried file, only its error stays.
  const QString gone = files.filePath("gone.jpg");
  const qint64 before = clock.nowMs();
  const BatchProcessingResult alone = run(UploadManager::processWithRetry({gone}));
  EXPECT_EQ(clock.nowMs(), before) << "no wait";
  ASSERT_EQ(alone.results.size(), 1u);
  EXPECT_EQ(alone.results[0].error, "File does not exist");
  const auto mixed = watch(UploadManager::processWithRetry({gone, bad}));
  ASSERT_TRUE(advanceWhenWaiting(seconds(2)));
  ASSERT_TRUE(settle([&] { return mixed.isDone(); }));
  ASSERT_EQ(mixed.value().results.size(), 1u);
  EXPECT_EQ(mixed.value().results[0].filePath, bad);
  EXPECT_EQ(mixed.value().failedCount, 1);
  // One error for the missing file and two for the file that was tried twice.
  EXPECT_EQ(mixed.value().errors.size(), 3);
  EXPECT_TRUE(run(UploadManager::processWithRetry({})).results.empty());
}

}  // namespace
}  // namespace tarnovella
