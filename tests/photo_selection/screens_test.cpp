// The photo-selection screen as widgets under the offscreen platform, on the real state holder, data layer and
// cloud stand-in: the header and its chips, both sections with their tiles, grids, folder bars and buttons,
// the sync bar's rules, the progress overlay, the drop target, the copy buttons and the export dialog.
// Set TV_PHOTO_SHOTS to a folder to save screenshots there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>
#include <QVBoxLayout>

#include <cmath>
#include <numeric>

#include "core/cloud/cloud_status.h"
#include "core/config/app_config.h"
#include "core/services/app_functions.h"
#include "core/services/local_image_loader.h"
#include "core/services/performance_settings_service.h"
#include "core/storage/key_value_store.h"
#include "core/theme/app_theme.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/cloud_outage_notice.h"
#include "core/widgets/desktop_drop.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/unreadable_notice.h"
#include "features/photo_selection/domain/services/photo_selection_sync_rules.h"
#include "features/photo_selection/presentation/pages/photo_selection_page.h"
#include "features/photo_selection/presentation/widgets/customer_picked_files_section.h"
#include "features/photo_selection/presentation/widgets/export_setup_dialog.h"
#include "features/photo_selection/presentation/widgets/file_items.h"
#include "features/photo_selection/presentation/widgets/photo_selection_ui.h"
#include "features/photo_selection/presentation/widgets/raw_files_section.h"
#include "features/photo_selection/presentation/widgets/sync_progress_overlay.h"
#include "features/photo_selection/presentation/widgets/unsync_all_dialog.h"
#include "support/failing_device.h"
#include "support/pointer.h"
#include "support/photo_selection_bloc_fixture.h"
#include "support/virtual_time.h"

namespace tarnovella {
namespace {

using namespace std::chrono_literals;
using engine::EncodableList;
using engine::EncodableValue;
using engine::MethodCall;
using testing::gradientImage;
using testing::localFile;
using testing::localFolder;
using testing::remoteFile;
using testing::remoteFolder;
using testing::waitUntil;
using testing::writeBytes;
using testing::writeImage;

class PhotoSelectionScreens : public testing::PhotoSelectionBlocFixture {
 protected:
  void SetUp() override {
    PhotoSelectionBlocFixture::SetUp();
    if (HasFatalFailure()) return;
    AppTheme::apply(*qApp);
    LocalImageLoader::clearCache();
    previousChooser_ = AppFunctions::chooseFolder;
  }
  void TearDown() override {
    AppFunctions::chooseFolder = previousChooser_;
    closeDialogs();
    DesktopDrop::instance().detach();
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    PhotoSelectionBlocFixture::TearDown();
  }

  // Opens the screen in a window of that size and waits for the start it sends.
  PhotoSelectionPage* open(QSize size = QSize(1280, 800)) {
    root = std::make_unique<QWidget>();
    root->resize(size);
    auto* scope = new BlocScope(root.get());
    scope->provideValue<PhotoSelectionBloc>(bloc);
    auto* layout = new QVBoxLayout(root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    page = new PhotoSelectionPage(project, root.get());
    layout->addWidget(page);
    root->show();
    settle();
    // The page makes its sections a step at a time: open once they are all there.
    EXPECT_TRUE(waitUntil([this] { return page->sectionsBuilt(); }));
    tilesMade();
    still();
    return page;
  }
  // Each grid makes its tiles a few milliseconds at a time (on a busy machine one a step), for a new page as for a
  // folder opened in it: what a test looks at next is there once they all are.
  void tilesMade() {
    EXPECT_TRUE(waitUntil([this] {
      return picked()->drawsLatestState() && raw()->grid()->allTilesMade() && picked()->grid()->allTilesMade();
    }));
  }
  void resize(int width, int height = 800) {
    root->resize(width, height);
    QCoreApplication::processEvents();
    still();
  }
  // Lets the looks and bars finish their moves and the pictures arrive.
  void still() {
    clock.advance(500ms);
    QCoreApplication::processEvents();
  }
  RawFilesSection* raw() const { return page->rawFilesSection(); }
  CustomerPickedFilesSection* picked() const { return page->customerPickedSection(); }
  RawFileItem* rawTile(const QString& id) const {
    for (RawFileItem* tile : raw()->tiles())
      if (tile->node().id == id) return tile;
    return nullptr;
  }
  CustomerPickedItem* pickedTile(const QString& id) const {
    for (CustomerPickedItem* tile : picked()->tiles())
      if (tile->node().id == id) return tile;
    return nullptr;
  }
  QStringList rawTileIds() const {
    QStringList out;
    for (RawFileItem* tile : raw()->tiles()) out << tile->node().id;
    return out;
  }
  QStringList selection() const {
    QStringList out;
    for (const QString& id : data().selectedFileIds) out << id;
    return out;
  }
  void click(QWidget* widget, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::mouseClick(widget, Qt::LeftButton, modifiers, widget->rect().center());
    settle();
  }
  // A double click opens a folder or a preview; the folder's tiles are made as the page's are.
  void doubleClick(QWidget* widget) {
    QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
    settle();
    QCoreApplication::processEvents();
    tilesMade();
  }
  template <class D>
  D* dialog() const {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<D*>(w);
      if (d && d->isVisible()) return d;
    }
    return nullptr;
  }
  void closeDialogs() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w)) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void shot(const QString& name, QWidget* widget = nullptr) {
    const QByteArray dir = qgetenv("TV_PHOTO_SHOTS");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    QCoreApplication::processEvents();
    (widget ? widget : root.get())->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
  }
  // The window with a dialog drawn where it stands over it, as the user sees them.
  void shotOver(const QString& name, QWidget* dialog) {
    const QByteArray dir = qgetenv("TV_PHOTO_SHOTS");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    QCoreApplication::processEvents();
    QPixmap window = root->grab();
    QPainter painter(&window);
    painter.drawPixmap(root->mapFromGlobal(dialog->mapToGlobal(QPoint(0, 0))), dialog->grab());
    painter.end();
    window.save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
  }

  // Five raw files, three with synced twins: a.jpg, b.jpg, folder F(c.jpg, d.jpg), e.jpg; b, c and d synced;
  // the customer picked c and e.
  void putFiveFiles() {
    putRecord(
        project.id,
        {picture("a", "a.jpg"), picture("b", "b.jpg"),
         projectFolderNode("F", "F", {picture("c", "F/c.jpg"), picture("d", "F/d.jpg")}), picture("e", "e.jpg")},
        {remoteFile("b"), remoteFolder("F", {remoteFile("c", "C"), remoteFile("d")}), remoteFile("e", "C", QString())});
  }
  LocalObjectEntity picture(const QString& id, const QString& relative) {
    LocalObjectEntity node = projectFile(id, relative, {});
    EXPECT_TRUE(writeImage(node.localFilePath, gradientImage(160, 120), "JPEG"));
    node.size = QFileInfo(node.localFilePath).size();
    return node;
  }

  std::unique_ptr<QWidget> root;
  PhotoSelectionPage* page = nullptr;

 private:
  std::function<QString(QWidget*)> previousChooser_;
};

// --- the page: header, chips, width classes, copy buttons ---

// The page shows at once with its header and makes its sections a step at a time, each hidden until it is
// whole; asking for a section makes the rest at once, and a page closed halfway leaves no step behind.
TEST_F(PhotoSelectionScreens, ThePageMakesItsSectionsInStepsAndASectionAskedForIsMadeAtOnce) {
  putFiveFiles();
  root = std::make_unique<QWidget>();
  root->resize(1280, 800);
  auto* scope = new BlocScope(root.get());
  scope->provideValue<PhotoSelectionBloc>(bloc);
  auto* layout = new QVBoxLayout(root.get());
  auto* closed = new PhotoSelectionPage(project, root.get());
  layout->addWidget(closed);
  root->show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(closed->sectionsBuilt());
  delete closed;
  settle();

  page = new PhotoSelectionPage(project, root.get());
  layout->addWidget(page);
  QCoreApplication::processEvents();
  EXPECT_FALSE(page->sectionsBuilt());
  for (auto* section : page->findChildren<QFrame*>()) {
    if (qobject_cast<RawFilesSection*>(section) || qobject_cast<CustomerPickedFilesSection*>(section)) {
      EXPECT_FALSE(section->isVisible()) << section->objectName().toStdString();
    }
  }
  RawFilesSection* made = page->rawFilesSection();
  EXPECT_TRUE(page->sectionsBuilt());
  EXPECT_TRUE(made->isVisible());
  EXPECT_TRUE(page->customerPickedSection()->isVisible());
  settle();
  ASSERT_TRUE(waitUntil([this] { return raw()->grid()->allTilesMade(); }));
  EXPECT_EQ(rawTileIds(), shownIds());
  EXPECT_EQ(page->chips(), (QStringList{"5 total", "2 unsynced", "3 synced"}));
}

TEST_F(PhotoSelectionScreens, HeaderShowsTheRecordItsChipsAndTheShareButtons) {
  putFiveFiles();
  open();
  EXPECT_TRUE(page->header()->isVisible());
  EXPECT_EQ(page->recordName(), "Wedding");  // the record's name, not the shell's
  EXPECT_EQ(page->pinLine(), "PIN: 123456");
  // Synced: b, c, d (e has an empty address).
  EXPECT_EQ(page->chips(), (QStringList{"5 total", "2 unsynced", "3 synced"}));

  click(rawTile("a"));
  click(rawTile("b"), Qt::ShiftModifier);
  EXPECT_EQ(page->chips(), (QStringList{"5 total", "2 unsynced", "3 synced", "2 selected"}));
  click(rawTile("a"));
  add(Event::SelectRawFiles{{}});
  EXPECT_EQ(page->chips(), (QStringList{"5 total", "2 unsynced", "3 synced"}));
  shot("page-1280");

  putRecord(project.id, {}, {});
  click(page->reloadButton());
  EXPECT_FALSE(page->syncPanelShown());
  EXPECT_TRUE(page->header()->isVisible());
}

TEST_F(PhotoSelectionScreens, ChipsCountSyncedIdsOutsideTheRawTreeAgainstTheUnsynced) {
  putRecord(project.id, {picture("a", "a.jpg"), picture("b", "b.jpg")},
            {remoteFile("x"), remoteFile("y"), remoteFile("a")});
  open();
  EXPECT_EQ(page->chips(), (QStringList{"2 total", "3 synced"}));
}

// A node the public web app damaged leaves out only itself: the others show, the header says how many could
// not be read, and a later write of the tree keeps the damaged node in the store as it is.
TEST_F(PhotoSelectionScreens, ADamagedNodeIsLeftOutAndTheHeaderSaysOneFileCouldNotBeRead) {
  putRecord(project.id, {picture("a", "a.jpg"), picture("b", "b.jpg"), picture("c", "c.jpg")}, {remoteFile("a")});
  const DocumentReference ref =
      CloudFirestore::instance().collection(QStringLiteral("photo_selection")).doc(project.id);
  CloudMap stored = testing::run(ref.get()).data;
  std::get<CloudMap>(std::get<CloudList>(stored[CloudValue("rawFiles")])[1]).insert_or_assign("name", int64_t{5});
  testing::run(ref.set(stored));
  open();
  EXPECT_EQ(page->chips(), (QStringList{"2 total", "1 unsynced", "1 synced"}));
  auto* notice = page->findChild<UnreadableNotice*>(QStringLiteral("unreadableNotice"));
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), "1 file could not be read");
  EXPECT_NE(rawTile("a"), nullptr);
  EXPECT_NE(rawTile("c"), nullptr);
  EXPECT_EQ(rawTile("b"), nullptr);

  // A write of the raw tree works on the stored list: the damaged node stays there.
  PhotoSelectionRemoteDatasource datasource;
  auto recording = datasource.createRawFileReferences(project.id, {localFile("d")}, QString());
  ASSERT_TRUE(testing::run(std::move(recording)).isRight());
  const CloudList after = std::get<CloudList>(testing::run(ref.get()).data[CloudValue("rawFiles")]);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[1], std::get<CloudList>(stored[CloudValue("rawFiles")])[1]);

  putRecord(project.id, {picture("a", "a.jpg")});
  click(page->reloadButton());
  EXPECT_FALSE(notice->isVisible());
}

TEST_F(PhotoSelectionScreens, ChipsAndSyncButtonsFollowTreesChangedInPlace) {
  // The record's lists are shared and changed in place (a sync's merge): the next state must still count anew.
  putRecord(project.id, {localFile("a"), localFile("b")}, {remoteFile("a")});
  open();
  EXPECT_EQ(page->chips(), (QStringList{"2 total", "1 unsynced", "1 synced"}));
  const NodeList<RemoteObjectEntity> remote = data().project.remoteFiles;
  remote->push_back(remoteFile("b"));
  add(Event::SelectRawFiles{{"a"}});
  EXPECT_EQ(page->chips(), (QStringList{"2 total", "2 synced", "1 selected"}));
  EXPECT_FALSE(raw()->syncAllButton()->isEnabled());
  remote->back().url.reset();
  add(Event::SelectRawFiles{{}});
  EXPECT_EQ(page->chips(), (QStringList{"2 total", "1 unsynced", "1 synced"}));
  EXPECT_TRUE(raw()->syncAllButton()->isEnabled());
}

TEST_F(PhotoSelectionScreens, AFolderTileFollowsItsListChangedInPlace) {
  putRecord(project.id, {projectFolderNode("F", "F", {localFile("x")}), localFile("a")});
  open();
  ASSERT_TRUE(rawTile("F"));
  EXPECT_EQ(rawTile("F")->badgeText(), "1 items");
  for (const LocalObjectEntity& node : *data().rawData->children)
    if (node.id == "F") node.children->push_back(localFile("y"));
  add(Event::SelectRawFiles{{"a"}});
  tilesMade();
  ASSERT_TRUE(rawTile("F"));
  EXPECT_EQ(rawTile("F")->badgeText(), "2 items");
  EXPECT_TRUE(rawTile("a")->isSelected());
}

TEST_F(PhotoSelectionScreens, WithoutADataStateTheHeaderIsEmptyAndBothSectionsWait) {
  putRecord(project.id, {picture("a", "a.jpg")});
  faults().failNext(cloud::FaultInjector::Match::under("photo_selection"), 1, "unavailable");
  open();
  ASSERT_TRUE(bloc->state().is<State::Failed>()) << bloc->state().toString().toStdString();
  EXPECT_FALSE(page->header()->isVisible());
  EXPECT_TRUE(raw()->showsBusyIndicator());
  EXPECT_TRUE(picked()->showsBusyIndicator());
  EXPECT_FALSE(raw()->deleteButton()->isVisible());
  EXPECT_FALSE(raw()->syncBar()->isVisible());
  EXPECT_TRUE(raw()->addFilesButton()->isVisible());
  // The export button still opens its dialog, which waits with a way out.
  click(picked()->exportButton());
  auto* exportDialog = dialog<ExportSetupDialog>();
  ASSERT_TRUE(exportDialog);
  EXPECT_EQ(exportDialog->view(), ExportSetupDialog::View::waiting);
}

TEST_F(PhotoSelectionScreens, WidthClassesPlaceTheSectionsAndSetBothGrids) {
  putFiveFiles();
  open();
  struct Case {
    int width;
    bool stacked;
    int gap;
    int columns;
  };
  for (const Case& c : {Case{767, true, 8, 2}, Case{768, false, 6, 3}, Case{1024, false, 8, 5}, Case{1280, false, 8, 6},
                        Case{1600, false, 8, 8}, Case{1920, false, 8, 8}}) {
    resize(c.width);
    EXPECT_EQ(page->sectionsStacked(), c.stacked) << c.width;
    EXPECT_EQ(page->sectionGap(), c.gap) << c.width;
    EXPECT_EQ(raw()->columns(), c.columns) << c.width;
    EXPECT_EQ(picked()->columns(), c.columns) << c.width;
    EXPECT_EQ(picked()->actionsStacked(), c.stacked) << c.width;
    EXPECT_EQ(rawTile("a")->compact(), c.width < 768) << c.width;
  }
  resize(767, 1000);
  shot("page-767");
  resize(1920, 1080);
  shot("page-1920");
  resize(800, 600);
  shot("page-800");
}

TEST_F(PhotoSelectionScreens, BothSectionsShareTheRoomAndKeepEveryControlWholeAndReachable) {
  putFiveFiles();
  open();
  struct Case {
    QSize size;
    bool stacked;
  };
  for (const Case& c :
       {Case{{800, 600}, false}, Case{{1280, 720}, false}, Case{{1920, 1080}, false}, Case{{767, 600}, true}}) {
    SCOPED_TRACE(c.size.width());
    resize(c.size.width(), c.size.height());
    ASSERT_EQ(page->sectionsStacked(), c.stacked);
    // Each section takes half, whatever its contents would like.
    if (c.stacked) {
      EXPECT_EQ(raw()->width(), picked()->width());
    } else {
      EXPECT_LE(std::abs(raw()->width() - picked()->width()), 1) << raw()->width() << " " << picked()->width();
    }
    // A row of tiles shows under the folder bar.
    EXPECT_GE(raw()->treeArea()->height(), 48 + 140);
    std::vector<QWidget*> controls = {
        raw()->addFilesButton(),  raw()->addFolderButton(),    raw()->deleteButton(),
        raw()->syncAllButton(),   raw()->syncSelectedButton(), raw()->unSyncSelectedButton(),
        raw()->unSyncAllButton(), page->copyLinkButton(),      page->copyPinButton()};
    for (QPushButton* b : picked()->actionButtons()) controls.push_back(b);
    for (QWidget* control : controls) {
      SCOPED_TRACE(control->objectName().toStdString());
      ASSERT_TRUE(control->isVisible());
      // Whole: inside its section (or the header), its label uncut, not under another control.
      QWidget* holder = control->parentWidget();
      while (holder != raw() && holder != picked() && holder != page->header()) holder = holder->parentWidget();
      EXPECT_TRUE(holder->rect().contains(QRect(control->mapTo(holder, QPoint(0, 0)), control->size())));
      if (auto* button = qobject_cast<QPushButton*>(control); button && !button->text().isEmpty()) {
        EXPECT_TRUE(button->toolTip().isEmpty()) << button->text().toStdString();
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
      }
      for (QWidget* other : controls) {
        if (other != control) {
          EXPECT_FALSE(QRect(control->mapTo(page, QPoint(0, 0)), control->size())
                           .intersects(QRect(other->mapTo(page, QPoint(0, 0)), other->size())))
              << other->objectName().toStdString();
        }
      }
      // Reachable: the page scrolls it into its view when the window is too short.
      page->scrollArea()->ensureWidgetVisible(control, 0, 0);
      const QRect shown(control->mapTo(page->scrollArea()->viewport(), QPoint(0, 0)), control->size());
      EXPECT_TRUE(page->scrollArea()->viewport()->rect().contains(shown));
    }
    for (QPushButton* share : {page->copyLinkButton(), page->copyPinButton()}) {
      const auto* title = share->findChild<NormalText*>(QStringLiteral("shareTitle"));
      EXPECT_EQ(title->visibleLines(), QStringList{title->text()});
    }
    page->scrollArea()->verticalScrollBar()->setValue(0);
  }
  resize(800, 600);
  shot("sections-800x600");
}

TEST(PhotoSelectionTile, NamesTakeTwoLinesAndTheWholeNameIsTheTooltip) {
  LocalObjectEntity node;
  node.id = "a";
  node.name = "Portrait_session_with_long_name_0001.jpg";
  node.type = ".jpg";
  node.size = 2048;
  RawFileItem raw(false, node, false);
  CustomerPickedItem picked(false, node, false);
  // The tiles of a 3-column grid in half of an 800 px window.
  for (FileTile* tile : std::initializer_list<FileTile*>{&raw, &picked}) {
    tile->resize(97, 114);
    tile->show();
    QCoreApplication::processEvents();
    const QStringList lines = tile->nameLines();
    ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
    EXPECT_TRUE(node.name.startsWith(lines[0]));
    EXPECT_TRUE(tile->showsBadge());
    EXPECT_LE(tile->badgeRect().bottom(), tile->height());
    EXPECT_LE(tile->nameRect().bottom(), tile->badgeRect().top());
  }
  EXPECT_EQ(raw.toolTip(), node.name + "\nDouble click to open");
  EXPECT_EQ(picked.toolTip(), node.name);
}

TEST_F(PhotoSelectionScreens, ActionLabelsStayWholeWhileTheRowHasRoomAndAreCutWithAnEllipsisElse) {
  putFiveFiles();
  open(QSize(1290, 730));
  const QStringList labels{"Export Selected Files", "Add to Digital Album", "Add to Distribution"};
  const auto texts = [&] {
    QStringList out;
    for (QPushButton* b : picked()->actionButtons()) out << b->text();
    return out;
  };
  EXPECT_EQ(texts(), labels);
  for (QPushButton* b : picked()->actionButtons()) {
    EXPECT_GE(b->width(), QFontMetrics(b->font()).horizontalAdvance(b->text()) + b->iconSize().width())
        << b->text().toStdString();
    EXPECT_TRUE(b->toolTip().isEmpty());
  }
  // The export button is still the widest.
  EXPECT_GT(picked()->actionButtons()[0]->width(), picked()->actionButtons()[1]->width());
  shot("actions-1290");
  // Narrower than its label, a button cuts it with an ellipsis and shows the whole in its tooltip.
  QPushButton* album = picked()->actionButtons()[1];
  album->setMinimumWidth(0);
  album->resize(90, album->height());
  EXPECT_TRUE(album->text().endsWith(QChar(0x2026))) << album->text().toStdString();
  EXPECT_EQ(album->toolTip(), labels[1]);
  EXPECT_LE(QFontMetrics(album->font()).horizontalAdvance(album->text()) + album->iconSize().width(), 90);
  resize(800, 600);
  shot("actions-800");
  resize(1290, 730);
  EXPECT_EQ(texts(), labels);
}

TEST(PhotoSelectionTile, ASmallTileKeepsOneWholeLineOfItsNameAndLeavesTheBadgeOut) {
  LocalObjectEntity node;
  node.id = "a";
  node.name = "a.jpg";
  node.type = ".jpg";
  node.size = 2048;
  RawFileItem tile(false, node, false);
  tile.resize(140, 165);
  tile.show();
  EXPECT_TRUE(tile.showsBadge());
  EXPECT_EQ(tile.nameLines(), QStringList{"a.jpg"});
  tile.resize(60, 70);
  QCoreApplication::processEvents();
  EXPECT_FALSE(tile.showsBadge());
  EXPECT_GE(tile.nameRect().height(), qCeil(tile.nameStyle().lineHeight()));
  EXPECT_LE(tile.nameRect().bottom(), tile.height());
  EXPECT_EQ(tile.nameLines(), QStringList{"a.jpg"});
  tile.resize(140, 165);
  EXPECT_TRUE(tile.showsBadge());
}

// A grid of four columns in a 600x400 view, and a maker that notes which tiles it made, in order.
class PhotoSelectionTileGrid : public ::testing::Test {
 protected:
  void SetUp() override {
    grid.resize(600, 400);
    grid.setShape(4, 8, 1.0, 0);
    grid.show();
    QCoreApplication::processEvents();
  }

  photo_selection_ui::TileGrid grid;
  std::vector<int> made;
  photo_selection_ui::TileGrid::Maker maker = [this](int index, QWidget* parent) -> QWidget* {
    made.push_back(index);
    return new QWidget(parent);
  };
};

TEST_F(PhotoSelectionTileGrid, ALargeFolderIsMadeInStepsAtItsWholeHeightAndANewFolderStopsTheOldSteps) {
  const int count = 301;
  grid.setTiles(count, maker);
  // In a grid that shows none, none in the turn that opens the folder nor in the repaint posted by it: the window
  // draws the folder's frame first. Then, in one short step from the top, no more than the view shows (and a row
  // more); the canvas is as tall as every row from the start.
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(grid.tiles().empty());
  ASSERT_TRUE(waitUntil([&] { return !grid.tiles().empty(); }, testing::kSuiteTimeout));
  EXPECT_EQ(grid.tiles()[0], grid.tileAt(0));
  const int rowHeight = grid.tiles()[0]->height() + 8;
  EXPECT_LE(int(grid.tiles().size()), grid.tilesAtOnce());
  EXPECT_GE(grid.tilesAtOnce() / 4 * rowHeight, grid.scrollArea()->viewport()->height());
  EXPECT_LT(grid.tilesAtOnce(), 100);
  const int rows = (count + 3) / 4;
  const int canvasHeight = grid.scrollArea()->widget()->height();
  EXPECT_NEAR(canvasHeight, rows * grid.tiles()[0]->height() + (rows - 1) * 8, rows);
  // However long a loaded machine takes for the steps.
  ASSERT_TRUE(waitUntil([&] { return grid.allTilesMade(); }, testing::kSuiteTimeout));
  ASSERT_EQ(int(grid.tiles().size()), count);
  for (int i = 0; i < count; ++i) ASSERT_EQ(made[std::size_t(i)], i);
  // The last tile sits alone in the last row, at the left.
  EXPECT_EQ(grid.tiles().back()->x(), 0);
  EXPECT_NEAR(grid.tiles().back()->y(), grid.tiles()[std::size_t(count - 2)]->y() + grid.tiles()[0]->height() + 8, 1);
  EXPECT_NEAR(grid.tiles().back()->geometry().bottom() + 1, grid.scrollArea()->widget()->height(), 1);

  // In the place of tiles shown, those in view at once: the grid is never drawn empty between the two.
  made.clear();
  grid.setTiles(count, maker);
  EXPECT_FALSE(grid.tiles().empty());
  EXPECT_LE(int(grid.tiles().size()), grid.tilesAtOnce());

  // A folder opened while the steps of another run: only the new one's tiles are made, once each. The new folder
  // takes steps of its own, set after the old one's next step was: once it is whole, that step has had its turn.
  QCoreApplication::processEvents();
  const std::size_t madeOfTheOld = made.size();
  const int next = 200;
  grid.setTiles(next, maker);
  ASSERT_TRUE(waitUntil([&] { return grid.allTilesMade(); }, testing::kSuiteTimeout));
  EXPECT_EQ(int(grid.tiles().size()), next);
  ASSERT_EQ(made.size(), madeOfTheOld + std::size_t(next));
  std::vector<int> ofTheNew(made.begin() + std::ptrdiff_t(madeOfTheOld), made.end());
  std::vector<int> inOrder(std::size_t(next), 0);
  std::iota(inOrder.begin(), inOrder.end(), 0);
  EXPECT_EQ(ofTheNew, inOrder);
}

TEST_F(PhotoSelectionTileGrid, AHiddenGridMakesItsTilesOnceShownInOrder) {
  grid.hide();
  grid.setTiles(30, maker);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(grid.tiles().empty());
  grid.show();
  ASSERT_TRUE(waitUntil([&] { return grid.allTilesMade(); }));
  std::vector<int> inOrder(30);
  std::iota(inOrder.begin(), inOrder.end(), 0);
  EXPECT_EQ(made, inOrder);
}

TEST_F(PhotoSelectionTileGrid, TheTilesScrolledToAreMadeBeforeTheRest) {
  // Far more than one step makes.
  const int count = 3000;
  grid.setTiles(count, maker);
  QScrollBar* bar = grid.scrollArea()->verticalScrollBar();
  bar->setValue(bar->maximum());
  // The whole last row: a step that runs out of its time may end within a row (as on a slow machine).
  const int lastRowStart = (count - 1) / 4 * 4;
  // No limit but the suite's on either wait: on a loaded machine each step makes fewer tiles in its time.
  ASSERT_TRUE(waitUntil(
      [&] {
        for (int i = lastRowStart; i < count; ++i)
          if (!grid.tileAt(i)) return false;
        return true;
      },
      testing::kSuiteTimeout));
  ASSERT_FALSE(grid.allTilesMade()) << "the next step makes what the view shows first";
  EXPECT_NEAR(grid.tileAt(count - 1)->geometry().bottom() + 1, grid.scrollArea()->widget()->height(), 1);
  ASSERT_TRUE(waitUntil([&] { return grid.allTilesMade(); }, testing::kSuiteTimeout));
  // Every index once, the tiles in their places whatever order they came in.
  std::sort(made.begin(), made.end());
  ASSERT_EQ(int(made.size()), count);
  for (int i = 0; i < count; ++i) ASSERT_EQ(made[std::size_t(i)], i);
  ASSERT_EQ(int(grid.tiles().size()), count);
  for (int i = 0; i < count; ++i) ASSERT_EQ(grid.tiles()[std::size_t(i)], grid.tileAt(i));
  EXPECT_NEAR(grid.tileAt(5)->y(), grid.tileAt(1)->y() + grid.tileAt(1)->height() + 8, 1);
}

TEST_F(PhotoSelectionScreens, ALargeFolderEndsWithEveryTileInOrderAndFollowsTheSelection) {
  std::vector<LocalObjectEntity> files;
  const int count = 203;
  for (int i = 0; i < count; ++i) files.push_back(projectFile(QString("f%1").arg(i), QString("f%1.txt").arg(i), {}));
  putRecord(project.id, files);
  open();
  // A selection that comes while the tiles are still being made reaches those made later too.
  const QString last = QString("f%1").arg(count - 1);
  const QString second = QString("f%1").arg(count - 2);
  add(Event::SelectRawFiles{{second}});
  add(Event::AddtoSelectedRawFiles{{last}});
  ASSERT_TRUE(waitUntil([&] {
    QCoreApplication::processEvents();
    return raw()->grid()->allTilesMade();
  }));
  QStringList expected;
  for (int i = 0; i < count; ++i) expected << QString("f%1").arg(i);
  EXPECT_EQ(rawTileIds(), expected);
  still();
  EXPECT_TRUE(rawTile(last)->isSelected());
  EXPECT_TRUE(rawTile(second)->isSelected());
  EXPECT_FALSE(rawTile("f0")->isSelected());
  add(Event::SelectRawFiles{{"f0"}});
  settle();
  still();
  EXPECT_FALSE(rawTile(last)->isSelected());
  EXPECT_TRUE(rawTile("f0")->isSelected());
}

TEST_F(PhotoSelectionScreens, CopyButtonsPutTheLinkAndThePinOnTheClipboardWithToasts) {
  AppConfig::ScopedOverride address({.webAppBaseUrl = QStringLiteral("https://picks.example")});
  putFiveFiles();
  open();
  click(page->copyLinkButton());
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "https://picks.example/app/projects/" + project.id + "/photo-selection");
  click(page->copyPinButton());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "123456");
  EXPECT_EQ(toasts, (QStringList{"Client link copied to clipboard", "Access PIN copied to clipboard"}));
}

// --- tiles ---

TEST_F(PhotoSelectionScreens, TilesShowBadgesPicturesAndOpenThePreview) {
  LocalObjectEntity big = projectFile("big", "big.jpg", QByteArray(1536, 'x'));
  LocalObjectEntity small = projectFile("small", "small.jpg", QByteArray(1023, 'x'));
  LocalObjectEntity empty = projectFile("empty", "empty.png", QByteArray());
  LocalObjectEntity bare = projectFolderNode("bare", "bare", {});
  bare.children = nullptr;
  LocalObjectEntity shout = picture("shout", "SHOUT.JPG");
  shout.type = ".JPG";
  LocalObjectEntity web = projectFile("web", "web.webp", testing::encodeImage(gradientImage(60, 40), "WEBP"));
  web.type = ".webp";
  putRecord(project.id, {big, small, empty, bare, shout, web});
  open();

  EXPECT_EQ(rawTile("big")->badgeText(), "2 KB");
  EXPECT_EQ(rawTile("small")->badgeText(), "1 KB");
  EXPECT_EQ(rawTile("empty")->badgeText(), "0 KB");
  EXPECT_EQ(rawTile("bare")->badgeText(), "0 items");
  EXPECT_EQ(rawTile("bare")->picture(), FileTile::Picture::folder);
  EXPECT_EQ(rawTile("shout")->picture(), FileTile::Picture::thumbnail);
  ASSERT_TRUE(waitUntil([&] {
    QCoreApplication::processEvents();
    return rawTile("shout")->thumbnailLoaded();
  }));
  EXPECT_EQ(rawTile("web")->picture(), FileTile::Picture::document);
  EXPECT_EQ(rawTile("web")->toolTip(), "web.webp\nDouble click to open");

  doubleClick(rawTile("web"));
  auto* preview = dialog<ImagePreviewDialog>();
  ASSERT_TRUE(preview);
  // Over a dimmed barrier across the whole window, as the screen's other dialogs.
  auto* barrier = root->findChild<QWidget*>("dialogBarrier", Qt::FindDirectChildrenOnly);
  ASSERT_TRUE(barrier && barrier->isVisible());
  EXPECT_EQ(barrier->geometry(), root->rect());
  EXPECT_EQ(preview->name(), "web.webp");
  EXPECT_LE(preview->width(), 700);
  EXPECT_LE(preview->height(), 600);
  EXPECT_TRUE(waitUntil([&] {
    QCoreApplication::processEvents();
    return preview->hasPicture();
  }));
  shot("preview", preview);
  click(preview->closeButton());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(dialog<ImagePreviewDialog>());
}

// A file retouched in place (same name, new content) shows as it is now once the page is reloaded: its new
// picture and its new size, not the ones the tile showed before.
TEST_F(PhotoSelectionScreens, ARetouchedFilesTileShowsItAsItIsNowAfterAReload) {
  LocalObjectEntity photo = projectFile("a", "a.jpg", {});
  ASSERT_TRUE(writeImage(photo.localFilePath, testing::solidImage(160, 120, QColor(200, 30, 30)), "JPEG"));
  photo.size = double(QFileInfo(photo.localFilePath).size());
  putRecord(project.id, {photo});
  open();
  const auto centre = [&] {
    const QImage image = rawTile("a")->thumbnail().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
  };
  ASSERT_TRUE(waitUntil([&] {
    QCoreApplication::processEvents();
    return rawTile("a")->thumbnailLoaded();
  }));
  EXPECT_GT(centre().red(), 150);
  EXPECT_EQ(rawTile("a")->badgeText(), "1 KB");

  // Saved again by an editor: another colour, larger, a minute later.
  const QByteArray retouched = testing::encodeImage(testing::solidImage(1600, 1200, QColor(30, 30, 200)), "JPEG", 100);
  ASSERT_GT(retouched.size(), 8 * 1024);
  const QDateTime before = QFileInfo(photo.localFilePath).lastModified();
  ASSERT_TRUE(testing::writeBytes(photo.localFilePath, retouched));
  QFile file(photo.localFilePath);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(before.addSecs(60), QFileDevice::FileModificationTime));
  file.close();

  click(page->reloadButton());
  ASSERT_TRUE(waitUntil([&] {
    QCoreApplication::processEvents();
    return rawTile("a") && rawTile("a")->thumbnailLoaded() && centre().blue() > 150;
  })) << centre().name().toStdString();
  EXPECT_LT(centre().red(), 100);
  EXPECT_EQ(rawTile("a")->badgeText(), QString::number(std::llround(retouched.size() / 1024.0)) + " KB");
  // The record keeps the size of the import; the tile shows the file's.
  EXPECT_EQ(data().project.rawFiles->front().size, photo.size);
}

// Files moved away outside the program are marked on their tiles, on both sides, and the raw section says how
// many; a project folder moved away is named. The preview says the file is missing instead of waiting for it.
TEST_F(PhotoSelectionScreens, MissingFilesAreMarkedOnTheirTilesAndAMissingProjectFolderIsNamed) {
  putRecord(project.id,
            {picture("a", "a.jpg"), picture("b", "b.jpg"),
             projectFolderNode("F", "F", {picture("c", "F/c.jpg"), picture("d", "F/d.jpg")})},
            {remoteFile("a", "C"), remoteFile("b", "C"), remoteFolder("F", {remoteFile("c", "C")})});
  ASSERT_TRUE(QFile::remove(projectFolder + "b.jpg"));
  ASSERT_TRUE(QDir(projectFolder + "F").removeRecursively());
  for (const QSize size : {QSize(800, 600), QSize(1920, 1080)}) {
    const QString tag = QString("%1x%2").arg(size.width()).arg(size.height());
    open(size);
    EXPECT_EQ(raw()->missingNotice(), "3 files of this project are missing on this computer.");
    auto* notice = raw()->findChild<QWidget*>("missingNotice");
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_FALSE(rawTile("a")->showsMissing());
    EXPECT_EQ(rawTile("a")->badgeText(), photo_selection_ui::badgeText(data().project.rawFiles->front(), std::nullopt));
    for (const QString id : {"b", "F"}) {
      EXPECT_TRUE(rawTile(id)->showsMissing()) << id.toStdString();
      EXPECT_EQ(rawTile(id)->badgeText(), "Missing");
    }
    EXPECT_EQ(rawTile("b")->toolTip(), "b.jpg\nDouble click to open\nIts file is missing: " + projectFolder + "b.jpg");
    EXPECT_EQ(rawTile("F")->toolTip(), "F\nDouble click to open\nIts folder is missing: " + projectFolder + "F");
    EXPECT_FALSE(pickedTile("a")->showsMissing());
    EXPECT_TRUE(pickedTile("b")->showsMissing());
    EXPECT_TRUE(pickedTile("F")->showsMissing());
    shot("missing-files-" + tag);
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  open();
  doubleClick(rawTile("b"));
  auto* preview = dialog<ImagePreviewDialog>();
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->saysMissing());
  EXPECT_FALSE(preview->hasPicture());
  shot("missing-preview", preview);
  closeDialogs();

  // The whole folder renamed, then the page reloaded.
  const QString folder = QDir::cleanPath(projectFolder);
  ASSERT_TRUE(QDir().rename(folder, folder + " (old)"));
  click(page->reloadButton());
  still();
  EXPECT_EQ(raw()->missingNotice(), "The folder of this project is missing: " + folder);
  for (const QString id : {"a", "b", "F"}) EXPECT_TRUE(rawTile(id)->showsMissing()) << id.toStdString();
  EXPECT_TRUE(pickedTile("a")->showsMissing());
  shot("missing-folder");
  // The path is shown whole at the narrowest window too.
  resize(800, 600);
  auto* notice = raw()->findChild<WarningNotice*>("missingNotice");
  ASSERT_TRUE(notice);
  const QStringList lines = notice->visibleLines();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_FALSE(lines.join("").contains(QChar(0x2026))) << lines.join('|').toStdString();
  EXPECT_TRUE(lines.back().endsWith(project.id)) << lines.join('|').toStdString();
  shot("missing-folder-800");

  // Put back: nothing is missing but what was gone before it moved.
  ASSERT_TRUE(QDir().rename(folder + " (old)", folder));
  click(page->reloadButton());
  still();
  EXPECT_EQ(raw()->missingNotice(), "3 files of this project are missing on this computer.");
  EXPECT_FALSE(rawTile("a")->showsMissing());
}

TEST_F(PhotoSelectionScreens, TapsSelectShiftTapsAddAndDoubleTapsOpenFolders) {
  putRecord(project.id, {picture("a", "a.jpg"), picture("b", "b.jpg"), picture("c", "c.jpg"), picture("d", "d.jpg"),
                         projectFolderNode("F", "F", {picture("x", "F/x.jpg")})});
  open();
  click(rawTile("a"));
  for (const QString id : {"b", "c", "d"}) click(rawTile(id), Qt::ShiftModifier);
  EXPECT_EQ(selection(), (QStringList{"a", "b", "c", "d"}));
  still();
  EXPECT_EQ(rawTile("c")->lookProgress(), 1.0);
  click(rawTile("b"));
  EXPECT_EQ(selection(), (QStringList{"b"}));
  // The look moves over 150 ms, not at once.
  clock.advance(48ms);
  QCoreApplication::processEvents();
  const qreal halfway = rawTile("a")->lookProgress();
  EXPECT_GT(halfway, 0.0);
  EXPECT_LT(halfway, 1.0);
  still();
  EXPECT_EQ(rawTile("a")->lookProgress(), 0.0);

  // As the window system delivers it, the pointer over the folder: the grid is built anew without the tile.
  testing::pointer::doubleClick(rawTile("F"));
  settle();
  tilesMade();
  EXPECT_EQ(raw()->folderName(), "F");
  EXPECT_TRUE(raw()->backButton()->isVisible());
  EXPECT_EQ(rawTileIds(), (QStringList{"x"}));
  click(raw()->backButton());
  EXPECT_EQ(raw()->folderName(), "root");
  EXPECT_FALSE(raw()->backButton()->isVisible());
}

// A record's first state is drawn on the picked side a step after the raw side's, with what that state had become
// by then; every later state at once.
TEST_F(PhotoSelectionScreens, ThePickedSideDrawsARecordsFirstStateAStepLaterAndLaterStatesAtOnce) {
  putRecord(project.id, {picture("a", "a.jpg"), picture("b", "b.jpg")}, {remoteFile("a", "C"), remoteFile("b")});
  QWidget window;
  window.resize(1280, 800);
  auto* scope = new BlocScope(&window);
  scope->provideValue<PhotoSelectionBloc>(bloc);
  auto* column = new QVBoxLayout(&window);
  auto* section = new CustomerPickedFilesSection(&window);
  column->addWidget(section);
  window.show();
  QCoreApplication::processEvents();
  // Heard after the section, at each data state: whether it still showed the busy indicator, its draw to come.
  std::vector<std::pair<bool, bool>> atData;
  ScopedSubscription watching = bloc->listen([&](const State& state) {
    if (!state.is<State::Data>()) return;
    atData.emplace_back(section->showsBusyIndicator(), !section->drawsLatestState());
    // Another state in the same turn, before the step.
    if (atData.size() == 1) bloc->add(Event::SelectRawFiles{{"b"}});
  });
  add(Event::Started{project.id});
  ASSERT_TRUE(waitUntil([&] { return section->drawsLatestState() && section->grid()->allTilesMade(); }));
  ASSERT_GE(atData.size(), 2u);
  EXPECT_EQ(atData[0], std::make_pair(true, true));
  EXPECT_EQ(atData[1], std::make_pair(true, true)) << "a state that comes while the step is due waits for it";
  ASSERT_EQ(section->tiles().size(), 1u);
  EXPECT_EQ(section->tiles()[0]->node().id, "a");

  atData.clear();
  add(Event::Started{project.id});
  ASSERT_FALSE(atData.empty());
  EXPECT_EQ(atData.back(), std::make_pair(false, false));
}

TEST_F(PhotoSelectionScreens, CustomerPickedTilesOpenFoldersOnDoubleTapsAndIgnoreTaps) {
  // The picked folder "root" (a user's folder of that name) holds a picked folder without children.
  putRecord(project.id,
            {projectFolderNode("R", "root", {picture("p", "root/p.jpg"), projectFolderNode("E", "root/E", {})}),
             picture("q", "q.jpg")},
            {remoteFolder("R", {remoteFile("p"), remoteFolder("E", {})}, "C"), remoteFile("q", "C")});
  open();
  EXPECT_EQ(picked()->folderName(), "root");
  EXPECT_FALSE(picked()->backButton()->isVisible());
  const std::size_t before = states.size();
  click(pickedTile("q"));
  EXPECT_EQ(states.size(), before);

  doubleClick(pickedTile("R"));
  EXPECT_EQ(picked()->folderName(), "root");
  EXPECT_FALSE(picked()->backButton()->isVisible());  // a user folder named "root" has none either
  ASSERT_TRUE(pickedTile("E"));
  doubleClick(pickedTile("E"));
  EXPECT_TRUE(picked()->emptyView()->isVisible());
  EXPECT_FALSE(picked()->backButton()->isVisible());
  EXPECT_FALSE(dialog<ImagePreviewDialog>());
}

TEST_F(PhotoSelectionScreens, ARawUserFolderNamedRootHasNoBackButton) {
  putRecord(project.id, {projectFolderNode("R", "root", {picture("p", "root/p.jpg")})});
  open();
  doubleClick(rawTile("R"));
  EXPECT_EQ(rawTileIds(), (QStringList{"p"}));
  EXPECT_FALSE(raw()->backButton()->isVisible());
}

// --- the sync bar and the empty views ---

TEST_F(PhotoSelectionScreens, UnSyncAllAsksFirstWhenItWouldDeletePicksAndThePickedSideFollows) {
  putRecord(project.id, {picture("a", "a.jpg"), picture("b", "b.jpg"), picture("c", "c.jpg")});
  open();
  const auto syncAll = [&] {
    bloc->add(Event::SyncAllFiles{});
    finishMovingTime();
  };
  syncAll();
  // The customer picks a and b in the web app; a reload shows them.
  CloudList remoteMaps;
  const PhotoSelectionProjectModel synced = storedRecord(project.id);  // the loop's range must outlive the loop
  for (RemoteObjectEntity node : *synced.remoteFiles) {
    if (node.id != "c") node.status = "C";
    remoteMaps.push_back(toMap(node));
  }
  testing::run(
      CloudFirestore::instance().doc("photo_selection/" + project.id).update(CloudMap{{"remoteFiles", remoteMaps}}));
  click(page->reloadButton());
  tilesMade();
  ASSERT_EQ(picked()->tiles().size(), 2u);

  click(raw()->unSyncAllButton());
  UnsyncAllDialog* ask = dialog<UnsyncAllDialog>();
  ASSERT_NE(ask, nullptr);
  EXPECT_TRUE(ask->question().startsWith("The customer has picked 2 photos.")) << ask->question().toStdString();
  EXPECT_EQ(ask->confirmButton()->text(), "Delete 2 picks");
  click(ask->cancelButton());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(dialog<UnsyncAllDialog>(), nullptr);
  EXPECT_EQ(storedRecord(project.id).remoteFiles->size(), 3u);  // nothing was unsynced

  click(raw()->unSyncAllButton());
  ask = dialog<UnsyncAllDialog>();
  ASSERT_NE(ask, nullptr);
  click(ask->confirmButton());
  EXPECT_TRUE(storedRecord(project.id).remoteFiles->empty());
  EXPECT_TRUE(picked()->emptyView()->isVisible());
  EXPECT_EQ(page->chips(), (QStringList{"3 total", "3 unsynced"}));
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join("; ").toStdString();

  // Without picks it asks nothing.
  syncAll();
  ASSERT_EQ(storedRecord(project.id).remoteFiles->size(), 3u);
  click(raw()->unSyncAllButton());
  EXPECT_EQ(dialog<UnsyncAllDialog>(), nullptr);
  EXPECT_TRUE(storedRecord(project.id).remoteFiles->empty());
}

TEST_F(PhotoSelectionScreens, SyncBarRules) {
  struct Case {
    const char* name;
    std::vector<LocalObjectEntity> raw;
    std::vector<RemoteObjectEntity> remote;
    std::vector<QString> selected;
    bool syncAll, syncSelected, unSyncSelected, unSyncAll, deleteOn;
  };
  const auto f = [](const char* id) { return localFile(id); };
  const std::vector<Case> cases = {
      {"all synced", {f("a"), f("b")}, {remoteFile("a"), remoteFile("b")}, {}, false, false, false, true, false},
      {"no files", {}, {}, {}, false, false, false, false, false},
      {"folder with one unsynced and two synced",
       {localFolder("F", {f("x"), f("y"), f("z")})},
       {remoteFolder("F", {remoteFile("y"), remoteFile("z")})},
       {"F"},
       true,
       true,
       true,
       true,
       true},
      {"only a synced file selected", {f("a"), f("b")}, {remoteFile("a")}, {"a"}, true, false, true, true, true},
      {"empty selection", {f("a"), f("b")}, {remoteFile("a")}, {}, true, false, false, true, false},
  };
  putRecord(project.id, {});
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    putRecord(project.id, c.raw, c.remote);
    add(Event::Started{project.id});
    if (!c.selected.empty()) add(Event::SelectRawFiles{c.selected});
    EXPECT_EQ(raw()->syncAllButton()->isEnabled(), c.syncAll);
    EXPECT_EQ(raw()->syncSelectedButton()->isEnabled(), c.syncSelected);
    EXPECT_EQ(raw()->unSyncSelectedButton()->isEnabled(), c.unSyncSelected);
    EXPECT_EQ(raw()->unSyncAllButton()->isEnabled(), c.unSyncAll);
    EXPECT_EQ(raw()->deleteButton()->isEnabled(), c.deleteOn);
    EXPECT_EQ(raw()->emptyView()->isVisible(), c.raw.empty());
    EXPECT_EQ(page->syncPanelShown(), !c.raw.empty());
  }
}

TEST_F(PhotoSelectionScreens, BusyStatesTurnTheWholeSyncBarOffAndShowTheOverlay) {
  putRecord(project.id, {localFile("a"), localFile("b")}, {remoteFile("a")});
  open();
  State::Data busy = data();
  busy.progress = 0.5;  // progress without the loading flag: still busy
  raw()->render(State(busy));
  for (QPushButton* b :
       {raw()->syncAllButton(), raw()->syncSelectedButton(), raw()->unSyncSelectedButton(), raw()->unSyncAllButton()})
    EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
  EXPECT_FALSE(raw()->overlay()->isVisible());

  State::Data syncing = data();
  syncing.isLoading = true;
  syncing.loadingLabel = "Uploading a.jpg";
  syncing.progress = 0.996;
  syncing.totalFilesToCompress = 10;
  syncing.compressedFiles = 7;
  syncing.totalFilesToUpload = 10;
  syncing.uploadedFiles = 4;
  syncing.skippedFiles = 2;
  syncing.estimatedTimeRemaining = "About 2 minutes remaining";
  syncing.currentFileBeingProcessed = "a.jpg";
  raw()->render(State(syncing));
  SyncProgressOverlay* overlay = raw()->overlay();
  ASSERT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->labelText(), "Uploading a.jpg...");
  EXPECT_EQ(overlay->currentFileText(), "a.jpg");
  EXPECT_EQ(overlay->percentText(), "100%");
  EXPECT_EQ(overlay->compressionText(), "7 / 10");
  EXPECT_EQ(overlay->uploadText(), "4 / 10");
  EXPECT_EQ(overlay->skippedText(), "2 / 2");
  EXPECT_EQ(overlay->timeRemainingText(), "About 2 minutes remaining");
  // Shown in the middle of a run, the bars stand at its numbers at once.
  EXPECT_DOUBLE_EQ(overlay->overallBar()->value(), 0.996);
  EXPECT_DOUBLE_EQ(overlay->compressionBar()->value(), 0.7);
  EXPECT_DOUBLE_EQ(overlay->uploadBar()->value(), 0.4);
  still();
  shot("overlay-sync");

  State::Data importing = data();
  importing.isLoading = true;
  importing.loadingLabel = "Importing";
  importing.progress = 0.25;
  raw()->render(State(importing));
  EXPECT_EQ(overlay->labelText(), "Importing...");
  still();
  EXPECT_EQ(overlay->percentText(), "25%");
  EXPECT_EQ(overlay->compressionText(), std::nullopt);
  EXPECT_EQ(overlay->uploadText(), std::nullopt);
  EXPECT_EQ(overlay->skippedText(), std::nullopt);
  EXPECT_EQ(overlay->currentFileText(), std::nullopt);

  raw()->render(bloc->state());
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_TRUE(raw()->syncAllButton()->isEnabled());
}

TEST_F(PhotoSelectionScreens, AnOverlayBarStandsAtItsNumberOnceItsMoveEndsAndANewRunStartsAtItsOwn) {
  putRecord(project.id, {localFile("a"), localFile("b")});
  open();
  SyncProgressOverlay* overlay = raw()->overlay();
  const auto running = [&](double progress, int compressed) {
    State::Data state = data();
    state.isLoading = true;
    state.loadingLabel = "Compressing";
    state.progress = progress;
    state.totalFilesToCompress = 100;
    state.compressedFiles = compressed;
    raw()->render(State(state));
  };
  // A run publishes several states a second: the bars keep up with their numbers instead of easing in anew
  // at each one.
  for (int i = 1; i <= 40; ++i) {
    running(i / 40.0, i * 5 / 2);
    clock.advance(50ms);
    QCoreApplication::processEvents();
    EXPECT_NEAR(overlay->overallBar()->value(), i / 40.0, 0.1) << i;
    EXPECT_NEAR(overlay->compressionBar()->value(), i * 5 / 2 / 100.0, 0.1) << i;
  }
  // A number that comes down is followed down, and once the move ends the bar shows it exactly.
  running(0.41, 41);
  still();
  EXPECT_EQ(overlay->percentText(), "41%");
  EXPECT_DOUBLE_EQ(overlay->overallBar()->value(), 0.41);
  EXPECT_DOUBLE_EQ(overlay->compressionBar()->value(), 0.41);

  // The run ends; the next one's overlay starts where that run stands, not from the last one's bars.
  raw()->render(bloc->state());
  ASSERT_FALSE(overlay->isVisible());
  running(0.1, 10);
  ASSERT_TRUE(overlay->isVisible());
  EXPECT_DOUBLE_EQ(overlay->overallBar()->value(), 0.1);
  EXPECT_DOUBLE_EQ(overlay->compressionBar()->value(), 0.1);
  EXPECT_EQ(overlay->percentText(), "10%");
}

TEST_F(PhotoSelectionScreens, TheOverlaysPercentageIsWhatItsBarShows) {
  putRecord(project.id, {localFile("a"), localFile("b")});
  open();
  SyncProgressOverlay* overlay = raw()->overlay();
  const auto importing = [&](double progress) {
    State::Data state = data();
    state.isLoading = true;
    state.loadingLabel = "Importing";
    state.progress = progress;
    raw()->render(State(state));
  };
  const auto shown = [&] { return QString::number(std::llround(overlay->overallBar()->value() * 100)) + "%"; };
  // An import's first copy of five: 20 % over a bar a fifth full, not over an empty one.
  importing(0.2);
  ASSERT_TRUE(overlay->isVisible());
  EXPECT_DOUBLE_EQ(overlay->overallBar()->value(), 0.2);
  EXPECT_EQ(overlay->percentText(), "20%");
  // While the bar moves on to the next number, the percentage moves with it.
  importing(0.6);
  EXPECT_EQ(overlay->percentText(), shown());
  clock.advance(200ms);
  QCoreApplication::processEvents();
  EXPECT_GT(overlay->overallBar()->value(), 0.2);
  EXPECT_LT(overlay->overallBar()->value(), 0.6);
  EXPECT_EQ(overlay->percentText(), shown());
  clock.advance(250ms);
  QCoreApplication::processEvents();
  EXPECT_DOUBLE_EQ(overlay->overallBar()->value(), 0.6);
  EXPECT_EQ(overlay->percentText(), "60%");
}

TEST_F(PhotoSelectionScreens, TheOverlayCardShowsEveryLineWholeInAShortTree) {
  putRecord(project.id, {localFile("a"), localFile("b")});
  open(QSize(800, 600));
  State::Data syncing = data();
  syncing.isLoading = true;
  syncing.loadingLabel = "Uploading IMG_0001.jpg";
  syncing.currentFileBeingProcessed = "IMG_0001.jpg";
  syncing.progress = 0.3;
  syncing.totalFilesToCompress = 1000;
  syncing.compressedFiles = 300;
  syncing.totalFilesToUpload = 1000;
  syncing.uploadedFiles = 290;
  syncing.skippedFiles = 3;
  syncing.estimatedTimeRemaining = "About 2 minutes remaining";
  raw()->render(State(syncing));
  SyncProgressOverlay* overlay = raw()->overlay();
  ASSERT_TRUE(overlay->isVisible());
  QCoreApplication::processEvents();
  // Every text of the card is as tall as its lines, none drawn over the next.
  std::vector<NormalText*> texts;
  for (NormalText* text : overlay->card()->findChildren<NormalText*>())
    if (text->isVisible()) texts.push_back(text);
  ASSERT_GE(texts.size(), 8u);
  for (NormalText* text : texts) {
    SCOPED_TRACE(text->text().toStdString());
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    EXPECT_TRUE(
        overlay->card()->rect().contains(QRect(text->mapTo(overlay->card(), QPoint(0, 0)), text->geometry().size())));
  }
  shot("overlay-800x600");
}

// --- import: drop and pickers ---

TEST_F(PhotoSelectionScreens, AHighlightedTreeIsDrawnPlainAgainAfterAStateWithoutData) {
  putRecord(project.id, {picture("a", "a.jpg")});
  open();
  auto* frame = raw()->findChild<QFrame*>(QStringLiteral("rawTreeFrame"));
  ASSERT_TRUE(frame);
  const QString plain = frame->styleSheet();
  add(Event::SetIsDropZoneEntered{true});
  EXPECT_NE(frame->styleSheet(), plain);
  faults().failNext(cloud::FaultInjector::Match::under("photo_selection"), 1, "unavailable");
  add(Event::Started{project.id});
  ASSERT_FALSE(bloc->state().is<State::Data>()) << bloc->state().toString().toStdString();
  add(Event::Started{project.id});
  ASSERT_TRUE(bloc->state().is<State::Data>()) << bloc->state().toString().toStdString();
  EXPECT_FALSE(data().isDropZoneEntered);
  EXPECT_EQ(frame->styleSheet(), plain);
}

TEST_F(PhotoSelectionScreens, DragHighlightsTheTreeAndADropImportsWhatTheParsingKept) {
  QTemporaryDir source;
  ASSERT_TRUE(writeImage(source.filePath("one.jpg"), gradientImage(40, 30), "JPEG"));
  ASSERT_TRUE(writeBytes(source.filePath("notes.txt"), "not a photo"));
  ASSERT_TRUE(writeImage(source.filePath("shoot/two.png"), gradientImage(40, 30), "PNG"));
  putRecord(project.id, {});
  open();
  DesktopDrop::instance().attach({}, root.get());
  const QPointF over = raw()->treeArea()->mapTo(root.get(), raw()->treeArea()->rect().center());
  const auto at = [](const char* method, QPointF p) {
    return MethodCall{method, EncodableValue(EncodableList{EncodableValue(p.x()), EncodableValue(p.y())})};
  };
  ASSERT_TRUE(DesktopDrop::instance().handle(at("entered", over)));
  settle();
  EXPECT_TRUE(raw()->isDropHighlighted());
  shot("drop-highlight");
  ASSERT_TRUE(DesktopDrop::instance().handle(MethodCall{"exited", {}}));
  settle();
  EXPECT_FALSE(raw()->isDropHighlighted());

  ASSERT_TRUE(DesktopDrop::instance().handle(at("entered", over)));
  settle();
  const std::size_t before = states.size();
  EncodableList paths;
  for (const char* name : {"one.jpg", "notes.txt", "shoot"}) paths.emplace_back(source.filePath(name).toStdString());
  ASSERT_TRUE(DesktopDrop::instance().handle(MethodCall{"performOperation", EncodableValue(std::move(paths))}));
  ASSERT_TRUE(waitUntil([&] {
    QCoreApplication::processEvents();
    return bloc->eventsInFlight() == 0 && data().rawData->children->size() == 2;
  }));
  settle();
  tilesMade();
  EXPECT_FALSE(raw()->isDropHighlighted());
  EXPECT_EQ(raw()->tiles().size(), 2u);
  QStringList names;
  for (const LocalObjectEntity& node : *data().project.rawFiles) names << node.name;
  EXPECT_EQ(names, (QStringList{"one.jpg", "shoot"}));
  int imports = 0;
  bool wasLoading = false;
  for (std::size_t i = before; i < states.size(); ++i) {
    const auto* d = states[i].as<State::Data>();
    const bool loading = d && d->isLoading && d->loadingLabel == "Importing";
    if (loading && !wasLoading) ++imports;
    wasLoading = loading;
  }
  EXPECT_EQ(imports, 1);
}

TEST_F(PhotoSelectionScreens, TheFolderPickerOfTheEmptyViewImportsTheChosenFolder) {
  QTemporaryDir source;
  ASSERT_TRUE(writeImage(source.filePath("day/one.jpg"), gradientImage(40, 30), "JPEG"));
  putRecord(project.id, {});
  open();
  EXPECT_TRUE(raw()->emptyView()->isVisible());
  EXPECT_EQ(raw()->folderName(), "root");
  AppFunctions::chooseFolder = [&](QWidget*) { return source.filePath("day"); };
  click(raw()->importFoldersButton());
  ASSERT_TRUE(waitUntil([&] {
    QCoreApplication::processEvents();
    return bloc->eventsInFlight() == 0 && raw()->tiles().size() == 1;
  }));
  EXPECT_EQ(raw()->tiles()[0]->nameText(), "day");
  EXPECT_EQ(raw()->tiles()[0]->badgeText(), "1 items");
}

// --- the export dialog ---

TEST_F(PhotoSelectionScreens, TheExportDialogKeepsItsWidthAndCentreAndNamesWhatWasLeftOut) {
  // Five picks, three of them with their files gone.
  std::vector<LocalObjectEntity> files;
  std::vector<RemoteObjectEntity> remote;
  for (int i = 1; i <= 5; ++i) {
    files.push_back(picture(QString("p%1").arg(i), QString("IMG_000%1.jpg").arg(i)));
    remote.push_back(remoteFile(QString("p%1").arg(i), "C"));
  }
  putRecord(project.id, files, remote);
  for (int i : {2, 3, 5}) ASSERT_TRUE(QFile::remove(files[std::size_t(i - 1)].localFilePath));
  struct Case {
    QSize window;
    int width;
  };
  for (const Case& c : {Case{{1280, 800}, 440}, Case{{800, 600}, 440}, Case{{420, 600}, 372}}) {
    SCOPED_TRACE(c.window.width());
    QTemporaryDir target;
    open(c.window);
    click(picked()->exportButton());
    auto* exportDialog = dialog<ExportSetupDialog>();
    ASSERT_TRUE(exportDialog);
    std::vector<QRect> frames;
    const auto keep = [&] {
      QCoreApplication::processEvents();
      frames.push_back(exportDialog->geometry());
    };
    ScopedSubscription watching = bloc->listen([&](const State&) { keep(); });
    keep();
    AppFunctions::chooseFolder = [&](QWidget*) { return target.path(); };
    exportDialog->chooseFolderAction()->trigger();
    settle();
    shot(QString("export-folder-%1").arg(c.window.width()), exportDialog);
    click(exportDialog->mainButton());
    ASSERT_EQ(exportDialog->view(), ExportSetupDialog::View::result);
    keep();
    EXPECT_EQ(exportDialog->resultText(),
              "Export success: false\n3 picks were left out; the other 2 files were "
              "copied to " +
                  target.path() + ".");
    const QStringList leftOut = exportDialog->leftOutShown();
    ASSERT_EQ(leftOut.size(), 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(leftOut[i].startsWith(QString("IMG_000%1.jpg: ").arg(QList{2, 3, 5}[i]))) << leftOut[i].toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(target.filePath("IMG_0001.jpg")));
    EXPECT_TRUE(exportDialog->mainButton()->isVisible());
    EXPECT_TRUE(exportDialog->closeButton()->isVisible());
    shot(QString("export-result-%1").arg(c.window.width()), exportDialog);
    // Every view, the spinner's too, at one width and centred over the window.
    ASSERT_GE(frames.size(), 4u);
    const QPoint centre = root->mapToGlobal(root->rect().center());
    for (const QRect& frame : frames) {
      EXPECT_EQ(frame.width(), c.width);
      EXPECT_LE(std::abs(frame.center().x() - centre.x()), 1);
      EXPECT_LE(std::abs(frame.center().y() - centre.y()), 1);
    }
    // Its buttons stand inside it.
    for (QPushButton* button : {exportDialog->mainButton(), exportDialog->closeButton()}) {
      EXPECT_TRUE(exportDialog->rect().contains(QRect(button->mapTo(exportDialog, QPoint(0, 0)), button->size())));
    }
    closeDialogs();
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(PhotoSelectionScreens, AnExportTheTargetStopsSaysWhatWasLeftOutAndHowManyPicksWereNotTried) {
  // Six picks: the second's name is longer than the target takes, and the target is full from the fourth on.
  std::vector<LocalObjectEntity> files;
  std::vector<RemoteObjectEntity> remote;
  const QString tooLong = QString(300, u'n') + ".jpg";
  for (int i = 1; i <= 6; ++i) {
    files.push_back(picture(QString("p%1").arg(i), QString("IMG_000%1.jpg").arg(i)));
    if (i == 2) files.back().name = tooLong;
    remote.push_back(remoteFile(QString("p%1").arg(i), "C"));
  }
  putRecord(project.id, files, remote);
  QTemporaryDir target;
  open(QSize(800, 600));
  click(picked()->exportButton());
  auto* exportDialog = dialog<ExportSetupDialog>();
  ASSERT_TRUE(exportDialog);
  AppFunctions::chooseFolder = [&](QWidget*) { return target.path(); };
  exportDialog->chooseFolderAction()->trigger();
  settle();
  {
    const testing::FailingDisk full = testing::FailingDisk::full("IMG_0004");
    click(exportDialog->mainButton());
    ASSERT_EQ(exportDialog->view(), ExportSetupDialog::View::result);
  }
  EXPECT_EQ(exportDialog->resultText(),
            "Export success: false\nThe export stopped: Cannot write '" + target.path() +
                "/IMG_0004.jpg': No space left on device. 2 picks were not tried and 1 left out; 2 files were "
                "copied to " +
                target.path() + ".");
  EXPECT_EQ(exportDialog->leftOutShown(),
            QStringList{tooLong + ": the export folder refuses this name (File name too long)"});
  EXPECT_EQ(data().exportNotTried, 2);
  shotOver("export-stopped-800", exportDialog);
}

// Not a test: with TV_PHOTO_SHOTS set, saves the screen at three window sizes with a thousand tiles in each
// section, the overlay in the middle of a sync, and the export dialog in each of its views with three picks
// left out, for looking at.
TEST_F(PhotoSelectionScreens, Screenshots) {
  if (qgetenv("TV_PHOTO_SHOTS").isEmpty()) GTEST_SKIP() << "TV_PHOTO_SHOTS not set";
  std::vector<LocalObjectEntity> files;
  std::vector<RemoteObjectEntity> remote;
  const QByteArray jpeg = testing::encodeImage(gradientImage(160, 120), "JPEG");
  for (int i = 1; i <= 1000; ++i) {
    const QString name = QString("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
    LocalObjectEntity node = projectFile(QString("f%1").arg(i), "Ceremony/" + name, jpeg);
    node.type = ".jpg";
    files.push_back(node);
    remote.push_back(remoteFile(node.id, "C"));
  }
  putRecord(project.id, {projectFolderNode("ceremony", "Ceremony", files)},
            {remoteFolder("ceremony", std::move(remote))});
  for (const QSize size : {QSize(800, 600), QSize(1280, 720), QSize(1920, 1080)}) {
    const QString tag = QString("%1x%2").arg(size.width()).arg(size.height());
    open(size);
    add(Event::OpenRawFolder{"ceremony"});
    add(Event::OpenCpFolder{"ceremony"});
    ASSERT_TRUE(waitUntil([&] {
      QCoreApplication::processEvents();
      return raw()->grid()->allTilesMade() && picked()->grid()->allTilesMade() && rawTile("f1") &&
             rawTile("f1")->thumbnailLoaded();
    }));
    add(Event::SelectRawFiles{{"f2", "f3"}});
    still();
    shot("tiles-1000-" + tag);

    State::Data syncing = data();
    syncing.isLoading = true;
    syncing.loadingLabel = "Uploading IMG_0412.jpg";
    syncing.currentFileBeingProcessed = "IMG_0412.jpg";
    syncing.progress = 0.41;
    syncing.totalFilesToCompress = 1000;
    syncing.compressedFiles = 430;
    syncing.totalFilesToUpload = 1000;
    syncing.uploadedFiles = 411;
    syncing.skippedFiles = 3;
    syncing.estimatedTimeRemaining = "About 3 minutes remaining";
    raw()->render(State(syncing));
    still();
    shot("overlay-" + tag);
    raw()->render(bloc->state());

    // Three picks whose files went missing.
    QTemporaryDir target;
    for (int i : {7, 8, 9}) QFile::rename(files[std::size_t(i - 1)].localFilePath, target.filePath(QString::number(i)));
    click(picked()->exportButton());
    auto* exportDialog = dialog<ExportSetupDialog>();
    ASSERT_TRUE(exportDialog);
    shotOver("export-empty-" + tag, exportDialog);
    AppFunctions::chooseFolder = [&](QWidget*) { return target.filePath("export"); };
    exportDialog->chooseFolderAction()->trigger();
    settle();
    shotOver("export-folder-" + tag, exportDialog);
    ScopedSubscription watching = bloc->listen([&](const State&) {
      if (exportDialog->view() == ExportSetupDialog::View::exporting) shotOver("export-exporting-" + tag, exportDialog);
    });
    click(exportDialog->mainButton());
    shotOver("export-result-" + tag, exportDialog);
    for (int i : {7, 8, 9}) QFile::rename(target.filePath(QString::number(i)), files[std::size_t(i - 1)].localFilePath);
    closeDialogs();
    add(Event::ExportAgain{});
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(PhotoSelectionScreens, ExportDialogChoosesExportsAndShowsItsResult) {
  QTemporaryDir target;
  putFiveFiles();
  open();
  click(picked()->exportButton());
  auto* exportDialog = dialog<ExportSetupDialog>();
  ASSERT_TRUE(exportDialog);
  EXPECT_EQ(exportDialog->view(), ExportSetupDialog::View::folder);
  EXPECT_EQ(exportDialog->folderField()->placeholderText(), "Choose a folder");
  EXPECT_EQ(exportDialog->closeButton()->text(), "Cancel");
  EXPECT_EQ(exportDialog->mainButton()->text(), "Export");
  shot("export-dialog", exportDialog);

  // An empty field: the press does nothing.
  const std::size_t before = states.size();
  click(exportDialog->mainButton());
  EXPECT_EQ(states.size(), before);

  // A cancelled picker changes nothing; a chosen folder shows in the field.
  AppFunctions::chooseFolder = [](QWidget*) { return QString(); };
  exportDialog->chooseFolderAction()->trigger();
  settle();
  EXPECT_EQ(states.size(), before);
  const QString folder = target.filePath("picks");
  AppFunctions::chooseFolder = [&](QWidget*) { return folder; };
  exportDialog->chooseFolderAction()->trigger();
  settle();
  EXPECT_EQ(exportDialog->folderField()->text(), folder);

  click(exportDialog->mainButton());
  ASSERT_EQ(data().exportSuccess, true);
  EXPECT_TRUE(QFileInfo::exists(folder + "/F/c.jpg"));
  EXPECT_EQ(exportDialog->view(), ExportSetupDialog::View::result);
  EXPECT_EQ(exportDialog->resultText(), "Export success: true\n2 files were copied to " + folder + ".");
  EXPECT_EQ(exportDialog->leftOutShown(), QStringList{});
  shot("export-result", exportDialog);

  // Closed and opened again with no other event: the result at once.
  click(exportDialog->closeButton());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  click(picked()->exportButton());
  exportDialog = dialog<ExportSetupDialog>();
  ASSERT_TRUE(exportDialog);
  EXPECT_TRUE(exportDialog->resultText().startsWith("Export success: true\n"));
  EXPECT_EQ(exportDialog->closeButton()->text(), "Close");
  EXPECT_EQ(exportDialog->mainButton()->text(), "Export again");
  click(exportDialog->mainButton());
  EXPECT_EQ(exportDialog->view(), ExportSetupDialog::View::folder);
  EXPECT_EQ(exportDialog->folderField()->text(), folder);
}

TEST_F(PhotoSelectionScreens, ExportDialogShowsItsSpinnerWhileTheCopyRunsAndAFailedResult) {
  QTemporaryDir target;
  putFiveFiles();
  open();
  ASSERT_TRUE(writeBytes(target.filePath("taken"), "a file"));
  add(Event::SetExportPath{target.filePath("taken")});
  click(picked()->exportButton());
  auto* exportDialog = dialog<ExportSetupDialog>();
  ASSERT_TRUE(exportDialog);
  // The copy may end before the first wait: the dialog's view is read as each state reaches the listeners
  // (the dialog listens first).
  std::vector<ExportSetupDialog::View> views;
  std::vector<bool> pressable;  // a second press while the copy runs would start another into the same folder
  ScopedSubscription watching = bloc->listen([&](const State&) {
    views.push_back(exportDialog->view());
    pressable.push_back(exportDialog->mainButton()->isEnabled());
  });
  add(Event::Export{});
  EXPECT_EQ(views, (std::vector{ExportSetupDialog::View::exporting, ExportSetupDialog::View::result}));
  EXPECT_EQ(pressable, (std::vector{false, true}));
  EXPECT_EQ(exportDialog->resultText(),
            "Export success: false\nThe export stopped: Cannot create export folder '" + target.filePath("taken") +
                "'. 2 picks were not tried; 0 files were copied to " + target.filePath("taken") + ".");
  EXPECT_EQ(exportDialog->closeButton()->text(), "Cancel");
  EXPECT_EQ(exportDialog->mainButton()->text(), "Export");
}

// --- a real sync behind the screen ---

class PhotoSelectionScreensSync : public PhotoSelectionScreens {
 protected:
  void SetUp() override {
    PhotoSelectionScreens::SetUp();
    if (HasFatalFailure()) return;
    useOwnPerformanceSettings();
    if (HasFatalFailure()) return;
    photo_selection::setRandomFractionForTesting([] { return 0.5; });
  }
  void TearDown() override {
    finishAll();
    PhotoSelectionScreens::TearDown();
    photo_selection::setRandomFractionForTesting({});
  }
  void finishAll() {
    finishMovingTime();
    QCoreApplication::processEvents();
  }
};

TEST_F(PhotoSelectionScreensSync, SyncAllFromTheBarShowsTheOverlayAndEndsWithEveryFileSynced) {
  putRecord(project.id,
            {picture("a", "a.jpg"), projectFolderNode("F", "F", {picture("b", "F/b.jpg")}), picture("c", "c.jpg")});
  open();
  EXPECT_EQ(page->chips(), (QStringList{"3 total", "3 unsynced"}));
  bool overlaySeen = false;
  bool buttonsOffWhileLoading = true;
  ScopedSubscription watching = bloc->listen([&](const State& state) {
    const auto* d = state.as<State::Data>();
    if (!d || !d->isLoading) return;
    overlaySeen = overlaySeen || raw()->overlay()->isVisible();
    buttonsOffWhileLoading = buttonsOffWhileLoading && !raw()->syncAllButton()->isEnabled();
  });
  QTest::mouseClick(raw()->syncAllButton(), Qt::LeftButton);
  finishAll();
  EXPECT_TRUE(overlaySeen);
  EXPECT_TRUE(buttonsOffWhileLoading);
  EXPECT_FALSE(raw()->overlay()->isVisible());
  EXPECT_EQ(page->chips(), (QStringList{"3 total", "3 synced"}));
  EXPECT_FALSE(raw()->syncAllButton()->isEnabled());
  EXPECT_TRUE(raw()->unSyncAllButton()->isEnabled());
  EXPECT_TRUE(picked()->emptyView()->isVisible());

  // The customer picks a.jpg in the web app (a peer writes the record); Reload shows it on the picked side.
  CloudList remoteMaps;
  const PhotoSelectionProjectModel stored = storedRecord(project.id);
  for (RemoteObjectEntity node : *stored.remoteFiles) {
    if (node.id == "a") node.status = "C";
    remoteMaps.push_back(toMap(node));
  }
  auto writing = CloudFirestore::instance()
                     .collection(QStringLiteral("photo_selection"))
                     .doc(project.id)
                     .update(CloudMap{{"remoteFiles", remoteMaps}});
  testing::run(std::move(writing));
  click(page->reloadButton());
  tilesMade();
  EXPECT_EQ(page->chips(), (QStringList{"3 total", "3 synced"}));
  ASSERT_EQ(picked()->tiles().size(), 1u);
  EXPECT_EQ(picked()->tiles()[0]->nameText(), "a.jpg");
}

TEST_F(PhotoSelectionScreens, AnOutageDuringASyncShowsInTheOverlayWithItsNextTryAndItsStopEndsTheRun) {
  testing::VirtualTime time(clock);
  putRecord(project.id, {projectFile("a", "a.jpg")});
  open(QSize(800, 600));
  faults().hangNext(cloud::FaultInjector::Match("commit", ("photo_selection/" + project.id).toStdString()), 1000);
  bloc->add(Event::SyncAllFiles{});
  ASSERT_TRUE(time.runUntil([this] { return bloc->sync().upserts().writesUnderWay(project.id) > 0; }));
  CloudStatus::instance().apply(CloudMap{{"service", "database"},
                                         {"answering", false},
                                         {"failedTries", int64_t(3)},
                                         {"outageMs", int64_t(0)},
                                         {"nextTryInMs", int64_t(4000)},
                                         {"budgetMs", int64_t(600'000)},
                                         {"error", "No answer in time"}});
  QCoreApplication::processEvents();
  SyncProgressOverlay* overlay = raw()->overlay();
  CloudOutageNotice* notice = overlay->outageNotice();
  ASSERT_TRUE(overlay->isVisible());
  ASSERT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), "The cloud's database is not answering. Attempt 3 failed; trying again in 4 s.");
  // The next try is counted down, and the whole notice with its Stop stands inside the window, small or large.
  clock.advance(1000ms);
  QCoreApplication::processEvents();
  EXPECT_EQ(notice->text(), "The cloud's database is not answering. Attempt 3 failed; trying again in 3 s.");
  for (const QSize size : {QSize(800, 600), QSize(1920, 1080)}) {
    root->resize(size);
    QCoreApplication::processEvents();
    const QRect shown(notice->mapTo(root.get(), QPoint(0, 0)), notice->size());
    EXPECT_TRUE(root->rect().contains(shown)) << size.width();
    EXPECT_TRUE(notice->stopButton()->isVisible()) << size.width();
    shot(QStringLiteral("overlay-outage-%1").arg(size.width()));
  }

  QTest::mouseClick(notice->stopButton(), Qt::LeftButton);
  ASSERT_TRUE(time.runUntil([this] { return bloc->eventsInFlight() == 0; }));
  EXPECT_EQ(bloc->sync().lastResult()->stopped, "the sync was stopped");
  EXPECT_FALSE(overlay->isVisible());
  CloudStatus::instance().clear();
  faults().clear();
  faults().releaseHung();
  ASSERT_TRUE(time.runUntil([] { return cloud_plugins::CloudBackend::instance().workersIdle(); }));
}

}  // namespace
}  // namespace tarnovella
