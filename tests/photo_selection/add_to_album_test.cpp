// Adding the customer's picks to a digital album: the worker's resize rule, the compressed copies, and whole
// runs on the cloud stand-in with the real album state holder (orders, batches, names, outcomes), then the
// album dialog and the progress dialog as widgets.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QToolButton>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "core/bloc/dev_log.h"
#include "core/di/service_locator.h"
#include "core/services/image_upload_service.h"
#include "core/services/run_temp_dir.h"
#include "core/theme/app_theme.h"
#include "features/digital_album/data/repositories/digital_album_repository_impl.h"
#include "features/photo_selection/presentation/widgets/add_to_album_dialog.h"
#include "features/photo_selection/presentation/widgets/add_to_album_run.h"
#include "features/photo_selection/presentation/widgets/add_to_distribution_dialog.h"
#include "features/photo_selection/presentation/widgets/customer_picked_files_section.h"
#include "support/album_store_fixture.h"
#include "support/handover_fixture.h"
#include "support/pointer.h"
#include "support/virtual_time.h"

namespace tarnovella {
namespace {

using namespace std::chrono_literals;
using testing::albumRecord;
using testing::albumWithPages;
using testing::HandoverScene;
using testing::run;

// Reads the size through an image reader, so a picture is measured by what its bytes say rather
// than by a file name. The buffer is declared before the reader and so outlives it; bytes that are
// no readable picture give an invalid size, which equals none of the expected ones.
QSize sizeOfBytes(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  return reader.size();
}

// The JPEG quality as ImageMagick estimates it from the quantisation tables.
int jpegQuality(const QByteArray& bytes) {
  // Needs ImageMagick's identify on the path. The picture goes in on standard input, which the
  // lone dash stands for.
  QProcess identify;
  identify.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%Q"), QStringLiteral("-")});
  identify.write(bytes);
  // Closing the channel tells identify that the picture is complete; without it the program would
  // go on waiting for input until the timeout. If it is not installed or prints no number, toInt
  // gives 0 and the comparison fails.
  identify.closeWriteChannel();
  identify.waitForFinished(30'000);
  return identify.readAllStandardOutput().trimmed().toInt();
}

// Worked case: 3000x4000 has its longer side brought from 4000 to 2048, and 3000 * 2048 / 4000
// gives 1536 for the other. The smaller cases find the second threshold: 1025x700 keeps its size
// but is encoded anew, while 1024x768 comes back untouched.
TEST(PhotoSelectionAddToAlbumWorker, BringsLargePicturesToAtMost2048AndNeverEnlarges) {
  struct Case {
    QSize input;
    const char* format;
    QSize output;
    // True where the result must be the input byte for byte, so a small PNG stays a PNG; false
    // where the result must be a new JPEG, even when the size does not change, as with the
    // 1600x900 PNG.
    bool keepsBytes;
  };
  const Case cases[] = {
      {{3000, 4000}, "JPEG", {1536, 2048}, false}, {{4000, 1000}, "JPEG", {2048, 512}, false},
      {{1600, 900}, "PNG", {1600, 900}, false},    {{1025, 700}, "JPEG", {1025, 700}, false},
      {{1024, 768}, "JPEG", {1024, 768}, true},    {{300, 200}, "PNG", {300, 200}, true},
  };
  for (const Case& c : cases) {
    // Names the failing row by its size, as all rows share the same checks.
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.input.width()).arg(c.input.height()).toStdString());
    const QByteArray input = testing::encodeImage(testing::gradientImage(c.input.width(), c.input.height()), c.format);
    const CompressionResult result = compressPickedImage({input});
    ASSERT_TRUE(result.success) << result.error.toStdString();
    EXPECT_EQ(sizeOfBytes(result.bytes), c.output);
    if (c.keepsBytes) {
      EXPECT_EQ(result.bytes, input);
    } else {
      // FF D8 is the marker every JPEG starts with. For a JPEG input it proves nothing alone, so
      // the next check also asks that the bytes differ.
      EXPECT_TRUE(result.bytes.startsWith("\xFF\xD8")) << "re-encoded as JPEG";
      EXPECT_NE(result.bytes, input);
    }
  }
  // Encoded at 95 and small enough not to be resized, so an estimate of 75 can only come from the
  // worker's own encoding and not from the input.
  const QByteArray within = testing::encodeImage(testing::gradientImage(1600, 900), "JPEG", 95);
  EXPECT_EQ(jpegQuality(compressPickedImage({within}).bytes), 75);

  const CompressionResult garbage = compressPickedImage({QByteArray("not a picture at all")});
  EXPECT_FALSE(garbage.success);
  EXPECT_EQ(garbage.error, "Could not decode image");
}

TEST(PhotoSelectionAddToAlbumWorker, CopiesGoApartAndAFileThatDoesNotDecodeIsUploadedItself) {
  // Two picks share a file name in different folders. Their copies keep the name with a prefix, so
  // they can only stay apart by lying in different folders below the run's temporary directory.
  HandoverScene scene;
  const QByteArray small = HandoverScene::jpeg(640, 480, Qt::red);
  const QByteArray other = HandoverScene::jpeg(640, 480, Qt::blue);
  const QString first = scene.pick("a/IMG 1.jpg", small).localFilePath;
  const QString second = scene.pick("b/IMG 1.jpg", other).localFilePath;
  const QString broken = scene.pick("c/broken.jpg", "not a picture").localFilePath;

  const QString firstCopy = run(compressImage(first));
  const QString secondCopy = run(compressImage(second));
  EXPECT_TRUE(firstCopy.startsWith(RunTempDir::path())) << firstCopy.toStdString();
  EXPECT_EQ(QFileInfo(firstCopy).fileName(), "compressed_IMG 1.jpg");
  EXPECT_EQ(QFileInfo(secondCopy).fileName(), "compressed_IMG 1.jpg");
  EXPECT_NE(firstCopy, secondCopy);
  // At 640x480 the worker leaves the bytes alone, so each copy can be compared directly with its
  // pick; red and blue show that neither copy overwrote the other.
  EXPECT_EQ(HandoverScene::bytesOf(firstCopy), small);
  EXPECT_EQ(HandoverScene::bytesOf(secondCopy), other);
  // A file that does not decode and a path with no file both give back the path they came with
  // instead of a failure, so the caller has to tell those cases apart itself.
  EXPECT_EQ(run(compressImage(broken)), broken);
  EXPECT_EQ(run(compressImage(scene.picksPath("missing.jpg"))), scene.picksPath("missing.jpg"));
}

// Joins the album store to the hand-over scene and registers a real repository with its use cases,
// so that a run goes through the same state holder as in the dialog. The tests put albums in the
// store first, start a holder, then hand picks to a run and read the outcome from the store and
// the snack bars.
class PhotoSelectionAddToAlbum : public testing::AlbumStore, public HandoverScene {
 protected:
  void SetUp() override {
    // The base comes first because the lines below already use the store and the data source.
    AlbumStore::SetUp();
    ImageUploadService::setStorage(store.get());
    container::sl().resetNow();
    auto repository = std::make_shared<DigitalAlbumRepositoryImpl>(datasource);
    ServiceLocator& sl = container::sl();
    // Every factory below captures the same repository pointer, so the use cases and the holder
    // all work on one repository and one store.
    sl.registerLazySingleton<DigitalAlbumRepository>([repository] { return repository; });
    sl.registerLazySingleton<CreateDigitalAlbumUsecase>(
        [repository] { return std::make_shared<CreateDigitalAlbumUsecase>(repository); });
    sl.registerLazySingleton<GetDigitalAlbumUsecase>(
        [repository] { return std::make_shared<GetDigitalAlbumUsecase>(repository); });
    sl.registerLazySingleton<AddPageToAlbumUsecase>(
        [repository] { return std::make_shared<AddPageToAlbumUsecase>(repository); });
    sl.registerLazySingleton<GenerateDigitalAlbumUsecase>(
        [repository] { return std::make_shared<GenerateDigitalAlbumUsecase>(repository); });
    sl.registerLazySingleton<ShareDigitalAlbumUsecase>(
        [repository] { return std::make_shared<ShareDigitalAlbumUsecase>(repository); });
    PerformanceSettings settings;
    // The batch test counts on this value: twelve files make batches of 5, 5 and 2. A test that
    // needs another size sets its own before it starts a run.
    settings.batchSize = 5;
    useSettings(settings);
  }
  void TearDown() override {
    // Holders are closed and drained while the store and the registrations still stand, since an
    // event under way may still need them.
    for (const auto& holder : holders) {
      holder->close();
      time.runUntil([&] { return holder->eventsInFlight() == 0; });
    }
    holders.clear();
    for (QWidget* top : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(top)) delete top;
    // The section goes after the dialogs, which were opened with it and its window as arguments
    // and could otherwise be left pointing at a deleted widget.
    section.reset();
    container::sl().resetNow();
    // The upload service was given a bare pointer to the store, so it is cleared before the base
    // takes its set-up down.
    ImageUploadService::setStorage(nullptr);
    AlbumStore::TearDown();
  }

  // An album state holder as the dialog makes one, started on the project.
  std::shared_ptr<DigitalAlbumBloc> startedHolder() {
    // Albums must be in the store before this is called: it waits until the start event is
    // handled, and listed() then reads what that event loaded. An album put in later shows only
    // after a refresh.
    ServiceLocator& sl = container::sl();
    auto holder = std::make_shared<DigitalAlbumBloc>(
        sl.get<DigitalAlbumRepository>(), sl.get<CreateDigitalAlbumUsecase>(), sl.get<GetDigitalAlbumUsecase>(),
        sl.get<AddPageToAlbumUsecase>(), sl.get<GenerateDigitalAlbumUsecase>(), sl.get<ShareDigitalAlbumUsecase>());
    // Kept so that TearDown can close and drain it, even when the test has let go of its own
    // pointer.
    holders.push_back(holder);
    holder->add(DigitalAlbumEvent::Started{"p1"});
    EXPECT_TRUE(time.runUntil([&] { return holder->eventsInFlight() == 0; }));
    return holder;
  }
  // The album as the holder lists it.
  static DigitalAlbumEntity listed(const DigitalAlbumBloc& holder, const QString& id) {
    // Gives a copy from the holder's state, not from the store, and the two may differ; the
    // outcome test uses that to offer an album that has been shared in the meantime. A missing
    // album is recorded as a failure and an empty one returned, so the test goes on.
    if (const DigitalAlbumList* albums = holder.state().albums())
      for (const DigitalAlbumEntity& album : *albums)
        if (album.id == id) return album;
    ADD_FAILURE() << "album " << id.toStdString() << " not listed";
    return {};
  }

  // Runs to its end in virtual time, page events stored; gives every progress record.
  std::vector<AlbumUploadProgress> runToEnd(const std::shared_ptr<AddToAlbumRun>& job,
                                            const std::shared_ptr<DigitalAlbumBloc>& holder) {
    std::vector<AlbumUploadProgress> records;
    // Listening starts before the run so that its first record is caught as well.
    job->listenProgress([&records](const AlbumUploadProgress& r) { records.push_back(r); });
    (void)job->run();
    // Both conditions are needed: the pages are stored by events of the holder, so a finished job
    // alone does not show that the store is ready to be read.
    EXPECT_TRUE(time.runUntil([&] { return job->isFinished() && holder->eventsInFlight() == 0; }));
    return records;
  }
  std::shared_ptr<AddToAlbumRun> runOf(std::vector<LocalObjectEntity> picks,
                                       const std::shared_ptr<DigitalAlbumBloc>& holder, const QString& albumId) {
    // The album is taken as the holder lists it at this moment, so a refresh has to be complete
    // before the run is made.
    return std::make_shared<AddToAlbumRun>(section.get(), nullptr, pickedState(std::move(picks)), holder,
                                           listed(*holder, albumId));
  }

  // "name:order" of every stored page, by order.
  QStringList storedPages(const QString& albumId) {
    // Reads through the data source and not through the holder, so the tests check what was really
    // stored.
    const auto album = run(datasource->getAlbum(albumId));
    EXPECT_TRUE(album.isRight());
    std::vector<AlbumPageEntity> pages = album.right().pages.items();
    // Sorted here so that the expected lists do not depend on how the store arranges the pages.
    std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    QStringList out;
    // A page without a name shows as a dash, so an unnamed first page reads "-:1".
    for (const AlbumPageEntity& page : pages) out << page.fileName.value_or("-") + u':' + QString::number(page.order);
    return out;
  }
  std::vector<AlbumPageEntity> storedPageList(const QString& albumId) {
    return run(datasource->getAlbum(albumId)).right().pages.items();
  }

  // Declared before the two members below, which take it by reference: members are built in this
  // order and destroyed in reverse, so the clock outlives both.
  VirtualClock clock;
  ScopedClock scopedClock{clock};
  // Slowed uploads are slowed chunk by chunk in real time, so that their ends follow their sizes.
  testing::VirtualTime time{clock, testing::VirtualTime::SlowCalls::inRealTime};
  std::vector<std::shared_ptr<DigitalAlbumBloc>> holders;
};

TEST_F(PhotoSelectionAddToAlbum, PagesTakeOrdersAboveTheHighestInPickedOrderWhateverOrderUploadsEnd) {
  // Three pages with orders 1 to 3, whose names are then removed, so the next order must come from
  // the pages' order values and cannot lean on their names.
  DigitalAlbumModel album = albumWithPages("a1", {{"x", 1}, {"y", 2}, {"z", 3}});
  std::vector<AlbumPageEntity> unnamed = album.pages.items();
  for (AlbumPageEntity& page : unnamed) page.fileName.reset();
  album.pages = AlbumPageList(unnamed);
  putAlbum(album);
  putAlbum(albumWithPages("a2", {{"A", 1}, {"C", 3}}));  // order 2 was removed
  auto holder = startedHolder();

  // The first pick has four chunks to upload, the last one: slowed alike, they end in reverse.
  std::vector<LocalObjectEntity> picks;
  // The sizes fall from 4 * 262144 - 1000 = 1047576 bytes for p1 to 261144 for p4. Staying a
  // little under each multiple of 256 KiB keeps the chunk counts at 4, 3, 2 and 1.
  for (int i = 0; i < 4; ++i)
    picks.push_back(pick(QStringLiteral("p%1.jpg").arg(i + 1), paddedJpeg((4 - i) * 256 * 1024 - 1000, Qt::green)));
  faults().slowNext("upload", 4, 300);
  // Capture begins before the run, as the order of the success lines is the evidence that the
  // uploads ended out of order.
  DevLogCapture log;
  runToEnd(runOf(picks, holder, "a1"), holder);
  EXPECT_EQ(storedPages("a1"), QStringList({"-:1", "-:2", "-:3", "p1.jpg:4", "p2.jpg:5", "p3.jpg:6", "p4.jpg:7"}));
  QStringList successes = log.lines().filter(QStringLiteral("SUCCESS: File"));
  ASSERT_EQ(successes.size(), 4);
  // The first file is the last to succeed, yet p1 stands at order 4 above: orders are settled by
  // the place among the picks and not by the moment an upload ends.
  EXPECT_EQ(successes.last(), "SUCCESS: File 1 added to album") << successes.join(", ").toStdString();

  // The album holds two pages with orders 1 and 3. Counting pages would give 3, which is taken;
  // going above the highest gives 4 and 5.
  runToEnd(runOf({pick("n1.jpg", jpeg(80, 60)), pick("n2.jpg", jpeg(80, 60))}, holder, "a2"), holder);
  EXPECT_EQ(storedPages("a2"), QStringList({"A.jpg:1", "C.jpg:3", "n1.jpg:4", "n2.jpg:5"}));
}

TEST_F(PhotoSelectionAddToAlbum, TwelvePendingFilesRunInBatchesOfFiveFiveTwoWithAPauseBetween) {
  putAlbum(albumRecord("a1"));
  auto holder = startedHolder();
  std::vector<LocalObjectEntity> picks;
  for (int i = 0; i < 12; ++i) picks.push_back(pick(QStringLiteral("f%1.jpg").arg(i), jpeg(32, 24)));
  // Driven by hand instead of through runToEnd, because the test has to stop the clock within each
  // pause.
  auto job = runOf(picks, holder, "a1");
  std::vector<AlbumUploadProgress> records;
  job->listenProgress([&records](const AlbumUploadProgress& r) { records.push_back(r); });
  const auto seen = [&records](const QString& status) {
    return std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.status == status; });
  };
  DevLogCapture log;
  const qint64 start = clock.nowMs();
  (void)job->run();
  // Virtual time stands still while the files work; only the pause between batches waits on it.
  for (int batch = 1; batch <= 2; ++batch) {
    // Waits in real time for the end of the batch while the virtual clock stands still, so the
    // pause is then measured from its very start.
    ASSERT_TRUE(testing::waitUntil(
        [&] {
          return std::any_of(records.begin(), records.end(), [&](const auto& r) {
            return r.status.startsWith(QStringLiteral("Batch %1 completed.").arg(batch));
          });
        },
        20s));
    const QString next = QStringLiteral("Processing batch %1 of 3...").arg(batch + 1);
    // Advancing 99 ms and then 1 ms pins the pause from both sides: the next batch must not have
    // begun at 99 and must begin at 100. Events are processed in between so that a timer firing
    // too early would be noticed.
    clock.advance(99ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(seen(next)) << "the pause before batch " << batch + 1 << " is 100 ms";
    clock.advance(1ms);
    ASSERT_TRUE(testing::waitUntil([&] { return seen(next); }));
  }
  ASSERT_TRUE(testing::waitUntil([&] { return job->isFinished(); }, 20s));
  // Three batches have two pauses between them, 2 * 100 ms, so there is none after the last batch.
  EXPECT_EQ(clock.nowMs() - start, 200);
  EXPECT_EQ(log.lines().filter(QStringLiteral("Processing batch ")),
            QStringList({"Processing batch 1/3 with 5 files", "Processing batch 2/3 with 5 files",
                         "Processing batch 3/3 with 2 files"}));
  // Records about single files are dropped, as their order within a batch is not fixed. The counts
  // in those that remain run over the whole job: 5, 10, then 12, not 5, 5 and 2.
  QStringList batchRecords;
  for (const auto& r : records)
    if (r.status.startsWith(QStringLiteral("Processing batch")) || r.status.startsWith(QStringLiteral("Batch")) ||
        r.status.startsWith(QStringLiteral("Upload completed")))
      batchRecords << QStringLiteral("%1/%2 %3").arg(r.current).arg(r.total).arg(r.status);
  EXPECT_EQ(batchRecords,
            QStringList({"0/12 Processing batch 1 of 3...", "5/12 Batch 1 completed. 5 successful, 0 failed.",
                         "5/12 Processing batch 2 of 3...", "10/12 Batch 2 completed. 10 successful, 0 failed.",
                         "10/12 Processing batch 3 of 3...", "12/12 Batch 3 completed. 12 successful, 0 failed.",
                         "12/12 Upload completed! 12 successful, 0 failed."}));
  // The job may finish before the holder has handled its last page events, so the store is read
  // only after these are done.
  EXPECT_TRUE(time.runUntil([&] { return holder->eventsInFlight() == 0; }));
  EXPECT_EQ(storedPageList("a1").size(), 12u);
}

TEST_F(PhotoSelectionAddToAlbum, NamesAreCleanedComparedAndKeptApart) {
  putAlbum(albumRecord("a1"));
  auto holder = startedHolder();
  // The two colours give different bytes under one file name, so the digests below can tell whose
  // picture a page shows.
  const QByteArray red = jpeg(120, 90, Qt::red);
  const QByteArray blue = jpeg(120, 90, Qt::blue);
  // 1300 is above the 1024 limit, so what is stored differs from the pick; a later comparison with
  // the pick's own bytes would not recognise it.
  const QByteArray large = jpeg(1300, 900, Qt::darkGreen);  // stored re-encoded, smaller
  runToEnd(runOf({folderNode("a", {pick("a/IMG.jpg", red)}), folderNode("b", {pick("b/IMG.jpg", blue)}),
                  pick("My Photo (1).jpg", jpeg(50, 50)), pick("large.jpg", large)},
                 holder, "a1"),
           holder);
  // In "My Photo (1).jpg" the space and the bracket after "Photo" become one underscore together
  // and the closing bracket another. The two IMG.jpg picks of one run are both stored under the
  // same name.
  EXPECT_EQ(storedPages("a1"), QStringList({"IMG.jpg:1", "IMG.jpg:2", "My_Photo_1_.jpg:3", "large.jpg:4"}));
  // Each page shows its own picture: two objects, each with the bytes of its own pick.
  const std::vector<AlbumPageEntity> pages = storedPageList("a1");
  QStringList digests;
  for (const AlbumPageEntity& page : pages)
    if (page.fileName == "IMG.jpg") {
      // No separate thumbnail is made on this path: both addresses of the page lead to the same
      // object.
      EXPECT_EQ(page.thumbnailUrl, page.imageUrl);
      digests << run(store->refFromURL(page.imageUrl).getMetadata()).md5Hash;
    }
  // Both lists are sorted, as only the set of pictures matters here and not which page comes
  // first.
  digests.sort();
  QStringList expected{md5Of(red), md5Of(blue)};
  expected.sort();
  EXPECT_EQ(digests, expected);

  // A second run compares the cleaned names and finds every pick present, the large one by its re-encoded bytes.
  holder->add(DigitalAlbumEvent::Refresh{"p1"});
  // The refresh has to be through before runOf, which hands the run the album as listed and so
  // with the pages of the first run.
  ASSERT_TRUE(time.runUntil([&] { return holder->eventsInFlight() == 0; }));
  snacks.bars.clear();
  // The picture is made again from the same arguments, so this relies on jpeg() giving identical
  // bytes for them; that is what lets the run call it the same file.
  auto again = runOf({pick("My Photo (1).jpg", jpeg(50, 50))}, holder, "a1");
  EXPECT_TRUE(runToEnd(again, holder).empty()) << "no progress without files to add";
  ASSERT_EQ(snacks.bars.size(), 1u);
  EXPECT_EQ(snacks.bars[0].message, "1 file is already in the album");
  EXPECT_EQ(snacks.bars[0].colour, QColor(0xFF, 0x98, 0x00));
  snacks.bars.clear();
  runToEnd(runOf({pick("My Photo (1).jpg", jpeg(50, 50)), pick("large.jpg", large)}, holder, "a1"), holder);
  EXPECT_EQ(snacks.messages(), QStringList{"All 2 files are already in the album"});

  // Another picture under a page's name is left out too, and said to be another picture: the album holds a page
  // of its name, not the picture.
  snacks.bars.clear();
  // Only the 50x50 picture matches its page in name and bytes and counts as already present. The
  // other two have a taken name but other bytes, so they are reported by the cleaned name of the
  // page.
  runToEnd(runOf({pick("large.jpg", jpeg(1300, 900, Qt::darkRed)), pick("c/IMG.jpg", jpeg(120, 90, Qt::green)),
                  pick("My Photo (1).jpg", jpeg(50, 50))},
                 holder, "a1"),
           holder);
  EXPECT_EQ(snacks.messages(), QStringList{"1 file already in the album was left out. Left out 2 files: pages named "
                                           "large.jpg, IMG.jpg are already in the album"});
  snacks.bars.clear();
  runToEnd(runOf({pick("large.jpg", jpeg(1300, 900, Qt::darkRed)), pick("new.jpg", jpeg(60, 40))}, holder, "a1"),
           holder);
  EXPECT_EQ(snacks.messages(), QStringList{"Successfully added 1 files to Album a1. Left out: a page named large.jpg "
                                           "is already in the album"});
  // Four pages from the first run and new.jpg; none of the runs in between added anything.
  EXPECT_EQ(storedPageList("a1").size(), 5u);
}

TEST_F(PhotoSelectionAddToAlbum, APickWhoseFileIsMissingIsNamedWithThatReason) {
  putAlbum(albumRecord("a1"));
  auto holder = startedHolder();
  // Both files exist when picked, so the missing one is found out only by the run itself.
  const std::vector<LocalObjectEntity> picks{pick("kept.jpg", jpeg(80, 60)), pick("gone.jpg", jpeg(80, 60))};
  // Moved away outside the program after it was picked.
  ASSERT_TRUE(QFile::remove(picks[1].localFilePath));
  // The missing file does not stop the rest of the run: the other pick is stored, and one message
  // carries both results.
  runToEnd(runOf(picks, holder, "a1"), holder);
  EXPECT_EQ(storedPages("a1"), QStringList{"kept.jpg:1"});
  EXPECT_EQ(
      snacks.messages(),
      QStringList{"Successfully added 1 files to Album a1. Failed to add 1 files: gone.jpg (its file is missing)"});
}

TEST_F(PhotoSelectionAddToAlbum, TheOutcomeCountsStoredPagesNamesTheFailedAndLeavesNoImageBehind) {
  putAlbum(albumWithPages("a1", {{"IMG_1", 1}}));
  putAlbum(albumRecord("a2"));
  putAlbum(albumRecord("a3", "p1", AlbumStatus::shared));
  PerformanceSettings settings;
  settings.batchSize = 1;  // one file after the other: the failing upload is the first file's
  useSettings(settings);
  auto holder = startedHolder();
  const QByteArray png = testing::encodeImage(testing::solidImage(90, 60, Qt::yellow), "PNG");
  // The objects of an album's pages folder, and the objects its pages name.
  const auto objectsOf = [&](const QString& albumId) {
    QStringList out;
    for (const StorageReference& ref : run(store->ref("projects/p1/albums/" + albumId + "/pages").listAll()).items)
      out << ref.fullPath();
    out.sort();
    return out;
  };
  const auto namedBy = [&](const QString& albumId) {
    QStringList out;
    // Pages put in by the fixture carry a made-up image address with no object in the store, so
    // they are left out of the comparison.
    for (const AlbumPageEntity& page : storedPageList(albumId))
      if (!page.imageUrl.startsWith("https://images.example/")) out << store->refFromURL(page.imageUrl).fullPath();
    out.sort();
    return out;
  };

  // Matches uploads into this album's pages folder and fails one of them. With a batch size of 1
  // that is lost.jpg, the first pick.
  faults().failNext(cloud::FaultInjector::Match("upload", "projects/p1/albums/a1/pages"), 1, "unknown");
  // Seven picks: one finds its name taken, one fails to upload and one is refused, which leaves
  // four new pages. They get orders 3 to 6; order 2 falls to lost.jpg and stays unused, so a
  // failed file leaves a gap instead of moving the later ones up.
  const std::vector<LocalObjectEntity> picks{
      pick("lost.jpg", jpeg(80, 60)),  // its upload fails
      pick("写真.png", png),
      pick("花嫁/図.png", png),  // names that clean to ".png"
      pick("a b.jpg", jpeg(70, 50)),
      pick("x/a_b.jpg", jpeg(60, 40)),     // two names that clean alike
      pick("IMG 1.jpg", jpeg(50, 50)),     // a page the album holds
      pick("raw.cr2", "raw sensor data"),  // a name the album refuses
  };
  runToEnd(runOf(picks, holder, "a1"), holder);
  const QStringList pages = storedPages("a1");
  // An assertion that stops the test, because the checks below read the list by index.
  ASSERT_EQ(pages.size(), 5) << pages.join(", ").toStdString();
  EXPECT_EQ(pages[0], "IMG_1.jpg:1");
  const QRegularExpression standIn(QStringLiteral("^page_[0-9a-f]{8}\\.png:[34]$"));
  EXPECT_TRUE(standIn.match(pages[1]).hasMatch()) << pages[1].toStdString();
  EXPECT_TRUE(standIn.match(pages[2]).hasMatch()) << pages[2].toStdString();
  // Cuts off the order behind the colon, which would make the two entries differ even with equal
  // names.
  EXPECT_NE(pages[1].section(u':', 0, 0), pages[2].section(u':', 0, 0));
  EXPECT_EQ(pages.mid(3), QStringList({"a_b.jpg:5", "a_b.jpg:6"}));
  ASSERT_EQ(snacks.bars.size(), 1u);
  EXPECT_EQ(snacks.bars[0].message,
            "Successfully added 4 files to Album a1. Failed to add 2 files: lost.jpg, raw.cr2. Left out: a page named "
            "IMG_1.jpg is already in the album");
  EXPECT_EQ(snacks.bars[0].colour, AppColors::snackFailure);
  EXPECT_EQ(objectsOf("a1"), namedBy("a1"));
  // Four objects for the four new pages: neither the failed upload nor the refused raw.cr2 leaves
  // anything in the folder.
  EXPECT_EQ(objectsOf("a1").size(), 4);

  // The stand-in names are the same in the next run: the pictures are found in the album.
  snacks.bars.clear();
  runToEnd(runOf({picks[1], picks[2]}, holder, "a1"), holder);
  EXPECT_EQ(snacks.messages(), QStringList{"All 2 files are already in the album"});

  // An album shared after it was listed refuses the pages once they are up: their images go again.
  putAlbum(albumRecord("a2", "p1", AlbumStatus::shared));
  snacks.bars.clear();
  // The holder still lists a2 as it was at the start, so the run begins and uploads; the refusal
  // comes when the pages are to be stored.
  runToEnd(runOf({pick("s1.jpg", jpeg(40, 30)), pick("s2.jpg", jpeg(40, 30))}, holder, "a2"), holder);
  EXPECT_TRUE(storedPageList("a2").empty());
  EXPECT_TRUE(objectsOf("a2").isEmpty());
  EXPECT_EQ(snacks.messages(), QStringList{"Failed to add 2 files: s1.jpg, s2.jpg"});

  // An album listed as shared takes nothing, and nothing goes up.
  holder->add(DigitalAlbumEvent::Refresh{"p1"});  // the refusals left the holder failed
  ASSERT_TRUE(time.runUntil([&] { return holder->eventsInFlight() == 0; }));
  snacks.bars.clear();
  // Here the listed status itself is shared, so the run ends with one message before any upload,
  // in contrast to a2 above.
  runToEnd(runOf({pick("t1.jpg", jpeg(40, 30))}, holder, "a3"), holder);
  EXPECT_EQ(snacks.messages(),
            QStringList{"Cannot add files to Album a3: Cannot add pages to album in shared status. Album must be in "
                        "draft or ready status."});
  EXPECT_TRUE(objectsOf("a3").isEmpty());
}

// Picks that only carry a picture's name, and a frame too large to open: named with their reasons, and nothing of
// them reaches the album or its folder.
TEST_F(PhotoSelectionAddToAlbum, PicksThatAreNoPicturesWeCanOpenAreNamedWithTheirReasonsAndNotStored) {
  putAlbum(albumRecord("a1"));
  auto holder = startedHolder();
  // The names all look like pictures, so the reasons must come from the contents: no bytes, plain
  // text, and a frame of 900 million pixels, which would need about 3.6 GB at four bytes a pixel.
  runToEnd(runOf({pick("kept.jpg", jpeg(80, 60)), pick("empty.jpg", {}), pick("notes.jpg", "Table 4: the Millers\n"),
                  pick("huge.png", testing::hugePng(30000, 30000))},
                 holder, "a1"),
           holder);
  EXPECT_EQ(storedPages("a1"), QStringList{"kept.jpg:1"});
  // Looks into the folder as well as at the pages, since an object without a page would not show
  // in the album.
  EXPECT_EQ(run(store->ref("projects/p1/albums/a1/pages").listAll()).items.size(), 1u);
  EXPECT_EQ(snacks.messages(),
            QStringList{"Successfully added 1 files to Album a1. Failed to add 3 files: empty.jpg (it is empty), "
                        "notes.jpg (it is not a picture), huge.png (it is too large to open (30000 x 30000 pixels))"});
}

TEST_F(PhotoSelectionAddToAlbum, NoPicksSayWhyAndOpenNothing) {
  putAlbum(albumRecord("a1"));
  auto holder = startedHolder();
  // A folder without children contributes nothing; another project state gives no picks at all.
  runToEnd(runOf({folderNode("empty", {})}, holder, "a1"), holder);
  auto noProject = std::make_shared<AddToAlbumRun>(section.get(), nullptr, PhotoSelectionState::LoadInProgress{},
                                                   holder, listed(*holder, "a1"));
  // The same message as for the empty folder is expected, so the list holds it twice: once for
  // each run.
  runToEnd(noProject, holder);
  EXPECT_EQ(snacks.messages(), QStringList({"No customer picked files to add", "No customer picked files to add"}));
  EXPECT_EQ(snacks.bars[0].colour, AppColors::snackFailure);
  for (QWidget* top : QApplication::topLevelWidgets())
    EXPECT_EQ(qobject_cast<AlbumUploadProgressDialog*>(top), nullptr) << "no progress dialog";
}

// --- the dialogs ---

class PhotoSelectionAddToAlbumDialog : public PhotoSelectionAddToAlbum {
 protected:
  AddToAlbumDialog* openDialog(AddToAlbumDialog::PhotoSelectionSource source) {
    // No test deletes this pointer: TearDown removes dialogs that are still there, and a dialog
    // may be gone after it closes, so tests that look at it later hold a QPointer. open() returns
    // at once, which lets the test drive the dialog itself.
    auto* dialog = new AddToAlbumDialog(section.get(), section->window(), std::move(source));
    dialog->open();
    // The albums arrive through the dialog's own holder, so its view is settled only when that has
    // no events left.
    EXPECT_TRUE(time.runUntil([&] { return dialog->albumBloc()->eventsInFlight() == 0; }));
    QCoreApplication::processEvents();
    return dialog;
  }
  static QStringList tileTexts(AddToAlbumDialog* dialog) {
    QStringList out;
    for (QPushButton* tile : dialog->findChildren<QPushButton*>()) {
      // Other buttons of the dialog, such as the close button, are passed over; the tiles are
      // known by their object names.
      if (!tile->objectName().startsWith(QStringLiteral("album_"))) continue;
      out << tile->findChild<QLabel*>(QStringLiteral("albumName"))->text() + u'|' +
                 tile->findChild<QLabel*>(QStringLiteral("pageCount"))->text() + u'|' +
                 tile->findChild<QLabel*>(QStringLiteral("statusChip"))->text();
    }
    return out;
  }
  // Saves a picture of the window when TV_HANDOVER_SHOTS names a folder.
  void shoot(const QString& name, QSize size) {
    const QString folder = qEnvironmentVariable("TV_HANDOVER_SHOTS");
    // Without the variable nothing is resized or drawn, so ordinary runs of the tests are not
    // affected.
    if (folder.isEmpty()) return;
    section->resize(size);
    QCoreApplication::processEvents();
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible())
        dialog->move(section->geometry().center() - dialog->rect().center());
    QCoreApplication::processEvents();
    // Grabbing the section leaves out the dialogs, which are windows of their own; they are
    // painted on afterwards, each offset by its position relative to the section.
    QImage picture = section->grab().toImage();
    QPainter painter(&picture);
    // The album dialog first: the progress dialog stands over it.
    for (bool over : {false, true})
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(top);
            dialog && dialog->isVisible() && (qobject_cast<AlbumUploadProgressDialog*>(dialog) != nullptr) == over)
          painter.drawPixmap(dialog->pos() - section->pos(), dialog->grab());
    // The painter must let go of the image before it is saved.
    painter.end();
    picture.save(folder + u'/' + name + QStringLiteral("_%1x%2.png").arg(size.width()).arg(size.height()));
  }
};

TEST_F(PhotoSelectionAddToAlbumDialog, ListsTheProjectsAlbumsWithTheirStatus) {
  putAlbum(albumWithPages("a1", {{"A", 1}, {"B", 2}, {"C", 3}}));
  putAlbum(albumRecord("a2", "p1", AlbumStatus::generating));
  putAlbum(albumWithPages("a3", {{"A", 1}}, AlbumStatus::ready));
  putAlbum(albumRecord("a4", "p1", AlbumStatus::shared));
  // Belongs to another project and must not turn up among the tiles.
  putAlbum(albumRecord("other", "p2"));
  AddToAlbumDialog* dialog = openDialog([] { return HandoverScene::pickedState({}); });
  EXPECT_EQ(dialog->view(), "list");
  QStringList tiles = tileTexts(dialog);
  // Sorted, as the order of the tiles is not what this test is about.
  tiles.sort();
  EXPECT_EQ(tiles, QStringList({"Album a1|3 pages|DRAFT", "Album a2|0 pages|GENERATING", "Album a3|1 pages|READY",
                                "Album a4|0 pages|SHARED"}));
  shoot(QStringLiteral("album_dialog"), {800, 600});
  shoot(QStringLiteral("album_dialog"), {1920, 1080});

  // The dialog's holder is its own and closes with it.
  const auto holder = dialog->albumBloc();
  EXPECT_FALSE(holder->isClosed());
  QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_TRUE(holder->isClosed());
}

TEST_F(PhotoSelectionAddToAlbumDialog, ShowsTheEmptyAndTheErrorView) {
  putAlbum(albumRecord("a1"));
  // Without a loaded project the dialog lists the albums of the empty project id: none.
  AddToAlbumDialog* empty = openDialog({});
  EXPECT_EQ(empty->view(), "empty");
  shoot(QStringLiteral("album_dialog_empty"), {800, 600});
  empty->close();

  // Set before the dialog opens, since opening it sends the query that is to fail.
  faults().failNext("query", 1, "unavailable", "The service is currently unavailable.");
  AddToAlbumDialog* failed = openDialog([] { return HandoverScene::pickedState({}); });
  EXPECT_EQ(failed->view(), "error");
  EXPECT_EQ(failed->findChild<QLabel*>(QStringLiteral("errorTitle"))->text(), "Failed to load albums");
  EXPECT_EQ(failed->findChild<QLabel*>(QStringLiteral("errorMessage"))->text(),
            "Failed to get albums: [cloud_firestore/unavailable] The service is currently unavailable.");
  shoot(QStringLiteral("album_dialog_error"), {800, 600});
}

TEST_F(PhotoSelectionAddToAlbumDialog, ATapRunsFollowsInTheProgressDialogThenClosesBothAndReports) {
  putAlbum(albumRecord("a1"));
  // The third pick is only a path at which no file was written, so the outcome has a failure to
  // report beside the two successes.
  std::vector<LocalObjectEntity> picks{pick("one.jpg", jpeg(200, 100)), pick("two.jpg", jpeg(100, 200)),
                                       fileNode(picksPath("gone.jpg"))};
  AddToAlbumDialog* dialog = openDialog([picks] { return HandoverScene::pickedState(picks); });
  QPointer<AddToAlbumDialog> alive(dialog);
  const auto holder = dialog->albumBloc();
  // Slows one upload so that the progress dialog stays up long enough to be found and
  // photographed.
  faults().slowNext("upload", 1, 600);
  QTest::mouseClick(dialog->tile("a1"), Qt::LeftButton);
  AlbumUploadProgressDialog* progress = nullptr;
  ASSERT_TRUE(testing::waitUntil([&] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* p = qobject_cast<AlbumUploadProgressDialog*>(top); p && p->isVisible()) progress = p;
    return progress && progress->record().status.startsWith(QStringLiteral("Uploading file"));
  }));
  QPointer<AlbumUploadProgressDialog> progressAlive(progress);
  shoot(QStringLiteral("album_progress"), {800, 600});
  shoot(QStringLiteral("album_progress"), {1920, 1080});
  // A dialog counts as closed whether it is merely hidden or already deleted; a QPointer turns
  // null in the second case.
  const auto closed = [](QWidget* dialog) { return !dialog || !dialog->isVisible(); };
  ASSERT_TRUE(time.runUntil([&] { return closed(alive) && closed(progressAlive); }));
  EXPECT_TRUE(holder->isClosed());
  // One bar for the whole outcome (a second would replace the first unread); the pages were stored before the
  // dialogs closed.
  EXPECT_EQ(
      snacks.messages(),
      QStringList({"Successfully added 2 files to Album a1. Failed to add 1 files: gone.jpg (its file is missing)"}));
  EXPECT_EQ(snacks.bars[0].colour, AppColors::snackFailure);
  // Read straight after the dialogs closed and without another wait, so a page event still running
  // would show up here.
  EXPECT_EQ(holder->eventsInFlight(), 0);
  EXPECT_EQ(storedPages("a1"), QStringList({"one.jpg:1", "two.jpg:2"}));
}

TEST_F(PhotoSelectionAddToAlbumDialog, TheSectionsButtonsAreAlwaysEnabledAndOpenTheirDialogs) {
  // No project loaded: the section waits, and the buttons still open their dialogs.
  auto* picked = new CustomerPickedFilesSection(section.get());
  picked->resize(1000, 600);
  picked->show();
  QCoreApplication::processEvents();
  auto* album = picked->findChild<QPushButton*>(QStringLiteral("addToDigitalAlbumButton"));
  auto* distribution = picked->findChild<QPushButton*>(QStringLiteral("addToDistributionButton"));
  ASSERT_TRUE(album && distribution);
  EXPECT_EQ(album->text(), "Add to Digital Album");
  EXPECT_EQ(distribution->text(), "Add to Distribution");
  EXPECT_TRUE(album->isEnabled() && distribution->isEnabled());
  // Finds a window by object name among the visible ones only, so a dialog that was closed but not
  // yet deleted does not count.
  const auto shown = [](const QString& name) -> QWidget* {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == name && top->isVisible()) return top;
    return nullptr;
  };
  QTest::mouseClick(album, Qt::LeftButton);
  auto* albumDialog = qobject_cast<AddToAlbumDialog*>(shown(QStringLiteral("AddToAlbumDialog")));
  ASSERT_TRUE(albumDialog);
  ASSERT_TRUE(time.runUntil([&] { return albumDialog->albumBloc()->eventsInFlight() == 0; }));
  EXPECT_EQ(albumDialog->view(), "empty");
  albumDialog->close();
  QTest::mouseClick(distribution, Qt::LeftButton);
  EXPECT_TRUE(shown(QStringLiteral("AddToDistributionDialog")));
}

// The window system's press on the window below, which a modal dialog would leave blocked and unheard.
TEST_F(PhotoSelectionAddToAlbumDialog, APressOutsideClosesTheAlbumAndDistributionDialogsAndOneInsideDoesNot) {
  // The return type is spelled out because the two branches give pointers to different dialog
  // classes.
  const auto open = [&](const char* which) -> QDialog* {
    // Wrapped in a byte array so that the text is compared and not the addresses of two literals.
    if (QByteArray(which) == "album") return openDialog([] { return HandoverScene::pickedState({}); });
    auto* dialog =
        new AddToDistributionDialog(section.get(), section->window(), [] { return HandoverScene::pickedState({}); });
    dialog->open();
    QCoreApplication::processEvents();
    return dialog;
  };
  for (const char* which : {"album", "distribution"}) {
    SCOPED_TRACE(which);
    QPointer<QDialog> dialog(open(which));
    // The press inside comes first: if it closed the dialog, the press outside would have nothing
    // left to prove.
    testing::pointer::click(dialog, QPoint(dialog->width() / 2, 8));  // on the dialog's own header
    QCoreApplication::processEvents();
    ASSERT_TRUE(dialog && dialog->isVisible());
    // Ten pixels in from the lower left corner of the section, a spot the dialog must not cover
    // for the test to mean anything.
    testing::pointer::click(section.get(), QPoint(10, section->height() - 10));
    QCoreApplication::processEvents();
    EXPECT_TRUE(!dialog || !dialog->isVisible());
  }
}

TEST(PhotoSelectionAlbumProgressDialog, DrawsTheRecordsLines) {
  struct Case {
    AlbumUploadProgress record;
    QStringList lines;
  };
  // The percentage is cut and not rounded: 2 of 3 gives 66. The line with totals appears only when
  // files are already in the album, as in the third case, where 6 - 2 = 4 are being added. The
  // success and failure lines appear only for counts above zero.
  const Case cases[] = {
      {{0, 4, 4, 0, "Starting upload...", 0, 0}, {"0%", "Starting upload...", "Progress: 0 of 4 files"}},
      {{2, 3, 3, 0, "Uploading file 3 of 3...", 0, 0}, {"66%", "Uploading file 3 of 3...", "Progress: 2 of 3 files"}},
      {{3, 4, 6, 2, "Batch 1 completed. 2 successful, 1 failed.", 2, 1},
       {"75%", "Batch 1 completed. 2 successful, 1 failed.", "Progress: 3 of 4 files",
        "Total files: 6 | Already in album: 2 | Adding: 4", "2 success", "1 failed"}},
      {{1, 1, 1, 0, "Batch 1 completed. 0 successful, 1 failed.", 0, 1},
       {"100%", "Batch 1 completed. 0 successful, 1 failed.", "Progress: 1 of 1 files", "1 failed"}},
  };
  // Declared before the dialogs so that they are destroyed first; their parent would otherwise try
  // to delete objects that live on the stack.
  QWidget window;
  window.resize(800, 600);
  window.show();
  for (const Case& c : cases) {
    AlbumUploadProgressDialog dialog(c.record, &window);
    EXPECT_EQ(dialog.lines(), c.lines);
  }
  // It follows the channel from the moment it listens.
  ProgressChannel<AlbumUploadProgress> channel;
  // Pushed before anyone listens, so this record must not reach the dialog: after follow() it
  // still shows the record it was built with.
  channel.push({1, 2, 2, 0, "before", 0, 0});
  AlbumUploadProgressDialog dialog({0, 2, 2, 0, "Starting upload...", 0, 0}, &window);
  dialog.follow(channel);
  EXPECT_EQ(dialog.record().status, "Starting upload...");
  channel.push({1, 2, 2, 0, "Compressing file 2 of 2...", 1, 0});
  EXPECT_EQ(dialog.lines(), QStringList({"50%", "Compressing file 2 of 2...", "Progress: 1 of 2 files", "1 success"}));
}

}  // namespace
}  // namespace tarnovella
