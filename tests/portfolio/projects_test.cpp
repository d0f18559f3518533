// The projects section inside the editor, over the real state holder, store and file store: what it stores,
// what its cards show, the cover picked, compressed and uploaded, and what it does with no portfolio to change.
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "core/cloud/cloud_storage.h"
#include "core/services/run_temp_dir.h"
#include "core/widgets/date_picker.h"
#include "features/portfolio/presentation/widgets/portfolio_section.h"
#include "features/portfolio/presentation/widgets/projects_management_widget.h"
#include "support/image_makers.h"
#include "support/portfolio_screen_fixture.h"

namespace tarnovella::testing {
namespace {

// Drives the projects section the way a user would: openThird() shows the projects of portfolio
// "c", a test fills a ProjectDialog and presses its button, and the result is read back from
// cached("c"), the cards and the file store. The file picker and the date picker are static hooks,
// so tests answer them without a real dialog, and TearDown puts the old ones back. The clock
// `wall` gives ids and dates, which lets tests compare them exactly. Faults that fail or hang a
// call are set before the press that triggers it.
PortfolioProject sampleProject(const QString& id, qint64 order, const QString& portfolioId) {
  return PortfolioProject{id,
                          portfolioId,
                          "Project " + id,
                          "About " + id,
                          std::nullopt,
                          "album-" + id,
                          std::nullopt,
                          std::nullopt,
                          {},
                          order,
                          localTime(2024, 1, 1, 9, 0, 0, 0)};
}

// The files of that name in the run's temporary folder (compressed copies land there).
int copiesNamed(const QString& name) {
  // Compares whole names itself instead of passing a filter, so a name is matched exactly, letter
  // case included.
  int found = 0;
  QDirIterator it(RunTempDir::path(), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    if (it.fileName() == name) ++found;
  }
  return found;
}

// The stub picker answers with `nextPick`, so a test sets that before it taps. `pickerOpened`
// tells a tap that reached the picker from one that was stopped earlier.
class Projects : public PortfolioScreenFixture {
 protected:
  // The hooks are saved before the first one is replaced. The new chooser captures `this`, so it
  // must not outlive the fixture.
  void SetUp() override {
    PortfolioScreenFixture::SetUp();
    savedChooser = ProjectsManagementWidget::chooseProjectImage;
    savedDatePicker = DatePicker::chooseDate;
    ProjectsManagementWidget::chooseProjectImage = [this](QWidget*, const QString& filter) {
      ++pickerOpened;
      pickerFilter = filter;
      return nextPick;
    };
  }
  // Both hooks go back even though SetUp replaces only one, since a test may put in its own date
  // picker. Left in place, they would point into a fixture or a test body that is gone.
  void TearDown() override {
    ProjectsManagementWidget::chooseProjectImage = savedChooser;
    DatePicker::chooseDate = savedDatePicker;
    PortfolioScreenFixture::TearDown();
  }

  // Three portfolios; the third ("c") has three projects of orders 0, 1, 2 and is open on its projects.
  void openThird() {
    std::vector<PortfolioEntity> three = threePortfolios();
    three[2].projects = {sampleProject("p0", 0, "c"), sampleProject("p1", 1, "c"), sampleProject("p2", 2, "c")};
    loadStored(three);
    // A failed ASSERT leaves openThird() only; the calling test still runs on, so the failure
    // reported here is the one to read first.
    ASSERT_NE(openEditor(*cached("c")), nullptr);
    editor()->selectSection("Projects & Albums");
    ui();
    ASSERT_NE(section(), nullptr);
  }
  // Null when the editor shows some other section. Tests call this anew instead of holding the
  // pointer, as the editor may replace the widget.
  ProjectsManagementWidget* section() const {
    return qobject_cast<ProjectsManagementWidget*>(editor()->sectionWidget());
  }
  // A new project's id is the clock in milliseconds. Without a step between two adds they could
  // get the same id; five milliseconds raise it by 5.
  void tick() { wall.advance(std::chrono::milliseconds(5)); }
  // A picture file of the temporary folder, with a name of its own.
  QString picture(const QString& name, const char* format) {
    const QString path = pictures.filePath(name);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(writeImage(path, gradientImage(1600, 1000), format));
    return path;
  }
  // Taps the cover area with `file` as the pick and waits for the upload to end.
  void pickCover(ProjectDialog* dialog, const QString& file) {
    // The pick has to be set before the click. A failed upload ends the wait just as a good one
    // does, so the caller has to look at imageUrl() or the snack to learn which it was.
    nextPick = file;
    dialog->imageArea()->click();
    spinEventLoopUntil([dialog] { return !dialog->isUploading(); }, std::chrono::seconds(30));
    ui();
  }
  std::vector<QString> storedProjectObjects() {
    // Lists under the signed-in user's id and portfolio "c", so only covers uploaded after
    // openThird() can show up here.
    auto listing = CloudStorage::instance().ref("portfolios/" + user.id + "/c/projects").listAll();
    std::vector<QString> names;
    for (const StorageReference& ref : run(std::move(listing)).items) names.push_back(ref.fullPath());
    return names;
  }
  qint64 storedSize(const QString& path) {
    auto reading = CloudStorage::instance().ref(path).getMetadata();
    return run(std::move(reading)).size;
  }

  QTemporaryDir pictures;
  QString nextPick;
  QString pickerFilter;
  int pickerOpened = 0;
  std::function<QString(QWidget*, const QString&)> savedChooser;
  DatePicker::Chooser savedDatePicker;
};

TEST_F(Projects, DatesTagsAndOptionalClientTakeTheirForms) {
  // Day first and no leading zeros: 7 March 2024 becomes "7/3/2024".
  const std::vector<std::pair<DateTime, QString>> dates = {
      {localTime(2024, 3, 7, 0, 0, 0, 0), "7/3/2024"},
      {localTime(2023, 12, 25, 0, 0, 0, 0), "25/12/2023"},
      {localTime(2000, 1, 1, 0, 0, 0, 0), "1/1/2000"},
  };
  for (const auto& [date, text] : dates) EXPECT_EQ(ProjectsManagementWidget::formatDate(date), text);

  openThird();
  // Tags are split at commas and trimmed. A gap between commas stays as an empty tag, so "a,,b"
  // gives three, yet a field of spaces alone gives none. A client of spaces alone is stored as no
  // client, not as an empty text.
  const std::vector<std::tuple<QString, QString, std::vector<QString>, std::optional<QString>>> cases = {
      {"a, b", "  Ann  ", {"a", "b"}, "Ann"},
      {"a,,b", "   ", {"a", "", "b"}, std::nullopt},
      {"   ", "", {}, std::nullopt},
  };
  for (const auto& [tags, client, expected, storedClient] : cases) {
    SCOPED_TRACE(tags.toStdString());
    tick();
    ProjectDialog* dialog = section()->showProjectDialog();
    fill(dialog->nameField(), " Lake ");
    fill(dialog->descriptionField(), " Boats at dawn ");
    fill(dialog->clientField(), client);
    fill(dialog->tagsField(), tags);
    dialog->confirmButton()->click();
    ui();
    EXPECT_EQ(openDialog<ProjectDialog>(), nullptr);
    // A new project goes to the end of the list, so back() is the one just added.
    const PortfolioProject added = cached("c")->projects.items().back();
    EXPECT_EQ(added.tags.items(), expected);
    EXPECT_EQ(added.clientName, storedClient);
    EXPECT_EQ(added.name, "Lake");
    EXPECT_EQ(added.description, "Boats at dawn");
    // The card of the new project, last of the list.
    QList<QFrame*> cards;
    // Cards are told apart by their id property, since every case adds a project with the same
    // name.
    for (QFrame* card : section()->findChildren<QFrame*>("itemCard")) {
      if (card->property("projectId").toString() == added.id) cards << card;
    }
    ASSERT_EQ(cards.size(), 1);
    // Without a client the card has no client line at all, not an empty one.
    EXPECT_EQ(cards[0]->findChild<portfolio_ui::Text*>("projectClient") != nullptr, storedClient.has_value());
    if (storedClient) {
      EXPECT_EQ(cards[0]->findChild<portfolio_ui::Text*>("projectClient")->fullText(), "Client: Ann");
    }
    // Empty tags count as chips too: "a,,b" shows three.
    EXPECT_EQ(cards[0]->findChildren<QLabel*>("chip").size(), qsizetype(expected.size()));
    // The edit dialog shows the tags joined again.
    ProjectDialog* edit = section()->showProjectDialog(int(cached("c")->projects.size()) - 1);
    // The text is rebuilt from the list, not remembered: "a,,b" comes back as "a, , b".
    EXPECT_EQ(edit->tagsField()->text(), QStringList(expected.begin(), expected.end()).join(", "));
    edit->close();
    ui();
  }
  for (const QSize size : {QSize(800, 600), QSize(1920, 1080)}) {
    root->resize(size);
    ui();
    shot(QString("projects_cards_%1").arg(size.width()), editor());
  }
}

TEST_F(Projects, OrdersAreKeptAndAnEditKeepsIdOrderAndCreation) {
  openThird();
  // The key is made of the number of projects and their ids in list order, so it changes when a
  // project is added or removed.
  EXPECT_EQ(editor()->sectionKey(), "projects_3_p0_p1_p2");
  // This only asks; the project goes when Delete is pressed in the dialog that opens.
  section()->deleteProject(0);
  auto* confirm = openDialog<QDialog>();
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->findChild<portfolio_ui::Text*>("confirmText")->text(),
            "Are you sure you want to delete this project?");
  button(confirm, "Delete")->click();
  ui();
  EXPECT_EQ(editor()->sectionKey(), "projects_2_p1_p2");
  tick();
  ProjectDialog* dialog = section()->showProjectDialog();
  EXPECT_EQ(dialog->findChild<portfolio_ui::Text*>("dialogTitle")->text(), "Add Project");
  EXPECT_EQ(dialog->width(), 420);
  // focusWidget() reports the active window's focus, so the dialog has to be active before it can
  // be checked.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == dialog; }));
  EXPECT_EQ(QApplication::focusWidget(), dialog->nameField()->input()) << "the name, not the cover or the scroll area";
  fill(dialog->nameField(), "New");
  fill(dialog->descriptionField(), "Fresh");
  dialog->confirmButton()->click();
  ui();
  std::vector<PortfolioProject> list = cached("c")->projects.items();
  ASSERT_EQ(list.size(), 3u);
  // Deleting p0 does not renumber the others: p1 and p2 keep 1 and 2. The new project also gets 2,
  // so orders may repeat and the place in the list has to tell the two apart.
  EXPECT_EQ((std::vector<qint64>{list[0].order, list[1].order, list[2].order}), (std::vector<qint64>{1, 2, 2}));
  const PortfolioProject added = list[2];
  // The exact match, here and for createdAt, needs the clock to stand still since the confirm
  // press; a tick() in between would break it.
  EXPECT_EQ(added.id, QString::number(wall.nowMicros() / 1000));
  EXPECT_EQ(added.createdAt, DateTime::now());
  EXPECT_EQ(added.portfolioId, "c");
  EXPECT_EQ(added.projectId, std::nullopt);
  EXPECT_EQ(added.imageUrl, std::nullopt);

  // Editing the first card (p1, which carries an album id): id, order and creation stay, projectId goes.
  tick();
  dialog = section()->showProjectDialog(0);
  EXPECT_EQ(dialog->findChild<portfolio_ui::Text*>("dialogTitle")->text(), "Edit Project");
  EXPECT_EQ(dialog->confirmButton()->text(), "Update");
  EXPECT_EQ(dialog->nameField()->text(), "Project p1");
  shot("project_dialog", dialog);
  fill(dialog->nameField(), "Renamed");
  dialog->confirmButton()->click();
  ui();
  const PortfolioProject edited = cached("c")->projects[0];
  EXPECT_EQ(edited.name, "Renamed");
  EXPECT_EQ(edited.id, "p1");
  EXPECT_EQ(edited.order, 1);
  EXPECT_EQ(edited.createdAt, localTime(2024, 1, 1, 9, 0, 0, 0));
  EXPECT_EQ(edited.projectId, std::nullopt);
  // Still three, so the edit replaced its project and did not add another.
  EXPECT_EQ(cached("c")->projects.size(), 3u);
}

TEST_F(Projects, TheDateComesFromThePickerOverTheDaysSince2000) {
  openThird();
  std::vector<std::tuple<QDate, QDate, QDate>> asked;
  std::optional<QDate> answer = QDate(2024, 3, 7);
  // Notes the limits each call is given and returns `answer`, which the test changes between taps.
  // It captures locals by reference, so it is valid only while this test runs.
  DatePicker::chooseDate = [&](QWidget*, QDate first, QDate last, QDate initial) {
    asked.emplace_back(first, last, initial);
    return answer;
  };
  ProjectDialog* dialog = section()->showProjectDialog();
  EXPECT_EQ(dialog->dateBox()->text(), "Select Date");
  dialog->dateBox()->click();
  EXPECT_EQ(dialog->dateBox()->text(), "7/3/2024");
  answer = std::nullopt;  // dismissed: the date stays
  dialog->dateBox()->click();
  EXPECT_EQ(dialog->dateBox()->text(), "7/3/2024");
  answer = QDate(2023, 12, 25);
  dialog->dateBox()->click();
  ASSERT_EQ(asked.size(), 3u);
  // Today is taken from the fixture's clock, the one the dialog is expected to follow, and not
  // from the machine's.
  const QDate today = wall.now().date();
  // With no date chosen yet the picker opens on today, which is also the last day on offer.
  EXPECT_EQ(asked[0], std::make_tuple(QDate(2000, 1, 1), today, today));
  EXPECT_EQ(std::get<2>(asked[1]), QDate(2024, 3, 7)) << "opens on the dialog's date";
  fill(dialog->nameField(), "Dated");
  fill(dialog->descriptionField(), "With a day");
  dialog->confirmButton()->click();
  ui();
  const PortfolioProject added = cached("c")->projects.items().back();
  ASSERT_TRUE(added.projectDate.has_value());
  // The picked day is stored as midnight local time.
  EXPECT_EQ(*added.projectDate, localTime(2023, 12, 25, 0, 0, 0, 0));
  EXPECT_EQ(section()->findChildren<portfolio_ui::Text*>("projectDate").back()->fullText(), "25/12/2023");

  // A picker answering outside the days offered picks nothing.
  EXPECT_EQ(DatePicker::pick(nullptr, QDate(2000, 1, 1), QDate(2001, 1, 1), QDate(2030, 1, 1)), std::nullopt);
}

TEST_F(Projects, TheCoverIsCompressedUploadedUnderProjectsAndItsCopyDeleted) {
  openThird();
  ProjectDialog* dialog = section()->showProjectDialog();
  EXPECT_EQ(dialog->imageArea()->caption(), "Tap to add image");
  const QString png = picture("cover-ok.png", "PNG");
  // Taken before the tap, as the lower bound for the time in the object's name.
  const qint64 before = wall.nowMicros() / 1000;
  pickCover(dialog, png);
  EXPECT_EQ(pickerOpened, 1);
  EXPECT_TRUE(pickerFilter.contains("*.png") && pickerFilter.contains("*.bmp")) << pickerFilter.toStdString();
  const std::vector<QString> objects = storedProjectObjects();
  ASSERT_EQ(objects.size(), 1u);
  const QString prefix = "portfolios/" + user.id + "/c/projects/project_";
  ASSERT_TRUE(objects[0].startsWith(prefix)) << objects[0].toStdString();
  ASSERT_TRUE(objects[0].endsWith("_cover-ok.png")) << "the picked name, also for a re-encoded file";
  // The prefix is cut off first because it ends in an underscore itself. What remains looks like
  // "1700000000123_cover-ok.png", and the part before its first underscore is the time.
  const qint64 stamp = objects[0].mid(prefix.size()).section('_', 0, 0).toLongLong();
  EXPECT_GE(stamp, before);
  ASSERT_TRUE(dialog->imageUrl().has_value());
  auto reading = CloudStorage::instance().ref(objects[0]).getDownloadURL();
  EXPECT_EQ(*dialog->imageUrl(), run(std::move(reading)));
  EXPECT_EQ(copiesNamed("cover-ok.png"), 0) << "the compressed copy is deleted";
  EXPECT_TRUE(QFile::exists(png)) << "the picked file stays";
  EXPECT_EQ(dialog->imageArea()->caption(), "Tap to change image") << "no fetching in tests: the image icon";

  fill(dialog->nameField(), "Covered");
  fill(dialog->descriptionField(), "With a cover");
  dialog->confirmButton()->click();
  ui();
  // The address reaches the portfolio only with the confirm press; until then the dialog alone
  // holds it.
  const std::optional<QString> storedUrl = cached("c")->projects.items().back().imageUrl;
  ASSERT_TRUE(storedUrl.has_value());
  EXPECT_TRUE(storedUrl->contains("project_"));

  // Replacing the cover of that project leaves the first object in the store.
  tick();
  // Index 3 is the project just added, after the three that openThird() loads.
  dialog = section()->showProjectDialog(3);
  EXPECT_EQ(dialog->imageUrl(), storedUrl);
  const QString bmp = picture("cover-raw.bmp", "BMP");
  const QByteArray bmpBytes = [&] {
    QFile f(bmp);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  pickCover(dialog, bmp);
  const std::vector<QString> both = storedProjectObjects();
  ASSERT_EQ(both.size(), 2u);
  // The BMP is found by its ending, so the order in which the store lists the two objects does not
  // matter.
  const QString bmpObject = both[0].endsWith(".bmp") ? both[0] : both[1];
  EXPECT_EQ(storedSize(bmpObject), bmpBytes.size()) << "a BMP goes up as it is";
  EXPECT_TRUE(QFile::exists(bmp)) << "and is kept";
  dialog->confirmButton()->click();
  ui();
  EXPECT_NE(cached("c")->projects.items().back().imageUrl, storedUrl);
}

TEST_F(Projects, AFailedUploadKeepsTheAddressAndTheCopyAndTheButtonsFollowTheUpload) {
  openThird();
  ProjectDialog* dialog = section()->showProjectDialog();
  pickCover(dialog, picture("first.jpg", "JPEG"));
  // A first good upload gives the dialog an address, so the failure below has something it could
  // wrongly clear.
  const std::optional<QString> first = dialog->imageUrl();
  ASSERT_TRUE(first.has_value());

  // Set after the first upload has finished, otherwise that one would use up the single failure.
  faults().failNext("upload", 1, "unauthorized");
  pickCover(dialog, picture("cover-fail.jpg", "JPEG"));
  // Two layers show in the text: the dialog's own start, then the message that the upload threw.
  EXPECT_TRUE(snackText().startsWith("Error uploading image: ")) << snackText().toStdString();
  EXPECT_TRUE(snackText().contains("Failed to upload project image: ")) << snackText().toStdString();
  ASSERT_NE(snack(), nullptr);
  EXPECT_EQ(snack()->background(), QColor(0xE5, 0x73, 0x73));
  EXPECT_EQ(dialog->imageUrl(), first);
  // No count is taken beforehand; the name is used by this test alone, so 1 can only be the failed
  // upload's copy.
  EXPECT_EQ(copiesNamed("cover-fail.jpg"), 1) << "a failed upload's copy stays";
  EXPECT_TRUE(dialog->confirmButton()->isEnabled());

  // While an upload hangs, the image area and Add are off; Cancel still closes the dialog.
  faults().hangNext("upload", 1);
  // pickCover() cannot be used here, as it waits for the upload to end and this one hangs. The
  // test waits for the caption instead.
  nextPick = picture("cover-hang.jpg", "JPEG");
  dialog->imageArea()->click();
  spinEventLoopUntil([dialog] { return dialog->imageArea()->caption() == "Uploading image..."; },
                     std::chrono::seconds(30));
  EXPECT_TRUE(dialog->isUploading());
  EXPECT_FALSE(dialog->confirmButton()->isEnabled());
  EXPECT_FALSE(dialog->imageArea()->isEnabled());
  shot("project_dialog_uploading", dialog);
  dialog->imageArea()->click();
  // Three is the first cover, the failed one and the hanging one; the tap just made adds nothing.
  EXPECT_EQ(pickerOpened, 3) << "a tap while uploading picks nothing";
  dialog->cancelButton()->click();
  ui();
  EXPECT_EQ(openDialog<ProjectDialog>(), nullptr);
  // The held answer arrives when its dialog is already closed, and must neither save a project nor
  // need the dialog.
  faults().releaseHung();
  pump();
  EXPECT_EQ(cached("c")->projects.size(), 3u) << "nothing saved";
}

TEST_F(Projects, WithoutAPortfolioNothingIsSentNothingUploadedAndTheDialogStays) {
  // Create mode: no cover can be stored, and nothing can be added.
  ASSERT_NE(openEditor(std::nullopt), nullptr);
  editor()->selectSection("Projects & Albums");
  ui();
  EXPECT_EQ(section()->findChild<portfolio_ui::Text*>("emptyLine")->text(), "No Projects Added");
  ProjectDialog* dialog = section()->showProjectDialog();
  // A pick is ready, so a picker count of zero shows that the tap was stopped before the file
  // dialog and not by an empty choice.
  nextPick = picture("never.jpg", "JPEG");
  dialog->imageArea()->click();
  ui();
  EXPECT_EQ(pickerOpened, 0) << "no file dialog opens";
  EXPECT_EQ(snackText(), PortfolioLookup::textOf(PortfolioLookup::Miss::notCreated));
  EXPECT_FALSE(dialog->isUploading());
  fill(dialog->nameField(), "New");
  fill(dialog->descriptionField(), "Fresh");
  dialog->confirmButton()->click();
  ui();
  // The same dialog is still open, so what was typed is not lost.
  EXPECT_EQ(openDialog<ProjectDialog>(), dialog);
  EXPECT_EQ(section()->projects().size(), 0u);
  auto listing = CloudStorage::instance().ref("portfolios").listAll();
  const StorageListResult under = run(std::move(listing));
  // listAll() goes one level deep: an object further down would show only as a prefix, so both
  // lists have to be empty.
  EXPECT_TRUE(under.items.empty() && under.prefixes.empty()) << "nothing lies under portfolios/";
  EXPECT_EQ(repository->total(), 0);
  dialog->close();
  ui();

  // While an update is under way: the add is refused with the busy text, then goes through once it ends.
  openThird();
  // Counted before the held update is sent, so the check below sees that update and any other that
  // slipped through.
  const int updates = repository->calls["update"];
  faults().hangNext("update", 1);
  send(Event::UpdatePortfolio{context(), *cached("c"), 2}, 1);
  // Clears any earlier message, so the text read next can only come from the refused add.
  dismissSnack();
  dialog = section()->showProjectDialog();
  fill(dialog->nameField(), "Later");
  fill(dialog->descriptionField(), "After the save");
  dialog->confirmButton()->click();
  ui(1);
  EXPECT_EQ(openDialog<ProjectDialog>(), dialog);
  EXPECT_EQ(snackText(), PortfolioLookup::textOf(PortfolioLookup::Miss::busy));
  dismissSnack();
  // Goes straight to the deletion, past the question deleteProject() asks, to show that deleting
  // is refused for the same reason as adding.
  section()->confirmDeleteProject(0);
  ui(1);
  EXPECT_EQ(snackText(), PortfolioLookup::textOf(PortfolioLookup::Miss::busy));
  EXPECT_EQ(section()->projects().size(), 3u);
  releaseHeld();
  // Refused changes are dropped, not queued: when the hold ends, neither the add nor the delete is
  // sent on its own.
  EXPECT_EQ(repository->calls["update"], updates + 1) << "only the held update reached the store";
  // Looked up again and not reused, because a finished update could have rebuilt the section. The
  // saved list still has p0, p1 and p2, so the dialog is expected to be there and a second press
  // adds the project.
  dialog = openDialog<ProjectDialog>();
  ASSERT_NE(dialog, nullptr) << "the update of the same list leaves the section and its dialog";
  dialog->confirmButton()->click();
  ui();
  EXPECT_EQ(openDialog<ProjectDialog>(), nullptr);
  EXPECT_EQ(cached("c")->projects.size(), 4u);
}

TEST_F(Projects, RulesKeepTheDialogOpenAndAMissingUserStopsTheCover) {
  openThird();
  ProjectDialog* dialog = section()->showProjectDialog();
  // Spaces alone count as no name. The description is left untouched, and one press reports both
  // fields.
  fill(dialog->nameField(), "   ");
  dialog->confirmButton()->click();
  ui();
  EXPECT_EQ(dialog->nameField()->error(), "Project name is required");
  EXPECT_EQ(dialog->descriptionField()->error(), "Description is required");
  EXPECT_EQ(openDialog<ProjectDialog>(), dialog);

  // The return type is written out because a body that only throws would otherwise give a lambda
  // returning void, which does not fit the hook.
  ProjectsManagementWidget::chooseProjectImage = [](QWidget*, const QString&) -> QString {
    throw std::runtime_error("portal gone");
  };
  dialog->imageArea()->click();
  ui();
  EXPECT_EQ(snackText(), "Error selecting image: portal gone");

  // This picker would hand over a good picture, so only the missing user can stop the upload.
  ProjectsManagementWidget::chooseProjectImage = [this](QWidget*, const QString&) { return picture("x.jpg", "JPEG"); };
  authentication->add(AuthenticationEvent::SignOut{nullptr});
  // Signing out takes effect some time after the event is added; a tap before that would still
  // find a user.
  spinEventLoopUntil([this] { return !authentication->state().signedInUser(); }, std::chrono::seconds(20));
  dialog->imageArea()->click();
  ui();
  EXPECT_EQ(snackText(), "User not authenticated");
  EXPECT_FALSE(dialog->isUploading());
  // The listing uses the id the fixture keeps, so it still looks in the right folder after the
  // sign-out.
  EXPECT_TRUE(storedProjectObjects().empty());
  EXPECT_EQ(repository->calls["update"], 0);
}

}  // namespace
}  // namespace tarnovella::testing
