// Image files to album pages through the album screen, on the real state holder, the real upload service and
// the cloud stand-in: the checks before anything is sent, the batches, order numbers and names, the page
// records, the progress dialog and the report at the end. Time is virtual; the stand-in answers in real time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTest>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QProcess>
#include <QUrlQuery>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>
#include <map>

#include "core/bloc/dev_log.h"
#include "core/services/network_image_loader.h"
#include "core/services/performance_settings_service.h"
#include "core/services/unrecorded_uploads.h"
#include "core/storage/key_value_store.h"
#include "core/theme/app_theme.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/snack_bars.h"
#include "features/digital_album/presentation/bloc/album_page_unrecorded.h"
#include "features/digital_album/presentation/pages/album_page_upload.h"
#include "features/digital_album/presentation/pages/digital_album_page.h"
#include "features/digital_album/presentation/widgets/add_pages_dialog.h"
#include "features/digital_album/presentation/widgets/image_picker_widget.h"
#include "support/album_bloc_fixture.h"
#include "plugins/cloud_backend.h"
#include "support/image_makers.h"

namespace tarnovella {
namespace {

using namespace std::chrono_literals;
using testing::albumOfCount;
using testing::albumRecord;
using testing::albumWithPages;
using testing::run;
using testing::waitUntil;
using State = DigitalAlbumState;

class AlbumUpload : public testing::AlbumBlocFixture {
 protected:
  void SetUp() override {
    AlbumBlocFixture::SetUp();
    ASSERT_TRUE(local.isValid());
    NetworkImageLoader::setFetching(false);
    AppTheme::apply(*qApp);
    preferences = std::make_unique<KeyValueStore>(local.filePath("preferences.json"));
    settings = std::make_unique<PerformanceSettingsService>(*preferences);
    PerformanceSettingsService::setInstanceForTesting(settings.get());
    project.id = "p1";
    project.name = "Lakeside wedding";
  }
  void TearDown() override {
    faults().clear();
    faults().releaseHung();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w)) w->close();
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    NetworkImageLoader::setFetching(false);
    PerformanceSettingsService::setInstanceForTesting(nullptr);
    AlbumBlocFixture::TearDown();
  }

  void useBatchSize(int size) {
    run(settings->savePerformanceMode(PerformanceMode::custom));
    PerformanceSettings s;
    s.maxConcurrentUploads = size;
    run(settings->saveSettings(s));
  }

  DigitalAlbumPage* open(QSize size = QSize(1280, 800)) {
    root = std::make_unique<QWidget>();
    root->resize(size);
    auto* scope = new BlocScope(root.get());
    scope->provideValue<DigitalAlbumBloc>(bloc);
    auto* layout = new QVBoxLayout(root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    page = new DigitalAlbumPage(project, root.get());
    layout->addWidget(page);
    root->show();
    settle();
    clock.advance(400ms);
    QCoreApplication::processEvents();
    return page;
  }
  // The album in the holder's list; an empty record while the state carries none.
  DigitalAlbumEntity albumNow(const QString& id) {
    const DigitalAlbumList* albums = bloc->state().albums();
    if (!albums) return {};
    for (const DigitalAlbumEntity& a : *albums)
      if (a.id == id) return a;
    return {};
  }

  // A small JPEG file below the test folder.
  QString image(const QString& name, QColor colour = Qt::darkCyan, qint64 padTo = 0) {
    QByteArray bytes = testing::encodeImage(testing::solidImage(120, 90, colour), "JPEG");
    if (padTo > bytes.size()) bytes.append(QByteArray(padTo - bytes.size(), '\0'));
    const QString path = local.filePath(name);
    EXPECT_TRUE(testing::writeBytes(path, bytes));
    return path;
  }
  QStringList images(int count) {
    QStringList out;
    for (int i = 0; i < count; ++i) out << image(QStringLiteral("img%1.jpg").arg(i));
    return out;
  }

  // Runs the upload of these files for the album as the screen holds it, to its end and its report.
  void upload(const QString& albumId, const QStringList& files) {
    run(page->pageUpload()->handleImageFiles(albumNow(albumId), files), 60s);
    ASSERT_TRUE(waitUntil([this] { return bloc->eventsInFlight() == 0; }, 30s));
    QCoreApplication::processEvents();
  }

  struct StoredObject {
    QString name;
    qint64 startMs = 0;  // when the upload service began it (its "uploadedAt")
    qint64 endMs = 0;    // when the store took it
  };
  std::vector<StoredObject> objects(const QString& folder) {
    std::vector<StoredObject> out;
    for (const StorageReference& ref : run(store->ref(folder).listAll()).items) {
      const FullMetadata m = run(ref.getMetadata());
      StoredObject o{ref.name()};
      for (const auto& [key, value] : m.customMetadata)
        if (key == "uploadedAt") o.startMs = QDateTime::fromString(value, Qt::ISODateWithMs).toMSecsSinceEpoch();
      o.endMs = m.timeCreated.microsecondsSinceEpoch() / 1000;
      out.push_back(o);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.startMs < b.startMs; });
    return out;
  }
  std::vector<AlbumPageModel> pageDocuments(const QString& albumId) {
    std::vector<AlbumPageModel> out;
    for (const DocumentSnapshot& doc : run(db->collection("digital_albums/" + albumId + "/pages").get()).docs)
      out.push_back(AlbumPageModel::fromMap(doc.data));
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    return out;
  }
  template <class D>
  D* dialog(const QString& name = {}) const {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<D*>(w); d && d->isVisible() && (name.isEmpty() || d->objectName() == name)) return d;
    return nullptr;
  }
  // Title and message of the open error dialog.
  QStringList errorDialog() const {
    auto* d = dialog<AlbumErrorDialog>();
    if (!d) return {};
    QStringList out{d->windowTitle()};
    const auto texts = d->findChildren<NormalText*>();
    if (texts.size() > 1) out << texts[1]->text();
    return out;
  }
  QString snack() const {
    SnackBar* bar = SnackBars::current(root.get());
    return bar ? bar->message() : QString();
  }
  bool refreshed() const {
    return std::any_of(published.begin(), published.end(), [](const State& s) { return s.is<State::Loading>(); });
  }
  void shot(const QString& name, QWidget* widget) {
    const QByteArray dir = qgetenv("TV_ALBUM_SHOTS");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    QCoreApplication::processEvents();
    widget->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
  }

  // The window with an open dialog drawn where it stands over it.
  void windowShot(const QString& name, QWidget* over) {
    const QByteArray dir = qgetenv("TV_ALBUM_SHOTS");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    QCoreApplication::processEvents();
    QPixmap picture = root->grab();
    if (over) {
      QPainter painter(&picture);
      painter.drawPixmap(over->geometry().topLeft() - root->geometry().topLeft(), over->grab());
    }
    picture.save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
  }

  static QString pagesFolder(const QString& albumId) { return "projects/p1/albums/" + albumId + "/pages"; }

  QTemporaryDir local;
  std::unique_ptr<KeyValueStore> preferences;
  std::unique_ptr<PerformanceSettingsService> settings;
  ProjectEntity project;
  std::unique_ptr<QWidget> root;
  DigitalAlbumPage* page = nullptr;
};

TEST_F(AlbumUpload, FilesGoUpInBatchesEachAfterThePreviousEnded) {
  struct Case {
    int setting;
    int files;
    std::vector<int> batches;
  };
  for (const Case& c : {Case{3, 7, {3, 3, 1}}, Case{0, 3, {1, 1, 1}}}) {
    SCOPED_TRACE(c.setting);
    const QString albumId = QStringLiteral("batch%1").arg(c.setting);
    putAlbum(albumRecord(albumId));
    useBatchSize(c.setting);
    open();
    // Every upload hangs until let go: a batch's uploads all begin before any ends, and the next batch's only
    // once they have ended.
    faults().hangNext(cloud::FaultInjector::Match("upload", pagesFolder(albumId).toStdString()), c.files);
    auto handling = watch(page->pageUpload()->handleImageFiles(albumNow(albumId), images(c.files)));
    std::size_t stored = 0;
    for (int size : c.batches) {
      ASSERT_TRUE(time.runUntil([&] { return faults().hungCalls() >= std::size_t(size); }));
      ASSERT_TRUE(waitUntil([&] { return time.quiet(); }));
      EXPECT_EQ(faults().hungCalls(), std::size_t(size));
      EXPECT_EQ(objects(pagesFolder(albumId)).size(), stored) << "before the batch's uploads were let go";
      faults().releaseHung();
      stored += size;
    }
    ASSERT_TRUE(time.runUntil([&] { return handling.isDone() && bloc->eventsInFlight() == 0; }));
    EXPECT_EQ(objects(pagesFolder(albumId)).size(), std::size_t(c.files));
    EXPECT_EQ(snack(), QStringLiteral("%1 image(s) added successfully!").arg(c.files));
  }
}

TEST_F(AlbumUpload, NewPagesFollowTheHighestStoredOrderUnderNamesOfTheirOwn) {
  putAlbum(albumOfCount("a4", 4));
  putAlbum(albumWithPages("gap", {{"p1", 1}, {"p3", 3}}));
  open();
  upload("a4", {image("one.jpg"), image("two.png"), image("PHOTO.JPG")});
  const std::vector<AlbumPageModel> pages = pageDocuments("a4");
  ASSERT_EQ(pages.size(), 7u);
  QStringList names;
  for (std::size_t i = 4; i < 7; ++i) {
    EXPECT_EQ(pages[i].order, qint64(i + 1));
    names << pages[i].fileName.value_or("");
    EXPECT_TRUE(pages[i].thumbnailUrl.has_value());
    EXPECT_EQ(pages[i].fileSizeBytes, QFileInfo(local.filePath(i == 4   ? "one.jpg"
                                                               : i == 5 ? "two.png"
                                                                        : "PHOTO.JPG"))
                                          .size());
  }
  EXPECT_EQ(names, (QStringList{"page_5.jpg", "page_6.png", "page_7.jpg"}));
  QStringList objectNames;
  for (const StoredObject& o : objects(pagesFolder("a4"))) objectNames << o.name;
  std::sort(objectNames.begin(), objectNames.end());
  ASSERT_EQ(objectNames.size(), 3);
  const QRegularExpression named(
      QStringLiteral("^page_[567]_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(named.match(objectNames[i]).hasMatch()) << objectNames[i].toStdString();
    EXPECT_TRUE(objectNames[i].startsWith(QStringLiteral("page_%1_").arg(i + 5)));
  }

  // After the page of order 2 was removed from 1, 2, 3, the next one is 4.
  upload("gap", {image("next.jpg")});
  const std::vector<AlbumPageModel> gap = pageDocuments("gap");
  ASSERT_EQ(gap.size(), 3u);
  EXPECT_EQ(gap.back().order, 4);
  EXPECT_EQ(gap.back().fileName, "page_4.jpg");
}

TEST_F(AlbumUpload, PageFilesGoUnderTheAlbumsOwnProjectAndGoWithTheAlbum) {
  // A card whose album belongs to another project than the screen's (one held from the tab shown before).
  putAlbum(albumRecord("x", "p2"));
  open();
  run(page->pageUpload()->handleImageFiles(albumRecord("x", "p2"), {image("one.jpg")}), 60s);
  ASSERT_TRUE(waitUntil([this] { return bloc->eventsInFlight() == 0; }, 30s));
  EXPECT_EQ(objects("projects/p2/albums/x/pages").size(), 1u);
  EXPECT_EQ(objects("projects/p2/albums/x/thumbnails").size(), 1u);
  EXPECT_TRUE(objects("projects/p1/albums/x/pages").empty());
  ASSERT_EQ(pageDocuments("x").size(), 1u);
  // Deleting the album takes its files with it: nothing is left behind under either project.
  ASSERT_TRUE(run(datasource->deleteAlbum("x")).isRight());
  EXPECT_TRUE(run(store->ref("projects/p2/albums/x").listAll()).items.empty());
  EXPECT_TRUE(objects("projects/p2/albums/x/pages").empty());
}

TEST_F(AlbumUpload, APageTheAlbumRefusesAfterItsUploadIsAFailureAndItsImagesGo) {
  putAlbum(albumRecord("a1"));
  open();
  // Shared from elsewhere after the screen listed it as a draft: the album refuses the pages once they are up.
  putAlbum(albumRecord("a1", "p1", AlbumStatus::shared));
  upload("a1", images(2));
  EXPECT_EQ(snack(), "No images were uploaded. Please try again.");
  EXPECT_TRUE(pageDocuments("a1").empty());
  EXPECT_TRUE(objects(pagesFolder("a1")).empty());
  EXPECT_TRUE(objects("projects/p1/albums/a1/thumbnails").empty());
}

TEST_F(AlbumUpload, AFailingThumbnailAddsThePageWithoutOne) {
  putAlbum(albumRecord("a1"));
  open();
  DevLogCapture log;
  faults().failNext(cloud::FaultInjector::Match("upload", "projects/p1/albums/a1/thumbnails"), 1, "unknown");
  upload("a1", {image("one.jpg")});
  const std::vector<AlbumPageModel> pages = pageDocuments("a1");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_FALSE(pages[0].thumbnailUrl.has_value());
  EXPECT_EQ(snack(), "1 image(s) added successfully!");
  EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(), [](const QString& l) {
    return l.startsWith("Thumbnail generation failed for page 1: Firebase Storage error (thumbnail): ");
  }));
  EXPECT_TRUE(log.contains("Adding page to album:"));
  EXPECT_TRUE(log.contains("  File Name: page_1.jpg"));
  for (const QString& line : log.lines()) EXPECT_FALSE(line.contains("token=")) << line.toStdString();
}

TEST_F(AlbumUpload, FilesAndAlbumsThatWouldBeRefusedUploadNothing) {
  putAlbum(albumRecord("draft"));
  putAlbum(albumRecord("shared", "p1", AlbumStatus::shared));
  putAlbum(albumRecord("generating", "p1", AlbumStatus::generating));
  putAlbum(albumOfCount("full48", 48));
  putAlbum(albumOfCount("room47", 47));
  open();
  const QStringList three = images(3);
  const QString frame = local.filePath("frame.png");
  const QString noise = local.filePath("noise.jpg");
  ASSERT_TRUE(testing::writeBytes(frame, testing::hugePng(30000, 30000)));
  ASSERT_TRUE(testing::writeBytes(noise, testing::noiseBytes(20'000)));
  struct Case {
    QString albumId;
    QStringList files;
    QString message;  // none: uploaded
  };
  const std::vector<Case> cases = {
      {"draft",
       {three[0], image("notes.txt"), image("huge.jpg", Qt::red, 11 * 1024 * 1024), frame, noise},
       "File 2: Invalid image format\nFile 3: File too large (max 10MB)\nFile 4: frame.png (it is too large to open "
       "(30000 x 30000 pixels))\nFile 5: noise.jpg (it is not a picture)"},
      {"shared", three, "Cannot add pages to album in shared status. Album must be in draft or ready status."},
      {"generating", three, "Cannot add pages to album in generating status. Album must be in draft or ready status."},
      {"full48", three, "Album cannot have more than 50 pages"},
      {"room47", three, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.albumId.toStdString());
    upload(c.albumId, c.files);
    if (c.message.isEmpty()) {
      EXPECT_EQ(objects(pagesFolder(c.albumId)).size(), 3u);
      EXPECT_EQ(pageDocuments(c.albumId).size(), 50u);
      continue;
    }
    EXPECT_EQ(errorDialog(), (QStringList{"Validation Errors", c.message}));
    EXPECT_TRUE(objects(pagesFolder(c.albumId)).empty());
    EXPECT_EQ(page->pageUpload()->progressDialog(), nullptr);
    dialog<AlbumErrorDialog>()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(AlbumUpload, TheProgressDialogFollowsEachFileAndTheReportEndsTheRun) {
  putAlbum(albumRecord("a1"));
  useBatchSize(1);
  open();
  // Polled between the steps of the run: with one upload at a time each value holds for a whole upload;
  // the last one is read as the dialog closes.
  QStringList seen;
  const auto describe = [](UploadProgressDialog* d) {
    return d->percentText() + " | " + d->processingText() + " | " + d->chipText();
  };
  const auto note = [&seen](const QString& now) {
    if (seen.isEmpty() || seen.last() != now) seen << now;
  };
  struct OnHide : QObject {
    std::function<void()> hidden;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Hide) hidden();
      return false;
    }
  } onHide;
  const auto running = watch(page->pageUpload()->handleImageFiles(albumNow("a1"), images(3)));
  QPointer<UploadProgressDialog> watched;
  bool shotTaken = false;
  ASSERT_TRUE(waitUntil(
      [&] {
        if (UploadProgressDialog* d = page->pageUpload()->progressDialog()) {
          note(describe(d));
          if (watched != d) {
            watched = d;
            d->installEventFilter(&onHide);
            onHide.hidden = [&, d] { note(describe(d)); };
          }
          if (d->progress() == 67 && !shotTaken) {
            shotTaken = true;
            shot("upload_progress_dialog", d);
          }
        }
        return running.isDone();
      },
      60s));
  EXPECT_EQ(seen, (QStringList{"0% | Processing 0% of 3 files... | 0 of 3 files",
                               "33% | Processing 33% of 3 files... | 1 of 3 files",
                               "67% | Processing 67% of 3 files... | 2 of 3 files",
                               "100% | Processing 100% of 3 files... | 3 of 3 files"}));
  EXPECT_EQ(page->pageUpload()->progressDialog(), nullptr);
  EXPECT_FALSE(page->pageUpload()->isUploading());
  EXPECT_EQ(page->pageUpload()->uploadProgress(), 100);
}

TEST_F(AlbumUpload, TheReportTellsWhatWentUpAndRefreshesHalfASecondLater) {
  putAlbum(albumRecord("none"));
  putAlbum(albumRecord("some"));
  open();
  faults().failNext(cloud::FaultInjector::Match("upload", pagesFolder("none").toStdString()), 3, "unknown");
  published.clear();
  upload("none", images(3));
  EXPECT_EQ(snack(), "No images were uploaded. Please try again.");
  EXPECT_EQ(SnackBars::current(root.get())->background(), QColor(0xE5, 0x73, 0x73));
  clock.advance(600ms);
  QCoreApplication::processEvents();
  EXPECT_FALSE(refreshed());

  faults().failNext(cloud::FaultInjector::Match("upload", pagesFolder("some").toStdString()), 1, "unknown");
  published.clear();
  upload("some", images(5));
  EXPECT_EQ(snack(), "4 image(s) uploaded successfully, 1 failed.");
  EXPECT_EQ(SnackBars::current(root.get())->background(), QColor(0xFF, 0x98, 0x00));
  clock.advance(499ms);
  QCoreApplication::processEvents();
  EXPECT_FALSE(refreshed());
  clock.advance(1ms);
  QCoreApplication::processEvents();
  EXPECT_TRUE(refreshed());
  settle();
  EXPECT_EQ(pageDocuments("some").size(), 4u);
}

TEST_F(AlbumUpload, AScreenClosedMidRunGetsNoPageRecordReportOrRefresh) {
  putAlbum(albumRecord("a1"));
  useBatchSize(1);
  open();
  faults().hangNext(cloud::FaultInjector::Match("upload", pagesFolder("a1").toStdString()), 1);
  auto running = page->pageUpload()->handleImageFiles(albumNow("a1"), images(2));
  // The screen closes while the first upload is held in the store.
  ASSERT_TRUE(waitUntil([&] { return page->pageUpload()->progressDialog() != nullptr && faults().hungCalls() == 1; }));
  QCoreApplication::processEvents();
  root.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  published.clear();
  faults().releaseHung();
  run(std::move(running), 60s);
  clock.advance(1s);
  QCoreApplication::processEvents();
  ASSERT_TRUE(waitUntil([this] { return bloc->eventsInFlight() == 0; }));
  EXPECT_TRUE(pageDocuments("a1").empty());
  EXPECT_FALSE(refreshed());
  EXPECT_TRUE(published.empty());
  // The run still went through its batches; no page holds their images, so they go from the store.
  EXPECT_TRUE(objects(pagesFolder("a1")).empty());
  EXPECT_TRUE(objects("projects/p1/albums/a1/thumbnails").empty());
  EXPECT_TRUE(UnrecordedUploads::instance().noted().empty());
}

TEST_F(AlbumUpload, TheCardOpensThePickerAndItsChoiceStartsTheRun) {
  putAlbum(albumRecord("a1"));
  open();
  const QString file = image("card.jpg");
  const auto saved = ImagePickerWidget::chooseFiles;
  ImagePickerWidget::chooseFiles = [file](QWidget*) { return QStringList{file}; };
  page->handleAlbumAction("add_pages", albumNow("a1"));
  auto* add = dialog<AddPagesDialog>();
  ASSERT_NE(add, nullptr);
  add->picker()->pickImages();
  ASSERT_TRUE(waitUntil([&] { return add->picker()->selectedImages().size() == 1; }));
  shot("add_pages_dialog", add);
  for (const QSize size : {QSize(1280, 800), QSize(800, 600), QSize(1920, 1080)}) {
    root->resize(size);
    QCoreApplication::processEvents();
    add->move(root->geometry().center() - add->rect().center());
    windowShot(QStringLiteral("add_pages_%1x%2").arg(size.width()).arg(size.height()), add);
  }
  add->picker()->confirmButton()->click();
  ImagePickerWidget::chooseFiles = saved;
  ASSERT_TRUE(waitUntil([&] { return pageDocuments("a1").size() == 1; }, 60s));
  ASSERT_TRUE(waitUntil([&] { return snack() == "1 image(s) added successfully!"; }, 30s));
  EXPECT_EQ(dialog<AddPagesDialog>(), nullptr);
}

// The picker given files that are no pictures beside two real photos: it takes the photos, names the others with
// their reasons, and only the photos become pages.
TEST_F(AlbumUpload, ThePickerTakesOnlyPicturesWeCanOpenAndOnlyTheyAreStored) {
  putAlbum(albumRecord("a1"));
  open();
  const QStringList chosen = {
      image("first.jpg"),
      local.filePath("empty.jpg"),
      local.filePath("notes.jpg"),
      local.filePath("random_bytes.jpg"),
      image("second.jpg", Qt::darkMagenta),
      local.filePath("huge.png"),
  };
  ASSERT_TRUE(testing::writeBytes(chosen[1], {}));
  ASSERT_TRUE(testing::writeBytes(chosen[2], "Table 4: the Millers, the Okafors\n"));
  ASSERT_TRUE(testing::writeBytes(chosen[3], testing::noiseBytes(50'000)));
  ASSERT_TRUE(testing::writeBytes(chosen[5], testing::hugePng(30000, 30000)));
  const auto saved = ImagePickerWidget::chooseFiles;
  ImagePickerWidget::chooseFiles = [chosen](QWidget*) { return chosen; };
  page->handleAlbumAction("add_pages", albumNow("a1"));
  auto* add = dialog<AddPagesDialog>();
  ASSERT_NE(add, nullptr);
  add->picker()->pickImages();
  ImagePickerWidget::chooseFiles = saved;
  ASSERT_TRUE(waitUntil([&] { return add->picker()->selectedImages().size() == 2; }));
  EXPECT_EQ(add->picker()->selectedImages(), (QStringList{chosen[0], chosen[4]}));
  SnackBar* told = SnackBars::current(add->picker());
  ASSERT_NE(told, nullptr);
  EXPECT_EQ(told->message().toStdString(),
            "Some files were invalid: empty.jpg (it is empty), notes.jpg (it is not a picture), random_bytes.jpg (it "
            "is not a picture) and 1 more");
  EXPECT_EQ(told->details().size(), 4) << "the bar's Details hold them all";
  windowShot("picker_refusals", add);
  add->picker()->confirmButton()->click();
  ASSERT_TRUE(waitUntil([&] { return pageDocuments("a1").size() == 2; }, 60s));
  ASSERT_TRUE(waitUntil([&] { return snack() == "2 image(s) added successfully!"; }, 30s));
  QStringList stored;
  for (const QString& folder : {pagesFolder("a1"), QStringLiteral("projects/p1/albums/a1/thumbnails")})
    for (const StoredObject& o : objects(folder)) stored << folder + "/" + o.name;
  EXPECT_EQ(stored.size(), 4) << stored.join(", ").toStdString();
  printf("The store's objects under projects/p1/albums/a1: %s\n", qPrintable(stored.join(", ")));
}

// One colour over a black lower half, upright as seen; a turned one is stored as a camera held upright
// writes it (the frame turned left, the tag 6 telling viewers to turn it right).
QByteArray pagePicture(QColor colour, QSize size, bool turned) {
  QImage upright(size, QImage::Format_RGB32);
  upright.fill(Qt::black);
  QPainter(&upright).fillRect(QRect(0, 0, size.width(), size.height() / 2), colour);
  if (!turned) return testing::encodeImage(upright, "JPEG");
  return testing::jpegWithOrientation(upright.transformed(QTransform().rotate(-90)), 6);
}

QByteArray fetch(const QString& url) {
  QNetworkAccessManager nam;
  QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(url)));
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  const QByteArray body = reply->readAll();
  reply->deleteLater();
  return body;
}

// A drag of a tile by the mouse, from its middle to `to` (global), as the window system delivers it.
void drag(QWidget* tile, QPoint to) {
  const QPoint from = tile->mapToGlobal(tile->rect().center());
  const auto send = [tile](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(tile->mapFromGlobal(global)), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(tile, &event);
  };
  send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

TEST_F(AlbumUpload, AnAlbumMadeThroughTheScreensBecomesAPdfOfItsPagesInTheStripsOrder) {
  DevLogCapture log;
  NetworkImageLoader::setFetching(true);  // the strip shows the stored thumbnails, from loopback
  open(QSize(1920, 1080));
  page->createButton()->click();
  auto* create = dialog<CreateAlbumDialog>();
  ASSERT_NE(create, nullptr);
  create->nameField()->setText("Harbour");
  create->createButton()->click();
  settle();
  ASSERT_EQ(page->cards().size(), 1);
  const QString albumId = page->cards()[0]->album().id;

  // Thirteen colours, told apart by hue; every third picture above 1 MiB (shrunk by the picker), every
  // third of the others small and turned by its tag.
  std::map<QString, QColor> colourOf;  // by page id
  std::map<QString, QColor> colourByFile;
  int made = 0;
  const auto pictures = [&](int count) {
    QStringList files;
    for (int i = 0; i < count; ++i, ++made) {
      const QColor colour = QColor::fromHsv(made * 27, 255, 230);
      const bool large = made % 3 == 0;
      const QString name = QStringLiteral("shot%1.jpg").arg(made);
      QByteArray bytes = pagePicture(colour, large ? QSize(2400, 1600) : QSize(480, 320), !large && made % 3 == 1);
      if (large) bytes.append(QByteArray(1'500'000, '\0'));
      const QString path = local.filePath(name);
      EXPECT_TRUE(testing::writeBytes(path, bytes));
      files << path;
      colourByFile[path] = colour;
    }
    return files;
  };
  const auto addPagesThroughTheCard = [&](const QStringList& files) {
    const qsizetype before = albumNow(albumId).pages.size();
    const auto saved = ImagePickerWidget::chooseFiles;
    ImagePickerWidget::chooseFiles = [files](QWidget*) { return files; };
    page->card(albumId)->actionButtons()[0]->click();
    auto* add = dialog<AddPagesDialog>();
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add->picker()->pickZone(), Qt::LeftButton);
    ImagePickerWidget::chooseFiles = saved;
    ASSERT_TRUE(time.runUntil([&] { return add->picker()->selectedImages().size() == files.size(); }));
    // The picker puts the files it took as they were before the ones it shrank.
    const QStringList chosen = add->picker()->selectedImages();
    add->picker()->confirmButton()->click();
    ASSERT_TRUE(time.runUntil([&] {
      return !page->pageUpload()->isUploading() && bloc->eventsInFlight() == 0 && page->card(albumId) &&
             albumNow(albumId).pages.size() == std::size_t(before + files.size());
    }));
    settle();
    // Which colour each new page shows: its chosen file's, the picker's copy showing its original's.
    std::vector<AlbumPageEntity> pages = albumNow(albumId).pages.items();
    std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    for (qsizetype k = 0; k < chosen.size(); ++k) {
      const QString original =
          local.filePath(QFileInfo(chosen[k]).fileName().remove(QRegularExpression("^compressed_")));
      ASSERT_TRUE(colourByFile.count(original)) << chosen[k].toStdString();
      colourOf[pages[before + k].id] = colourByFile[original];
    }
  };
  addPagesThroughTheCard(pictures(7));
  addPagesThroughTheCard(pictures(5));
  ASSERT_EQ(albumNow(albumId).pages.size(), 12u);

  // The first page dragged past the last, the fourth removed, one more added.
  PageStrip* strip = page->card(albumId)->strip();
  PageTile* last = strip->tiles().back();
  drag(strip->tiles()[0], last->mapToGlobal(QPoint(last->width() - 5, 20)));
  settle();
  strip = page->card(albumId)->strip();
  strip->tiles()[3]->removeButton()->click();
  auto* remove = dialog<ConfirmDialog>("RemovePageDialog");
  ASSERT_NE(remove, nullptr);
  remove->confirmButton()->click();
  settle();
  ASSERT_EQ(albumNow(albumId).pages.size(), 11u);
  addPagesThroughTheCard(pictures(1));
  ASSERT_EQ(albumNow(albumId).pages.size(), 12u);
  time.runUntil([&] {
    for (PageTile* tile : page->card(albumId)->strip()->tiles())
      if (tile->image()->isLoading()) return false;
    return true;
  });
  windowShot("album_before_generation_1920x1080", nullptr);

  std::vector<QColor> stripColours;
  for (PageTile* tile : page->card(albumId)->strip()->tiles()) stripColours.push_back(colourOf[tile->page().id]);
  ASSERT_EQ(stripColours.size(), 12u);

  page->card(albumId)->actionButtons()[1]->click();
  auto* confirm = dialog<ConfirmDialog>("GenerateAlbumDialog");
  ASSERT_NE(confirm, nullptr);
  confirm->confirmButton()->click();
  ASSERT_TRUE(time.runUntil([&] { return albumNow(albumId).status == AlbumStatus::ready; }, 100000, 120s));
  const DigitalAlbumEntity album = albumNow(albumId);
  ASSERT_TRUE(album.pdfUrl.has_value());

  const QString pdf = local.filePath("album.pdf");
  ASSERT_TRUE(testing::writeBytes(pdf, fetch(*album.pdfUrl)));
  QProcess info;
  info.start("pdfinfo", {pdf});
  ASSERT_TRUE(info.waitForFinished(30000));
  EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression("Pages:\\s+13\\n")));
  QProcess render;
  render.start("pdftoppm", {"-r", "12", "-png", pdf, local.filePath("pdfpage")});
  ASSERT_TRUE(render.waitForFinished(60000));
  QStringList rendered = QDir(local.path()).entryList({"pdfpage*.png"}, QDir::Files, QDir::Name);
  // The cover, then one page per album page.
  ASSERT_EQ(rendered.size(), 13);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const QImage picture(local.filePath(rendered[i + 1]));
    const QColor top = picture.pixelColor(picture.width() / 2, picture.height() / 4);
    const QColor bottom = picture.pixelColor(picture.width() / 2, picture.height() * 3 / 4);
    const int hueGap = std::abs(top.hsvHue() - stripColours[i].hsvHue());
    EXPECT_LT(std::min(hueGap, 360 - hueGap), 12)
        << top.name().toStdString() << " " << stripColours[i].name().toStdString();
    EXPECT_GT(top.value(), 150);
    EXPECT_LT(bottom.value(), 50);
  }

  // No line of the run carries a download token.
  QStringList tokens{QUrlQuery(QUrl(*album.pdfUrl)).queryItemValue("token")};
  for (const AlbumPageEntity& p : album.pages) {
    tokens << QUrlQuery(QUrl(p.imageUrl)).queryItemValue("token");
    if (p.thumbnailUrl) tokens << QUrlQuery(QUrl(*p.thumbnailUrl)).queryItemValue("token");
  }
  for (const QString& token : tokens) {
    ASSERT_FALSE(token.isEmpty());
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(token)) << line.toStdString();
  }
}

// A run killed with SIGKILL (a child process: this test program running only the child case below) while its
// page's record write hangs, its image and thumbnail stored: the next start alone removes them, or keeps them
// when a page names them (its write had committed before the kill), so that the album and the file store agree.
// The child, by TV_ALBUM_CRASH_MODE: "upload" uploads one image with the album's writes hanging and waits to be
// killed; "start" settles what the ended run left, as the application's start does, and checks the stores;
// "start-recorded" first stores the page the hung write would have stored.
TEST_F(AlbumUpload, CrashChild) {
  const QString dir = QString::fromLocal8Bit(qgetenv("TV_ALBUM_CRASH_DIR"));
  if (dir.isEmpty()) GTEST_SKIP() << "runs only as the child of AlbumCrash";
  const QString mode = QString::fromLocal8Bit(qgetenv("TV_ALBUM_CRASH_MODE"));
  qputenv("TV_CLOUD_DATA_DIR", (dir + "/cloud").toLocal8Bit());
  cloud_plugins::CloudBackend::instance().close();
  UnrecordedUploads::instance().resetForTesting(dir + "/unrecorded_uploads");
  if (mode == "upload") {
    putAlbum(albumRecord("a1"));
    open();
    faults().hangNext(cloud::FaultInjector::Match("commit", "digital_albums/a1"), 1000);
    auto running = page->pageUpload()->handleImageFiles(albumNow("a1"), {image("one.jpg")});
    ASSERT_TRUE(waitUntil([] { return faults().hungCalls() > 0; }, 60s));
    std::cout << "PAGE WRITE HUNG" << std::endl;
    waitUntil([] { return false; }, 120s);  // until killed
    return;
  }
  const std::vector<UnrecordedUpload> noted = [&] {
    UnrecordedUploads reading(dir + "/unrecorded_uploads");
    run(reading.settleLeftOver());  // no settler: every note is kept, and read
    return reading.noted();
  }();
  ASSERT_EQ(noted.size(), 1u);
  ASSERT_EQ(noted[0].objects.size(), 2);
  if (mode == "start-recorded") {
    // Its addresses as the store gives them now, whatever port it listened on before.
    const QString image = run(store->ref(noted[0].objects[0]).getDownloadURL());
    const QString thumbnail = run(store->ref(noted[0].objects[1]).getDownloadURL());
    ASSERT_TRUE(run(datasource->addPageToAlbum(NewAlbumPage{"a1", image, thumbnail, 1, "one.jpg", 100})).isRight());
  }
  digital_album::UnrecordedPageUploads::install(std::make_shared<digital_album::UnrecordedPageUploads>(repository));
  const UploadSettlement settled = run(UnrecordedUploads::instance().settleLeftOver());
  std::cout << "SETTLED " << settled.recorded << " recorded, " << settled.removed << " removed, " << settled.kept
            << " kept" << std::endl;
  EXPECT_EQ(settled.kept, 0);
  const std::size_t left = mode == "start-recorded" ? 1 : 0;
  EXPECT_EQ(objects(pagesFolder("a1")).size(), left);
  EXPECT_EQ(objects("projects/p1/albums/a1/thumbnails").size(), left);
  EXPECT_EQ(pageDocuments("a1").size(), left);
  run(UnrecordedUploads::instance().idle());
  EXPECT_TRUE(QDir(dir + "/unrecorded_uploads").isEmpty());
  std::cout << "CHECKED" << std::endl;
}

TEST(AlbumCrash, KilledWhileItsPageWriteHungTheNextStartRemovesTheImagesUnlessAPageNamesThem) {
  for (const QString& after : {QStringLiteral("start"), QStringLiteral("start-recorded")}) {
    SCOPED_TRACE(after.toStdString());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto start = [&](QProcess& child, const QString& mode) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("TV_ALBUM_CRASH_DIR", dir.path());
      env.insert("TV_ALBUM_CRASH_MODE", mode);
      child.setProcessEnvironment(env);
      child.setProcessChannelMode(QProcess::MergedChannels);
      child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=AlbumUpload.CrashChild"});
    };
    QProcess first;
    start(first, "upload");
    QByteArray seen;
    while (!seen.contains("PAGE WRITE HUNG") && first.waitForReadyRead(60000)) seen += first.readAll();
    ASSERT_TRUE(seen.contains("PAGE WRITE HUNG")) << seen.right(3000).toStdString();
    first.kill();  // SIGKILL: no clean-up of any kind
    first.waitForFinished();

    QProcess second;
    start(second, after);
    ASSERT_TRUE(second.waitForFinished(120000));
    const QByteArray out = second.readAll();
    EXPECT_EQ(second.exitCode(), 0) << out.right(4000).toStdString();
    EXPECT_TRUE(out.contains("CHECKED")) << out.right(4000).toStdString();
    for (const QByteArray& line : out.split('\n'))
      if (line.startsWith("SETTLED")) std::cout << after.toStdString() << ": " << line.toStdString() << std::endl;
  }
}

}  // namespace
}  // namespace tarnovella
