// The album screen as a widget under the offscreen platform, on the real state holder, repository and cloud
// stand-in: its views per state, the grid, the cards with their menus and buttons, the page strip, the dialogs
// and the actions. Set TV_ALBUM_SHOTS to a folder to save screenshots there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHttpServer>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QVBoxLayout>

#include "core/bloc/dev_log.h"
#include "core/services/network_image_loader.h"
#include "core/theme/app_theme.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/snack_bars.h"
#include "core/widgets/unreadable_notice.h"
#include "features/digital_album/domain/services/album_page_order.h"
#include "features/digital_album/presentation/pages/album_page_upload.h"
#include "features/digital_album/presentation/pages/digital_album_page.h"
#include "features/digital_album/presentation/widgets/add_pages_dialog.h"
#include "features/digital_album/presentation/widgets/album_widgets.h"
#include "support/album_bloc_fixture.h"
#include "support/image_makers.h"
#include "support/menu_look.h"
#include "support/window_clicks.h"

namespace tarnovella {
namespace {

using namespace std::chrono_literals;
using testing::albumOfCount;
using testing::albumRecord;
using testing::run;
using State = DigitalAlbumState;
using Event = DigitalAlbumEvent;

// Each test opens the page with show() or open(), acts on it as a user would, and reads back the
// widgets, the snack bar, the states in `published` or the stored documents. Timers and animations
// run on a virtual clock, so a test decides when they fire; work that runs in real time, such as
// image loading, is waited for with QTest. Cards are rebuilt when new states arrive, so a card,
// strip or tile pointer should be looked up again after an action.
class AlbumScreen : public testing::AlbumBlocFixture {
 protected:
  void SetUp() override {
    AlbumBlocFixture::SetUp();
    // The addresses in the test data, such as images.example, have no server behind them, so
    // fetching stays off by default. The tests that need real pictures switch it on themselves,
    // after clearing the cache.
    NetworkImageLoader::setFetching(false);
    AppTheme::apply(*qApp);
    project.id = "p1";
    project.name = "Lakeside wedding";
  }
  // The order matters: dialogs are windows of their own and close while the page that opened them
  // still exists, then the window goes, then pending deletions run, all before the base fixture
  // takes down what the page worked on.
  void TearDown() override {
    closeDialogs();
    root.reset();
    // Objects given to deleteLater() are not freed by a plain processEvents() outside a running
    // event loop, so their deletion events are sent by name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The switch is static and shared by the whole process. A test that turned fetching on must
    // not leave it on for the next one.
    NetworkImageLoader::setFetching(false);
    AlbumBlocFixture::TearDown();
  }

  // Opens the screen, waits for its first load and lets the cards grow into place.
  DigitalAlbumPage* open(QSize size = QSize(1280, 800)) {
    show(size);
    settle();
    still();
    return page;
  }
  // Opens the screen in a window of its own (a screen open before goes).
  void show(QSize size = QSize(1280, 800)) {
    // The new window is made before the assignment destroys the old one together with its page, so
    // `page` points at nothing valid until it is set again below.
    root = std::make_unique<QWidget>();
    root->resize(size);
    // The scope is a child of the window and dies with it. The state holder is provided before the
    // page is built, because the page's constructor receives only the project and this parent.
    auto* scope = new BlocScope(root.get());
    scope->provideValue<DigitalAlbumBloc>(bloc);
    auto* layout = new QVBoxLayout(root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    page = new DigitalAlbumPage(project, root.get());
    layout->addWidget(page);
    root->show();
  }
  // Moves virtual time past the cards' appearance: at 150 ms they are about half-way, so 400 ms
  // leaves them at rest. The events that follow let layout and painting catch up.
  void still() {
    clock.advance(400ms);
    QCoreApplication::processEvents();
  }
  // Leaves no dialog behind for the next lookup. Closing alone may only schedule the deletion, so
  // the pending deletions are run as well.
  void closeDialogs() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w)) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Returns the first visible top-level window of type D, or null. Several questions share
  // ConfirmDialog, so the object name tells them apart; an empty name accepts any. Hidden windows
  // are passed over, so a dialog that is closed but not yet deleted already counts as gone.
  template <class D>
  D* dialog(const QString& name = {}) const {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<D*>(w);
      if (d && d->isVisible() && (name.isEmpty() || d->objectName() == name)) return d;
    }
    return nullptr;
  }
  // An empty string stands for "no bar shown", which lets a test check that nothing was said.
  QString snack() const {
    SnackBar* bar = SnackBars::current(root.get());
    return bar ? bar->message() : QString();
  }
  static QStringList texts(const QList<QPushButton*>& buttons) {
    QStringList out;
    for (QPushButton* b : buttons) out << b->text();
    return out;
  }
  static QStringList labels(const QList<DigitalAlbumPage::MenuEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) out << e.label;
    return out;
  }
  // Reads the numbers the user sees, not the pages' stored order. The two differ once a page has
  // been removed.
  static QStringList badges(const PageStrip* strip) {
    QStringList out;
    for (PageTile* tile : strip->tiles()) out << tile->badge()->text();
    return out;
  }
  // The window with an open dialog drawn over it in its middle, as the screen shows it.
  void windowShot(const QString& name, QWidget* over) {
    const QByteArray dir = qgetenv("TV_ALBUM_SHOTS");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    QCoreApplication::processEvents();
    // A dialog is a separate top-level window, so grabbing the main window does not include it; it
    // is painted on afterwards.
    QPixmap picture = root->grab();
    if (over) {
      QPainter painter(&picture);
      // Subtracting the dialog's centre from the window's gives the dialog's top left corner. For
      // a 1280x800 window and a 400x300 dialog: (639, 399) - (199, 149) = (440, 250).
      painter.drawPixmap(QRect(QPoint(), root->size()).center() - over->rect().center(), over->grab());
    }
    picture.save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
  }
  // Does nothing unless the folder is set, so calls can stay in ordinary tests. Without a widget
  // the whole window is saved. Pending events run first so that the picture shows the finished
  // layout.
  void shot(const QString& name, QWidget* widget = nullptr) {
    const QByteArray dir = qgetenv("TV_ALBUM_SHOTS");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    QCoreApplication::processEvents();
    (widget ? widget : root.get())->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
  }
  // A drag of a tile by the mouse, from its middle to `to` (global), as the window system delivers it.
  static void drag(QWidget* tile, QPoint to) {
    const QPoint from = tile->mapToGlobal(tile->rect().center());
    // The local position is worked out from the global one for each event. Once the drag leaves
    // the tile it lies outside the tile's rectangle, just as a widget holding the mouse would
    // receive it.
    const auto send = [tile](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
      QMouseEvent event(type, QPointF(tile->mapFromGlobal(global)), QPointF(global), button, buttons, Qt::NoModifier);
      QApplication::sendEvent(tile, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // A move names no button as its cause, only the one held down. Going by way of the middle
    // gives the tile a path to follow instead of one jump.
    send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    // The release names the left button as its cause, while the set of held buttons is already
    // empty.
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  }

  // Handed to the page when it is built. Changing it affects the next show() or open(), not a page
  // already on screen.
  ProjectEntity project;
  std::unique_ptr<QWidget> root;
  // Not owned: it lives in the widget tree of `root` and is invalid once `root` is reset or
  // replaced.
  DigitalAlbumPage* page = nullptr;
  // A fixed noon makes relative dates repeatable: the date table below expects 18/2/2025 for
  // thirty days before this day.
  VirtualWallClock wall{QDateTime(QDate(2025, 3, 20), QTime(12, 0))};
  // Declared after `wall`, which it is built on, so it is destroyed first.
  ScopedWallClock scopedWall{wall};
};

// The page is put together by hand instead of through show(), because the first text has to be
// read before the window is shown; showing it moves on to the next text at once.
TEST_F(AlbumScreen, EachStateHasItsViewAndAFailureShowsARedSnack) {
  putAlbum(albumRecord("a1"));
  root = std::make_unique<QWidget>();
  auto* scope = new BlocScope(root.get());
  scope->provideValue<DigitalAlbumBloc>(bloc);
  page = new DigitalAlbumPage(project, root.get());
  EXPECT_EQ(page->view(), DigitalAlbumPage::View::loading);
  EXPECT_EQ(page->loadingText(), "Loading albums...");
  root->show();
  // Shown: the holder's state (initial), then its loading state at once.
  EXPECT_EQ(page->loadingText(), "Refreshing albums...");
  settle();
  EXPECT_EQ(page->view(), DigitalAlbumPage::View::albums);
  ASSERT_EQ(page->cards().size(), 1);
  EXPECT_EQ(page->cards()[0]->objectName(), "album_a1");

  // One failure only: the refresh below meets it, and the retry after that finds the store working
  // again.
  faults().failNext("query", 1, "unavailable", "gone");
  page->refreshButton()->click();
  // Read before settle(), so this checks that the loading view comes with the click and does not
  // wait for the store to answer.
  EXPECT_EQ(page->loadingText(), "Refreshing albums...");
  settle();
  EXPECT_EQ(page->view(), DigitalAlbumPage::View::error);
  EXPECT_TRUE(page->errorText().contains("gone"));
  ASSERT_NE(SnackBars::current(root.get()), nullptr);
  EXPECT_EQ(snack(), page->errorText());
  EXPECT_EQ(SnackBars::current(root.get())->background(), QColor(0xE5, 0x73, 0x73));

  auto* retry = page->findChild<QPushButton*>("retryButton");
  ASSERT_NE(retry, nullptr);
  retry->click();
  settle();
  EXPECT_EQ(page->view(), DigitalAlbumPage::View::albums);

  // Pulling the grid down refreshes, and the indicator turns for 500 ms.
  const int before = int(published.size());
  page->pullToRefresh();
  // `before` is the index of the first state the pull publishes, so the check below looks at the
  // start of this refresh and not at an earlier one.
  EXPECT_TRUE(page->isRefreshing());
  settle();
  EXPECT_TRUE(published[before].is<State::Loading>());
  clock.advance(500ms);
  EXPECT_FALSE(page->isRefreshing());
}

// Damage is tried at two levels. An unreadable album is left out of the grid and counted by the
// page's own notice; an unreadable page leaves its album in the grid and is counted on that
// album's card.
TEST_F(AlbumScreen, SaysHowManyAlbumsAndPagesCouldNotBeRead) {
  putAlbum(albumOfCount("a1", 2));
  putAlbum(albumOfCount("a2", 1));
  putAlbum(albumOfCount("a3", 1));
  CloudMap damaged = read("digital_albums/a2").data;
  // The record is taken as stored and only the name changes type, a number in place of text, so
  // nothing else can be the cause of the album being left out.
  damaged.insert_or_assign("name", int64_t{5});
  put("digital_albums/a2", damaged);
  CloudMap unreadablePage = testing::pageRecord("p9", 9).toMap();
  // The page keeps its other fields but loses its image address, which is enough to make it
  // unreadable.
  unreadablePage.erase(CloudValue("imageUrl"));
  put("digital_albums/a3/pages/p9", unreadablePage);

  open();
  ASSERT_EQ(page->view(), DigitalAlbumPage::View::albums);
  QStringList cards;
  for (AlbumCard* card : page->cards()) cards << card->objectName();
  EXPECT_EQ(cards, QStringList({"album_a1", "album_a3"}));
  // The search stops at direct children because a card's notice has the same object name. A search
  // through all levels could return the card's notice instead of the page's.
  auto* notice = page->findChild<UnreadableNotice*>("unreadableNotice", Qt::FindDirectChildrenOnly);
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), "1 album could not be read");
  auto* pageNotice = page->cards()[1]->findChild<UnreadableNotice*>("unreadableNotice");
  ASSERT_NE(pageNotice, nullptr);
  EXPECT_EQ(pageNotice->text(), "1 page could not be read");
  EXPECT_EQ(page->cards()[0]->findChild<UnreadableNotice*>("unreadableNotice"), nullptr);
  shot("unreadable_1280");

  // A new album patches the list in place: the notice stays, until a read finds every album readable.
  bloc->add(Event::CreateAlbum{"p1", "Spring", std::nullopt});
  settle();
  // Two readable albums and the new one make three. Once a2 is mended and the list is read again
  // there are four.
  EXPECT_EQ(page->cards().size(), 3);
  EXPECT_EQ(notice->text(), "1 album could not be read");
  damaged.insert_or_assign("name", "Mended");
  put("digital_albums/a2", damaged);
  page->refreshButton()->click();
  settle();
  EXPECT_EQ(page->cards().size(), 4);
  // The notice is hidden, not replaced: the pointer found at the start still serves here.
  EXPECT_FALSE(notice->isVisible());
}

TEST_F(AlbumScreen, AnEmptyProjectOffersTheCreateDialogThatChecksTheName) {
  open();
  EXPECT_EQ(page->view(), DigitalAlbumPage::View::empty);
  auto* first = page->findChild<QPushButton*>("createFirstAlbum");
  ASSERT_NE(first, nullptr);
  first->click();
  auto* create = dialog<CreateAlbumDialog>();
  ASSERT_NE(create, nullptr);
  shot("create_dialog_1280");

  // Three characters as typed but two once trimmed, so the length check has to work on the trimmed
  // text.
  create->nameField()->setText("ab ");
  create->createButton()->click();
  EXPECT_TRUE(create->isVisible());
  EXPECT_EQ(create->nameError()->text(), "Album name must be at least 3 characters");
  // Blanks alone trim to nothing and get the message for a missing name, not the one for a short
  // name.
  create->nameField()->setText("   ");
  create->createButton()->click();
  EXPECT_EQ(create->nameError()->text(), "Album name is required");
  settle();
  // Neither refused click may reach the store. The list of states may still be empty here, so that
  // is tested before back() is used.
  EXPECT_TRUE(published.empty() || !published.back().is<State::AlbumCreated>());

  // The name is stored without its outer blanks, and a description of blanks alone is stored as
  // none at all, not as an empty text.
  create->nameField()->setText("  Spring  ");
  create->descriptionField()->setPlainText("   ");
  create->createButton()->click();
  // The message is there before settle(), so it comes with the click, ahead of the store's answer.
  EXPECT_EQ(snack(), "Album \"Spring\" created successfully!");
  settle();
  EXPECT_EQ(dialog<CreateAlbumDialog>(), nullptr);
  ASSERT_TRUE(bloc->state().is<State::AlbumCreated>());
  const DigitalAlbumEntity& album = bloc->state().as<State::AlbumCreated>()->album;
  EXPECT_EQ(album.name, "Spring");
  EXPECT_EQ(album.description, std::nullopt);
  EXPECT_EQ(page->view(), DigitalAlbumPage::View::albums);

  // The floating button opens the same dialog.
  page->createButton()->click();
  EXPECT_NE(dialog<CreateAlbumDialog>(), nullptr);
}

TEST_F(AlbumScreen, APressOnTheWindowClosesTheDialogsThatSaySoAndNoOther) {
  DigitalAlbumModel album = putAlbumWithImages(albumOfCount("a1", 2, AlbumStatus::ready));
  album.pdfUrl = "https://files.example/a1.pdf";
  putAlbum(album);
  open();
  // A copy, not a reference into the card: the cases below use it one after another, whatever
  // happens to the card meanwhile.
  const DigitalAlbumEntity shown = page->card("a1")->album();
  // One row for each dialog: how to open it, and whether a press beside it closes it. The create
  // dialog is the one expected to stay open.
  const struct {
    const char* name;
    std::function<void()> show;
    bool closes;
  } cases[] = {
      {"PageDetailDialog", [&] { page->showPageDetailDialog(shown.pages[0]); }, true},
      {"AlbumDetailsDialog", [&] { page->showAlbumDetails(shown); }, true},
      {"DeleteAlbumDialog", [&] { page->deleteAlbum(shown); }, true},
      {"RegenerateAlbumDialog", [&] { page->regenerateAlbum(shown); }, true},
      {"RemovePageDialog", [&] { page->removePageFromAlbum("a1", shown.pages[0]); }, true},
      {"AlbumErrorDialog", [&] { page->showErrorDialog("Upload Error", "Upload process failed"); }, true},
      {"AddPagesDialog", [&] { page->handleAlbumAction("add_pages", shown); }, true},
      {"CreateAlbumDialog", [&] { page->showCreateAlbumDialog(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.show();
    QCoreApplication::processEvents();
    // A QPointer turns null when its dialog is deleted. After the press beside it, the dialog may
    // be hidden or already destroyed, and both can be tested without touching freed memory.
    QPointer<QDialog> open = dialog<QDialog>(c.name);
    ASSERT_NE(open, nullptr);
    // A press on the screen beside the dialog, as the mouse gives it; a press inside the dialog (by its
    // corner, away from its controls) keeps it.
    testing::clickThroughWindow(open, QPoint(6, 6));
    testing::settleClicks();
    ASSERT_TRUE(open && open->isVisible());
    // Eight pixels in from the bottom left corner, (8, 792) in the default window, well away from
    // a dialog in the middle.
    testing::clickThroughWindow(root.get(), QPoint(8, root->height() - 8));
    testing::settleClicks();
    EXPECT_EQ(!open || !open->isVisible(), c.closes);
    // Clears away a dialog that stayed open, so the next case cannot find the wrong one.
    closeDialogs();
  }
  EXPECT_EQ(page->cards().size(), 1) << "the press that closed a dialog went no further";
}

// The card ids the screen shows, in order.
QStringList cardIds(const DigitalAlbumPage* page) {
  QStringList out;
  for (AlbumCard* card : page->cards()) out << card->album().id;
  return out;
}

// Three actions start on project p1 and are held in the store while the screen changes to p2. When
// they are released, one succeeds and two fail, and none of it may show on the p2 screen. Going
// back to p1 then shows what each of them left there.
TEST_F(AlbumScreen, ResultsOfOneProjectLandOnlyOnItsOwnListWhileAnotherProjectsTabIsOpen) {
  putAlbum(testing::albumWithPages("a1", {{"A", 1}, {"B", 2}, {"C", 3}}));
  putAlbum(albumRecord("a2"));  // no pages: its generation fails
  putAlbum(albumRecord("b1", "p2"));
  open();
  ASSERT_EQ(cardIds(page), (QStringList{"a1", "a2"}));

  // On A's tab: a reorder, a generation and a create, each held by the store until B's tab is open.
  faults().hangNext(cloud::FaultInjector::Match("get", "digital_albums/a1"), 1);
  // Holds the generation at its read of a2, so that its failure for want of pages comes out only
  // after the release.
  faults().hangNext(cloud::FaultInjector::Match("get", "digital_albums/a2"), 1);
  // Holds the create at its write: the form has been accepted but the album is not stored yet.
  faults().hangNext(cloud::FaultInjector::Match("commit", "digital_albums"), 1);
  // Index 3 is one past the last of A, B, C, so this asks for page A to go to the end.
  page->reorderPages(page->card("a1")->album(), 0, 3);
  page->generateAlbum(page->card("a2")->album());
  dialog<ConfirmDialog>("GenerateAlbumDialog")->confirmButton()->click();
  page->showCreateAlbumDialog();
  auto* create = dialog<CreateAlbumDialog>();
  create->nameField()->setText("Late arrival");
  create->createButton()->click();
  QCoreApplication::processEvents();

  // The shell shows B's tab: A's screen goes, B's comes.
  project.id = "p2";
  project.name = "Harbour portraits";
  show();
  // open() is not used here because it calls settle() while three calls are still held. Waiting
  // for the view alone is enough to know that b1 has been loaded.
  ASSERT_TRUE(time.runUntil([&] { return page->view() == DigitalAlbumPage::View::albums; }));
  still();
  ASSERT_EQ(cardIds(page), QStringList{"b1"});
  const std::size_t atB = published.size();
  // Set before the release so that it meets the reorder's write. This is why the pages of a1 are
  // still A, B, C at the end.
  faults().failNext(cloud::FaultInjector::Match("commit", "digital_albums/a1"), 1, "unavailable");
  faults().releaseHung();
  settle();
  still();
  EXPECT_EQ(cardIds(page), QStringList{"b1"});
  EXPECT_EQ(page->view(), DigitalAlbumPage::View::albums);
  EXPECT_EQ(snack(), QString()) << "nothing of A's is told on B's tab";
  // Goes through each state published since p2 was on screen, not just the last, so a p1 list that
  // appeared for a moment would be caught too. States that carry no list are skipped.
  for (std::size_t i = atB; i < published.size(); ++i) {
    if (const DigitalAlbumList* albums = published[i].albums()) {
      for (const DigitalAlbumEntity& album : *albums)
        EXPECT_EQ(album.projectId, "p2") << published[i].toString().toStdString();
    }
  }
  // B's own actions go on against B.
  page->handleAlbumAction("view", page->card("b1")->album());
  EXPECT_EQ(dialog<AlbumDetailsDialog>()->windowTitle(), "Album b1");
  closeDialogs();

  // Back on A: the refused reorder and the failed generation left it as it was; the album created is there.
  project.id = "p1";
  open();
  QStringList names;
  for (AlbumCard* card : page->cards()) names << card->album().name;
  // The place of the new album in the grid is not the point here, so the names are compared
  // sorted.
  names.sort();
  EXPECT_EQ(names, (QStringList{"Album a1", "Album a2", "Late arrival"}));
  QStringList order;
  for (PageTile* tile : page->card("a1")->strip()->tiles()) order << tile->page().id;
  EXPECT_EQ(order, (QStringList{"A", "B", "C"}));
  EXPECT_EQ(page->card("a2")->album().status, AlbumStatus::draft);
  // The card alone could be showing a state kept in memory, so the stored status is checked as
  // well.
  EXPECT_EQ(storedText("digital_albums/a2", "status"), "draft");
}

// Unlike a failed read of the list, which brings up the error view, a failed action leaves the
// grid in place and reports itself in the snack bar only.
TEST_F(AlbumScreen, AFailedGenerationKeepsTheGridAndSaysWhyOnceAndWhole) {
  putAlbum(albumRecord("empty"));
  putAlbum(albumRecord("other"));
  open();
  page->generateAlbum(page->card("empty")->album());
  dialog<ConfirmDialog>("GenerateAlbumDialog")->confirmButton()->click();
  settle();
  still();
  EXPECT_EQ(page->view(), DigitalAlbumPage::View::albums);
  EXPECT_EQ(cardIds(page).size(), 2);
  EXPECT_EQ(page->card("empty")->album().status, AlbumStatus::draft);
  EXPECT_EQ(snack(), "Failed to generate PDF: Album must have at least one page to generate PDF");
}

TEST_F(AlbumScreen, AddPagesSaysBeforeAnyPickWhyAnAlbumTakesNoPages) {
  const QString status =
      QStringLiteral("Cannot add pages to album in %1 status. Album must be in draft or ready status.");
  // Draft and ready albums take pages; shared and generating ones are refused by status. The last
  // case is refused by count: it already holds the 50 pages allowed, so one more would make 51.
  const struct {
    DigitalAlbumModel album;
    QString refusal;  // none: Add Pages is offered
  } cases[] = {
      {albumRecord("draft"), QString()},
      {albumRecord("ready", "p1", AlbumStatus::ready), QString()},
      {albumRecord("shared", "p1", AlbumStatus::shared), status.arg("shared")},
      {albumRecord("stale", "p1", AlbumStatus::generating), status.arg("generating")},
      {albumOfCount("full", 50), QStringLiteral("Album cannot have more than 50 pages")},
  };
  for (const auto& c : cases) putAlbum(c.album);
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.album.id.toStdString());
    AlbumCard* card = page->card(c.album.id);
    ASSERT_NE(card, nullptr);
    // "Add Pages" is the first button on the card whatever the status.
    QPushButton* add = card->actionButtons()[0];
    EXPECT_EQ(add->isEnabled(), c.refusal.isEmpty());
    EXPECT_EQ(add->toolTip(), c.refusal);
    card->menuButton()->click();
    auto* menu = page->findChild<QMenu*>("albumMenu");
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions())
      if (action->data() == "add_pages") {
        EXPECT_EQ(action->isEnabled(), c.refusal.isEmpty());
        // An action without a tooltip of its own returns its text, so an offered entry is compared
        // with its own text and a refused one with the reason.
        EXPECT_EQ(action->toolTip(), c.refusal.isEmpty() ? action->text() : c.refusal);
      }
    menu->close();
    // The next card's menu is looked up by the same object name, so this one has to be gone by
    // then.
    delete menu;
    // Calls the action directly, past the disabled button and entry. The refusal has to hold here
    // too, with the reason in the snack bar in place of the dialog.
    page->handleAlbumAction("add_pages", card->album());
    EXPECT_EQ(dialog<AddPagesDialog>() != nullptr, c.refusal.isEmpty());
    if (!c.refusal.isEmpty()) {
      EXPECT_EQ(snack(), c.refusal);
    }
    closeDialogs();
  }
}

TEST_F(AlbumScreen, DialogTextsAndTheErrorViewWrapAndAreNeverCut) {
  // 60 characters each.
  const QString name = QStringLiteral("Ceremony, vows and first dances at the lakeside chapel, 2025");
  const QString description = QStringLiteral("Family portraits on the jetty, then the long tables at dusk.");
  // Guards the test data: an edit that shortened these texts could let the checks pass without any
  // wrapping.
  ASSERT_EQ(name.size(), 60);
  ASSERT_EQ(description.size(), 60);
  DigitalAlbumModel album = putAlbumWithImages(albumOfCount("a1", 5, AlbumStatus::ready));
  album.name = name;
  album.description = description;
  // The long run of one letter gives the address a stretch without spaces, the hardest kind of
  // text to wrap.
  album.pdfUrl = QStringLiteral("https://files.example/projects/p1/albums/a1/") + QString(90, u'x') +
                 QStringLiteral(".pdf?alt=media&token=0a1b2c3d4e5f");
  putAlbum(album);
  // Every text element's lines as drawn, none ending in an ellipsis.
  const auto cut = [](QWidget* holder) {
    QStringList out;
    for (NormalText* text : holder->findChildren<NormalText*>()) {
      // Texts hidden inside the holder are left out, since they are not part of what the user
      // sees.
      if (!text->isVisibleTo(holder)) continue;
      const QStringList lines = text->visibleLines();
      if (!lines.isEmpty() && lines.last().endsWith(QChar(0x2026))) out << text->text();
    }
    return out;
  };
  for (const QSize size : {QSize(800, 600), QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    open(size);
    const DigitalAlbumEntity shown = page->card("a1")->album();
    const QString suffix = QStringLiteral("_%1x%2").arg(size.width()).arg(size.height());
    for (const auto& [dialogName, show] : std::vector<std::pair<QString, std::function<void()>>>{
             {"RegenerateAlbumDialog", [&] { page->regenerateAlbum(shown); }},
             {"DeleteAlbumDialog", [&] { page->deleteAlbum(shown); }},
             {"AlbumDetailsDialog", [&] { page->showAlbumDetails(shown); }}}) {
      SCOPED_TRACE(dialogName.toStdString());
      show();
      QCoreApplication::processEvents();
      QDialog* open = dialog<QDialog>(dialogName);
      ASSERT_NE(open, nullptr);
      EXPECT_TRUE(cut(open).isEmpty()) << cut(open).join(" | ").toStdString();
      // Wrapping must not be bought by growing past the window: the dialog has to fit even at
      // 800x600.
      EXPECT_LE(open->width(), size.width());
      EXPECT_LE(open->height(), size.height());
      if (auto* address = open->findChild<SelectableText*>("pdfUrl")) {
        EXPECT_EQ(address->toPlainText(), *album.pdfUrl);
        // heightForWidth() gives the height the wrapped address needs at its present width. A
        // field lower than that would cut off its last lines.
        EXPECT_GE(address->height(), address->heightForWidth(address->width())) << "the address is shown whole";
        EXPECT_LE(address->width(), open->width());
      }
      windowShot(dialogName + suffix, open);
      closeDialogs();
    }
    // This album is in neither the store nor the grid. The dialog is built from the album passed
    // in, and the question is not confirmed, so nothing is generated.
    page->generateAlbum(albumRecord("x"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(cut(dialog<QDialog>("GenerateAlbumDialog")).isEmpty());
    closeDialogs();

    faults().failNext("query", 1, "unavailable",
                      "The service is currently unavailable: the connection to the database was lost while the "
                      "albums of this project were read, and it could not be made again.");
    page->refreshButton()->click();
    settle();
    ASSERT_EQ(page->view(), DigitalAlbumPage::View::error);
    EXPECT_TRUE(cut(page).isEmpty()) << cut(page).join(" | ").toStdString();
    windowShot("error_view" + suffix, nullptr);
    // The state holder outlives the window, so the next size starts with a new page whose load no
    // longer meets the planned failure.
    root.reset();
  }
}

TEST_F(AlbumScreen, OneColumnBelow768AndTwoFrom768) {
  putAlbum(albumRecord("a1"));
  putAlbum(albumRecord("a2"));
  open(QSize(767, 600));
  // Checks that the window really took the width asked for. A minimum size that widened it would
  // make the column count below meaningless.
  EXPECT_EQ(page->width(), 767);
  EXPECT_EQ(page->columns(), 1);
  root->resize(768, 600);
  // The new size reaches the page through the layout's events, so they have to run before the
  // columns are counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(page->columns(), 2);
  EXPECT_EQ(page->cards().size(), 2);
}

TEST_F(AlbumScreen, DatesAndFileSizesReadAsTheirTables) {
  // One day in microseconds: 24 * 3600 * 1,000,000.
  const qint64 day = 86'400'000'000LL;
  const qint64 now = wall.nowMicros();
  // The cases sit on the edges of the wording. 23 hours is still today; 7 to 13 days is one week;
  // 29 days is four whole weeks (29 / 7 = 4); from 30 days the date itself is shown, and 30 days
  // before 20/3/2025 is 18/2/2025.
  const struct {
    qint64 ago;
    const char* text;
  } dates[] = {{23 * day / 24, "Today"}, {day, "Yesterday"},        {6 * day, "6 days ago"},   {7 * day, "1 week ago"},
               {13 * day, "1 week ago"}, {14 * day, "2 weeks ago"}, {29 * day, "4 weeks ago"}, {30 * day, "18/2/2025"}};
  for (const auto& c : dates)
    EXPECT_EQ(DigitalAlbumPage::formatDate(DateTime::fromMicrosecondsSinceEpoch(now - c.ago)), c.text) << c.text;

  // Units step by 1024: 1023 stays in bytes without a decimal, 1536 / 1024 = 1.5 KB, and 5242880 /
  // 1048576 = 5.0 MB.
  const struct {
    qint64 bytes;
    const char* text;
  } sizes[] = {{1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1048576, "1.0 MB"}, {5242880, "5.0 MB"}};
  for (const auto& c : sizes) EXPECT_EQ(DigitalAlbumPage::formatFileSize(c.bytes), c.text);
}

TEST_F(AlbumScreen, MenusAndButtonsFollowTheStatus) {
  DigitalAlbumModel shared = albumRecord("shared", "p1", AlbumStatus::shared);
  shared.pdfUrl = "https://files.example/shared.pdf";
  // For each status: the menu entries, the card's buttons and the buttons of the details dialog.
  // "Copy PDF URL" depends on the address and not on the status: the ready album has none and
  // lacks the entry. Entries are listed even where they are disabled.
  const struct {
    DigitalAlbumEntity album;
    QStringList menu;
    QStringList buttons;
    QStringList details;
  } cases[] = {
      {albumRecord("draft"),
       {"View Album", "Add Pages", "Generate Album", "Delete"},
       {"Add Pages", "Generate"},
       {"Close"}},
      {albumRecord("ready", "p1", AlbumStatus::ready),
       {"View Album", "Add Pages", "Share Album", "Regenerate PDF", "Delete"},
       {"Add Pages", "Regenerate"},
       {"Close", "Share"}},
      {shared,
       {"View Album", "Add Pages", "Share Album", "Copy PDF URL", "Regenerate PDF", "Delete"},
       {"Add Pages", "Regenerate"},
       {"Close", "Copy PDF URL", "Share"}},
      // Stored as generating, but nothing generates it: offered as a draft is.
      {albumRecord("stale", "p1", AlbumStatus::generating),
       {"View Album", "Add Pages", "Generate Album", "Delete"},
       {"Add Pages", "Generate"},
       {"Close"}},
  };
  for (const auto& c : cases) putAlbum(DigitalAlbumModel(c.album));
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.album.id.toStdString());
    AlbumCard* card = page->card(c.album.id);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(labels(DigitalAlbumPage::menuEntries(card->album())), c.menu);
    EXPECT_EQ(texts(card->actionButtons()), c.buttons);
    // The menu the button opens holds the same entries.
    card->menuButton()->click();
    auto* menu = page->findChild<QMenu*>("albumMenu");
    ASSERT_NE(menu, nullptr);
    QStringList shown;
    for (QAction* a : menu->actions()) shown << a->text();
    EXPECT_EQ(shown, c.menu);
    // "Delete" is red, its text as well as its icon; no other entry is.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    for (QAction* a : menu->actions()) {
      // Counts the pixels close to the red next to the entry's text. More than ten are needed, so
      // a stray match does not count. Comparing two booleans checks both ways: "Delete" must be
      // red and the others must not.
      EXPECT_EQ(testing::textPixelsNear(menu, a, QColor(0xE5, 0x39, 0x35)) > 10, a->data() == "delete")
          << a->text().toStdString();
    }
    menu->close();
    delete menu;
    page->handleAlbumAction("view", card->album());
    auto* details = dialog<AlbumDetailsDialog>();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->buttonLabels(), c.details);
    details->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // A generation under way: the disabled "Generating..." and a menu without the PDF entries.
  putAlbumWithImages(albumOfCount("busy", 1));
  // The album was stored after the screen had loaded, so the list has to be read again before it
  // can be generated.
  page->loadAlbums();
  settle();
  DevLogCapture log;
  // Holds the generation at a write, so that the state in between stays long enough to be
  // examined.
  faults().hangNext("update", 1);
  bloc->add(Event::GenerateAlbum{"busy"});
  // Waits in real time with a limit of five seconds. The condition first checks that the card
  // exists, since the reload may not have brought it in yet.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return page->card("busy") && DigitalAlbumPage::isGenerating(page->card("busy")->album()); }, 5000));
  AlbumCard* busy = page->card("busy");
  EXPECT_EQ(texts(busy->actionButtons()), (QStringList{"Add Pages", "Generating..."}));
  EXPECT_FALSE(busy->actionButtons()[1]->isEnabled());
  EXPECT_EQ(labels(DigitalAlbumPage::menuEntries(busy->album())), (QStringList{"View Album", "Add Pages", "Delete"}));
  still();
  shot("statuses_1280");
  // The held write is let go only after two page reads have been logged since the capture began,
  // so that the release does not run ahead of them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return log.lines().filter("pages read from").size() >= 2; }, 5000));
  QTest::qWait(20);
  // The generation has to finish inside the test; otherwise the fixture would be taken down with a
  // call still held.
  faults().releaseHung();
  settle();
}

// The stored status says generating, but no generation is running, so the album must not be stuck:
// it offers "Generate" like a draft and goes through to ready, on the card and in the store.
TEST_F(AlbumScreen, AStaleGeneratingAlbumIsGeneratedAgainAndEndsReady) {
  putAlbumWithImages(albumOfCount("a1", 2, AlbumStatus::generating));
  open();
  AlbumCard* card = page->card("a1");
  ASSERT_NE(card, nullptr);
  ASSERT_EQ(card->actionButtons()[1]->text(), "Generate");
  card->actionButtons()[1]->click();
  auto* confirm = dialog<ConfirmDialog>("GenerateAlbumDialog");
  ASSERT_NE(confirm, nullptr);
  confirm->confirmButton()->click();
  EXPECT_EQ(snack(), "Generating album...");
  settle();
  ASSERT_TRUE(bloc->state().is<State::AlbumGenerated>()) << bloc->state().toString().toStdString();
  // Looked up again, because the states published meanwhile rebuild the cards and `card` may no
  // longer exist.
  ASSERT_NE(page->card("a1"), nullptr);
  EXPECT_EQ(page->card("a1")->album().status, AlbumStatus::ready);
  EXPECT_EQ(page->card("a1")->actionButtons()[1]->text(), "Regenerate");
  EXPECT_EQ(storedText("digital_albums/a1", "status"), "ready");
}

TEST_F(AlbumScreen, ThePageStripReordersByDragAndNumbersItsPagesFromOne) {
  putAlbum(albumRecord("one"));
  putAlbum(albumRecord("single"));
  open();
  // Pages added to an empty album, as the upload numbers and names them.
  for (int i = 0; i < 3; ++i) {
    const DigitalAlbumEntity& album = *std::find_if(bloc->state().albums()->begin(), bloc->state().albums()->end(),
                                                    [](const DigitalAlbumEntity& a) { return a.id == "one"; });
    // The number comes from the pages the loaded album already has, so the three passes give 1, 2
    // and 3, and IMG_1.JPG, added second, is named page_2.jpg.
    const qint64 order = newAlbumPageOrder(album);
    bloc->add(Event::AddPage{.albumId = "one",
                             .imageUrl = QStringLiteral("https://images.example/%1.jpg").arg(i),
                             .thumbnailUrl = std::nullopt,
                             .order = order,
                             .fileName = AlbumPageUpload::displayFileName(order, QStringLiteral("IMG_%1.JPG").arg(i)),
                             .fileSizeBytes = 1536});
    settle();
    bloc->add(Event::Started{"p1"});  // the next page is numbered from the loaded album
    settle();
  }
  bloc->add(Event::AddPage{.albumId = "single",
                           .imageUrl = "https://images.example/s.jpg",
                           .thumbnailUrl = std::nullopt,
                           .order = 1,
                           .fileName = "s.jpg",
                           .fileSizeBytes = 1000});
  settle();
  bloc->add(Event::Started{"p1"});
  settle();
  PageStrip* strip = page->card("one")->strip();
  ASSERT_EQ(strip->tiles().size(), 3);
  EXPECT_EQ(badges(strip), (QStringList{"1", "2", "3"}));
  EXPECT_NE(strip->hint(), nullptr);
  ASSERT_EQ(page->card("single")->strip()->tiles().size(), 1);
  EXPECT_EQ(page->card("single")->strip()->hint(), nullptr) << "one page: no drag hint";
  // The ids in the order the pages were added. The checks after the move refer to them, since the
  // badges alone look the same before and after.
  const QStringList ids = [&] {
    QStringList out;
    for (PageTile* t : strip->tiles()) out << t->page().id;
    return out;
  }();

  // A drop on its own place sends nothing.
  const std::size_t before = published.size();
  // Ten pixels inside the tile's own right edge: the mouse has moved, but the place next to itself
  // is the place the tile already has.
  drag(strip->tiles()[0], strip->tiles()[0]->mapToGlobal(QPoint(strip->tiles()[0]->width() - 10, 20)));
  settle();
  EXPECT_EQ(published.size(), before);

  // The first tile dropped past the last: second, third, first.
  PageTile* last = strip->tiles()[2];
  // Five pixels inside the right edge of the last tile counts as behind it, not in front of it.
  drag(strip->tiles()[0], last->mapToGlobal(QPoint(last->width() - 5, 20)));
  EXPECT_EQ(snack(), "Page order updated");
  settle();
  ASSERT_GT(published.size(), before);
  // The first state after the drop is the changed album itself, with no loading state before it,
  // so the grid does not give way to a loading view.
  const auto* updated = published[before].as<State::AlbumUpdated>();
  ASSERT_NE(updated, nullptr) << published[before].toString().toStdString();
  QStringList sent;
  for (const AlbumPageEntity& p : updated->album.pages) sent << p.id;
  EXPECT_EQ(sent, (QStringList{ids[1], ids[2], ids[0]}));
  // The update has rebuilt the card, so the strip is fetched again before its tiles are used.
  strip = page->card("one")->strip();
  EXPECT_EQ(badges(strip), (QStringList{"1", "2", "3"}));
  EXPECT_EQ(strip->tiles()[0]->page().id, ids[1]);

  // The page detail dialog shows the page's number, in its name too (uploaded second, it was "page_2.jpg"), and
  // the size.
  QTest::mouseDClick(strip->tiles()[0], Qt::LeftButton);
  auto* detail = dialog<PageDetailDialog>();
  ASSERT_NE(detail, nullptr);
  // The page added second now stands first, so both its number and its file name say 1. Its 1536
  // bytes read as 1.5 KB.
  EXPECT_EQ(detail->captionLines(), (QStringList{"Page 1", "page_1.jpg", "1.5 KB"}));
  detail->close();

  // Remove asks first; "Cancel" sends nothing.
  strip->tiles()[0]->removeButton()->click();
  auto* remove = dialog<ConfirmDialog>("RemovePageDialog");
  ASSERT_NE(remove, nullptr);
  const std::size_t beforeRemove = published.size();
  remove->cancelButton()->click();
  settle();
  EXPECT_EQ(published.size(), beforeRemove);

  // After a removal the strip still numbers 1..n, and so does the page's dialog.
  strip->tiles()[1]->removeButton()->click();
  dialog<ConfirmDialog>("RemovePageDialog")->confirmButton()->click();
  settle();
  strip = page->card("one")->strip();
  ASSERT_EQ(strip->tiles().size(), 2);
  EXPECT_EQ(badges(strip), (QStringList{"1", "2"}));
  // The move left the stored orders as 1, 2, 3, and removing the middle page leaves 1 and 3. The
  // badge and the dialog go by the place in the strip, so the page with order 3 is shown as "Page
  // 2".
  EXPECT_EQ(strip->tiles()[1]->page().order, 3) << "the stored orders keep their gap";
  QTest::mouseDClick(strip->tiles()[1], Qt::LeftButton);
  ASSERT_NE(dialog<PageDetailDialog>(), nullptr);
  EXPECT_EQ(dialog<PageDetailDialog>()->captionLines().mid(0, 2), (QStringList{"Page 2", "page_2.jpg"}));
}

TEST_F(AlbumScreen, ThePageStripScrollsWithTheWheelAndTheScreenKeepsItsPlaceThroughNewStates) {
  // Twenty pages make the row wider than its card, and the five extra albums make the grid taller
  // than the window, so both have something to scroll.
  putAlbum(albumOfCount("long", 20));
  for (int i = 0; i < 5; ++i) putAlbum(albumRecord(QStringLiteral("other%1").arg(i)));
  open();
  // Looks the strip up at each use, because each new state may replace it.
  const auto stripOf = [&] { return page->card("long")->strip(); };
  const auto wheel = [&](QPoint angle, Qt::KeyboardModifiers modifiers) {
    QWidget* viewport = stripOf()->scrollArea()->viewport();
    const QPointF at = viewport->rect().center();
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(viewport, &event);
  };
  // A turn of 120 is one notch of an ordinary wheel, and a negative value scrolls forward.
  wheel(QPoint(0, -120), Qt::NoModifier);
  const int plain = stripOf()->scrollOffset();
  EXPECT_GT(plain, 0) << "a plain wheel turn scrolls the row";
  wheel(QPoint(0, -120), Qt::ShiftModifier);
  wheel(QPoint(-120, 0), Qt::ShiftModifier);  // Shift turned into a sideways turn, as some systems deliver it
  const int shifted = stripOf()->scrollOffset();
  EXPECT_GT(shifted, plain);
  // One notch back after three forward. The row should now rest part of the way along, so that a
  // strip thrown back to its start would be noticed.
  wheel(QPoint(0, 120), Qt::NoModifier);
  const int kept = stripOf()->scrollOffset();
  EXPECT_LT(kept, shifted);
  QScrollBar* grid = page->findChild<QScrollArea*>("albumsList")->verticalScrollBar();
  // Without a scroll range the grid's position would be 0 before and after, and the last check
  // would prove nothing.
  ASSERT_GT(grid->maximum(), 0);
  grid->setValue(grid->maximum());
  const int gridKept = grid->value();

  // New states (a page added to another album, a refresh through the loading view) rebuild the cards.
  bloc->add(Event::AddPage{.albumId = "other0",
                           .imageUrl = "https://images.example/x.jpg",
                           .thumbnailUrl = std::nullopt,
                           .order = 1,
                           .fileName = QString("x.jpg"),
                           .fileSizeBytes = 100});
  settle();
  QCoreApplication::processEvents();
  EXPECT_EQ(stripOf()->scrollOffset(), kept);
  // A refresh passes through the loading view, where no cards are shown, so the positions have to
  // be kept somewhere other than in the cards.
  bloc->add(Event::Refresh{"p1"});
  settle();
  still();
  EXPECT_EQ(stripOf()->scrollOffset(), kept);
  EXPECT_EQ(page->findChild<QScrollArea*>("albumsList")->verticalScrollBar()->value(), gridKept);
}

// A small local server gives real answers: a picture for any name but "missing", which gets a 404.
// Loading is real network work, so the test waits in real time and not on the virtual clock.
TEST_F(AlbumScreen, TileImagesFallBackFromThumbnailToImageToTheBrokenIcon) {
  QHttpServer server;
  const QByteArray png = testing::encodeImage(testing::gradientImage(64, 48), "PNG");
  server.route("/pic/<arg>", [png](const QString& name) {
    if (name == QLatin1String("missing")) return QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound);
    return QHttpServerResponse(QByteArrayLiteral("image/png"), png);
  });
  // Port 0 lets the system pick a free one, so test runs side by side do not collide. The call
  // returns the port taken, or 0 if it failed.
  const quint16 port = server.listen(QHostAddress::LocalHost, 0);
  ASSERT_GT(port, 0);
  const auto url = [port](const QString& name) {
    return QStringLiteral("http://127.0.0.1:%1/pic/%2").arg(port).arg(name);
  };
  // The cache outlives a single test; a picture left in it could hide a request this test counts
  // on.
  NetworkImageLoader::clearCache();
  NetworkImageLoader::setFetching(true);
  // A thumbnail that is empty, not http or the same as the image leads to the full image, and so
  // does one that fails to load. If the image fails as well, or is not http itself, the broken
  // icon is shown. QString() here is a thumbnail that is present but empty, not a missing one.
  const struct {
    const char* name;
    QString image;
    std::optional<QString> thumbnail;
    PageImage::Source source;
  } cases[] = {
      {"thumbnail equal to the image", url("a"), url("a"), PageImage::Source::full},
      {"empty thumbnail", url("b"), QString(), PageImage::Source::full},
      {"thumbnail not http", url("c"), QStringLiteral("file:///tmp/c.png"), PageImage::Source::full},
      {"thumbnail answering 404", url("d"), url("missing"), PageImage::Source::full},
      {"both failing", url("missing"), url("missing"), PageImage::Source::broken},
      {"image not http either", QStringLiteral("ftp://host/e.png"), QStringLiteral("ftp://host/t.png"),
       PageImage::Source::broken},
  };
  DevLogCapture log;
  QWidget holder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* image =
        new PageImage({.id = "pg", .imageUrl = c.image, .thumbnailUrl = c.thumbnail}, QSize(150, 100), &holder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !image->isLoading(); }, 5000));
    EXPECT_EQ(image->source(), c.source);
    // Holds for the broken cases too: the icon is a picture, so the tile is not left blank.
    EXPECT_FALSE(image->pixmap().isNull());
  }
  EXPECT_FALSE(log.lines().filter("Thumbnail load error for page pg: HTTP 404").isEmpty());
  EXPECT_FALSE(log.lines().filter("Main image load error: ").isEmpty());
}

TEST_F(AlbumScreen, ShareShowsTheStoredLinkAndPinAndCopiesThem) {
  DigitalAlbumModel album = albumRecord("a1", "p1", AlbumStatus::ready);
  album.pdfUrl = "https://files.example/a1.pdf";
  putAlbum(album);
  open();
  page->handleAlbumAction("share", page->card("a1")->album());
  EXPECT_EQ(snack(), "Sharing album...");
  settle();
  // The link and the PIN are made during sharing and cannot be known beforehand, so they are read
  // from the store and the expected texts are built from them.
  const auto shares = run(db->collection("album_shares").get()).docs;
  ASSERT_EQ(shares.size(), 1u);
  const QString link = QString::fromStdString(*shares[0].get("shareUrl")->asString());
  const QString pin = QString::fromStdString(*shares[0].get("sharePin")->asString());
  ASSERT_FALSE(link.isEmpty());
  SnackBar* bar = SnackBars::current(root.get());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->message(), "Album shared. Link: " + link + ", PIN: " + pin);
  // The bar with the link and PIN stays for ten seconds, the plain confirmation below for two.
  EXPECT_EQ(bar->duration(), 10s);
  ASSERT_NE(bar->actionButton(), nullptr);
  EXPECT_EQ(bar->actionButton()->text(), "Copy");
  bar->actionButton()->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), link + "\nPIN: " + pin);
  EXPECT_EQ(snack(), "Share link copied to clipboard");
  EXPECT_EQ(SnackBars::current(root.get())->duration(), 2s);

  page->handleAlbumAction("copy_pdf_url", page->card("a1")->album());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://files.example/a1.pdf");
  EXPECT_EQ(snack(), "PDF URL copied to clipboard");
  // An album without a PDF address gets a message instead. The action goes by the album passed in,
  // which does not have to be in the grid.
  page->handleAlbumAction("copy_pdf_url", albumRecord("x"));
  EXPECT_EQ(snack(), "No PDF URL available");
}

TEST_F(AlbumScreen, DeleteRefreshesHalfASecondLaterOnlyWhileShown) {
  putAlbum(albumRecord("a1"));
  putAlbum(albumRecord("a2"));
  open();
  page->handleAlbumAction("delete", page->card("a1")->album());
  auto* confirm = dialog<ConfirmDialog>("DeleteAlbumDialog");
  ASSERT_NE(confirm, nullptr);
  confirm->confirmButton()->click();
  EXPECT_EQ(snack(), "Deleting album...");
  // Waits without moving virtual time: the refresh is due 500 ms after the confirmation.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return bloc->state().is<State::Loaded>() && bloc->state().albums()->size() == 1u; }, 5000));
  const std::size_t before = published.size();
  // Steps to either side of the due time: nothing at 499 ms, the refresh at 500 ms.
  clock.advance(499ms);
  EXPECT_EQ(published.size(), before) << published.back().toString().toStdString();
  clock.advance(1ms);
  ASSERT_GT(published.size(), before);
  EXPECT_TRUE(published[before].is<State::Loading>()) << "the refresh";
  settle();

  // Gone before the half second: no refresh.
  page->handleAlbumAction("delete", page->card("a2")->album());
  dialog<ConfirmDialog>("DeleteAlbumDialog")->confirmButton()->click();
  settle();
  closeDialogs();
  root.reset();
  const std::size_t after = published.size();
  // Well past the half second. An unchanged count shows that the delayed refresh went away with
  // the page and did not fire on a window that no longer exists.
  clock.advance(1s);
  settle();
  EXPECT_EQ(published.size(), after);
}

TEST_F(AlbumScreen, Screenshots) {
  // This test exists for its pictures, so without the folder it is reported as skipped and not as
  // passed.
  if (qEnvironmentVariableIsEmpty("TV_ALBUM_SHOTS")) GTEST_SKIP() << "TV_ALBUM_SHOTS not set";
  NetworkImageLoader::clearCache();
  NetworkImageLoader::setFetching(true);
  // One album for each look of a card: a draft with a description, a ready one, a shared one with
  // a PDF address, and one without pages.
  DigitalAlbumModel draft = putAlbumWithImages(albumOfCount("a_draft", 4));
  draft.name = "Ceremony";
  draft.description = "The vows, the rings and the first walk out of the chapel.";
  putAlbum(draft);
  DigitalAlbumModel ready = putAlbumWithImages(albumOfCount("a_ready", 2, AlbumStatus::ready));
  ready.name = "Portraits";
  putAlbum(ready);
  DigitalAlbumModel shared = putAlbumWithImages(albumOfCount("a_shared", 3, AlbumStatus::shared));
  shared.name = "Reception";
  shared.pdfUrl = "https://files.example/reception.pdf";
  putAlbum(shared);
  DigitalAlbumModel empty = albumRecord("a_empty");
  empty.name = "Getting ready";
  putAlbum(empty);
  for (const QSize size : {QSize(800, 600), QSize(1920, 1080)}) {
    open(size);
    // Images load in real time, which the virtual clock does not drive, so there is a real wait
    // before still() finishes the appearance.
    QTest::qWait(300);
    still();
    const QString suffix = QStringLiteral("_%1").arg(size.width());
    shot("albums" + suffix);
    page->showCreateAlbumDialog();
    QTest::qWait(50);
    shot("create_dialog" + suffix, dialog<CreateAlbumDialog>());
    closeDialogs();
    page->handleAlbumAction("view", page->card("a_shared")->album());
    shot("details_dialog" + suffix, dialog<AlbumDetailsDialog>());
    closeDialogs();
    page->generateAlbum(page->card("a_draft")->album());
    shot("generate_dialog" + suffix, dialog<ConfirmDialog>());
    closeDialogs();
    page->showPageDetailDialog(page->card("a_draft")->album().pages[0]);
    QTest::qWait(300);
    shot("page_dialog" + suffix, dialog<PageDetailDialog>());
    closeDialogs();
    root.reset();
  }
  // Half-way through the cards' appearance.
  bloc->add(Event::Refresh{"other"});
  // The holder has now read a project without albums, so the page opened next has to load p1
  // afresh and its cards appear as new.
  settle();
  // open() cannot be used here: it ends with still(), which would carry the cards past the moment
  // wanted.
  root = std::make_unique<QWidget>();
  root->resize(1280, 800);
  auto* scope = new BlocScope(root.get());
  scope->provideValue<DigitalAlbumBloc>(bloc);
  auto* layout = new QVBoxLayout(root.get());
  layout->setContentsMargins(0, 0, 0, 0);
  page = new DigitalAlbumPage(project, root.get());
  layout->addWidget(page);
  root->show();
  // Waits in real time only, so the virtual clock stands still and the cards are caught at the
  // start of their appearance.
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->view() == DigitalAlbumPage::View::albums; }, 5000));
  ASSERT_TRUE(page->cards()[0]->isAnimating());
  clock.advance(150ms);
  shot("appearing_1280");
}

}  // namespace
}  // namespace tarnovella
