// The album image picker as a widget under the offscreen platform: what its processing makes of picks
// (shrinking in workers, names, order, the cap and the messages) on image files made at test time, and the
// panel's texts and controls. Set TV_ALBUM_SHOTS to a folder to save screenshots there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <map>

#include "core/services/local_image_loader.h"
#include "core/services/run_temp_dir.h"
#include "core/theme/app_theme.h"
#include "core/widgets/snack_bars.h"
#include "features/digital_album/presentation/widgets/add_pages_dialog.h"
#include "features/digital_album/presentation/widgets/image_picker_widget.h"
#include "support/image_makers.h"
#include "support/tasks.h"
#include "support/window_clicks.h"

namespace tarnovella {
namespace {

using testing::clickThroughWindow;
using testing::hugePng;
using testing::run;
using testing::settleClicks;

using namespace std::chrono_literals;

// The size at which processing changes course: a file of exactly 1,048,576 bytes is selected as
// picked, and one byte more sends it to the worker. Tests that need the worker but not a large
// picture therefore pad small files to kMebibyte + 1.
constexpr qint64 kMebibyte = 1048576;

// The DC entry of the JPEG's first luminance quantisation table: 8 at quality 75 (the standard table's 16
// halved), 3 at quality 90.
int lumaDcQuantisation(const QByteArray& jpeg) {
  // Looks for the marker FF DB. Bytes i + 2 and i + 3 hold the segment length, the low half of
  // byte i + 4 is the table number, and byte i + 5 is the table's first entry. The bound i + 5 <
  // size keeps that last read inside the array, also for empty input.
  for (qsizetype i = 0; i + 5 < jpeg.size(); ++i)
    if (uchar(jpeg[i]) == 0xFF && uchar(jpeg[i + 1]) == 0xDB && (uchar(jpeg[i + 4]) & 0x0F) == 0)
      return uchar(jpeg[i + 5]);
  // No table entry can be negative, so a file without such a table fails a comparison with 8
  // instead of matching by chance.
  return -1;
}

// Gives an empty array when the file cannot be opened, which lumaDcQuantisation then answers with
// -1.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives the frame size as it is stored, with any orientation tag left unapplied. A picture that
// was only tagged as turned would still report its sensor size here, so the tests can tell turned
// pixels from a tag.
QSize storedSize(const QString& path) {
  QImageReader reader(path);
  reader.setAutoTransform(false);
  return reader.size();
}

// Gives each test its own folder of picks and at most one live picker. Tests call open() first,
// write picks with file(), and then send them through pick(), which bypasses the file dialog.
// Confirmed selections collect in `confirmed`.
class Picker : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works with a folder
    // that was not created.
    ASSERT_TRUE(files.isValid());
    AppTheme::apply(*qApp);
    // chooseFiles is static and so shared by every picker in the process. A test may replace it
    // with a stub that captures its own locals, so TearDown has to put the earlier function back.
    saved = ImagePickerWidget::chooseFiles;
  }
  void TearDown() override {
    ImagePickerWidget::chooseFiles = saved;
    picker.reset();
    // Objects passed to deleteLater() wait for an event loop, and none runs between tests.
    // Delivering the deferred deletions here keeps widgets of one test from living on into the
    // next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // May be called again within a test: the new picker is built first, then the assignment destroys
  // the old one. The selection and messages start empty, but `confirmed` keeps its entries.
  ImagePickerWidget* open(int maxImages = 20) {
    // Each call of the callback appends one whole list, so confirmed.size() counts confirmations
    // and not images.
    picker = std::make_unique<ImagePickerWidget>([this](const QStringList& f) { confirmed << f; }, maxImages, true);
    picker->resize(420, 500);
    picker->show();
    QCoreApplication::processEvents();
    return picker.get();
  }
  // Writes `bytes` as a file below the test folder, padded with zeros to `size` (decoders ignore bytes after
  // a picture's end).
  QString file(const QString& relative, const QByteArray& bytes, qint64 size = 0) {
    const QString path = files.filePath(relative);
    // QFile does not create missing folders, so the subfolder of a name such as card1/IMG_0001.JPG
    // has to exist before the write.
    QDir().mkpath(QFileInfo(path).path());
    QByteArray data = bytes;
    // Pads only upwards: with the default size of 0, or one below the length of the data, the
    // bytes are written unchanged.
    if (size > data.size()) data.append(QByteArray(size - data.size(), '\0'));
    // The non-fatal check is needed here because gtest's ASSERT macros only compile in functions
    // that return void.
    EXPECT_TRUE(testing::writeBytes(path, data));
    return path;
  }
  // Encoded once per test run: large frames take a while to encode.
  static const QByteArray& jpeg(QSize size) {
    // The map outlives the single test, and std::map never moves its elements, so the returned
    // references stay valid while other sizes are added.
    static std::map<std::pair<int, int>, QByteArray> encoded;
    // operator[] inserts an empty array for a new size, and that emptiness is what marks the
    // picture as not yet encoded.
    QByteArray& data = encoded[{size.width(), size.height()}];
    if (data.isEmpty()) data = testing::encodeImage(testing::gradientImage(size.width(), size.height()), "JPEG");
    return data;
  }
  // Gives an empty string when no bar is showing, so comparing with QString() checks that there is
  // no message.
  QString snack() const {
    SnackBar* bar = SnackBars::current(picker.get());
    return bar ? bar->message() : QString();
  }
  // Processes these files as a pick of the file dialog and waits for the end.
  QStringList pick(const QStringList& picks) {
    // Large frames are decoded and encoded again for real, hence the generous time limit. The
    // events handled afterwards bring the widgets up to date before a test reads them. The result
    // is the whole selection, including images from earlier picks.
    run(picker->processSelectedFiles(picks), std::chrono::seconds(30));
    QCoreApplication::processEvents();
    return picker->selectedImages();
  }
  void shot(const QString& name, QWidget* widget) {
    const QByteArray dir = qgetenv("TV_ALBUM_SHOTS");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    QCoreApplication::processEvents();
    widget->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
  }

  // Declared before the picker, and members are destroyed in reverse order, so the folder goes
  // after any widget that still refers to files in it.
  QTemporaryDir files;
  std::function<QStringList(QWidget*)> saved;
  std::unique_ptr<ImagePickerWidget> picker;
  QList<QStringList> confirmed;
};

// Runs each case on a fresh picker and compares the selection with the picks. The results depend
// on two separate limits: the file size decides whether the worker is used, and the picture's
// longer side decides whether its pixels are scaled down to 2048.
TEST_F(Picker, ProcessingShrinksLargePicksUprightAndKeepsTheRestAsPicked) {
  const QByteArray landscape = jpeg(QSize(4000, 3000));
  // Picks are a function so that the files are written when the case runs, under its trace. The
  // check is a function of its own, so a failed ASSERT inside it leaves only that check and the
  // remaining cases still run.
  struct Case {
    const char* name;
    std::function<QStringList()> picks;
    std::function<void(const QStringList& picks, const QStringList& selection)> check;
  };
  const std::vector<Case> cases = {
      {"a 5 MB 4000 x 3000 JPEG becomes compressed_<name>, 2048 x 1536 at quality 75",
       [&] { return QStringList{file("big/wedding.jpg", landscape, 5'000'000)}; },
       [](const QStringList&, const QStringList& selection) {
         // Fatal, because the lines below index the selection and an empty list must not be read.
         ASSERT_EQ(selection.size(), 1);
         EXPECT_EQ(QFileInfo(selection[0]).fileName(), "compressed_wedding.jpg");
         // The longer side sets the scale: 2048 / 4000 = 0.512, and 3000 x 0.512 = 1536.
         EXPECT_EQ(storedSize(selection[0]), QSize(2048, 1536));
         EXPECT_EQ(lumaDcQuantisation(readAll(selection[0])), 8);
       }},
      {"a portrait 3000 x 4000 becomes 1536 x 2048",
       [&] { return QStringList{file("big/portrait.jpg", jpeg(QSize(3000, 4000)), 3'000'000)}; },
       [](const QStringList&, const QStringList& selection) {
         ASSERT_EQ(selection.size(), 1);
         EXPECT_EQ(storedSize(selection[0]), QSize(1536, 2048));
       }},
      {"4000 x 3000 tagged orientation 6 becomes an upright 1536 x 2048",
       [&] {
         const QImage halves = testing::halvesImage(4000, 3000, Qt::red, Qt::blue);
         return QStringList{file("big/turned.jpg", testing::jpegWithOrientation(halves, 6), 2'000'000)};
       },
       [](const QStringList&, const QStringList& selection) {
         ASSERT_EQ(selection.size(), 1);
         // Upright in its pixels: the stored frame is portrait, the left (red) half of the sensor on top.
         ASSERT_EQ(storedSize(selection[0]), QSize(1536, 2048));
         // Reads the pixels without applying a tag, so the colours below prove that the turn was
         // made in the stored frame itself.
         QImageReader reader(selection[0]);
         reader.setAutoTransform(false);
         const QImage image = reader.read();
         // Column 768 is the middle of the 1536 wide frame. Rows 200 and 1848 lie 200 pixels from
         // the top and bottom edges, far from the seam at 1024, and the threshold of 200 leaves
         // room for JPEG losses.
         EXPECT_GT(QColor(image.pixel(768, 200)).red(), 200);
         EXPECT_GT(QColor(image.pixel(768, 1848)).blue(), 200);
       }},
      {"a 2 MB 1600 x 1200 PNG is copied with the same bytes",
       [&] {
         // At 1600 x 1200 the longer side is under 2048, so nothing needs scaling. The padding to
         // 2 MiB is what sends the file through the worker, which then copies it, padding
         // included.
         const QByteArray png = testing::encodeImage(testing::gradientImage(1600, 1200), "PNG");
         return QStringList{file("big/flat.png", png, 2 * kMebibyte)};
       },
       [](const QStringList& picks, const QStringList& selection) {
         ASSERT_EQ(selection.size(), 1);
         EXPECT_EQ(QFileInfo(selection[0]).fileName(), "compressed_flat.png");
         EXPECT_NE(selection[0], picks[0]);
         EXPECT_EQ(readAll(selection[0]), readAll(picks[0]));
       }},
      {"1,048,576 bytes are taken as picked, 1,048,577 go through the worker",
       [&] {
         // The same tiny picture serves both files, so the one byte of padding is the only
         // difference that can decide between them.
         const QByteArray small = jpeg(QSize(64, 48));
         return QStringList{file("edge/at.jpg", small, kMebibyte), file("edge/over.jpg", small, kMebibyte + 1)};
       },
       [](const QStringList& picks, const QStringList& selection) {
         ASSERT_EQ(selection.size(), 2);
         EXPECT_EQ(selection[0], picks[0]);
         EXPECT_EQ(QFileInfo(selection[1]).fileName(), "compressed_over.jpg");
         EXPECT_EQ(readAll(selection[1]), readAll(picks[1]));
       }},
      {"two oversized IMG_0001.JPG from two folders give two intact files",
       [&] {
         return QStringList{file("card1/IMG_0001.JPG", landscape, 2 * kMebibyte),
                            file("card2/IMG_0001.JPG", jpeg(QSize(3000, 4000)), 2 * kMebibyte)};
       },
       [](const QStringList&, const QStringList& selection) {
         ASSERT_EQ(selection.size(), 2);
         // The file names are equal, so differing paths mean that the copies lie in different
         // folders. With a shared folder the second copy would overwrite the first.
         EXPECT_NE(selection[0], selection[1]);
         EXPECT_EQ(QFileInfo(selection[0]).fileName(), "compressed_IMG_0001.JPG");
         EXPECT_EQ(QFileInfo(selection[1]).fileName(), "compressed_IMG_0001.JPG");
         EXPECT_EQ(storedSize(selection[0]), QSize(2048, 1536));
         EXPECT_EQ(storedSize(selection[1]), QSize(1536, 2048));
       }},
      {"big1, small1, big2, small2 select as small1, small2, big1, big2",
       [&] {
         const QByteArray small = jpeg(QSize(64, 48));
         return QStringList{file("mix/big1.jpg", landscape, 2 * kMebibyte), file("mix/small1.jpg", small),
                            file("mix/big2.jpg", landscape, 2 * kMebibyte), file("mix/small2.jpg", small)};
       },
       [](const QStringList& picks, const QStringList& selection) {
         ASSERT_EQ(selection.size(), 4);
         // Files taken as picked come first in their own order, and the worker's results follow in
         // theirs. The selection is therefore not in pick order when both kinds are mixed.
         EXPECT_EQ(selection[0], picks[1]);
         EXPECT_EQ(selection[1], picks[3]);
         EXPECT_EQ(QFileInfo(selection[2]).fileName(), "compressed_big1.jpg");
         EXPECT_EQ(QFileInfo(selection[3]).fileName(), "compressed_big2.jpg");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new picker for each case, since picks add to the selection and the checks expect only this
    // case's files.
    open();
    const QStringList picks = c.picks();
    const QStringList selection = pick(picks);
    c.check(picks, selection);
    EXPECT_EQ(snack(), QString()) << "no message for picks that were all taken";
    EXPECT_EQ(picker->compressionDialog(), nullptr);
  }
}

// Follows one panel from empty to two images and a confirmation, and checks that its texts, badges
// and buttons follow the size of the selection.
TEST_F(Picker, AnEmptyPanelOffersOnlyThePickAndCountsWhatIsSelected) {
  open();
  EXPECT_EQ(picker->pickZoneTexts(), (QStringList{"Tap to select images", "JPG, PNG, GIF, WebP supported"}));
  EXPECT_FALSE(picker->confirmButton()->isEnabled());
  EXPECT_EQ(picker->confirmButton()->text(), "No Images Selected");
  EXPECT_TRUE(picker->confirmButton()->icon().isNull());
  EXPECT_TRUE(picker->clearButton()->isHidden());
  EXPECT_TRUE(picker->previewGrid()->isHidden());
  shot("picker_empty", picker.get());

  const QByteArray small = jpeg(QSize(64, 48));
  pick({file("a.jpg", small)});
  EXPECT_EQ(picker->confirmButton()->text(), "Add 1 Image");
  // This second pick adds to the first instead of replacing it, which takes the button from "Add 1
  // Image" to "Add 2 Images".
  pick({file("b.png", testing::encodeImage(testing::solidImage(40, 30, Qt::green), "PNG"))});
  EXPECT_EQ(picker->confirmButton()->text(), "Add 2 Images");
  EXPECT_TRUE(picker->confirmButton()->isEnabled());
  EXPECT_EQ(picker->pickZoneTexts(),
            (QStringList{"Tap to add more images", "JPG, PNG, GIF, WebP supported", "2/20 selected"}));
  EXPECT_FALSE(picker->clearButton()->isHidden());
  EXPECT_EQ(picker->badgeTexts(), (QStringList{"1", "2"}));

  // One click must call the callback once, with the complete selection in its current order.
  QTest::mouseClick(picker->confirmButton(), Qt::LeftButton);
  ASSERT_EQ(confirmed.size(), 1);
  EXPECT_EQ(confirmed[0], picker->selectedImages());
}

TEST_F(Picker, TheSelectionIsCutAtTheMaximumAndInvalidPicksAreNamedOnce) {
  open();
  const QByteArray small = jpeg(QSize(32, 24));
  QStringList first;
  // 18 images leave two places under the default maximum of 20. Of the next five only the first
  // two are taken, so the expected selection is first + more.mid(0, 2).
  for (int i = 0; i < 18; ++i) first << file(QStringLiteral("s/%1.jpg").arg(i), small);
  pick(first);
  QStringList more;
  for (int i = 0; i < 5; ++i) more << file(QStringLiteral("m/%1.jpg").arg(i), small);
  const QStringList selection = pick(more);
  EXPECT_EQ(selection, first + more.mid(0, 2));
  EXPECT_EQ(snack(), "Only 20 images allowed. Some images were not added.");

  open();
  // All five files hold the same valid JPEG bytes and only ok.jpg is accepted, so here the
  // extension decides. The message names the first three of the four refused files and counts the
  // rest as "1 more".
  pick({file("x/scan.tiff", small), file("x/notes.txt", small), file("x/raw.cr2", small), file("x/doc.pdf", small),
        file("x/ok.jpg", small)});
  EXPECT_EQ(picker->selectedImages().size(), 1);
  EXPECT_EQ(snack(),
            "Some files were invalid: Unsupported format: scan.tiff, Unsupported format: notes.txt, "
            "Unsupported format: raw.cr2 and 1 more");
}

// Mixes files that fail for different reasons with one good picture, and checks that the bad ones
// are named with their reason while the good one is still selected.
TEST_F(Picker, FilesThatAreNoPicturesAreRefusedByName) {
  open();
  const QByteArray small = jpeg(QSize(64, 48));
  QByteArray noise(300'000, '\0');
  // A fixed formula gives the same bytes on every run. Remainders of 251 lie between 0 and 250, so
  // no byte is 0xFF and the data cannot contain a JPEG marker.
  for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) % 251);
  // The order matters, because the message names the first three with their reasons and only
  // counts the other four. The last entry holds the same bytes as kept.jpg and is refused for its
  // name, which is nothing but an extension.
  const QStringList refused = {
      file("bad/empty.jpg", QByteArray()),
      file("bad/noise.jpg", noise),
      file("bad/notes.png", "Table 4: the Millers, the Okafors"),
      file("bad/invoice.jpg", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n"),
      file("bad/huge.webp", QByteArray(3 * kMebibyte, 'x')),
      file("bad/huge.png", hugePng(30000, 30000)),
      file("bad/.jpg", small),
  };
  const QString good = file("good/kept.jpg", small);
  EXPECT_EQ(pick(refused + QStringList{good}), QStringList{good});
  EXPECT_EQ(snack(),
            "Some files were invalid: empty.jpg (it is empty), noise.jpg (it is not a picture), notes.png (it is not "
            "a picture) and 4 more");
  EXPECT_EQ(picker->compressionDialog(), nullptr) << "nothing was shrunk";
}

// Picks far more files than the panel holds and records how many are handed to the compression, to
// show that the limit is applied before the work and not to its results.
TEST_F(Picker, OnlyThePicksTheLimitKeepsAreShrunk) {
  open();
  // 300 oversized picks, each a small picture in a file of just over 1 MiB (sparse: its tail is a hole).
  QStringList picks;
  const QByteArray small = jpeg(QSize(64, 48));
  for (int i = 0; i < 300; ++i) {
    // Numbers are padded to three digits, 000.jpg to 299.jpg, which keeps the names in the order
    // of the picks.
    const QString path = file(QStringLiteral("folder/%1.jpg").arg(i, 3, 10, QChar(u'0')), small);
    QFile sparse(path);
    ASSERT_TRUE(sparse.resize(kMebibyte + 1));
    picks << path;
  }
  int shrinking = 0;
  // The total is sampled at every state change and the largest value kept, so the check does not
  // depend on what the picker reports once it has finished.
  QObject::connect(picker.get(), &ImagePickerWidget::stateChanged,
                   [&] { shrinking = std::max(shrinking, picker->totalFilesToCompress()); });
  const QStringList selection = pick(picks);
  EXPECT_EQ(shrinking, 20);
  ASSERT_EQ(selection.size(), 20);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(QFileInfo(selection[i]).fileName(), QStringLiteral("compressed_%1.jpg").arg(i, 3, 10, QChar(u'0')));
  EXPECT_EQ(snack(), "Only 20 images allowed. Some images were not added.");
}

// Runs real compressions of 1 to 300 files and cancels each longer one after its second file. The
// small pictures keep this fast, while the file size still sends each one to the worker.
TEST_F(Picker, TheCompressionCountsItsFilesAtAnyNumberAndCanBeCancelled) {
  const QByteArray small = jpeg(QSize(64, 48));
  // Percentages are rounded to the nearest whole number: 1 of 300 is 0.33 and shows 0%, while 2 of
  // 300 is 0.67 and shows 1%.
  const struct {
    int files;
    QStringList seen;  // the dialog's percentage and count after the first and the second file
  } cases[] = {
      {1, {"100% | 1 of 1 files"}},
      {99, {"1% | 1 of 99 files", "2% | 2 of 99 files"}},
      {100, {"1% | 1 of 100 files", "2% | 2 of 100 files"}},
      {101, {"1% | 1 of 101 files", "2% | 2 of 101 files"}},
      {300, {"0% | 1 of 300 files", "1% | 2 of 300 files"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    // The maximum equals the number of picks, so the limit cuts nothing and the total shown is
    // c.files.
    open(c.files);
    QStringList picks;
    for (int i = 0; i < c.files; ++i) {
      // The case's file count goes into folder and name, for example n99/p99_0.jpg. The search for
      // leftover copies below can then match this case's files alone.
      const QString path = file(QStringLiteral("n%1/p%1_%2.jpg").arg(c.files).arg(i), small);
      QFile sparse(path);
      ASSERT_TRUE(sparse.resize(kMebibyte + 1));
      picks << path;
    }
    QStringList seen;
    QStringList zone;
    bool cancelled = false;
    QObject::connect(picker.get(), &ImagePickerWidget::stateChanged, [&] {
      CompressionDialog* dialog = picker->compressionDialog();
      // Skips states without a dialog, those before the first finished file, and those after the
      // cancel, so `seen` holds at most two entries.
      if (!dialog || picker->compressedFiles() == 0 || cancelled) return;
      const QString now = dialog->percentText() + " | " + dialog->filesText();
      // The signal can come several times with the same texts, and only a change is recorded.
      if (seen.isEmpty() || seen.last() != now) {
        seen << now;
        zone << picker->pickZoneTexts().last();
      }
      if (picker->compressedFiles() == 2) {
        // Set before the click, so any state change sent while the click is handled returns at the
        // guard above and cannot cancel a second time.
        cancelled = true;
        clickThroughWindow(dialog->cancelButton());
      }
    });
    const QStringList selection = pick(picks);
    EXPECT_EQ(seen, c.seen);
    // With a single file the count never reaches 2, so nothing was cancelled and the image must be
    // in the selection.
    if (c.files == 1) {
      EXPECT_EQ(selection.size(), 1);
      continue;
    }
    // The zone shows the same rounded share as the dialog: 2 of 99, 100 and 101 all give 2%, and 2
    // of 300 gives 1%.
    EXPECT_EQ(zone.last(), QStringLiteral("%1% (2/%2)").arg(c.files == 300 ? 1 : 2).arg(c.files));
    // Cancelled: nothing of the pick is added and the copies made for it are gone.
    EXPECT_TRUE(selection.isEmpty());
    EXPECT_EQ(picker->compressionDialog(), nullptr);
    EXPECT_FALSE(picker->isCompressing());
    QStringList left;
    for (QDirIterator it(RunTempDir::path(), {QStringLiteral("compressed_p%1_*").arg(c.files)}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
      left << it.next();
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
  }
}

TEST_F(Picker, RemovingRenumbersTheTilesAndClearAllEmptiesThePanel) {
  open();
  const QByteArray small = jpeg(QSize(64, 48));
  const QStringList three = {file("1.jpg", small), file("2.jpg", small), file("3.jpg", small)};
  pick(three);
  ASSERT_EQ(picker->previewTiles().size(), 3);
  // The button is found by its object name within the first tile, so 1.jpg is the image that goes
  // and the other two move up to badges 1 and 2.
  QTest::mouseClick(picker->previewTiles()[0]->findChild<QToolButton*>("remove"), Qt::LeftButton);
  EXPECT_EQ(picker->selectedImages(), three.mid(1));
  EXPECT_EQ(picker->badgeTexts(), (QStringList{"1", "2"}));
  // Two images are left with the indexes 0 and 1, so 2 is just past the end and -1 just before the
  // start. Both calls must leave the selection unchanged.
  picker->removeImage(2);
  picker->removeImage(-1);
  EXPECT_EQ(picker->selectedImages(), three.mid(1));

  QTest::mouseClick(picker->clearButton(), Qt::LeftButton);
  EXPECT_TRUE(picker->selectedImages().isEmpty());
  EXPECT_TRUE(picker->previewGrid()->isHidden());
  EXPECT_FALSE(picker->confirmButton()->isEnabled());
}

// Records what the zone and the dialog show during a compression of three files, then checks the
// recorded steps and that the progress state is reset at the end.
TEST_F(Picker, CompressionShowsItsProgressInTheZoneAndTheDialog) {
  open();
  const QByteArray landscape = jpeg(QSize(4000, 3000));
  const QStringList large = {file("l/one.jpg", landscape, 2 * kMebibyte), file("l/two.jpg", landscape, 2 * kMebibyte),
                             file("l/three.jpg", landscape, 2 * kMebibyte)};
  QList<QStringList> zone;
  QStringList dialogFiles;
  QObject::connect(picker.get(), &ImagePickerWidget::stateChanged, [&] {
    const QStringList now = picker->pickZoneTexts();
    // Stores consecutive duplicates once, so the list reads as the sequence of distinct displays.
    if (zone.isEmpty() || zone.last() != now) zone << now;
    if (CompressionDialog* dialog = picker->compressionDialog()) {
      if (dialogFiles.isEmpty() || dialogFiles.last() != dialog->filesText()) dialogFiles << dialog->filesText();
      // One of three files done is 33%. At that point the status already names the second file,
      // which separates this state from the one where the count has risen but the status still
      // says one.jpg.
      if (dialog->progress() == 33 && picker->compressionStatus().startsWith("Compressing two")) {
        EXPECT_EQ(dialog->percentText(), "33%");
        EXPECT_EQ(dialog->statusText(), "Compressing two.jpg...");
        shot("compression_dialog", dialog);
      }
    }
  });
  pick(large);
  EXPECT_TRUE(zone.contains(QStringList{"Preparing compression...", "0% (0/3)"}));
  EXPECT_TRUE(zone.contains(QStringList{"Compressing one.jpg...", "0% (0/3)"}));
  // The count rises before the status moves on, so for a moment the finished file's name stands
  // next to 33% (1/3).
  EXPECT_TRUE(zone.contains(QStringList{"Compressing one.jpg...", "33% (1/3)"}));
  EXPECT_TRUE(zone.contains(QStringList{"Compressing three.jpg...", "67% (2/3)"}));
  EXPECT_EQ(zone.last(), (QStringList{"Tap to add more images", "JPG, PNG, GIF, WebP supported", "3/20 selected"}));
  // Compared as a whole list, so a skipped, repeated or reordered count fails the test.
  EXPECT_EQ(dialogFiles, (QStringList{"0 of 3 files", "1 of 3 files", "2 of 3 files", "3 of 3 files"}));
  EXPECT_EQ(picker->compressionDialog(), nullptr);
  EXPECT_EQ(picker->compressionProgress(), 0);
  EXPECT_EQ(picker->compressionStatus(), QString());
  shot("picker_with_previews", picker.get());
}

TEST_F(Picker, TheZoneIgnoresTapsWhileTheFileDialogIsOpenAndReportsAFailedPick) {
  open();
  int opened = 0;
  QStringList busyTexts;
  // Stands in for an open file dialog: it runs inside the first tap, reads the busy text and taps
  // the zone again. If that tap were accepted, the stub would be entered again and `opened` would
  // pass 1. The empty list it returns is a dialog closed without a choice.
  ImagePickerWidget::chooseFiles = [&](QWidget*) {
    ++opened;
    busyTexts = picker->pickZoneTexts();
    QTest::mouseClick(picker->pickZone(), Qt::LeftButton);
    return QStringList();
  };
  QTest::mouseClick(picker->pickZone(), Qt::LeftButton);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(busyTexts, QStringList{"Processing images..."});
  EXPECT_FALSE(picker->isLoading());
  EXPECT_EQ(picker->pickZoneTexts().first(), "Tap to select images");

  // A pick is processed once the file dialog has closed.
  const QString chosen = file("a.jpg", jpeg(QSize(64, 48)));
  ImagePickerWidget::chooseFiles = [&](QWidget*) { return QStringList{chosen}; };
  QTest::mouseClick(picker->pickZone(), Qt::LeftButton);
  // Still empty right after the click, because the chosen files are processed later from the event
  // loop. That is why the next line waits instead of reading the selection at once.
  EXPECT_TRUE(picker->selectedImages().isEmpty());
  EXPECT_TRUE(testing::waitUntil([&] { return picker->selectedImages() == QStringList{chosen}; }));

  // An exception from the chooser must end as a message with its text, with the loading state
  // cleared and the earlier selection kept.
  ImagePickerWidget::chooseFiles = [](QWidget*) -> QStringList { throw std::runtime_error("no portal"); };
  QTest::mouseClick(picker->pickZone(), Qt::LeftButton);
  EXPECT_EQ(snack(), "Failed to pick images: no portal");
  EXPECT_FALSE(picker->isLoading());
  EXPECT_EQ(picker->selectedImages(), QStringList{chosen});
}

// Add Pages is the picker's rounded panel alone: its window covers nothing outside the panel, where no compositor
// would show what lies behind and the corners would come out black.
TEST_F(Picker, AddPagesTakesTheShapeOfThePickersRoundedPanel) {
  QWidget window;
  window.resize(1280, 800);
  window.show();
  auto* add = new AddPagesDialog([](const QStringList&) {}, &window);
  add->open();
  QCoreApplication::processEvents();
  const QRect panel = add->picker()->geometry();
  // The panel fills the dialog exactly, so points taken from the panel's geometry can be tested
  // against the dialog's mask without converting coordinates.
  ASSERT_EQ(panel, add->rect());
  // The window's shape: its mask, or its whole rectangle without one.
  const QRegion shape = add->mask().isEmpty() ? QRegion(add->rect()) : add->mask();
  // QRect's corner points are the outermost pixels inside the rectangle, so rounding of the panel
  // must leave each of them out of the shape.
  for (const QPoint corner : {panel.topLeft(), panel.topRight(), panel.bottomLeft(), panel.bottomRight()}) {
    EXPECT_FALSE(shape.contains(corner)) << corner.x() << "," << corner.y();
  }
  // The centre and a point at the middle of each side must remain, which shows that only the
  // corners were cut away.
  for (const QPoint inside :
       {panel.center(), QPoint(panel.center().x(), panel.top()), QPoint(panel.left(), panel.center().y()),
        QPoint(panel.center().x(), panel.bottom() - 1), QPoint(panel.right() - 1, panel.center().y())}) {
    EXPECT_TRUE(shape.contains(inside)) << inside.x() << "," << inside.y();
  }
  add->reject();
}

TEST_F(Picker, ClicksInsideItsFileDialogAndOnTheCompressionDialogLeaveAddPagesOpen) {
  QWidget window;
  window.resize(1280, 800);
  window.show();
  QStringList delivered;
  // Held by QPointer because the dialog is deleted when it closes. The pointer then turns null,
  // which lets the checks below notice a closed dialog without touching freed memory.
  QPointer<AddPagesDialog> add = new AddPagesDialog([&](const QStringList& f) { delivered = f; }, &window);
  add->open();
  QCoreApplication::processEvents();
  QPointer<ImagePickerWidget> panel = add->picker();
  const QString big = file("card/ceremony.jpg", jpeg(QSize(3000, 2000)), 2 * kMebibyte);

  // The program's own file dialog (Qt's, on a machine without a platform one), used as a studio does: a click
  // in its list, then the name typed and Return.
  ImagePickerWidget::chooseFiles = saved;
  bool answered = false;
  // Queued before the click on the zone, since that click does not return until the file dialog
  // closes. The timer fires inside the dialog's own event loop and operates it from there.
  QTimer::singleShot(0, [&] {
    auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!files) {
      ADD_FAILURE() << "no file dialog open";
      return;
    }
    // listView and fileNameEdit are object names inside Qt's own file dialog, so these lookups
    // work only when that dialog is shown and not a platform one.
    auto* list = files->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    clickThroughWindow(list->viewport());
    settleClicks();
    EXPECT_TRUE(add && add->isVisible()) << "a click in the file dialog closed Add Pages";
    auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    clickThroughWindow(name);
    QTest::keyClicks(name, big);
    QTest::keyClick(name, Qt::Key_Return);
    answered = true;
  });
  bool clickedCompression = false;
  // Clicks the compression dialog once, at the first state change where it is visible. The flag is
  // set before the click so that a nested state change does not click again.
  QObject::connect(panel, &ImagePickerWidget::stateChanged, [&] {
    CompressionDialog* shrinking = panel ? panel->compressionDialog() : nullptr;
    if (clickedCompression || !shrinking || !shrinking->isVisible()) return;
    clickedCompression = true;
    clickThroughWindow(shrinking);
  });
  clickThroughWindow(panel->pickZone());
  EXPECT_TRUE(answered);
  // Also ends when the dialog or the panel has gone, so an unwanted close fails at the check below
  // at once instead of after 30 seconds.
  ASSERT_TRUE(testing::waitUntil(
      [&] { return !add || !panel || (!panel->isCompressing() && !panel->selectedImages().isEmpty()); }, 30s));
  settleClicks();
  EXPECT_TRUE(clickedCompression);
  ASSERT_TRUE(add && add->isVisible()) << "a click on the compression dialog closed Add Pages";
  ASSERT_EQ(panel->selectedImages().size(), 1);
  EXPECT_EQ(QFileInfo(panel->selectedImages()[0]).fileName(), "compressed_ceremony.jpg");
  // 3000 x 2000 scales by 2048 / 3000, and 2000 x 2048 / 3000 = 1365.33 is stored as 1365.
  EXPECT_EQ(storedSize(panel->selectedImages()[0]), QSize(2048, 1365));

  // A click on the window it stands over still closes it.
  clickThroughWindow(&window, QPoint(20, 20));
  settleClicks();
  // Null here means that the dialog was closed and deleted. Closing it this way must not deliver
  // the image that was still selected.
  EXPECT_FALSE(add);
  EXPECT_TRUE(delivered.isEmpty());
}

}  // namespace
}  // namespace tarnovella
