// The gallery section inside the editor, over the real state holder, store and file store: add runs with
// the real compression on pictures drawn here, what the runs store and leave on the disk, the filter, the
// two views, the edit dialog and the delete, and what it refuses before the portfolio exists.
#include <QComboBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QProgressBar>
#include <QTemporaryDir>

#include "core/cloud/cloud_storage.h"
#include "core/services/network_image_loader.h"
#include "core/services/run_temp_dir.h"
#include "features/portfolio/presentation/widgets/gallery_management_widget.h"
#include "support/image_makers.h"
#include "support/portfolio_screen_fixture.h"

namespace tarnovella::testing {
namespace {

struct Shown {
  QString message;
  QColor colour;
  std::chrono::milliseconds duration;
};

// Every snack bar as it shows: a later one replaces an earlier one on screen.
class SnackRecorder final : public QObject {
 public:
  SnackRecorder() { qApp->installEventFilter(this); }
  ~SnackRecorder() override { qApp->removeEventFilter(this); }
  QStringList messages() const {
    QStringList list;
    for (const Shown& s : shown) list << s.message;
    return list;
  }
  std::vector<Shown> shown;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* bar = qobject_cast<SnackBar*>(watched))
        shown.push_back({bar->message(), bar->background(), bar->duration()});
    }
    return false;
  }
};

PortfolioGalleryItem photo(const QString& id, qint64 order, std::optional<QString> category,
                           const QString& url = QString()) {
  return PortfolioGalleryItem{id,
                              "c",
                              url.isEmpty() ? "http://127.0.0.1:9/img/" + id + ".jpg" : url,
                              "Photo " + id,
                              std::nullopt,
                              std::move(category),
                              order,
                              localTime(2024, 1, 1, 9, 0, 0, 0)};
}

class Gallery : public PortfolioScreenFixture {
 protected:
  void SetUp() override {
    PortfolioScreenFixture::SetUp();
    savedChooser = GalleryManagementWidget::chooseImages;
    GalleryManagementWidget::chooseImages = [this](QWidget*) {
      ++choosings;
      return picks;
    };
  }
  void TearDown() override {
    GalleryManagementWidget::chooseImages = savedChooser;
    NetworkImageLoader::setFetching(false);
    PortfolioScreenFixture::TearDown();
  }

  // Three portfolios, the third ("c") with `photos`, open in the editor on its gallery.
  void openGalleryOf(std::vector<PortfolioGalleryItem> photos) {
    std::vector<PortfolioEntity> three = threePortfolios();
    three[2].galleries = SharedList<PortfolioGalleryItem>(std::move(photos));
    loadStored(three);
    ASSERT_NE(openEditor(*cached("c")), nullptr);
    editor()->selectSection("Gallery Management");
    ui();
    ASSERT_NE(gallery(), nullptr);
  }
  GalleryManagementWidget* gallery() const {
    return editor() ? qobject_cast<GalleryManagementWidget*>(editor()->sectionWidget()) : nullptr;
  }
  // Starts a run from the header's button and waits until its files are done.
  void runAdd() {
    GalleryManagementWidget* section = gallery();
    section->addButton()->click();
    ASSERT_TRUE(waitUntil([section] { return !section->isRunning(); }, std::chrono::seconds(60)));
  }
  QString pick(const QString& name, const QByteArray& bytes) {
    const QString file = pickedDir.filePath(name);
    EXPECT_TRUE(writeBytes(file, bytes));
    return file;
  }
  QStringList galleryObjects() {
    QStringList names;
    auto listing = CloudStorage::instance().ref("portfolios/" + user.id + "/c/gallery").listAll();
    for (const StorageReference& r : run(std::move(listing)).items) names << r.name();
    return names;
  }
  static int copiesNamed(const QString& name) {
    int count = 0;
    QDirIterator it(RunTempDir::path(), {name}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      it.next();
      ++count;
    }
    return count;
  }
  static QString md5Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64());
  }

  std::function<QStringList(QWidget*)> savedChooser;
  QStringList picks;
  int choosings = 0;
  QTemporaryDir pickedDir;
  SnackRecorder snacks;
};

TEST_F(Gallery, TitlesComeFromTheFileNameBeforeItsFirstDot) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"portrait.PNG", "Portrait"}, {"sunset.beach.jpg", "Sunset"}, {"IMG_0042.JPG", "IMG_0042"}, {".jpg", "New Photo"},
      {"noext", "Noext"},           {"élan.webp", "Élan"},
  };
  for (const auto& [name, title] : cases)
    EXPECT_EQ(GalleryManagementWidget::imageTitle(name), title) << name.toStdString();
}

TEST_F(Gallery, ARunStoresEachFileAndAddsThoseThatUploadedInOneRequest) {
  openGalleryOf({photo("g0", 0, "Events"), photo("g1", 1, "Other")});
  const QByteArray gif = gifOf(solidImage(8, 8, Qt::red));
  picks = {pick("portrait.PNG", encodeImage(gradientImage(1600, 1200), "PNG")),
           pick("second.jpg", encodeImage(gradientImage(1400, 900), "JPEG")), pick("loop.gif", gif)};
  const int secondCopies = copiesNamed("second.jpg");
  // The first upload passes a rule that only counts it; the second fails; the store's write of the photos
  // waits until released, so the panel can be read.
  faults().slowNext("upload", 1, 0);
  faults().failNext("upload", 1, "unavailable", "The service is currently unavailable.");
  faults().hangNext(cloud::FaultInjector::Match("update", "portfolios/c"), 1);
  runAdd();

  GalleryManagementWidget* section = gallery();
  EXPECT_TRUE(section->isUploading());
  EXPECT_EQ(section->statusText(), "Adding gallery items...");
  EXPECT_EQ(section->progressText(), "3 of 3 files processed");
  EXPECT_FALSE(section->addButton()->isEnabled());
  EXPECT_EQ(section->addButton()->text(), "Uploading...");
  shot("gallery_progress");
  EXPECT_EQ(repository->calls["update"], 1) << "one request for the run";

  NetworkImageLoader::setFetching(true);
  // The held write may not have reached the store yet: a release lets go only of what is held already.
  ASSERT_TRUE(waitUntil([this] {
    faults().releaseHung();
    clock.flush();
    return bloc->eventsInFlight() == 0;
  }));
  ui();
  const std::vector<PortfolioGalleryItem> stored = cached("c")->galleries.items();
  ASSERT_EQ(stored.size(), 4u);
  const PortfolioGalleryItem& portrait = stored[2];
  const PortfolioGalleryItem& loop = stored[3];
  EXPECT_TRUE(portrait.id.endsWith("_0")) << portrait.id.toStdString();
  EXPECT_TRUE(loop.id.endsWith("_2")) << loop.id.toStdString();
  EXPECT_EQ(portrait.order, 2);
  EXPECT_EQ(loop.order, 3);
  EXPECT_EQ(portrait.title, "Portrait");
  EXPECT_EQ(portrait.category, "Other");
  EXPECT_EQ(portrait.description, std::nullopt);
  EXPECT_EQ(portrait.portfolioId, "c");
  EXPECT_EQ(loop.title, "Loop");

  // What lies in the file store: the two that uploaded, under the picked names, without metadata.
  const QStringList objects = galleryObjects();
  ASSERT_EQ(objects.size(), 2) << objects.join(", ").toStdString();
  const QString portraitName = objects.filter("_portrait.PNG").value(0);
  const QString loopName = objects.filter("_loop.gif").value(0);
  const QString stamp = portraitName.section('_', 1, 1);
  EXPECT_EQ(portraitName.toStdString(), ("gallery_" + stamp + "_portrait.PNG").toStdString());
  EXPECT_GT(stamp.toLongLong(), 1'600'000'000'000LL) << "milliseconds since the epoch";
  EXPECT_TRUE(loopName.startsWith("gallery_")) << loopName.toStdString();
  const QString folder = "portfolios/" + user.id + "/c/gallery/";
  EXPECT_EQ(run(CloudStorage::instance().ref(folder + portraitName).getDownloadURL()).toStdString(),
            portrait.imageUrl.toStdString());
  const FullMetadata portraitMeta = run(CloudStorage::instance().ref(folder + portraitName).getMetadata());
  EXPECT_EQ(portraitMeta.contentType, "application/octet-stream");
  EXPECT_TRUE(portraitMeta.customMetadata.empty());
  const FullMetadata loopMeta = run(CloudStorage::instance().ref(folder + loopName).getMetadata());
  EXPECT_EQ(loopMeta.md5Hash, md5Of(gif)) << "a GIF is stored with its own bytes";

  // What stays on the disk: every picked file; the failed file's copy; no copy of the stored PNG.
  for (const QString& file : picks) EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
  EXPECT_EQ(copiesNamed("portrait.PNG"), 0);
  EXPECT_EQ(copiesNamed("second.jpg"), secondCopies + 1);
  EXPECT_EQ(copiesNamed("loop.gif"), 0);

  EXPECT_TRUE(
      log.contains("Failed to upload second.jpg: Failed to upload gallery image: "
                   "[cloud_storage/unavailable] The service is currently unavailable."))
      << log.lines().join("\n").toStdString();
  EXPECT_TRUE(log.contains("Dispatching addGalleryItem event for portfolio: c with 2 items"));
  for (const QString& line : log.lines()) EXPECT_FALSE(line.contains("token=")) << line.toStdString();

  // The editor's answer and the section's, then a new section (All, grid) with the new photos.
  EXPECT_TRUE(snacks.messages().contains("Portfolio updated successfully!"))
      << snacks.messages().join(", ").toStdString();
  EXPECT_TRUE(snacks.messages().contains("Gallery updated successfully!"));
  EXPECT_EQ(snacks.shown.back().colour, portfolio_ui::kAccent);
  EXPECT_EQ(snacks.shown.back().duration, std::chrono::milliseconds(4000));
  GalleryManagementWidget* rebuilt = gallery();
  ASSERT_NE(rebuilt, section);
  EXPECT_FALSE(rebuilt->isUploading());
  EXPECT_EQ(rebuilt->selectedCategory(), "All");
  EXPECT_EQ(rebuilt->viewMode(), "grid");
  EXPECT_EQ(rebuilt->countText(), "4 photos");
  ASSERT_EQ(rebuilt->tiles().size(), 4);
  GalleryTile* shownPortrait = rebuilt->tiles()[2];
  EXPECT_EQ(shownPortrait->item().id, portrait.id);
  EXPECT_TRUE(waitUntil([&] { return shownPortrait->showsPicture(); }, std::chrono::seconds(30)))
      << "the stored photo is fetched from its address";
  shot("gallery_after_add");
}

// Files that only carry a picture's name, and a frame too large to open, beside two real photos: the photos are
// stored and added, the others named with their reasons and never stored.
TEST_F(Gallery, FilesThatAreNoPicturesWeCanOpenAreNamedWithTheirReasonsAndNotStored) {
  openGalleryOf({});
  picks = {pick("empty.jpg", {}),
           pick("first.jpg", encodeImage(gradientImage(1400, 900), "JPEG")),
           pick("notes.jpg", "Table 4: the Millers, the Okafors\n"),
           pick("random_bytes.jpg", noiseBytes(50'000)),
           pick("second.png", encodeImage(gradientImage(900, 600), "PNG")),
           pick("huge.png", hugePng(30000, 30000))};
  runAdd();
  ASSERT_TRUE(waitUntil([this] { return bloc->eventsInFlight() == 0; }));
  ui();

  const QStringList objects = galleryObjects();
  EXPECT_EQ(objects.size(), 2) << objects.join(", ").toStdString();
  EXPECT_EQ(objects.filter("_first.jpg").size(), 1) << objects.join(", ").toStdString();
  EXPECT_EQ(objects.filter("_second.png").size(), 1) << objects.join(", ").toStdString();
  std::vector<QString> titles;
  for (const PortfolioGalleryItem& item : cached("c")->galleries.items()) titles.push_back(*item.title);
  EXPECT_EQ(titles, (std::vector<QString>{"First", "Second"}));
  EXPECT_EQ(snackText().toStdString(),
            "Gallery updated successfully! 4 files were not uploaded: they are no pictures that can be opened: "
            "empty.jpg (it is empty), notes.jpg (it is not a picture), random_bytes.jpg (it is not a picture) "
            "and 1 more.");
  EXPECT_EQ(snack()->background(), portfolio_ui::kFailure);
  // The bar's Details hold them all.
  EXPECT_EQ(snack()->details(), (QStringList{"empty.jpg (it is empty)", "notes.jpg (it is not a picture)",
                                             "random_bytes.jpg (it is not a picture)",
                                             "huge.png (it is too large to open (30000 x 30000 pixels))"}));
  EXPECT_FALSE(snack()->detailsButton()->isHidden());
  printf("The store's objects under portfolios/%s/c/gallery: %s\n", qPrintable(user.id),
         qPrintable(objects.join(", ")));
  shot("gallery_refusals");

  // A run of refused files only stores and sends nothing.
  dismissSnack();
  picks = {pick("again.jpg", {})};
  runAdd();
  EXPECT_EQ(snackText().toStdString(),
            "1 file was not uploaded: it is no picture that can be opened: again.jpg (it is empty).");
  EXPECT_EQ(galleryObjects().size(), 2);
}

TEST_F(Gallery, ARunWithoutAnUploadEndsIdleAndSendsNothing) {
  openGalleryOf({});
  picks = {pick("one.jpg", encodeImage(gradientImage(300, 200), "JPEG")),
           pick("two.bmp", encodeImage(solidImage(30, 20, Qt::green), "BMP"))};
  faults().failNext("upload", 2, "unauthorized");
  runAdd();
  GalleryManagementWidget* section = gallery();
  EXPECT_FALSE(section->isUploading());
  EXPECT_EQ(section->statusText(), "");
  EXPECT_EQ(section->totalCount(), 0);
  EXPECT_TRUE(section->showsEmptyView());
  EXPECT_EQ(snackText(), "No images were successfully uploaded");
  EXPECT_EQ(snack()->background(), portfolio_ui::kFailure);
  EXPECT_EQ(repository->total(), 1) << "only the first load";
  EXPECT_TRUE(galleryObjects().isEmpty());

  // A cancelled choice does nothing at all.
  picks.clear();
  dismissSnack();
  runAdd();
  EXPECT_EQ(choosings, 2);
  EXPECT_EQ(snack(), nullptr);
  EXPECT_FALSE(gallery()->isUploading());
}

TEST_F(Gallery, ARunWhoseSectionGoesAwayIsAbandonedAndSendsNothing) {
  openGalleryOf({});
  picks = {pick("away.jpg", encodeImage(gradientImage(600, 400), "JPEG")),
           pick("later.jpg", encodeImage(gradientImage(600, 400), "JPEG"))};
  faults().hangNext("upload", 1);
  gallery()->addButton()->click();
  ASSERT_TRUE(
      waitUntil([this] { return gallery()->statusText() == "Uploading away.jpg..."; }, std::chrono::seconds(30)));
  editor()->selectSection("Services");
  ui();
  ASSERT_EQ(gallery(), nullptr);
  // The held upload goes on and is stored, the run ends with it, and nothing after it runs.
  ASSERT_TRUE(waitUntil(
      [this] {
        faults().releaseHung();
        return !log.lines().filter("Gallery upload abandoned after away.jpg").isEmpty();
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(galleryObjects().size(), 1);
  EXPECT_EQ(repository->calls["update"], 0);
  EXPECT_TRUE(cached("c")->galleries.empty());
  EXPECT_TRUE(log.lines().filter("Dispatching").isEmpty());
  EXPECT_TRUE(log.lines().filter("later.jpg").isEmpty()) << "the next file is not started";
}

// A portfolio the holder's list does not have: every request is refused with the same failure, which the holder
// publishes only the first time. Each one is answered on the screen all the same.
TEST_F(Gallery, ARefusalLikeTheLastOneIsShownForEveryRequest) {
  loadStored(threePortfolios());
  ASSERT_NE(openEditor(fullPortfolio("gone")), nullptr);
  editor()->selectSection("Gallery Management");
  ui();
  ASSERT_FALSE(gallery()->tiles().isEmpty());
  picks = {pick("twice.gif", gifOf(solidImage(8, 8, Qt::red)))};
  const std::vector<std::pair<const char*, std::function<void()>>> requests = {
      {"add", [this] { runAdd(); }},
      {"edit",
       [this] {
         GalleryItemEditorDialog* dialog = gallery()->editVisible(0);
         ASSERT_NE(dialog, nullptr);
         dialog->saveButton()->click();
       }},
      {"delete",
       [this] {
         QDialog* confirm = gallery()->confirmDeleteVisible(0);
         ASSERT_NE(confirm, nullptr);
         button(confirm, "Delete")->click();
       }},
  };
  for (const auto& [what, send] : requests) {
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(std::string(what) + " #" + std::to_string(i + 1));
      dismissSnack();
      const qsizetype told = snacks.messages().filter("Portfolio not found").size();
      send();
      ui();
      EXPECT_FALSE(gallery()->isUploading()) << "not left waiting";
      EXPECT_EQ(snackText(), "Portfolio not found");
      EXPECT_GT(snacks.messages().filter("Portfolio not found").size(), told);
    }
  }
  EXPECT_EQ(repository->calls["update"], 0);
}

TEST_F(Gallery, FilterViewsEditAndDeleteReachThePhotoInTheFullList) {
  const QString local = pickedDir.filePath("on-disk.png");
  ASSERT_TRUE(writeImage(local, gradientImage(300, 200), "PNG"));
  openGalleryOf({photo("p0", 0, "Portraits", local), photo("e1", 1, "Events"), photo("o2", 2, "Other"),
                 photo("e3", 3, "Events"), photo("e4", 4, "Events"), photo("n5", 5, std::nullopt)});
  GalleryManagementWidget* section = gallery();
  EXPECT_EQ(section->countText(), "6 photos");
  ASSERT_EQ(section->tiles().size(), 6);
  EXPECT_TRUE(waitUntil([&] { return section->tiles()[0]->showsPicture(); }, std::chrono::seconds(30)))
      << "a local path is read from the disk";
  EXPECT_TRUE(waitUntil([&] { return section->tiles()[1]->showsPlaceholder(); }))
      << "an address that fails shows the placeholder";
  shot("gallery_grid");
  if (!qEnvironmentVariableIsEmpty("TV_PORTFOLIO_SHOTS")) {
    for (const QSize size : {QSize(800, 600), QSize(1920, 1080)}) {
      root->resize(size);
      ui();
      shot(QStringLiteral("gallery_grid_%1x%2").arg(size.width()).arg(size.height()));
      shot(QStringLiteral("gallery_section_%1x%2").arg(size.width()).arg(size.height()), gallery());
    }
    root->resize(1280, 800);
    ui();
  }

  section->categoryBox()->setCurrentText("Events");
  EXPECT_EQ(section->selectedCategory(), "Events");
  EXPECT_EQ(section->countText(), "3 photos");
  section->listButton()->click();
  EXPECT_EQ(section->viewMode(), "list");
  ASSERT_EQ(section->rows().size(), 3);
  EXPECT_TRUE(section->tiles().isEmpty());
  const auto* order = section->rows()[1]->findChild<portfolio_ui::Text*>("rowOrder");
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->fullText(), "Order: 3");
  shot("gallery_list");
  section->selectCategory("Products");
  EXPECT_TRUE(section->showsEmptyView()) << "a filter that hides every photo shows the empty view";
  section->selectCategory("Events");

  // Edit the second visible photo: a blank title keeps the title, the new category and description go in.
  GalleryItemEditorDialog* dialog = section->editVisible(1);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->titleField()->text(), "Photo e3");
  EXPECT_EQ(dialog->categoryBox()->count(), 5);
  EXPECT_EQ(dialog->categoryBox()->currentText(), "Events");
  shot("gallery_edit_dialog", dialog);
  dialog->titleField()->lineEdit()->setText("   ");
  dialog->descriptionField()->textArea()->setPlainText("  At the lake  ");
  dialog->categoryBox()->setCurrentText("Landscapes");
  dialog->saveButton()->click();
  ui();
  std::vector<PortfolioGalleryItem> stored = cached("c")->galleries.items();
  ASSERT_EQ(stored.size(), 6u);
  EXPECT_EQ(stored[3].title, "Photo e3");
  EXPECT_EQ(stored[3].description, "At the lake");
  EXPECT_EQ(stored[3].category, "Landscapes");
  EXPECT_EQ(stored[3].id, "e3");
  EXPECT_EQ(stored[3].order, 3);
  EXPECT_EQ(stored[3].imageUrl, "http://127.0.0.1:9/img/e3.jpg");
  EXPECT_EQ(stored[4].category, "Events") << "only that photo changed";
  EXPECT_TRUE(snacks.messages().contains("Gallery updated successfully!"));
  // The same ids: the section lives on with its filter and view, and follows the new list.
  ASSERT_EQ(gallery(), section);
  EXPECT_EQ(section->selectedCategory(), "Events");
  EXPECT_EQ(section->viewMode(), "list");
  EXPECT_EQ(section->countText(), "2 photos");

  // Delete the second visible photo (now e4, fifth in the full list).
  QDialog* confirm = section->confirmDeleteVisible(1);
  ASSERT_NE(confirm, nullptr);
  button(confirm, "Delete")->click();
  ui();
  stored = cached("c")->galleries.items();
  QStringList ids;
  for (const PortfolioGalleryItem& p : stored) ids << p.id;
  EXPECT_EQ(ids, (QStringList{"p0", "e1", "o2", "e3", "n5"}));
  EXPECT_EQ(gallery()->selectedCategory(), "All") << "new ids: a new section";
  EXPECT_EQ(gallery()->viewMode(), "grid");

  // A save from the editor's header while the gallery is shown is answered by the section too.
  snacks.shown.clear();
  editor()->saveButton()->click();
  ui();
  EXPECT_TRUE(snacks.messages().contains("Gallery updated successfully!"))
      << snacks.messages().join(", ").toStdString();
}

TEST_F(Gallery, BeforeThePortfolioExistsAddingIsRefusedBeforeTheChooserOpens) {
  loadStored(threePortfolios());
  ASSERT_NE(openEditor(std::nullopt), nullptr);
  editor()->selectSection("Gallery Management");
  ui();
  ASSERT_NE(gallery(), nullptr);
  picks = {pick("early.jpg", encodeImage(gradientImage(300, 200), "JPEG"))};
  const State before = bloc->state();
  for (int i = 0; i < 2; ++i) {
    dismissSnack();
    gallery()->addButton()->click();
    ui();
    EXPECT_EQ(snackText(), PortfolioLookup::textOf(PortfolioLookup::Miss::notCreated));
    ASSERT_NE(snack(), nullptr);
    EXPECT_EQ(snack()->background(), portfolio_ui::kFailure);
    EXPECT_FALSE(gallery()->isUploading());
  }
  EXPECT_EQ(choosings, 0) << "no chooser opens";
  const StorageListResult everything = run(CloudStorage::instance().ref("portfolios").listAll());
  EXPECT_TRUE(everything.items.empty() && everything.prefixes.empty());
  EXPECT_EQ(repository->total(), 1) << "only the first load";
  EXPECT_EQ(bloc->state(), before);
  EXPECT_TRUE(gallery()->showsEmptyView());
}

}  // namespace
}  // namespace tarnovella::testing
