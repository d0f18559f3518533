// The distribution's upload area, photo grid, tiles and preview as widgets under the offscreen platform, in
// virtual time. Set TV_DISTRIBUTION_SHOTS to a folder to save screenshots there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <set>

#include "core/async/clock.h"
#include "core/routes/router.h"
#include "core/services/network_image_loader.h"
#include "core/services/service_error.h"
#include "core/theme/app_theme.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/snack_bars.h"
#include "features/distribution/presentation/widgets/photo_grid_widget.h"
#include "features/distribution/presentation/widgets/photo_preview_widget.h"
#include "features/distribution/presentation/widgets/photo_upload_widget.h"
#include "support/distribution_samples.h"
#include "support/image_makers.h"
#include "support/thumbnail_server.h"

namespace tarnovella {
namespace {

using namespace std::chrono_literals;
using testing::photoRecord;
using testing::ThumbnailServer;

// Ids count from zero, photo_0 to photo_(count - 1), and tests find tiles by them, so the
// numbering has to stay as it is.
std::vector<DistributionPhoto> photos(int count, const QString& thumbnailBase = {}) {
  std::vector<DistributionPhoto> out;
  for (int i = 0; i < count; ++i) {
    DistributionPhoto photo = photoRecord(QStringLiteral("photo_%1").arg(i), -1);
    // A null base and an empty one differ: null, the default, keeps the thumbnail address
    // photoRecord gave, empty clears it, and any other base gets the id appended, so that with a
    // server's base the path asked for is the photo's id.
    if (!thumbnailBase.isNull()) photo.thumbnailUrl = thumbnailBase.isEmpty() ? QString() : thumbnailBase + photo.id;
    out.push_back(photo);
  }
  return out;
}

// Each test gets a virtual clock and one window, but the theme, the image loader's fetching switch
// and cache, and the file chooser are process-wide. SetUp and TearDown therefore bring the loader
// and chooser back to a known state, or one test's settings would reach the next.
class DistributionWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    AppTheme::apply(*qApp);
    // With fetching off an image address fails at once, which the tests of failed pictures count
    // on. A test that needs pictures turns fetching on itself, and TearDown turns it off again.
    NetworkImageLoader::setFetching(false);
    // A picture cached by an earlier test could otherwise show without a request and upset the
    // tests that compare what the server was asked for.
    NetworkImageLoader::clearCache();
    savedChooser = PhotoUploadWidget::chooseFiles;
  }
  void TearDown() override {
    // The choosers set by tests capture locals of the test body by reference. Those locals are
    // gone by now, so the saved chooser goes back before anything else runs.
    PhotoUploadWidget::chooseFiles = savedChooser;
    // The window goes first, so that objects its destruction hands to deleteLater are caught by
    // the deferred deletes sent next, while the virtual clock still exists.
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    NetworkImageLoader::setFetching(false);
  }
  // A window of the given size holding `content` alone.
  template <class W>
  W* show(W* content, QSize size = QSize(1280, 800)) {
    // Replacing the window destroys the previous one with its content. A test that calls show in a
    // loop starts each round afresh, and widget pointers from the round before dangle.
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // From here the window owns the content, which is why tests create widgets with new and never
    // delete them.
    content->setParent(window.get());
    layout->addWidget(content);
    window->resize(size);
    window->show();
    settle();
    return content;
  }
  void settle() {
    // The clock's due work runs first, because it may post events that the next call has to
    // deliver. What those events in turn pass to deleteLater goes last.
    clock.flush();
    QCoreApplication::processEvents();
    // Outside a running event loop processEvents may leave deferred deletes pending, so they are
    // sent by name. Without this, a tile or page dropped by the code under test could outlive the
    // check that it is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QString snack() const {
    // Yields a null string both without a window and without a snack bar. That compares equal to
    // the empty expected text, so "no message" can be tested like any other message.
    SnackBar* bar = window ? SnackBars::current(window.get()) : nullptr;
    return bar ? bar->message() : QString();
  }
  void shot(const QString& name, QWidget* widget = nullptr) {
    const QByteArray dir = qgetenv("TV_DISTRIBUTION_SHOTS");
    // Without the variable set nothing is drawn or written, so calls to shot cost ordinary runs
    // nothing and check nothing.
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    QCoreApplication::processEvents();
    (widget ? widget : window.get())->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
  }
  // No virtual time passes between press and release, so a tap cannot turn into a long press
  // however slow the machine is.
  static void tap(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }
  void longPress(QWidget* widget) {
    QTest::mousePress(widget, Qt::LeftButton, {}, widget->rect().center());
    // Time moves past the threshold while the button is still down. The extra 50 ms keeps the
    // press clear of the boundary itself, and the release afterwards must not count as a tap as
    // well.
    clock.advance(PhotoItemWidget::kLongPress + 50ms);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, widget->rect().center());
  }

  VirtualClock clock;
  // Declared after the clock it refers to. Members are destroyed in reverse order, so this one
  // ends while the clock still lives.
  ScopedClock scopedClock{clock};
  std::unique_ptr<QWidget> window;
  std::function<QStringList(QWidget*, const PhotoUploadWidget::FileFilter&)> savedChooser;
};

// --- upload area ---

TEST_F(DistributionWidgets, UploadAreaHandsOverImageFilesInOrderAndNamesWhatWentWrong) {
  // An empty handedOver means that the callback must not run at all, not that it runs with an
  // empty list. An empty snack means that no message may appear.
  struct Case {
    const char* name;
    std::function<QStringList()> chooser;
    QStringList handedOver;
    QString snack;
  } cases[] = {
      {"mixed: a gif left out without a word",
       [] {
         // The upper-case extension has to be accepted too. The gif is dropped silently because
         // two usable files remain; the message is for a choice that leaves none.
         return QStringList{"/p/a.JPG", "/p/b.gif", "/p/c.webp"};
       },
       {"/p/a.JPG", "/p/c.webp"},
       {}},
      {"only kinds the filter offers but the upload refuses",
       [] {
         // The dialog's filter lists bmp and gif, yet neither is handed over, so this choice ends
         // with nothing left and has to be explained to the user.
         return QStringList{"/p/x.bmp", "/p/y.gif"};
       },
       {},
       "Please select valid image files (JPG, PNG, WebP)"},
      {"a path without a dot",
       [] { return QStringList{"/p/README"}; },
       {},
       "Please select valid image files (JPG, PNG, WebP)"},
      {"cancelled", [] { return QStringList{}; }, {}, {}},
      {"the dialog fails",
       []() -> QStringList { throw ServiceError("No file dialog"); },
       {},
       "Failed to select photos: Exception: No file dialog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<QStringList> handed;
    // Reset for every case and empty until the chooser runs, so a click that opens no dialog stops
    // the test instead of passing on the filter of the case before.
    std::optional<PhotoUploadWidget::FileFilter> offered;
    PhotoUploadWidget::chooseFiles = [&](QWidget*, const PhotoUploadWidget::FileFilter& filter) {
      offered = filter;
      // In the last case this throws straight through the chooser into the widget, which has to
      // catch it and show its text in the snack bar.
      return c.chooser();
    };
    auto* area = show(new PhotoUploadWidget([&](const QStringList& files) { handed << files; }), QSize(400, 120));
    tap(area);
    ASSERT_TRUE(offered.has_value());
    EXPECT_EQ(offered->label, "Images (*.bmp,*.gif,*.jpeg,*.jpg,*.png,*.webp)");
    EXPECT_EQ(offered->patterns.join(';'), "*.bmp;*.gif;*.jpeg;*.jpg;*.png;*.webp");
    // Comparing the list of calls, not just the files, also proves the number of calls: one call
    // with both paths in the first case, none when nothing is usable.
    EXPECT_EQ(handed, c.handedOver.isEmpty() ? QList<QStringList>{} : QList<QStringList>{c.handedOver});
    EXPECT_EQ(snack(), c.snack);
    if (!c.snack.isEmpty()) {
      EXPECT_EQ(SnackBars::current(window.get())->background(), AppColors::error);
    }
  }
}

TEST_F(DistributionWidgets, UploadAreaShowsProgressWhileWorkRunsAndStaysClickable) {
  struct Case {
    bool isUploading;
    double progress;
    PhotoUploadWidget::View view;
    QString percent;
  } cases[] = {
      {false, 0.0, PhotoUploadWidget::View::idle, {}},
      {false, 0.5, PhotoUploadWidget::View::progress, "50%"},
      {false, 1.0, PhotoUploadWidget::View::idle, {}},
      {true, 1.0, PhotoUploadWidget::View::progress, "100%"},
      {true, 0.0, PhotoUploadWidget::View::progress, "0%"},
      {true, 0.999, PhotoUploadWidget::View::progress, "99%"},
      // Truncated, yet never one below the fraction's decimal value.
      {true, 0.29, PhotoUploadWidget::View::progress, "29%"},
      {true, 0.57, PhotoUploadWidget::View::progress, "57%"},
  };
  int chosen = 0;
  PhotoUploadWidget::chooseFiles = [&](QWidget*, const PhotoUploadWidget::FileFilter&) {
    ++chosen;
    return QStringList{};
  };
  // One widget goes through all the cases in turn, so each state is also reached from the one
  // before and nothing of that one may linger, such as a percent text after going back to idle.
  auto* area = show(new PhotoUploadWidget([](const QStringList&) {}), QSize(400, 120));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.isUploading << " " << c.progress);
    area->setUploadState(c.isUploading, c.progress);
    EXPECT_EQ(area->view(), c.view);
    // The percentage is cut, not rounded: 0.999 gives 99%, so 100% is not shown early. A bare cut
    // of the product would be wrong too, since in doubles 0.29 * 100 is 28.999999999999996 and
    // would read 28%, and 0.57 * 100 falls just short of 57 likewise.
    EXPECT_EQ(area->percentText(), c.percent);
    if (c.view == PhotoUploadWidget::View::progress) {
      EXPECT_NEAR(area->barFraction(), c.progress, 0.001);
    }
  }
  area->setUploadState(true, 0.4);
  shot("upload_progress", area);
  tap(area);
  // The count covers the whole test: changing the state opened no dialog, and the single tap
  // during a running upload did.
  EXPECT_EQ(chosen, 1);
}

TEST_F(DistributionWidgets, UploadAreaTakesNoDroppedFiles) {
  int handed = 0;
  auto* area = show(new PhotoUploadWidget([&](const QStringList&) { ++handed; }), QSize(400, 120));
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/p/a.jpg")});
  QDragEnterEvent enter(area->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(area, &enter);
  EXPECT_FALSE(enter.isAccepted());
  // The drop is sent although the enter event was refused, so a widget that refused the one but
  // still handled the other would be caught.
  QDropEvent drop(QPointF(area->rect().center()), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(area, &drop);
  EXPECT_EQ(handed, 0);
  EXPECT_EQ(area->view(), PhotoUploadWidget::View::idle);
  EXPECT_EQ(snack(), QString());
}

// --- grid and tiles ---

TEST_F(DistributionWidgets, ColumnsFollowTheWindowWidth) {
  // 767 and 768 are the two sides of the one switch between layouts, from 6 columns with a margin
  // of 8 to 16 columns with a margin of 12. 400 and 1920 show that nothing else changes further
  // out.
  for (const auto& [width, columns, margin] : {std::tuple{767, 6, 8}, {768, 16, 12}, {1920, 16, 12}, {400, 6, 8}}) {
    SCOPED_TRACE(width);
    auto* grid = show(new PhotoGridWidget(photos(40), {}, {}, false), QSize(width, 600));
    EXPECT_EQ(grid->columnCount(), columns);
    const QList<PhotoItemWidget*> tiles = grid->tiles();
    // Forty photos fill more than two rows even at 16 columns, so the first tile of the second
    // row, at index columns, exists. The assertion guards the indexing below.
    ASSERT_EQ(tiles.size(), 40);
    EXPECT_EQ(tiles[0]->pos(), QPoint(margin, margin));
    EXPECT_EQ(tiles[0]->width(), tiles[0]->height());
    // QRect::right() is the last column inside the rectangle, left + width - 1, hence the extra 1
    // taken off to get the gap between two tiles.
    EXPECT_EQ(tiles[1]->x() - tiles[0]->geometry().right() - 1, PhotoGridWidget::kSpacing);
    // The next row begins at the left margin, one tile and one gap lower.
    EXPECT_EQ(tiles[columns]->pos(), QPoint(margin, margin + tiles[0]->height() + PhotoGridWidget::kSpacing));
    // The row has to end exactly at the right margin, with no pixels left over. The viewport is
    // measured, not the window, because a scroll bar may take some of the width.
    EXPECT_EQ(tiles[columns - 1]->geometry().right() + 1, grid->scrollArea()->viewport()->width() - margin);
  }
}

TEST_F(DistributionWidgets, EmptyGridShowsOnlyItsOwnViewAndTheHeaderCountsWithoutSingular) {
  // Selection mode is on and an id is selected although there are no photos. The empty view wins
  // and no header is made.
  auto* grid = show(new PhotoGridWidget({}, {"photo_0"}, {}, true));
  EXPECT_TRUE(grid->showsEmptyView());
  EXPECT_EQ(grid->selectionHeader(), nullptr);
  EXPECT_TRUE(grid->tiles().isEmpty());
  EXPECT_FALSE(grid->scrollArea()->isVisible());
  shot("grid_empty");

  // The same grid now gets photos, so the empty view has to give way to the header and tiles
  // without the grid being built anew.
  grid->setPhotos(photos(3), {"photo_1"}, true);
  ASSERT_NE(grid->selectionHeader(), nullptr);
  EXPECT_TRUE(grid->selectionHeader()->isVisible());
  EXPECT_EQ(grid->selectionHeaderText(), "1 photos selected");
  grid->setPhotos(photos(3), {}, false);
  EXPECT_EQ(grid->selectionHeader(), nullptr);
}

TEST_F(DistributionWidgets, LongPressStartsSelectionAfterWhichTapsSelectAndNoTileCanBeDeleted) {
  QStringList opened, removed, toggled;
  const auto list = SharedList<DistributionPhoto>(photos(3));
  PhotoGridWidget::Actions actions{[&](const DistributionPhoto& p) { opened << p.id; },
                                   [&](const QString& id) { removed << id; },
                                   [&](const QString& id) { toggled << id; }};
  auto* grid = show(new PhotoGridWidget(list, {}, actions, false));
  ASSERT_EQ(grid->tiles().size(), 3);
  // Nothing selected: a tap opens, the cross deletes at once, a long press selects.
  tap(grid->tile("photo_0"));
  EXPECT_EQ(opened, QStringList{"photo_0"});
  ASSERT_TRUE(grid->tile("photo_2")->deleteButton()->isVisible());
  grid->tile("photo_2")->deleteButton()->click();
  EXPECT_EQ(removed, QStringList{"photo_2"});
  longPress(grid->tile("photo_1"));
  EXPECT_EQ(toggled, QStringList{"photo_1"});
  // The release that ended the long press did not open the photo as well; only the earlier tap on
  // photo_0 is listed.
  EXPECT_EQ(opened, QStringList{"photo_0"});

  // What the editor then passes in: selection mode on.
  PhotoItemWidget* kept = grid->tile("photo_1");
  // The test plays the editor here: the callback merely reported the id, and the selection and the
  // mode come back in through setPhotos.
  grid->setPhotos(list, {"photo_1"}, true);
  // The tile object survives the change of selection, so the pointer taken before setPhotos may
  // still be used below.
  EXPECT_EQ(grid->tile("photo_1"), kept);
  EXPECT_TRUE(kept->isSelected());
  for (PhotoItemWidget* tile : grid->tiles())
    EXPECT_FALSE(tile->deleteButton()->isVisible()) << tile->photo().id.toStdString();
  tap(grid->tile("photo_0"));
  tap(grid->tile("photo_1"));
  longPress(grid->tile("photo_2"));  // in selection mode a long press is a tap
  // The first photo_1 comes from the long press that began the selection. The second is the tap on
  // the tile already selected, which reports its id the same way, and the long press on photo_2
  // counts once, not once for the press and again for the release.
  EXPECT_EQ(toggled, (QStringList{"photo_1", "photo_0", "photo_1", "photo_2"}));
  EXPECT_EQ(opened, QStringList{"photo_0"});
  shot("grid_selection");

  grid->setPhotos(list, {}, false);
  for (PhotoItemWidget* tile : grid->tiles())
    EXPECT_TRUE(tile->deleteButton()->isVisible()) << tile->photo().id.toStdString();
}

TEST_F(DistributionWidgets, TilesKeepTheirIdentityWhilePhotosComeAndGo) {
  std::vector<DistributionPhoto> three = photos(3);
  auto* grid = show(new PhotoGridWidget(three, {}, {}, false));
  PhotoItemWidget* second = grid->tile("photo_1");
  // photo_new takes the place of photo_0, while photo_1 stays at index 1 with the same record, so
  // its tile must be the very same object afterwards.
  std::vector<DistributionPhoto> changed{photoRecord("photo_new", -1), three[1], three[2]};
  grid->setPhotos(changed, {}, false);
  settle();
  EXPECT_EQ(grid->tile("photo_1"), second);
  EXPECT_EQ(grid->tile("photo_0"), nullptr);
  // A kept tile must also sit where the layout puts its index, not just survive.
  EXPECT_EQ(second->geometry(), grid->tileRect(1));
  ASSERT_EQ(grid->tiles().size(), 3);
  EXPECT_EQ(grid->tiles()[0]->photo().id, "photo_new");
}

TEST_F(DistributionWidgets, AReusedTileActsOnThePhotoItShowsNow) {
  // The record comes back from a refresh with the photo renamed and its addresses new: the same tile shows
  // it, and opening, deleting or selecting it reaches that photo, not the one the tile was made with.
  std::vector<DistributionPhoto> list = photos(2);
  std::vector<QString> opened, removed, toggled;
  // The name and the address are recorded together, so a tile that still held either of the old
  // values would show in the comparison.
  PhotoGridWidget::Actions actions{[&](const DistributionPhoto& p) { opened.push_back(p.name + " " + p.url); },
                                   [&](const QString& id) { removed.push_back(id); },
                                   [&](const QString& id) { toggled.push_back(id); }};
  auto* grid = show(new PhotoGridWidget(list, {}, actions, false));
  PhotoItemWidget* tile = grid->tile("photo_1");
  list[1].name = "IMG_0001 (2).jpg";
  list[1].url = "https://files.example/again/photo_1";
  grid->setPhotos(list, {}, false);
  settle();
  // Without this the test could pass on a freshly made tile and prove nothing about a reused one.
  ASSERT_EQ(grid->tile("photo_1"), tile);
  tap(tile);
  EXPECT_EQ(opened, std::vector<QString>{"IMG_0001 (2).jpg https://files.example/again/photo_1"});
  // The same tile moved to a photo of another id (ids seen twice are keyed by their place).
  std::vector<DistributionPhoto> twice{list[0], list[0], list[1]};
  // The list now reads photo_0, photo_0, photo_1, and the new name tells the second entry from the
  // first, which shares its id and address.
  twice[1].name = "second.jpg";
  grid->setPhotos(twice, {}, false);
  settle();
  // Taken by place, since looking up photo_0 by id could not say which of the two is meant.
  tap(grid->tiles()[1]);
  EXPECT_EQ(opened.back(), "second.jpg " + twice[1].url);
  // photo_1 has moved from place 1 to place 2, and its delete button has to report photo_1 there
  // and not the id that place or tile had before.
  grid->tiles()[2]->deleteButton()->click();
  EXPECT_EQ(removed, std::vector<QString>{"photo_1"});
}

TEST_F(DistributionWidgets, TheDeleteButtonShrinksWithTheTileAndATapOnTheCentreOnlyOpens) {
  // At the size of the delete button kept for large tiles, and below it: never over the centre.
  for (int side : {24, 38, 41, 56, 70, 110, 160}) {
    SCOPED_TRACE(side);
    // A button of fixed size would cover the centre of small tiles. At a side of 41 a 20-pixel
    // button 4 pixels from the corner spans 17 to 36 across and 4 to 23 down, and the centre (20,
    // 20) lies inside it. At 56 it starts at 32, right of the centre at 28, so the full size can
    // stay.
    const QRect button = PhotoItemWidget::deleteButtonRect(side);
    EXPECT_FALSE(button.contains(QPoint(side / 2, side / 2)));
    EXPECT_LE(button.right(), side - 1);
    EXPECT_GE(button.top(), 0);
    EXPECT_LE(button.width(), PhotoItemWidget::kDeleteSize);
    EXPECT_GE(button.width(), 6);
    if (side >= 56) {
      EXPECT_EQ(button, QRect(side - 4 - 20, 4, 20, 20)) << "the look of large tiles is kept";
    }
  }
  // A window 800 wide: 16 columns of small tiles.
  QStringList opened, removed;
  auto* grid = show(
      new PhotoGridWidget(
          photos(20), {},
          {[&](const DistributionPhoto& p) { opened << p.id; }, [&](const QString& id) { removed << id; }, {}}, false),
      QSize(800, 600));
  PhotoItemWidget* tile = grid->tile("photo_3");
  // The rest of the test is about the shrunken button, so the tile has to be below the size from
  // which the full one is kept.
  ASSERT_LT(tile->width(), 56);
  EXPECT_FALSE(tile->deleteButton()->geometry().contains(tile->rect().center()));
  tap(tile);
  EXPECT_EQ(opened, QStringList{"photo_3"});
  // The tap landed on the tile and not on its button; the deletion below comes from the button
  // alone.
  EXPECT_TRUE(removed.isEmpty());
  tile->deleteButton()->click();
  EXPECT_EQ(removed, QStringList{"photo_3"});
}

TEST_F(DistributionWidgets, TileNamesTakeTwoLinesWhereTheyFitAndShowWholeInTheTooltip) {
  std::vector<DistributionPhoto> list = photos(3);
  list[0].name = "IMG_0001.jpg";
  list[1].name = "IMG_0001 (2).jpg";
  list[2].name = "IMG_0001-edit.jpg";
  for (const auto& [width, lines] : {std::pair{1280, 2}, {1920, 2}, {800, 1}}) {
    SCOPED_TRACE(width);
    auto* grid = show(new PhotoGridWidget(list, {}, {}, false), QSize(width, 700));
    QStringList shown;
    for (PhotoItemWidget* tile : grid->tiles()) {
      EXPECT_EQ(tile->toolTip(), tile->photo().name + "\n" + tile->sizeText());
      const QStringList visible = tile->nameLabel()->visibleLines();
      EXPECT_LE(visible.size(), lines);
      if (lines == 2) {
        // Spaces are taken out on both sides because a line break may swallow one, as it could in
        // "IMG_0001 (2).jpg". The remaining characters must all be there, with nothing elided.
        EXPECT_EQ(visible.join("").remove(' '), QString(tile->photo().name).remove(' ')) << "whole, on two lines";
      }
      // Maps the label's lower edge into the tile's coordinates, so that a second line cannot run
      // out of the tile.
      EXPECT_LE(tile->nameLabel()->mapTo(tile, QPoint(0, tile->nameLabel()->height())).y(), tile->height());
      shown << visible.join("");
    }
    if (lines == 2) {
      // removeDuplicates returns how many entries it removed, so zero means that the names differ
      // as shown. With one line this is not asked, since names cut short may look the same.
      EXPECT_EQ(shown.removeDuplicates(), 0) << "three names that begin alike read apart";
    }
  }
}

TEST_F(DistributionWidgets, ATileWithoutThumbnailShowsThePlaceholderAndStillOpens) {
  std::vector<DistributionPhoto> list = photos(2);
  // No address at all is a different case from an address that fails: the first shows the
  // placeholder, the second, on photo_1, the broken picture.
  list[0].thumbnailUrl.clear();
  QStringList opened;
  auto* grid = show(new PhotoGridWidget(
      list, {}, {.open = [&](const DistributionPhoto& p) { opened << p.id; }, .remove = {}, .select = {}}, false));
  PhotoItemWidget* tile = grid->tile("photo_0");
  EXPECT_EQ(tile->thumbnail(), PhotoItemWidget::Thumbnail::placeholder);
  EXPECT_EQ(tile->nameText(), "photo_0.jpg");
  EXPECT_EQ(tile->sizeText(), "793.3KB");
  // Fetching is off in tests: the other tile's address fails at once and shows the broken picture.
  EXPECT_EQ(grid->tile("photo_1")->thumbnail(), PhotoItemWidget::Thumbnail::failed);
  tap(tile);
  EXPECT_EQ(opened, QStringList{"photo_0"});
}

TEST_F(DistributionWidgets, OfThousandsOfPhotosOnlyThumbnailsNearTheViewAreRequested) {
  ThumbnailServer server;
  ASSERT_GT(server.port(), 0);
  NetworkImageLoader::setFetching(true);
  // At a width of 760 the grid has 6 columns, so 2000 photos make 334 rows, far more than the view
  // and its surroundings hold.
  const std::vector<DistributionPhoto> many = photos(2000, server.base());
  auto* grid = show(new PhotoGridWidget(many, {}, {}, false), QSize(760, 600));
  // The ids whose tiles may exist at the present scroll position: the visible part, widened by
  // kBuildBeyond above and below, with one more tile height allowed on each side so that a row at
  // the edge may fall either way.
  const auto band = [&] {
    const int top = grid->scrollArea()->verticalScrollBar()->value() - PhotoGridWidget::kBuildBeyond;
    const int bottom = grid->scrollArea()->verticalScrollBar()->value() + grid->scrollArea()->viewport()->height() +
                       PhotoGridWidget::kBuildBeyond;
    std::set<QString> ids;
    for (int i = 0; i < 2000; ++i) {
      const QRect r = grid->tileRect(i);
      if (r.bottom() >= top - r.height() && r.top() <= bottom + r.height()) ids.insert(many[std::size_t(i)].id);
    }
    return ids;
  };
  const auto existing = [&] {
    std::set<QString> ids;
    for (PhotoItemWidget* tile : grid->tiles()) ids.insert(tile->photo().id);
    return ids;
  };
  const std::set<QString> first = existing();
  EXPECT_GT(first.size(), 60u);
  EXPECT_LT(first.size(), 200u);
  EXPECT_TRUE(std::includes(band().begin(), band().end(), first.begin(), first.end()));
  // The server answers over a real socket, so this waits in real time with the event loop running;
  // the virtual clock does not move the requests along.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.paths().size() >= first.size(); }, 20000));
  // Equality, not inclusion: each tile that exists asked for its thumbnail, and up to now nothing
  // else was asked for.
  EXPECT_EQ(server.paths(), first);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return grid->tile("photo_0")->thumbnail() == PhotoItemWidget::Thumbnail::shown; }, 20000));

  // Scrolled far down: the tiles there are made, the first ones discarded, and only tiles of the band ask.
  grid->scrollArea()->verticalScrollBar()->setValue(grid->tileRect(1200).top());
  settle();
  const std::set<QString> later = existing();
  EXPECT_EQ(grid->tile("photo_0"), nullptr);
  EXPECT_NE(grid->tile("photo_1200"), nullptr);
  // The bound is higher than the 200 at the top of the list, because here tiles are built above
  // the view as well as below it.
  EXPECT_LT(later.size(), 260u);
  // The server's paths add up over the whole test, so requests from before the scroll are allowed
  // next to those of the tiles that exist now.
  std::set<QString> expected = first;
  expected.insert(later.begin(), later.end());
  // Waits for one thumbnail of the new position, not for all of them. Others may still be on their
  // way, which is why inclusion is checked next and not equality.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.paths().contains("photo_1200"); }, 20000));
  const std::set<QString> asked = server.paths();
  EXPECT_TRUE(std::includes(expected.begin(), expected.end(), asked.begin(), asked.end()));
}

// --- sizes and preview ---

TEST(DistributionSizes, FormatHasOneDecimalAndNoUnitAboveMegabytes) {
  // The unit follows from the byte count before rounding: 1048575 is one byte short of a megabyte,
  // stays in KB and rounds up to 1024.0KB. Above that there is no larger unit, so 5 GiB reads
  // 5120.0MB. Plain bytes have no decimal.
  const std::pair<qint64, const char*> cases[] = {
      {0, "0B"},          {1023, "1023B"},         {1024, "1.0KB"}, {1536, "1.5KB"}, {1048575, "1024.0KB"},
      {1048576, "1.0MB"}, {5LL << 30, "5120.0MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(PhotoPreviewWidget::formatFileSize(bytes), text) << bytes;
}

TEST_F(DistributionWidgets, PreviewNamesThePhotoAndReadsMissingDimensionsAsUnknown) {
  struct Case {
    const char* name;
    CloudMap metadata;
    QString dimensions;
  } cases[] = {
      {"both", CloudMap{{"width", int64_t(1920)}, {"height", int64_t(1280)}}, "Dimensions: 1920 × 1280"},
      {"width only", CloudMap{{"width", int64_t(1920)}}, "Dimensions: 1920 × Unknown"},
      {"other keys only", CloudMap{{"compressed", true}}, "Dimensions: Unknown × Unknown"},
      {"empty", CloudMap{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DistributionPhoto photo = photoRecord("photo_1", -1);
    photo.metadata = c.metadata;
    QStringList lines{"photo_1.jpg", "793.3KB", "image/jpeg"};
    // Empty metadata leaves the line out altogether, while metadata with other keys but no size
    // keeps it and reads Unknown twice.
    if (!c.dimensions.isEmpty()) lines << c.dimensions;
    auto* preview = show(new PhotoPreviewWidget(photo, {}));
    EXPECT_EQ(preview->infoLines(), lines);
    // Fetching is off: the picture fails and says so.
    EXPECT_EQ(preview->imageState(), PhotoPreviewWidget::ImageState::failed);
  }
  shot("preview_failed");
}

TEST_F(DistributionWidgets, PreviewPushedOnTheNearestStackPopsBackAndDownloadsThroughItsAction) {
  ThumbnailServer server;
  ASSERT_GT(server.port(), 0);
  NetworkImageLoader::setFetching(true);
  auto* stack = show(new Navigator, QSize(1280, 800));
  auto* below = new QWidget;
  stack->push(below, "below", nullptr);
  DistributionPhoto photo = photoRecord("photo_1", -1);
  // The path differs from the photo's id, so the check of the server's paths shows that the
  // preview loaded the full picture and not the thumbnail.
  photo.url = server.base() + "full_photo_1";
  int downloads = 0;
  // The preview is opened from the page below it and finds the Navigator from there; it then
  // stands on top of that same stack as its second entry.
  PhotoPreviewWidget* preview = PhotoPreviewWidget::open(below, photo, [&] { ++downloads; });
  EXPECT_EQ(stack->top(), preview);
  EXPECT_EQ(stack->depth(), 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview->imageState() == PhotoPreviewWidget::ImageState::shown; }, 20000));
  EXPECT_EQ(server.paths(), std::set<QString>{"full_photo_1"});
  preview->imageView()->zoomBy(3, preview->imageView()->rect().center());
  EXPECT_DOUBLE_EQ(preview->imageView()->zoom(), 3);
  // Zoom factors multiply, so this would give 300 and has to stop at the maximum. The factor of
  // 0.01 next is applied to that maximum and has to stop at the minimum.
  preview->imageView()->zoomBy(100, {});
  EXPECT_DOUBLE_EQ(preview->imageView()->zoom(), ZoomableImageView::kMaxZoom);
  preview->imageView()->zoomBy(0.01, {});
  EXPECT_DOUBLE_EQ(preview->imageView()->zoom(), ZoomableImageView::kMinZoom);
  shot("preview_shown");
  preview->downloadButton()->click();
  EXPECT_EQ(downloads, 1);
  // Taken before the close, because the page is deleted after it is popped. QPointer turns null
  // with the deletion, whereas the plain pointer would dangle.
  QPointer<PhotoPreviewWidget> gone(preview);
  preview->closeButton()->click();
  // Lets the pop finish and carries out the deferred delete, without which the page could still
  // exist when the last check looks.
  settle();
  EXPECT_EQ(stack->top(), below);
  EXPECT_TRUE(below->isVisible());
  EXPECT_TRUE(gone.isNull());
}

}  // namespace
}  // namespace tarnovella
