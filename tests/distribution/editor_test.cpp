// The distribution editor as a widget under the offscreen platform, on its own state holder over the real
// repository, upload manager and cloud stand-in, in virtual time: the debounced saves and the refill rule,
// publishing and the share bar, badges and selection, errors and Retry, the upload hand-over with its notice,
// and the preview. Set TV_DISTRIBUTION_SHOTS to a folder to save screenshots there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/cloud/cloud_status.h"
#include "core/cloud/document_size.h"
#include "core/config/app_config.h"
#include "core/routes/router.h"
#include "core/services/network_image_loader.h"
#include "core/services/performance_settings_service.h"
#include "core/storage/key_value_store.h"
#include "core/theme/app_theme.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/cloud_outage_notice.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/snack_bars.h"
#include "features/distribution/presentation/pages/distribution_editor_page.h"
#include "features/distribution/presentation/widgets/photo_grid_widget.h"
#include "features/distribution/presentation/widgets/photo_preview_widget.h"
#include "features/distribution/presentation/widgets/photo_upload_widget.h"
#include "support/pointer.h"
#include "support/distribution_store.h"
#include "core/widgets/unreadable_notice.h"
#include "support/face_server.h"
#include "support/image_makers.h"
#include "support/thumbnail_server.h"

namespace tarnovella {
namespace {

using namespace std::chrono_literals;
using testing::distributionRecord;
using testing::photoRecord;
using View = DistributionEditorPage::View;

// The real repository, with the records the editor's saves hand it kept for the test to read.
class RecordingRepository final : public DistributionRepository {
 public:
  explicit RecordingRepository(std::shared_ptr<DistributionRepository> real) : real_(std::move(real)) {}
  // Calls are kept in the order they were made, whether or not the write behind them succeeds.
  // Tests that run several cases clear the list between them.
  std::vector<DistributionEntity> updates;

  QCoro::Task<Result<DistributionEntity>> getDistribution(QString projectId) override {
    return real_->getDistribution(std::move(projectId));
  }
  QCoro::Task<Result<DistributionEntity>> createDistribution(DistributionEntity distribution) override {
    return real_->createDistribution(std::move(distribution));
  }
  // The copy is taken before the move, which would leave nothing to record. This is a plain
  // function and not a coroutine, so the entry is there as soon as the call is made; tests can
  // count a save while its write is still held in the store.
  QCoro::Task<Result<DistributionEntity>> updateDistribution(DistributionEntity distribution) override {
    updates.push_back(distribution);
    return real_->updateDistribution(std::move(distribution));
  }
  QCoro::Task<Result<QString>> publishDistribution(QString id) override {
    return real_->publishDistribution(std::move(id));
  }
  QCoro::Task<Result<bool>> unpublishDistribution(QString id) override {
    return real_->unpublishDistribution(std::move(id));
  }
  QCoro::Task<Result<QString>> updateDistributionUrl(QString id) override {
    return real_->updateDistributionUrl(std::move(id));
  }
  QCoro::Task<Result<std::vector<DistributionPhoto>>> uploadPhotos(QString id,
                                                                   std::vector<PhotoDataMap> photos) override {
    return real_->uploadPhotos(std::move(id), std::move(photos));
  }
  QCoro::Task<Result<bool>> deletePhoto(QString id, QString photoId) override {
    return real_->deletePhoto(std::move(id), std::move(photoId));
  }

 private:
  std::shared_ptr<DistributionRepository> real_;
};

// Names and sizes follow from the index: photos(3) gives photo_0 to photo_2, named IMG_4100.jpg to
// IMG_4102.jpg, with 900000, 937000 and 974000 bytes. With a base address, picture and thumbnail
// both point at that base plus the id; without one the record keeps the addresses it was made
// with.
std::vector<DistributionPhoto> photos(int count, const QString& thumbnailBase = {}) {
  std::vector<DistributionPhoto> out;
  for (int i = 0; i < count; ++i) {
    DistributionPhoto photo = photoRecord(QStringLiteral("photo_%1").arg(i), -1);
    photo.name = QStringLiteral("IMG_%1.jpg").arg(4100 + i);
    photo.size = 900'000 + i * 37'000;
    if (!thumbnailBase.isEmpty()) photo.thumbnailUrl = photo.url = thumbnailBase + photo.id;
    out.push_back(photo);
  }
  return out;
}

// Puts the page, its state holder and the recording repository together on the store of the base
// fixture. A test calls open, acts on the widgets, and then either moves the clock itself, to make
// a save timer fire, or calls idle, to let the holder finish its work. The window owns the page
// and the scope, while the fixture keeps its own share of the holder, so the holder can still be
// asked and waited for after the window is gone.
class DistributionEditor : public testing::DistributionStore {
 protected:
  void SetUp() override {
    // The base goes first because the repository wrapped below comes from it. The file chooser is
    // a static hook that tests replace, so its present value is saved here and put back at the
    // end.
    DistributionStore::SetUp();
    AppTheme::apply(*qApp);
    NetworkImageLoader::setFetching(false);
    recording = std::make_shared<RecordingRepository>(repository);
    savedChooser = PhotoUploadWidget::chooseFiles;
  }
  // The order matters: first the window goes, then the holder's handlers run out, then the holder
  // is dropped, and last the store they were working on. Taking the store down earlier would pull
  // it from under a running handler.
  void TearDown() override {
    PhotoUploadWidget::chooseFiles = savedChooser;
    // A test's own settings service ended with its body: the handlers that run on below (after a failed
    // wait, say) read the program's one instead of a service that is gone.
    PerformanceSettingsService::setInstanceForTesting(nullptr);
    root.reset();
    // Objects given to deleteLater wait for an event loop to come round; sending these events by
    // hand makes them go now, before the store does.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A closed holder's handlers run on to their end.
    if (bloc) {
      // Waits with drive and not with idle, because idle also asks the editor for its view, and
      // the editor was destroyed with the window.
      EXPECT_TRUE(drive([&] { return bloc->eventsInFlight() == 0; }));
    }
    bloc.reset();
    NetworkImageLoader::setFetching(false);
    DistributionStore::TearDown();
  }

  // The editor in a window on a page stack, with the scope the shell gives it; waits for its first load.
  DistributionEditorPage* open(QSize size = QSize(1280, 800), const QString& projectId = QStringLiteral("p1")) {
    // Assigning a new window destroys any earlier one. The raw pointers to the stack and the
    // editor belong to that window's tree and are set again below.
    root = std::make_unique<QWidget>();
    root->resize(size);
    auto* layout = new QVBoxLayout(root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    stack = new Navigator(root.get());
    layout->addWidget(stack);
    editor = new DistributionEditorPage(projectId);
    auto* scope = new BlocScope(editor);
    // The factory also stores the holder in the fixture, which makes it a second owner. Until the
    // scope has called the factory there may be no holder, or still the one of an earlier window.
    scope->provide<DistributionBloc>([this] {
      bloc = std::make_shared<DistributionBloc>(recording);
      return bloc;
    });
    stack->push(editor, QStringLiteral("editor"), nullptr);
    root->show();
    // An expectation, since gtest's fatal assertions can be used only in functions that return
    // void, and this one returns the page.
    EXPECT_TRUE(idle());
    return editor;
  }
  // Lets the holder's work run, moving virtual time on only over its own pauses (100 ms before each file, 2 s
  // before a second chance), never over the editor's save timers.
  bool drive(const std::function<bool()>& done) {
    // Each round runs ready work until the goal is met or the nearest timer is one of the two
    // pauses, then steps over that pause. A waiting save of 1500 ms matches neither, so settle
    // gives up and drive returns false. The goal is tested before the clock moves, and the limit
    // of 400 rounds ends a run that would pause for ever.
    for (int step = 0; step < 400; ++step) {
      const bool parked = settle([&] {
        const auto wait = nextWait();
        return done() || wait == 100ms || wait == 2s;
      });
      if (!parked) return false;
      if (done()) return true;
      clock.advance(nextWait());
    }
    return false;
  }
  // Two conditions, because a holder without running events is not enough: the page must also have
  // left its loading view, or a test would look for fields that are not filled yet.
  bool idle() {
    return drive([&] { return bloc && bloc->eventsInFlight() == 0 && editor->view() != View::loading; });
  }
  // Returns an empty text both when no bar is showing and when the window is already gone.
  QString snack() const {
    SnackBar* bar = root ? SnackBars::current(root.get()) : nullptr;
    return bar ? bar->message() : QString();
  }
  static void tap(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }
  void longPress(QWidget* widget) {
    QTest::mousePress(widget, Qt::LeftButton, {}, widget->rect().center());
    // Goes 50 ms past the limit so that the press timer has fired before the release; released
    // earlier, it would be an ordinary tap. The same clock runs the save timers, so a long press
    // during a waiting edit uses up part of its delay.
    clock.advance(PhotoItemWidget::kLongPress + 50ms);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, widget->rect().center());
  }
  void type(QLineEdit* field, const QString& text) {
    field->setFocus();
    // Moves the cursor to the end and drops any selection, so the keys are added to the present
    // text: "Distribution" and " 2025" give "Distribution 2025". A test that wants to replace the
    // text selects it all and types directly.
    field->end(false);
    QTest::keyClicks(field, text);
  }
  void shot(const QString& name) {
    const QByteArray dir = qgetenv("TV_DISTRIBUTION_SHOTS");
    // Without the variable this does nothing, so ordinary tests can call it at any point.
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    // Lets waiting layout and paint events through first, or the picture could show the widgets at
    // their old places.
    QCoreApplication::processEvents();
    root->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
  }
  // Reads the document and not the screen, so a test can tell what was saved from what is merely
  // shown. The name has to be stored as a string, since the result is used without a check.
  QString storedName() { return QString::fromStdString(*document().get(QStringLiteral("name"))->asString()); }

  std::shared_ptr<RecordingRepository> recording;
  // Kept beyond the window, so tests can see that leaving the page closed the holder. Wait until
  // it has no events in flight before opening another page, which replaces this pointer.
  std::shared_ptr<DistributionBloc> bloc;
  std::unique_ptr<QWidget> root;
  // Not owned here: this and the editor pointer are dead once the window is reset, until the next
  // open.
  Navigator* stack = nullptr;
  DistributionEditorPage* editor = nullptr;
  std::function<QStringList(QWidget*, const PhotoUploadWidget::FileFilter&)> savedChooser;
};

// The second key press at 1000 ms starts the 1500 ms again, so the save is due at 2500 ms. The
// clock is taken to 2499 ms, where nothing may have been sent, and then one step further.
TEST_F(DistributionEditor, TypingThenIdlingSavesOnceWithBothTextsAfterTheLastKey) {
  open();
  ASSERT_EQ(editor->view(), View::loaded);
  EXPECT_EQ(editor->nameField()->text(), "Distribution");
  EXPECT_EQ(editor->descriptionField()->text(), "");  // none stored

  type(editor->nameField(), " 2025");
  clock.advance(1000ms);
  type(editor->nameField(), "!");
  clock.advance(1499ms);
  EXPECT_TRUE(recording->updates.empty());
  clock.advance(1ms);
  ASSERT_EQ(recording->updates.size(), 1u);
  EXPECT_EQ(recording->updates[0].name, "Distribution 2025!");
  EXPECT_EQ(recording->updates[0].description, std::optional<QString>(""));  // sent as text, never absent
  ASSERT_TRUE(idle());
  EXPECT_EQ(storedName(), "Distribution 2025!");
  EXPECT_EQ(editor->nameField()->text(), "Distribution 2025!");

  // Each field has its own timer: one change to each sends two saves, each with both texts of its moment.
  type(editor->descriptionField(), "Vows");
  clock.advance(700ms);
  type(editor->nameField(), "?");
  // Counted from the description's last key, this reaches 1500 ms and fires its save, which
  // already carries the "?" typed at 700 ms. The next 700 ms reach 2200 ms, when the name's own
  // timer is due.
  clock.advance(800ms);
  clock.advance(700ms);
  ASSERT_EQ(recording->updates.size(), 3u);
  EXPECT_EQ(recording->updates[1].name, "Distribution 2025!?");
  EXPECT_EQ(recording->updates[1].description, std::optional<QString>("Vows"));
  EXPECT_EQ(recording->updates[2].name, "Distribution 2025!?");
  ASSERT_TRUE(idle());
}

TEST_F(DistributionEditor, StatesThatComeWhileAnEditWaitsKeepTheTypedText) {
  putDistribution(distributionRecord("d1", "p1", photos(3)));
  open();
  editor->nameField()->setFocus();
  editor->nameField()->selectAll();
  QTest::keyClicks(editor->nameField(), "Summer");
  // A selection and a deletion publish loaded states (with the stored name) while the save waits.
  longPress(editor->grid()->tile("photo_0"));
  editor->grid()->tile("photo_2")->deleteButton()->click();
  ASSERT_TRUE(drive([&] { return bloc->eventsInFlight() == 0; }));
  // Proves that a new state did reach the page while the edit waited; otherwise the unchanged
  // field below would prove nothing.
  EXPECT_EQ(bloc->loaded()->distribution.photos.size(), 2u);
  EXPECT_EQ(editor->nameField()->text(), "Summer");
  EXPECT_TRUE(recording->updates.empty());

  // The long press above has already used part of the delay, so a full delay from here is sure to
  // fire the save.
  clock.advance(DistributionEditorPage::kSaveDelay);
  // The save is on its way; a state of other work that comes first still holds the old name.
  longPress(editor->grid()->tile("photo_1"));
  EXPECT_EQ(editor->nameField()->text(), "Summer");
  ASSERT_TRUE(idle());
  EXPECT_EQ(storedName(), "Summer");
  EXPECT_EQ(editor->nameField()->text(), "Summer");
  // The count also shows that the selection of photo_0 lived through the deletion of photo_2 and
  // through the save's own state.
  EXPECT_EQ(editor->selectionText(), "2 selected");
}

// At 800 px the two fields are narrower than a studio's names. Each shows the start of its text whenever no one
// is typing in it: filled from the store, and left after typing (by a click elsewhere, by Tab), not its end.
TEST_F(DistributionEditor, ALongNameAndDescriptionShowTheirStartOnceNoOneTypesInThem) {
  DistributionModel record = distributionRecord("d1", "p1");
  record.name = QStringLiteral("Wedding of Anna Petrova & Ivanov 2026");
  record.description = QStringLiteral("Ceremony at the lake, dinner and the party at Villa Rosa");
  putDistribution(record);
  open(QSize(800, 600));
  // Leaving a field is noticed through focus events, which Qt delivers only in an active window,
  // so the test waits for activation before its first click.
  root->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
  QLineEdit* name = editor->nameField();
  QLineEdit* description = editor->descriptionField();
  for (QLineEdit* field : {name, description}) {
    // The check that makes the next one mean something: a text that fits would show its start
    // wherever the cursor stood.
    EXPECT_GT(field->fontMetrics().horizontalAdvance(field->text()), field->width()) << "wider than its field";
    EXPECT_EQ(field->cursorPosition(), 0) << field->text().toStdString();
  }

  testing::pointer::click(name);
  QTest::keyClick(name, Qt::Key_End);
  QTest::keyClicks(name, " & friends");
  EXPECT_EQ(name->cursorPosition(), name->text().size()) << "the end shows while typing there";
  testing::pointer::click(description);
  EXPECT_EQ(name->cursorPosition(), 0);
  QTest::keyClick(description, Qt::Key_End);
  QTest::keyClick(description, Qt::Key_Tab);
  EXPECT_FALSE(description->hasFocus());
  EXPECT_EQ(description->cursorPosition(), 0);
  // The stored answer comes back while nobody types and must leave the cursor at the start as
  // well.
  clock.advance(DistributionEditorPage::kSaveDelay);
  ASSERT_TRUE(idle());
  EXPECT_EQ(storedName(), "Wedding of Anna Petrova & Ivanov 2026 & friends");
  EXPECT_EQ(name->cursorPosition(), 0);
  shot("long_name_800");
}

TEST_F(DistributionEditor, LeavingWithinTheDelaySavesNothingAndClosesTheHolder) {
  open();
  type(editor->nameField(), " draft");
  // 100 ms short of the delay, so the save timer is still waiting when the window goes. The 5 s
  // after that are far beyond it: a timer that outlived the page would fire and leave an entry in
  // the recorded saves.
  clock.advance(1400ms);
  root.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  clock.advance(5s);
  EXPECT_TRUE(recording->updates.empty());
  EXPECT_TRUE(bloc->isClosed());
  EXPECT_EQ(storedName(), "Distribution");
}

TEST_F(DistributionEditor, TheShareBarShowsOnlyAPublishedLinkAndOffersARewriteOfALegacyOne) {
  AppConfig::ScopedOverride config(
      {.webAppBaseUrl = "https://portal.example", .legacyShareDomain = "old-share.example"});
  // Built by the same function the application uses, under the override above, so the row for a
  // current link keeps matching if the link's form changes. The legacy one is written out, on the
  // old domain.
  const QString current = AppConfig::generateDistributionShareUrl("d1");
  const QString legacy = "https://old-share.example/d/d1";
  struct Case {
    const char* name;
    bool published;
    std::optional<QString> link;
    bool bar;
    bool update;
  } cases[] = {
      {"unpublished, a link still stored", false, current, false, false},
      {"published without a link", true, std::nullopt, false, false},
      {"published, current link", true, current, true, false},
      {"published, legacy link", true, legacy, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DistributionModel record = distributionRecord("d1", "p1");
    record.isPublished = c.published;
    record.shareUrl = c.link;
    putDistribution(record);
    open();
    EXPECT_EQ(editor->shareBar() != nullptr, c.bar);
    EXPECT_EQ(editor->updateUrlButton() != nullptr, c.update);
    EXPECT_EQ(editor->statusChipText(), c.published ? "Live" : "Draft");
    EXPECT_EQ(editor->statusChipIcon(), c.published ? "public" : "lock");
    EXPECT_EQ(editor->statusLineText(), c.published ? "Live and accessible" : "Draft mode");
    EXPECT_EQ(editor->publishButton()->text(), c.published ? "Unpublish" : "Publish");
    if (c.bar) {
      EXPECT_EQ(editor->shareLinkText(), *c.link);
      // "Share Link:" on the link's line.
      const auto* label = editor->shareBar()->findChild<NormalText*>();
      const auto* link = editor->shareBar()->findChild<QLabel*>("shareLink");
      EXPECT_LE(std::abs(label->geometry().center().y() - link->geometry().center().y()), 1);
      // "Update URL" comes before "Copy".
      if (c.update) {
        EXPECT_LT(editor->updateUrlButton()->x(), editor->copyButton()->x());
      }
      editor->copyButton()->click();
      EXPECT_EQ(QGuiApplication::clipboard()->text(), *c.link);
      ASSERT_NE(SnackBars::current(root.get()), nullptr);
      EXPECT_EQ(snack(), "URL copied to clipboard");
      EXPECT_EQ(SnackBars::current(root.get())->duration(), 2s);
    }
    if (c.update) {
      shot("editor_legacy_link");
      // Rewriting replaces the stored link and takes the button away again, since the link no
      // longer lies on the legacy domain.
      editor->updateUrlButton()->click();
      ASSERT_TRUE(idle());
      EXPECT_EQ(editor->shareLinkText(), current);
      EXPECT_EQ(editor->updateUrlButton(), nullptr);
    }
    root.reset();
    // The next round's open replaces the holder, and the clean-up at the end waits only for the
    // last one. A handler of this case has to be finished before that, or it would run on into the
    // next.
    ASSERT_TRUE(drive([&] { return bloc->eventsInFlight() == 0; }));
  }
}

TEST_F(DistributionEditor, PublishAndUnpublishFollowTheStoredRecord) {
  AppConfig::ScopedOverride config({.webAppBaseUrl = "https://portal.example"});
  open();
  EXPECT_EQ(editor->shareBar(), nullptr);
  editor->publishButton()->click();
  ASSERT_TRUE(idle());
  EXPECT_EQ(editor->statusChipText(), "Live");
  ASSERT_NE(editor->shareBar(), nullptr);
  EXPECT_EQ(editor->shareLinkText(), "https://portal.example/app/distributions/d1");
  EXPECT_EQ(editor->updateUrlButton(), nullptr);
  EXPECT_TRUE(document().get(QStringLiteral("isPublished"))->getIf<bool>() &&
              *document().get(QStringLiteral("isPublished"))->getIf<bool>());
  editor->publishButton()->click();
  ASSERT_TRUE(idle());
  EXPECT_EQ(editor->statusChipText(), "Draft");
  EXPECT_EQ(editor->shareBar(), nullptr);
  // The key stays in the document with a null value and is not removed, so the lookup still gives
  // something to ask.
  EXPECT_TRUE(document().get(QStringLiteral("shareUrl"))->isNull());
}

TEST_F(DistributionEditor, ASaveThatOverlapsPublishingLeavesTheStoreAndTheScreenAgreeing) {
  // A name typed, then Publish or Unpublish pressed: whichever of the two writes lands first, the store ends
  // with the new name and the publish state pressed, and the screen shows what is stored.
  AppConfig::ScopedOverride config({.webAppBaseUrl = "https://portal.example"});
  struct Case {
    const char* name;
    bool published;  // before the press
    bool saveFirst;  // the save is sent first and lands last; else the press is sent first and lands last
  } cases[] = {
      {"save in flight, then Unpublish", true, true},
      {"Unpublish in flight, then the save", true, false},
      {"save in flight, then Publish", false, true},
      {"Publish in flight, then the save", false, false},
  };
  // Both orders end alike because each write changes only its own part: the save must not bring
  // back the old publish state, and the press must not bring back the old name. The write held
  // first lands last, with values from before the other one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DistributionModel record = distributionRecord("d1", "p1");
    record.isPublished = c.published;
    if (c.published) record.shareUrl = AppConfig::generateDistributionShareUrl("d1");
    putDistribution(record);
    open();
    type(editor->nameField(), " renamed");
    // The first write of the document to go out is held until the second has landed.
    faults().hangNext(cloud::FaultInjector::Match("update", "distributions/d1"), 1);
    if (c.saveFirst) {
      // Fires the typed name's save, which the fault then holds. The press is sent while it hangs,
      // and its effect in the store is awaited before the save may land.
      clock.advance(DistributionEditorPage::kSaveDelay);
      ASSERT_EQ(recording->updates.size(), 1u);
      editor->publishButton()->click();
      ASSERT_TRUE(settle([&] {
        const DocumentSnapshot snapshot = document();
        const CloudValue* stored = snapshot.get(QStringLiteral("isPublished"));
        return stored->getIf<bool>() && *stored->getIf<bool>() != c.published;
      }));
    } else {
      editor->publishButton()->click();
      // Here the press is the held write. The save goes out second and lands first, which shows in
      // the stored name before the release.
      clock.advance(DistributionEditorPage::kSaveDelay);
      ASSERT_TRUE(settle([&] { return storedName() == "Distribution renamed"; }));
    }
    faults().releaseHung();
    ASSERT_TRUE(idle());

    const DocumentSnapshot stored = document();
    EXPECT_EQ(storedName(), "Distribution renamed");
    EXPECT_EQ(*stored.get(QStringLiteral("isPublished"))->getIf<bool>(), !c.published);
    // The link follows the flag: a distribution that was published has lost it, one that was a
    // draft has gained it.
    EXPECT_EQ(stored.get(QStringLiteral("shareUrl"))->isNull(), c.published);
    EXPECT_EQ(editor->statusChipText(), c.published ? "Draft" : "Live");
    EXPECT_EQ(editor->shareBar() != nullptr, !c.published);
    EXPECT_EQ(editor->nameField()->text(), "Distribution renamed");
    // What the screen holds is what a fresh load reads.
    const DistributionEntity read = testing::run(repository->getDistribution("p1")).right();
    EXPECT_EQ(bloc->loaded()->distribution.isPublished, read.isPublished);
    EXPECT_EQ(bloc->loaded()->distribution.shareUrl, read.shareUrl);
    root.reset();
    ASSERT_TRUE(drive([&] { return bloc->eventsInFlight() == 0; }));
    // The case that sends the save first asserts exactly one recorded save, so the list must be
    // empty when a case begins.
    recording->updates.clear();
  }
}

TEST_F(DistributionEditor, AFullDistributionUploadsNothingAndSaysSoOnce) {
  // The settings service lives in this test's body while the program's pointer to it is global;
  // that is why the fixture sets the pointer back before it lets any left-over handler run.
  KeyValueStore preferences(files.filePath("preferences.json"));
  PerformanceSettingsService settings(preferences);
  PerformanceSettingsService::setInstanceForTesting(&settings);
  testing::run(settings.savePerformanceMode(PerformanceMode::custom));
  testing::run(settings.saveSettings({}));
  testing::FaceServer faceServer;
  // Two faces for the photo make its record larger, so that the 300 bytes left in the document
  // cannot hold it.
  faceServer.setReply({.body = testing::FaceServer::facesBody({{10, 60, 80, 20}, {10, 160, 80, 120}})});
  AppConfig::ScopedOverride faceAddress({.faceRecognitionBaseUrl = faceServer.baseUrl()});
  // A distribution with a few hundred bytes left: no photo with faces fits.
  DistributionModel record = distributionRecord("d1", "p1", photos(2));
  // The size is measured with an empty description, so base covers everything but its letters.
  // Each ASCII "x" adds one byte, and max - base - 300 of them bring the document to exactly 300
  // bytes below its limit.
  record.description = QString();
  const qint64 base = storedDocumentSize("distributions/d1", record.toMap());
  record.description = QString(qsizetype(kMaxDocumentStoredSize - base - 300), u'x');
  putDistribution(record);
  const QByteArray jpeg = testing::encodeImage(testing::gradientImage(64, 48), "JPEG");
  QStringList chosen;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) chosen << photoFile(name, jpeg.size(), jpeg);
  PhotoUploadWidget::chooseFiles = [&](QWidget*, const PhotoUploadWidget::FileFilter&) { return chosen; };
  open();
  QStringList errors;
  // Collects the errors from the holder itself. The view and the snack bar would look the same
  // after two equal errors, but the list would have two entries.
  bloc->listen([&](const DistributionState& state) {
    if (const auto* error = state.as<DistributionError>()) errors << error->message;
  });
  tap(editor->uploadArea());
  ASSERT_TRUE(idle());

  const QString message =
      "Distribution is full: the portal cannot hold more photos. None of the 3 photos was uploaded.";
  EXPECT_EQ(errors, QStringList{message});
  EXPECT_EQ(editor->errorMessage(), message);
  EXPECT_EQ(snack(), message);
  EXPECT_EQ(objectsUnder("projects/p1/distribution"), std::vector<QString>{}) << "nothing uploaded";
  // One request for three photos: the first had its faces looked up before it was found not to
  // fit, and the run ended there.
  EXPECT_EQ(faceServer.requests().size(), 1u) << "the photos after the refused one are not prepared";
  EXPECT_EQ(photoIds(), (std::vector<QString>{"photo_0", "photo_1"}));
}

TEST_F(DistributionEditor, BadgesCountWithoutSingularAndTheSelectionBarDeletesAtOnce) {
  open();
  EXPECT_EQ(editor->uploadBadgeText(), "");
  EXPECT_EQ(editor->galleryBadgeText(), "");
  EXPECT_TRUE(editor->grid()->showsEmptyView());
  root.reset();
  ASSERT_TRUE(drive([&] { return bloc->eventsInFlight() == 0; }));

  // The holder of the empty page has finished by now, so the record can be exchanged before a new
  // page loads it.
  putDistribution(distributionRecord("d1", "p1", photos(2)));
  open();
  EXPECT_EQ(editor->uploadBadgeText(), "2");
  EXPECT_EQ(editor->galleryBadgeText(), "2 photos");
  EXPECT_EQ(editor->selectionBar(), nullptr);
  longPress(editor->grid()->tile("photo_1"));
  ASSERT_NE(editor->selectionBar(), nullptr);
  EXPECT_EQ(editor->selectionText(), "1 selected");
  // The plural stays for a count of one, here and in the gallery badge further down.
  EXPECT_EQ(editor->grid()->selectionHeaderText(), "1 photos selected");
  editor->deleteSelectedButton()->click();
  ASSERT_TRUE(idle());
  EXPECT_EQ(photoIds(), std::vector<QString>{"photo_0"});
  EXPECT_EQ(editor->uploadBadgeText(), "1");
  EXPECT_EQ(editor->galleryBadgeText(), "1 photos");
  EXPECT_EQ(editor->selectionBar(), nullptr);
  EXPECT_EQ(editor->grid()->selectionHeader(), nullptr);
}

TEST_F(DistributionEditor, APhotoThatDoesNotReadIsLeftOutCountedAndKeptInTheStore) {
  putDistribution(distributionRecord("d1", "p1", photos(3)));
  CloudMap stored = document().data;
  // Puts a text where the second photo's size should be a number, so that this one entry cannot be
  // read while its neighbours stay whole. The change is made on a copy of the stored map and then
  // written back.
  std::get<CloudMap>(std::get<CloudList>(stored[CloudValue("photos")])[1]).insert_or_assign("size", "large");
  testing::run(db->doc("distributions/d1").set(stored));
  open();
  EXPECT_EQ(editor->galleryBadgeText(), "2 photos");
  auto* notice = editor->findChild<UnreadableNotice*>("unreadableNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), "1 photo could not be read");
  // Deleting another photo rewrites the stored array from the stored array: the damaged photo stays.
  longPress(editor->grid()->tile("photo_0"));
  editor->deleteSelectedButton()->click();
  ASSERT_TRUE(idle());
  // Two photos are stored but the badge below says one: photo_1 is the damaged entry, which the
  // page leaves out of its count and the deletion carries over.
  EXPECT_EQ(photoIds(), (std::vector<QString>{"photo_1", "photo_2"}));
  EXPECT_EQ(editor->galleryBadgeText(), "1 photos");
  EXPECT_EQ(notice->text(), "1 photo could not be read");
}

TEST_F(DistributionEditor, AnErrorShowsItsSnackBarAndViewAndRetryLoadsAgain) {
  // Fails one query only, which the first load uses up; the query that Retry sends meets a working
  // store.
  faults().failNext("query", 1, "unavailable", "The service is unavailable.");
  open();
  ASSERT_EQ(editor->view(), View::error);
  EXPECT_TRUE(editor->errorMessage().startsWith("Failed to fetch distribution: "))
      << editor->errorMessage().toStdString();
  EXPECT_EQ(snack(), editor->errorMessage());
  EXPECT_EQ(SnackBars::current(root.get())->background(), AppColors::error);
  shot("editor_error");
  editor->retryButton()->click();
  ASSERT_TRUE(idle());
  EXPECT_EQ(editor->view(), View::loaded);
  EXPECT_EQ(editor->nameField()->text(), "Distribution");
}

TEST_F(DistributionEditor, ChosenFilesAreUploadedAndThoseLeftOutAreNamedInAnOrangeSnackBar) {
  KeyValueStore preferences(files.filePath("preferences.json"));
  PerformanceSettingsService settings(preferences);
  PerformanceSettingsService::setInstanceForTesting(&settings);
  testing::run(settings.savePerformanceMode(PerformanceMode::custom));
  testing::run(settings.saveSettings({}));
  testing::FaceServer faceServer;
  faceServer.setReply({.body = testing::FaceServer::facesBody({})});
  AppConfig::ScopedOverride faceAddress({.faceRecognitionBaseUrl = faceServer.baseUrl()});
  // A real, small picture, because the upload prepares each file before it is sent; the second
  // file has the right ending but no picture inside and is the one to be left out.
  const QByteArray jpeg = testing::encodeImage(testing::gradientImage(64, 48), "JPEG");
  const QString good = photoFile("a.jpg", jpeg.size(), jpeg);
  const QString bad = photoFile("b.jpg", 13, "not a picture");
  PhotoUploadWidget::chooseFiles = [&](QWidget*, const PhotoUploadWidget::FileFilter&) {
    // The third name is a GIF and does not reach the upload: the notice counts "1 of 2", so it was
    // dropped before counting and is not named.
    return QStringList{good, bad, files.filePath("c.gif")};
  };
  open();
  bool sawProgress = false;
  // By the time idle returns, the area is back to its resting view, so the progress view can be
  // seen only from a listener while the states pass.
  bloc->listen([&](const DistributionState& state) {
    if (state.as<DistributionLoaded>() && editor->uploadArea()->view() == PhotoUploadWidget::View::progress)
      sawProgress = true;
  });
  tap(editor->uploadArea());
  ASSERT_TRUE(idle());
  EXPECT_TRUE(sawProgress);
  EXPECT_EQ(editor->uploadArea()->view(), PhotoUploadWidget::View::idle);
  EXPECT_EQ(photoIds().size(), 1u);
  EXPECT_EQ(editor->galleryBadgeText(), "1 photos");
  EXPECT_EQ(snack(), "1 of 2 photos were not uploaded: b.jpg");
  EXPECT_EQ(SnackBars::current(root.get())->background(), QColor(0xFF, 0x98, 0x00));
}

TEST_F(DistributionEditor, AnOutageDuringAnUploadShowsUnderItsBarWithTheNextTryAndItsStopEndsTheRun) {
  KeyValueStore preferences(files.filePath("preferences.json"));
  PerformanceSettingsService settings(preferences);
  PerformanceSettingsService::setInstanceForTesting(&settings);
  testing::run(settings.savePerformanceMode(PerformanceMode::custom));
  testing::run(settings.saveSettings({}));
  testing::FaceServer faceServer;
  faceServer.setReply({.body = testing::FaceServer::facesBody({})});
  AppConfig::ScopedOverride faceAddress({.faceRecognitionBaseUrl = faceServer.baseUrl()});
  const QByteArray jpeg = testing::encodeImage(testing::gradientImage(64, 48), "JPEG");
  const QStringList chosen{photoFile("a.jpg", jpeg.size(), jpeg), photoFile("b.jpg", jpeg.size(), jpeg)};
  PhotoUploadWidget::chooseFiles = [&](QWidget*, const PhotoUploadWidget::FileFilter&) { return chosen; };
  open(QSize(800, 600));
  // Holds the write of the first photo's record. Its picture is already being handled by then, so
  // the run stands still with the progress view open.
  faults().hangNext(cloud::FaultInjector::Match("commit", "distributions/d1"), 1);
  tap(editor->uploadArea());
  ASSERT_TRUE(drive([] { return faults().hungCalls() > 0; }));
  // The report is put in by hand, as no real outage takes place. The failed tries and the 8000 ms
  // to the next one appear in the notice as "Attempt 4" and "8 s".
  CloudStatus::instance().apply(CloudMap{{"service", "database"},
                                         {"answering", false},
                                         {"failedTries", int64_t(4)},
                                         {"outageMs", int64_t(0)},
                                         {"nextTryInMs", int64_t(8000)},
                                         {"budgetMs", int64_t(600'000)},
                                         {"error", "No answer"}});
  QCoreApplication::processEvents();
  PhotoUploadWidget* area = editor->uploadArea();
  ASSERT_EQ(area->view(), PhotoUploadWidget::View::progress);
  CloudOutageNotice* notice = area->outageNotice();
  ASSERT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), "The cloud's database is not answering. Attempt 4 failed; trying again in 8 s.");
  for (const QSize size : {QSize(800, 600), QSize(1920, 1080)}) {
    root->resize(size);
    QCoreApplication::processEvents();
    // The notice's rectangle is turned into the window's coordinates, since its own geometry is
    // relative to its parent and could not be compared with the window.
    const QRect shown(notice->mapTo(root.get(), QPoint(0, 0)), notice->size());
    EXPECT_TRUE(root->rect().contains(shown)) << size.width();
    EXPECT_TRUE(area->rect().contains(QRect(notice->mapTo(area, QPoint(0, 0)), notice->size()))) << size.width();
    EXPECT_TRUE(notice->stopButton()->isVisible()) << size.width();
    shot(QStringLiteral("editor_outage_%1").arg(size.width()));
  }

  // Its Stop takes the click (no file dialog opens), and the run ends with its notice.
  int dialogs = 0;
  // The notice lies within the upload area, where a click opens the chooser. The counting chooser
  // would show a click that went through the Stop button to the area behind.
  PhotoUploadWidget::chooseFiles = [&](QWidget*, const PhotoUploadWidget::FileFilter&) {
    ++dialogs;
    return QStringList();
  };
  tap(notice->stopButton());
  ASSERT_TRUE(drive([&] { return bloc->eventsInFlight() == 0; }));
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(area->view(), PhotoUploadWidget::View::idle);
  EXPECT_FALSE(notice->isVisible());
  // Both files are named, though the first one's record is still on its way: when the run stops,
  // its write has not been confirmed.
  EXPECT_EQ(snack(), "Upload stopped (the upload was stopped): 2 of 2 photos were not uploaded: a.jpg, b.jpg");
  // The status is one object for the whole program, so the outage must be taken back or it would
  // show in later tests.
  CloudStatus::instance().clear();
  faults().releaseHung();
  // The held write was sent before the stop and still lands once released. The photo then belongs
  // to the distribution, and the page has to show it although the notice counted it as not
  // uploaded.
  ASSERT_TRUE(settle([&] { return photoIds().size() == 1 && editor->galleryBadgeText() == "1 photos"; }));
  EXPECT_TRUE(settle([] { return DistributionRemoteDatasource::activeUploadTasks().empty(); }));
}

TEST_F(DistributionEditor, ThePreviewOpensOverTheEditorAndClosesBackToItUnchanged) {
  putDistribution(distributionRecord("d1", "p1", photos(3)));
  open();
  // As the window system delivers it, the pointer over the tile: the preview covers the grid.
  testing::pointer::click(editor->grid()->tile("photo_1"));
  QCoreApplication::processEvents();
  // The cast gives null if anything but the preview is on top, which the assertion after it
  // catches before the pointer is used.
  auto* preview = qobject_cast<PhotoPreviewWidget*>(stack->top());
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->photo().id, "photo_1");
  EXPECT_FALSE(editor->isVisible());
  preview->downloadButton()->click();
  // The tile photo_1 has index 1, and names start at 4100, hence IMG_4101.jpg.
  EXPECT_EQ(snack(), "Download: IMG_4101.jpg");
  preview->closeButton()->click();
  // A page taken off the stack may be left to deleteLater; this lets it go before the editor is
  // looked at again.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(stack->top(), editor);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->view(), View::loaded);
  EXPECT_EQ(editor->grid()->tiles().size(), 3);
}

TEST_F(DistributionEditor, Screenshots) {
  if (qgetenv("TV_DISTRIBUTION_SHOTS").isEmpty()) GTEST_SKIP() << "TV_DISTRIBUTION_SHOTS not set";
  testing::ThumbnailServer server;
  // The pictures come from a local server here, so loading is switched on for this test; the
  // fixture switches it off again at the end.
  NetworkImageLoader::setFetching(true);
  AppConfig::ScopedOverride config({.webAppBaseUrl = "https://portal.example"});
  // Long names, and names that start alike (three cameras' IMG_0001.jpg), as a studio's imports have.
  std::vector<DistributionPhoto> named = photos(40, server.base());
  // Items 0 to 2 share one name, 3 to 5 become camera 1 to 3, and from 8 on each multiple of 4
  // gets a long name. Item 4 is a multiple too but is caught by the branch before.
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (i < 3)
      named[i].name = QStringLiteral("IMG_0001.jpg");
    else if (i < 6)
      named[i].name = QStringLiteral("IMG_0001 (camera %1).jpg").arg(i - 2);
    else if (i % 4 == 0)
      named[i].name = QStringLiteral("Lakeside ceremony - first look - %1.jpg").arg(i);
  }
  DistributionModel record = distributionRecord("d1", "p1", named);
  record.name = "Lakeside wedding - June";
  record.description = "Ceremony and reception";
  for (const bool live : {false, true}) {
    record.isPublished = live;
    record.shareUrl = live ? AppConfig::generateDistributionShareUrl("d1") : QString();
    putDistribution(record);
    for (const QSize size : {QSize(800, 600), QSize(1280, 720), QSize(1920, 1080)}) {
      const QString tag = QStringLiteral("%1_%2x%3").arg(live ? "live" : "draft").arg(size.width()).arg(size.height());
      open(size);
      // Waits in real time, since the pictures arrive over a socket and not by the virtual clock;
      // the flush after it takes care of what waits on that clock.
      QTest::qWait(800);
      clock.flush();
      shot("editor_" + tag);
      longPress(editor->grid()->tile("photo_3"));
      // With a selection open, a tap adds the tile to it. The same tap on a fresh page, further
      // down, opens the preview instead.
      tap(editor->grid()->tile("photo_5"));
      clock.flush();
      shot("editor_selecting_" + tag);
      root.reset();
      ASSERT_TRUE(drive([&] { return bloc->eventsInFlight() == 0; }));
    }
  }
  open(QSize(1280, 800));
  tap(editor->grid()->tile("photo_2"));
  (void)QTest::qWaitFor([&] {
    auto* preview = qobject_cast<PhotoPreviewWidget*>(stack->top());
    return preview && preview->imageState() != PhotoPreviewWidget::ImageState::loading;
  });
  // The result of the wait is not used, so the picture is taken even if the image is still loading
  // when the wait runs out.
  shot("editor_preview");
}

}  // namespace
}  // namespace tarnovella
