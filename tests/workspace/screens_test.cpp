// The workspace screens inside a router shaped like the program's: home page, dialogs, menu bar and the
// project-detail shell, over the real state holders and an in-memory project repository.
#include "support/workspace_fixture.h"

#include "support/image_makers.h"
#include "support/pointer.h"
#include "support/pool_hold.h"
#include "support/tasks.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "core/async/worker_pools.h"
#include "core/config/app_context.h"
#include "core/routes/router.h"
#include "core/services/local_image_loader.h"
#include "core/theme/app_theme.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/snack_bars.h"
#include "core/widgets/unreadable_notice.h"
#include "features/photo_selection/data/models/stored_record_measure.h"
#include "features/photo_selection/data/models/stored_remote_node_form.h"
#include "features/digital_album/presentation/pages/digital_album_page.h"
#include "features/distribution/presentation/pages/distribution_editor_page.h"
#include "features/home/presentation/pages/home_page.h"
#include "features/home/presentation/widgets/project_dialogs.h"
#include "features/home/presentation/widgets/project_image.h"
#include "features/photo_selection/presentation/pages/photo_selection_page.h"
#include "features/skeleton/presentation/bloc/project_detail_bloc.h"
#include "features/skeleton/presentation/pages/project_detail_skeleton_page.h"
#include "features/skeleton/presentation/pages/skeleton_page.h"
#include "features/skeleton/presentation/widgets/feature_placeholders.h"

namespace tarnovella {
namespace {

using testing::Accounts;
using testing::MemoryHomeRepository;

// The times are fixed so that shown texts can be predicted. updatedAt lies 123 µs after createdAt,
// so a card that showed the wrong one of the two would print a different fraction.
ProjectEntity project(const QString& id, const QString& name, QString imageUrl = {}) {
  ProjectEntity p;
  p.id = id;
  p.name = name;
  p.imageUrl = std::move(imageUrl);
  p.createdAt = DateTime::fromMillisecondsSinceEpoch(1'715'938'215'250);
  p.updatedAt = DateTime::fromMicrosecondsSinceEpoch(1'715'938'215'250'123);
  return p;
}

// The photo-selection records of the tab, in memory: each project's record names it after its id.
class MemoryPhotoSelectionRepo final : public PhotoSelectionRepo {
 public:
  QCoro::Task<Result<PhotoSelectionProjectModel>> getPhotoSelectionProject(QString projectId) override {
    // The log lets a test check which records were asked for, in what order and how often. The id
    // in the record's name then tells whose record a page is showing.
    reads << projectId;
    PhotoSelectionProjectModel record;
    record.id = projectId;
    record.name = QStringLiteral("Record ") + projectId;
    record.pin = QStringLiteral("123456");
    co_return record;
  }
  QCoro::Task<Result<bool>> createRawFileReferences(QString, std::vector<LocalObjectEntity>, QString) override {
    co_return unused<bool>();
  }
  QCoro::Task<Result<QStringList>> uploadRawFiles(QString, std::vector<RawFileUpload>) override {
    co_return unused<QStringList>();
  }
  QCoro::Task<Result<bool>> createRemoteFiles(QString, std::vector<RemoteObjectEntity>, std::stop_token) override {
    co_return unused<bool>();
  }
  QCoro::Task<Result<RemoteFilesDeletion>> deleteRemoteFiles(QString, std::vector<RemoteObjectEntity>) override {
    co_return unused<RemoteFilesDeletion>();
  }
  QCoro::Task<Result<bool>> deleteRawFileReferences(QString, std::vector<LocalObjectEntity>) override {
    co_return unused<bool>();
  }
  std::shared_ptr<const RecordMeasure> recordMeasure() const override { return StoredRecordMeasure::instance(); }
  std::shared_ptr<const RemoteNodeForm> remoteNodeForm() const override { return StoredRemoteNodeForm::instance(); }

  QStringList reads;

 private:
  template <class T>
  static Result<T> unused() {
    // A call no test expects comes back as a failure, so it cannot pass for a success. T appears
    // in no parameter, so the caller has to name it.
    return Result<T>::fromFailure(ServerFailure(QStringLiteral("not used by these tests")));
  }
};

// All six use cases share one repository, so whatever the holder does ends up in the same log of
// reads.
std::shared_ptr<PhotoSelectionBloc> photoSelectionBloc(std::shared_ptr<PhotoSelectionRepo> repository) {
  return std::make_shared<PhotoSelectionBloc>(
      std::make_shared<CreateRawFileReferencesUsecase>(repository),
      std::make_shared<DeleteRawFileReferencesUsecase>(repository),
      std::make_shared<GetPhotoSelectionProjectUsecase>(repository), std::make_shared<UploadRawFileUsecase>(repository),
      std::make_shared<CreateRemoteFilesUsecase>(repository), std::make_shared<DeleteRemoteFilesUsecase>(repository));
}

class Blank final : public QWidget {
 public:
  // The object name is the only thing that tells one blank page from another.
  explicit Blank(QString name) { setObjectName(std::move(name)); }
};

// The names keep the order of the cards, so one comparison checks both the filter and the sort.
QStringList namesOf(const QList<ProjectCard*>& cards) {
  QStringList names;
  for (ProjectCard* card : cards) names << card->project().name;
  return names;
}

// Each test gets a signed-in user, an in-memory repository with three projects, the state holders
// over it and a router inside a shown window. A test acts on widgets or adds events, calls
// settle() so that the holders and pages catch up, then reads the page, the holders or the
// repository's counters. Setting hang on the repository keeps its calls unanswered until they are
// released, and failWith makes them fail.
class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the first page is built, because the home page creates a ProjectImage for each
    // card as soon as its list arrives.
    ProjectImage::setFetching(false);
    AppTheme::apply(*qApp);
    accounts.signIn("u1");
    // The list is kept under the user's id, so the key has to match the id signed in above. The
    // names are neither in alphabetical order nor in one letter case, which gives the sort
    // something to do.
    repository->projects["u1"] = {project("1", "Lakeside wedding"), project("2", "autumn portraits"),
                                  project("3", "Birthday party")};
    auto create = std::make_shared<CreateProjectUseCase>(repository);
    auto get = std::make_shared<GetProjectsUseCase>(repository);
    auto update = std::make_shared<UpdateProjectUseCase>(repository);
    projects = std::make_shared<ProjectBloc>(create, get, update);
    // The folder step answers true at once, so creating a project does not depend on a folder
    // being made by this callback.
    projects->setCreateFolder([](QString) -> QCoro::Task<bool> { co_return true; });
    // Shares the use case that loads the home list, so a project opens only if that same list
    // holds it.
    detail = std::make_shared<ProjectDetailBloc>(get, accounts.bloc);

    root = std::make_unique<QWidget>();
    root->resize(1280, 720);
    // The holders are provided before the router exists, since the pages it builds need them from
    // the start.
    auto* scope = new BlocScope(root.get());
    scope->provideValue<AuthenticationBloc>(accounts.bloc);
    scope->provideValue<ProjectBloc>(projects);
    scope->provideValue<ProjectDetailBloc>(detail);
    scope->provideValue<PhotoSelectionBloc>(photoSelection);
    RouterConfig config;
    config.initialLocation = "/home";
    // The sign-in page is a plain route, not one of the shell's, so it is not built inside
    // SkeletonPage and its menu bar.
    config.routes = {{"/login", [](const RouteState&) -> QWidget* { return new Blank("LoginPage"); }, nullptr}};
    ShellRoute shell;
    shell.builder = [](QWidget* navigator, QWidget* parent) -> QWidget* { return new SkeletonPage(navigator, parent); };
    shell.routes = {
        {"/home", [](const RouteState&) -> QWidget* { return new HomePage; }, nullptr},
        {"/project-detail",
         [](const RouteState& state) -> QWidget* {
           // The page is built straight from the payload, so a test that goes to this route must
           // hand over a ProjectEntity.
           return new ProjectDetailSkeletonPage(*state.payloadAs<ProjectEntity>());
         },
         nullptr},
        {"/portfolio/dashboard", [](const RouteState&) -> QWidget* { return new Blank("PortfolioDashboardPage"); },
         nullptr},
        {"/performance-settings", [](const RouteState&) -> QWidget* { return new Blank("PerformanceSettingsPage"); },
         nullptr},
    };
    config.shell = std::move(shell);
    // The window owns the router through the widget tree; the plain pointer in the fixture is not
    // valid once root is reset.
    router = new Router(std::move(config), root.get());
    auto* layout = new QVBoxLayout(root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router);
    // The window is shown before the first navigation because button() and openDialog() find
    // visible widgets only.
    root->show();
    router->go("/home");
    settle();
  }

  void TearDown() override {
    // Dialogs are windows of their own. topLevelWidgets() returns a list by value, so closing one
    // does not disturb the loop.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(w)) w->close();
    }
    // The widgets go before the held calls are answered, so late answers arrive when the pages are
    // already gone.
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Calls a test left unanswered answer now and their handlers run to their end: none stays suspended,
    // holding its holder, past the test.
    repository->hang = false;
    // Holding was switched off first: a handler that calls the repository again on being released
    // would otherwise be held in its turn.
    repository->release();
    accounts.store->hanging.clear();
    accounts.store->release();
    settle();
    // Closed only after the released handlers have run through settle().
    photoSelection->close();
    // The old value comes back while home_ still exists; the temporary folder is removed later,
    // with the fixture.
    qputenv("HOME", previousHome_);
  }

  // Handling one event often posts the next, for instance a handler that resumes, publishes a
  // state and makes a page rebuild, so several rounds are run. The count is fixed and nothing is
  // waited for: work on another thread or a timer not yet due may still be open afterwards, and
  // tests that depend on such work spin until a condition holds.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      // processEvents() called outside a running event loop does not carry out deleteLater(), so
      // those deletions are sent by hand.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // Null when another page is current. Ask again after each navigation, because the page behind an
  // earlier pointer may have been replaced.
  HomePage* home() const { return qobject_cast<HomePage*>(router->currentPage()); }
  ProjectDetailSkeletonPage* detailPage() const {
    return qobject_cast<ProjectDetailSkeletonPage*>(router->currentPage());
  }
  CustomMenuBar* menuBar() const { return qobject_cast<SkeletonPage*>(router->shellFrame())->menuBar(); }
  template <class D>
  D* openDialog() const {
    // A dialog that was closed but not yet deleted is still a top-level widget, hence the test for
    // visibility.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<D*>(w); d && d->isVisible()) return d;
    }
    return nullptr;
  }
  QString snack() const {
    SnackBar* bar = SnackBars::current(root.get());
    // An empty text means that no message is showing.
    return bar ? bar->message() : QString();
  }
  QPushButton* button(QWidget* in, const QString& text) const {
    for (QPushButton* b : in->findChildren<QPushButton*>()) {
      // Part of the text is enough and the first visible match wins. With no match the result is
      // null.
      if (b->text().contains(text) && b->isVisible()) return b;
    }
    return nullptr;
  }
  void shot(const char* name) {
    const QByteArray dir = qgetenv("TV_WORKSPACE_SHOTS");
    // Pictures are written only when the variable names a folder; the checks do not depend on
    // them. Grabbing root leaves dialogs out, as they are separate windows, so tests that want one
    // grab it themselves.
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    root->grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
  }

  Accounts accounts;
  std::shared_ptr<MemoryHomeRepository> repository = std::make_shared<MemoryHomeRepository>();
  std::shared_ptr<ProjectBloc> projects;
  std::shared_ptr<ProjectDetailBloc> detail;
  // The photo-selection tab's holder makes each project's local folder: in a home folder of the test's own.
  QTemporaryDir home_;
  // Members are initialised in the order they are declared. This one has to stay after home_,
  // whose path it reads, and before photoSelection, so that HOME already points to the temporary
  // folder when the holder is built.
  QByteArray previousHome_ = [this] {
    QByteArray previous = qgetenv("HOME");
    qputenv("HOME", home_.path().toUtf8());
    return previous;
  }();
  std::shared_ptr<MemoryPhotoSelectionRepo> photoSelectionRecords = std::make_shared<MemoryPhotoSelectionRepo>();
  std::shared_ptr<PhotoSelectionBloc> photoSelection = photoSelectionBloc(photoSelectionRecords);
  std::unique_ptr<QWidget> root;
  Router* router = nullptr;
};

TEST_F(Screens, HomeListsSearchesAndSorts) {
  ASSERT_NE(home(), nullptr);
  EXPECT_EQ(home()->view(), HomePage::View::projects);
  // Letter case is ignored: by character code the lower-case "autumn portraits" would come last.
  EXPECT_EQ(namesOf(home()->cards()), (QStringList{"autumn portraits", "Birthday party", "Lakeside wedding"}));
  EXPECT_EQ(home()->sortButton()->toolTip(), QString::fromUtf8("Sort A\u2013Z"));
  shot("home");

  // Typed in capitals to show that the search ignores case as well.
  QTest::keyClicks(home()->searchField(), "LAKE");
  EXPECT_EQ(namesOf(home()->cards()), QStringList{"Lakeside wedding"});
  home()->searchField()->setText("nothing like it");
  EXPECT_TRUE(home()->cards().isEmpty());
  EXPECT_NE(home()->findChild<QWidget*>("emptyBox"), nullptr) << "no match shows the empty box";
  home()->searchField()->clear();

  home()->sortButton()->click();
  EXPECT_EQ(namesOf(home()->cards()), (QStringList{"Lakeside wedding", "Birthday party", "autumn portraits"}));
  // The tooltip and the icon describe the order now in force, not the one the next click would
  // bring.
  EXPECT_EQ(home()->sortButton()->toolTip(), QString::fromUtf8("Sort Z\u2013A"));
  EXPECT_EQ(home()->sortButton()->icon().name(), "arrow_downward");

  ProjectCard* card = home()->cards().front();
  EXPECT_EQ(card->image()->source(), kStudioAsset) << "an empty picture address shows the studio picture";
  auto* updated = card->findChild<NormalText*>("projectUpdated");
  ASSERT_NE(updated, nullptr);
  // The helper gives every project the same updatedAt, so the id and name passed here do not
  // matter.
  EXPECT_EQ(updated->text(), "Last updated on " + project("1", "x").updatedAt.toString());

  const auto* name = home()->findChild<NormalText*>("userName");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "User u1");
}

// The pointer as a studio moves it: over a card's picture (the card lights up), then a click there or on the
// menu's "Open". The project's page takes the home page's place while the pointer still rests where the card
// was.
TEST_F(Screens, AClickOnAProjectCardOpensTheProject) {
  const std::vector<std::pair<const char*, std::function<void(ProjectCard*)>>> ways = {
      {"the card's body", [](ProjectCard* card) { testing::pointer::click(card->image()); }},
      {"the menu's Open", [](ProjectCard* card) { testing::pointer::chooseFromMenu(card->menuButton(), "Open"); }},
  };
  for (const auto& [way, click] : ways) {
    SCOPED_TRACE(way);
    // The previous way left the router on the project's page, so each one starts again from the
    // home page.
    router->go("/home");
    settle();
    ASSERT_NE(home(), nullptr);
    ASSERT_EQ(home()->cards().size(), 3);
    // The second card is "Birthday party" with id 3, so code that opened the first card, or took
    // the position for the id, would fail.
    ProjectCard* card = home()->cards().at(1);
    // The id is copied before the click, because the card goes away with the home page.
    const QString id = card->project().id;
    // The pointer first rests off the cards, so that the next move really enters this one and can
    // light it up.
    testing::pointer::moveTo(home()->searchField());
    testing::pointer::moveTo(card->image());
    EXPECT_TRUE(card->isHighlighted());
    click(card);
    settle();
    ASSERT_NE(detailPage(), nullptr);
    EXPECT_EQ(detailPage()->project().id, id);
  }
}

TEST_F(Screens, HomeSaysHowManyProjectsCouldNotBeRead) {
  ASSERT_NE(home(), nullptr);
  EXPECT_EQ(home()->findChild<UnreadableNotice*>("unreadableNotice"), nullptr);
  repository->unreadable = 1;
  // The first load ran before the count was set, so a new load is needed to bring it to the page.
  projects->add(ProjectEvent::RefreshProjects{home()});
  settle();
  EXPECT_EQ(home()->cards().size(), 3);
  auto* notice = home()->findChild<UnreadableNotice*>("unreadableNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), "1 project could not be read");
  shot("home_unreadable");
  // A search keeps saying so: the projects it hides are not the ones that could not be read.
  QTest::keyClicks(home()->searchField(), "LAKE");
  // Looked up again, since the search may have rebuilt the view that held the earlier notice.
  notice = home()->findChild<UnreadableNotice*>("unreadableNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), "1 project could not be read");
}

TEST_F(Screens, GridColumnsFollowTheWindowWidth) {
  // Each pair is a width and its column count. The result stays between 1 and 4: width 0 still
  // gives one column, and 2000 gives no more than 1250 does.
  for (auto [width, columns] : std::vector<std::pair<int, int>>{{299, 1}, {600, 2}, {1250, 4}, {2000, 4}, {0, 1}}) {
    EXPECT_EQ(HomePage::columnsFor(width), columns) << width;
  }
}

TEST_F(Screens, CreateFlowOpensTheNewProject) {
  button(home(), "New Project")->click();
  auto* dialog = openDialog<NewProjectDialog>();
  ASSERT_NE(dialog, nullptr);
  // Three spaces count as no name: the click below must not reach the repository or close the
  // dialog.
  dialog->nameField()->setText("   ");
  if (!qgetenv("TV_WORKSPACE_SHOTS").isEmpty())
    dialog->grab().save(qgetenv("TV_WORKSPACE_SHOTS") + "/new_project_dialog.png");
  dialog->continueButton()->click();
  EXPECT_EQ(repository->createCalls, 0);
  EXPECT_TRUE(dialog->isVisible());
  QTest::keyClick(dialog->nameField(), Qt::Key_Return);
  EXPECT_EQ(repository->createCalls, 0) << "the submit key sends nothing";

  // The create is held open so that the second click falls while the first is still unanswered. If
  // it were answered at once, the second click would come too late to test anything.
  repository->hang = true;
  dialog->nameField()->setText("  Lakeside second shoot  ");
  dialog->continueButton()->click();
  dialog->continueButton()->click();  // one click, one project
  EXPECT_EQ(repository->createCalls, 1);
  repository->release();
  spinEventLoopUntil([&] { return router->location() == "/project-detail"; }, std::chrono::seconds(5));
  settle();
  EXPECT_EQ(openDialog<NewProjectDialog>(), nullptr);
  ASSERT_NE(detailPage(), nullptr);
  // The spaces typed around the name are gone from the stored project.
  EXPECT_EQ(detailPage()->project().name, "Lakeside second shoot");
  EXPECT_EQ(snack(), "Project \"Lakeside second shoot\" created successfully!");
  // Three projects from SetUp and the new one, which is added at the end.
  ASSERT_EQ(repository->projects["u1"].size(), 4u);
  const ProjectEntity created = repository->projects["u1"].back();
  EXPECT_TRUE(created.imageUrl.contains("/200/300?random="));
  // The new id is the time of creation in milliseconds, so it must lie within a minute of now. An
  // id that is not a number would read as 0 and fail.
  EXPECT_NEAR(double(created.id.toLongLong()), double(QDateTime::currentMSecsSinceEpoch()), 60'000.0);
}

TEST_F(Screens, FailedAndRefusedCreatesLeaveTheDialogOpen) {
  repository->failWith = "User not found";
  button(home(), "New Project")->click();
  auto* dialog = openDialog<NewProjectDialog>();
  ASSERT_NE(dialog, nullptr);
  dialog->nameField()->setText("Studio day");
  dialog->continueButton()->click();
  settle();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(snack(), "User not found");
  EXPECT_EQ(dialog->nameField()->text(), "Studio day");

  // With the repository working again, the next refusal can only come from the check of the name:
  // "x" is one character short of the minimum.
  repository->failWith.reset();
  dialog->nameField()->setText("x");
  // The same refusal twice publishes one state; the second click must not leave the button dead.
  for (int i = 0; i < 2; ++i) {
    QTest::mouseClick(dialog->continueButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(snack(), "name: Project name must be at least 2 characters");
    EXPECT_TRUE(dialog->isVisible());
  }
  dialog->nameField()->setText("Studio day");
  QTest::mouseClick(dialog->continueButton(), Qt::LeftButton);
  spinEventLoopUntil([&] { return router->location() == "/project-detail"; }, std::chrono::seconds(5));
  // The failed "Studio day" and the final one make two calls; the two clicks with "x" never got as
  // far as the repository.
  EXPECT_EQ(repository->createCalls, 2);
  EXPECT_EQ(openDialog<NewProjectDialog>(), nullptr);
}

TEST_F(Screens, RenameChangesExactlyTheChosenProject) {
  // All three names contain an "a", so nothing is hidden, but the shown order now differs from the
  // stored one. The second card is "Birthday party", while the second stored project is "autumn
  // portraits": a rename that went by position would hit the wrong one.
  home()->searchField()->setText("a");
  home()->sortButton()->click();  // Z to A: Lakeside, Birthday, autumn
  ProjectCard* card = home()->cards().at(1);
  ASSERT_EQ(card->project().name, "Birthday party");
  card->menuButton()->menu()->actions().at(1)->trigger();  // "Rename"
  auto* dialog = openDialog<RenameProjectDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->nameField()->text(), "Birthday party");

  struct Case {
    QString text;
    const char* message;
  };
  // The length is measured after trimming: "  x  " has five characters but counts as one. Each
  // refusal is shown in the dialog itself, which stays open.
  for (const Case& c :
       {Case{"  x  ", "Project name must be at least 2 characters"}, Case{"", "Project name is required"},
        Case{QString(51, 'n'), "Project name must be less than 50 characters"}}) {
    dialog->nameField()->setText(c.text);
    dialog->renameButton()->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->errorLabel()->text(), c.message);
  }
  // The upper limit is inclusive: 50 characters pass, 51 were refused above.
  EXPECT_FALSE(RenameProjectDialog::validateName(QString(50, 'n')).has_value());
  EXPECT_EQ(repository->updateCalls, 0);

  dialog->nameField()->setText("  Birthday party, Sofia  ");
  // Return submits here, unlike in the dialog for a new project.
  QTest::keyClick(dialog->nameField(), Qt::Key_Return);
  settle();
  EXPECT_EQ(openDialog<RenameProjectDialog>(), nullptr);
  ASSERT_TRUE(projects->state().is<ProjectState::ProjectUpdated>()) << projects->state().toString().toStdString();
  QStringList names;
  for (const auto& p : projects->projects()) names << p.name;
  // The holder replaces the project in place and keeps its own order.
  EXPECT_EQ(names, (QStringList{"Lakeside wedding", "autumn portraits", "Birthday party, Sofia"}));
  // The page still applies the search and the Z to A order chosen before the rename.
  EXPECT_EQ(namesOf(home()->cards()), (QStringList{"Lakeside wedding", "Birthday party, Sofia", "autumn portraits"}));
}

TEST_F(Screens, MenuBarEntriesReachTheirRoutesAndHolders) {
  CustomMenuBar* bar = menuBar();
  ASSERT_NE(bar, nullptr);
  for (const char* title : {"File", "Account", "Settings"}) ASSERT_NE(bar->menu(title), nullptr) << title;
  if (!qgetenv("TV_WORKSPACE_SHOTS").isEmpty()) {
    QMenu* file = bar->menu("File")->entriesMenu();
    file->popup(QPoint(0, 0));
    settle();
    file->grab().save(qgetenv("TV_WORKSPACE_SHOTS") + "/file_menu.png");
    file->close();
  }

  struct Case {
    const char* menu;
    const char* entry;
    const char* location;
  };
  // The order of the cases matters: "Close" comes last, when the router stands on the performance
  // settings, so there is a page to return from.
  for (const Case& c :
       {Case{"Account", "My Portfolios", "/portfolio/dashboard"},
        Case{"Settings", "Performance Settings", "/performance-settings"}, Case{"File", "Close", "/home"}}) {
    QAction* action = bar->entry(c.menu, c.entry);
    ASSERT_NE(action, nullptr) << c.entry;
    EXPECT_TRUE(action->isEnabled());
    action->trigger();
    settle();
    EXPECT_EQ(router->location(), c.location) << c.entry;
  }
  // The page itself is remembered, because the location alone would look the same if the home page
  // had been built anew.
  QWidget* page = router->currentPage();
  bar->entry("File", "Close")->trigger();
  settle();
  EXPECT_EQ(router->currentPage(), page) << "Close on the home page leaves it in place";

  // Counted from here, as the navigation above has already caused loads of its own.
  const int loads = repository->getCalls;
  bar->entry("File", "Refresh projects")->trigger();
  settle();
  EXPECT_EQ(repository->getCalls, loads + 1);

  // Quit closes the window as its close button does (the close then asks about running work and ends the
  // program); the window here only counts the request.
  struct CloseCounter : QObject {
    int closes = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      // Other events pass through untouched; only the request to close is caught.
      if (event->type() != QEvent::Close) return false;
      ++closes;
      // A close event starts out accepted, and QWidget::close() hides the window unless it is
      // ignored. Returning true keeps the window from handling it as well, so the test can go on
      // using it.
      event->ignore();
      return true;
    }
  } counter;
  bar->window()->installEventFilter(&counter);
  bar->entry("File", "Quit")->trigger();
  // Taken off at once, so that later close requests take their normal course.
  bar->window()->removeEventFilter(&counter);
  EXPECT_EQ(counter.closes, 1);

  bar->entry("File", "New project")->trigger();
  auto* dialog = openDialog<NewProjectDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isModal());
  dialog->close();

  // Signing out comes last, because the steps before it need a signed-in user.
  bar->entry("Account", "Sign out")->trigger();
  spinEventLoopUntil([&] { return !accounts.bloc->state().signedInUser(); }, std::chrono::seconds(5));
  EXPECT_FALSE(accounts.bloc->state().signedInUser().has_value());
}

TEST_F(Screens, ProjectDetailShellKeepsItsTabInTheOneHolder) {
  router->go("/project-detail", project("1", "Lakeside wedding"));
  ProjectDetailSkeletonPage* page = detailPage();
  ASSERT_NE(page, nullptr);
  // Read before settle(), while the load is still under way: no tabs are offered until the project
  // is there.
  EXPECT_EQ(page->content(), ProjectDetailSkeletonPage::Content::progress);
  EXPECT_TRUE(page->tabButtons().isEmpty());
  settle();
  ASSERT_EQ(page->content(), ProjectDetailSkeletonPage::Content::feature);
  EXPECT_EQ(page->featureScreen()->objectName(), "PhotoSelectionPage");
  ASSERT_EQ(page->tabButtons().size(), 3);
  auto* photoSelectionPage = qobject_cast<PhotoSelectionPage*>(page->featureScreen());
  ASSERT_NE(photoSelectionPage, nullptr);
  // The record's name may arrive later than the rounds of settle(), so the test waits for it.
  spinEventLoopUntil([&] { return photoSelectionPage->recordName() == "Record 1"; }, std::chrono::seconds(5));
  EXPECT_EQ(photoSelectionPage->recordName(), "Record 1");
  // Opening the project read its record exactly once.
  EXPECT_EQ(photoSelectionRecords->reads, QStringList{"1"});
  shot("project_detail");
  // A tab screen's message stays off the tabs below it.
  SnackBar* bar = SnackBars::showFailure(photoSelectionPage, "No customer picked files to upload");
  ASSERT_NE(bar, nullptr);
  const QWidget* tabBar = page->findChild<QWidget*>("tabBar");
  // The message and the tab bar sit under different parents, so both rectangles are taken in
  // screen coordinates before they are compared.
  EXPECT_FALSE(QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size())
                   .intersects(QRect(tabBar->mapToGlobal(QPoint(0, 0)), tabBar->size())));
  bar->dismiss();

  page->tabButtons().at(1)->click();
  settle();
  EXPECT_EQ(page->featureScreen()->objectName(), "DigitalAlbumPage");
  ASSERT_NE(qobject_cast<DigitalAlbumPage*>(page->featureScreen()), nullptr);
  EXPECT_EQ(qobject_cast<DigitalAlbumPage*>(page->featureScreen())->project().id, "1");
  EXPECT_EQ(detail->activeFeature(), ProjectFeature::digitalAlbum);

  page->tabButtons().at(2)->click();
  settle();
  EXPECT_EQ(page->featureScreen()->objectName(), "DistributionEditorPage");
  EXPECT_EQ(detail->activeFeature(), ProjectFeature::distribution);
  QWidget* screen = page->featureScreen();
  page->tabButtons().at(2)->click();  // the active tab again changes nothing
  settle();
  // The same pointer means that the screen was not rebuilt, so whatever the user had open in it
  // stays.
  EXPECT_EQ(page->featureScreen(), screen);

  // The next project opens on the remembered tab, and never shows the previous project's screen.
  router->go("/project-detail", project("2", "autumn portraits"));
  page = detailPage();
  // Checked before settle(), in the gap where a screen left over from the first project would
  // show.
  EXPECT_EQ(page->content(), ProjectDetailSkeletonPage::Content::progress);
  settle();
  ASSERT_EQ(page->content(), ProjectDetailSkeletonPage::Content::feature);
  EXPECT_EQ(page->featureScreen()->objectName(), "DistributionEditorPage");
  ASSERT_NE(qobject_cast<DistributionEditorPage*>(page->featureScreen()), nullptr);
  EXPECT_EQ(qobject_cast<DistributionEditorPage*>(page->featureScreen())->projectId(), "2");
}

TEST_F(Screens, OverlappingProjectLoadsEndOnTheLaterProject) {
  // Held so that the load for project 1 is still open when the user leaves and opens project 2.
  repository->hang = true;
  router->go("/project-detail", project("1", "Lakeside wedding"));
  settle();
  router->go("/home");
  settle();
  router->go("/project-detail", project("2", "autumn portraits"));
  settle();
  // The later load answers first, the earlier one after it.
  repository->releaseLatest();
  settle();
  // Switched off before the release, so that calls made by the resumed handlers are answered
  // directly.
  repository->hang = false;
  repository->release();
  settle();
  ProjectDetailSkeletonPage* page = detailPage();
  ASSERT_NE(page, nullptr);
  // The late answer for project 1 must not take over. The page, the screen of its tab and the
  // holder are each checked, as each keeps a project of its own.
  EXPECT_EQ(page->project().id, "2");
  ASSERT_EQ(page->content(), ProjectDetailSkeletonPage::Content::feature);
  auto* photoSelectionPage = qobject_cast<PhotoSelectionPage*>(page->featureScreen());
  ASSERT_NE(photoSelectionPage, nullptr);
  EXPECT_EQ(photoSelectionPage->project().id, "2");
  spinEventLoopUntil([&] { return photoSelectionPage->recordName() == "Record 2"; }, std::chrono::seconds(5));
  EXPECT_EQ(photoSelectionPage->recordName(), "Record 2");
  // value() returns an empty text for an index out of range, so an empty log fails the check
  // instead of stopping the program.
  EXPECT_EQ(photoSelectionRecords->reads.value(photoSelectionRecords->reads.size() - 1), "2");
  EXPECT_EQ(page->tabButtons().size(), 3);
  ASSERT_TRUE(detail->currentProject().has_value());
  EXPECT_EQ(detail->currentProject()->id, "2");
}

TEST_F(Screens, SignOutWithAHungCloudReachesTheSignInPageAndTheNextStartToo) {
  VirtualClock clock;
  // Time now moves only when the test moves it, so a wait of seconds costs nothing. The clock is
  // declared first and therefore outlives the object that installs it.
  ScopedClock scopedClock{clock};
  accounts.bloc->setNavigate([this](QWidget*, const QString& path) { router->go(path); });
  // From here on, calls to "sessions" stay unanswered, as with a cloud that does not respond.
  accounts.store->hanging.insert("sessions");
  QPushButton* logout = button(home(), "Logout");
  ASSERT_NE(logout, nullptr);
  QTest::mouseClick(logout, Qt::LeftButton);
  // Nothing answers the held call; the sign-out has to give up on it within these five seconds and
  // go on to the sign-in page.
  clock.advance(std::chrono::seconds(5));
  settle();
  EXPECT_EQ(router->location(), "/login");
  // The session saved on this machine is removed even though the cloud never confirmed, and
  // without it the next start cannot sign the user in again.
  EXPECT_FALSE(accounts.savedSession.has_value());

  // A second holder over the same accounts plays the part of the next program start, with the
  // cloud still hanging. Its navigation is only written down, so it does not mix with what the
  // first holder did to the router.
  auto next = accounts.make();
  QStringList routes;
  next->setNavigate([&](QWidget*, const QString& path) { routes << path; });
  next->add(AuthenticationEvent::Started{nullptr});
  clock.flush();
  settle();
  EXPECT_EQ(routes, QStringList{"/login"});
  accounts.store->hanging.clear();
  // Released here and not left to TearDown, because by then this second holder and the virtual
  // clock are gone.
  accounts.store->release();
}

TEST_F(Screens, AProjectOutsideTheUsersListShowsTheErrorView) {
  // No project of this user has the id "elsewhere", so the load finishes without finding it.
  router->go("/project-detail", project("elsewhere", "Someone else's"));
  settle();
  ProjectDetailSkeletonPage* page = detailPage();
  ASSERT_EQ(page->content(), ProjectDetailSkeletonPage::Content::error);
  EXPECT_TRUE(page->tabButtons().isEmpty());
  auto* message = page->findChild<NormalText*>("errorMessage");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->text(), "Failed to load project: Exception: Project not found");
  // The name comes from the project handed over in the navigation, so it is shown even though the
  // load failed.
  EXPECT_EQ(page->findChild<NormalText*>("projectName")->text(), "Someone else's");
  shot("project_detail_error");

  // Retry loads the project on the page again.
  repository->projects["u1"].push_back(project("elsewhere", "Someone else's"));
  button(page, "Retry")->click();
  settle();
  // The page recovers in place, without a new navigation.
  EXPECT_EQ(page->content(), ProjectDetailSkeletonPage::Content::feature);
}

}  // namespace
}  // namespace tarnovella

namespace tarnovella {
namespace {

TEST_F(Screens, AFailedLoadShowsTheErrorViewAndRetryLoadsAgain) {
  repository->failWith = "Failed to fetch projects: offline";
  // Going away and back builds a new home page, whose load meets the failure. The load made in
  // SetUp had already succeeded.
  router->go("/portfolio/dashboard");
  router->go("/home");
  settle();
  ASSERT_EQ(home()->view(), HomePage::View::error);
  EXPECT_EQ(snack(), "Failed to fetch projects: offline");
  // The failure stays in force until it is reset, so without this line Retry would fail too.
  repository->failWith.reset();
  button(home(), "Retry")->click();
  settle();
  EXPECT_EQ(home()->view(), HomePage::View::projects);
  EXPECT_EQ(home()->cards().size(), 3);
}

TEST(ProjectImageTest, TheStudioAssetComesThroughTheLocalLoaderInTheWidgetsPixels) {
  QTemporaryDir data;
  ASSERT_TRUE(QDir(data.path()).mkpath("assets/images"));
  ASSERT_TRUE(testing::writeImage(data.filePath(kStudioAsset), testing::solidImage(400, 300, Qt::red), "png"));
  // The data folder is a setting for the whole process, so it is put back at the end for the tests
  // that follow.
  const QString before = AppContext::dataDir();
  AppContext::setDataDir(data.path());
  // A picture decoded by an earlier test would be served from the cache, and the wait this test
  // looks at would not occur.
  LocalImageLoader::clearCache();

  // Every decoding thread held until the stand-in was seen: on a loaded machine the decode may end before the
  // loader awaits it, and then the asset comes at once, inside the constructor.
  testing::PoolHold decoders(WorkerPools::decode());
  ASSERT_TRUE(decoders.held());

  ProjectImage image(QString(), QSize(72, 72));
  // The asset is one solid colour, so a single pixel tells whether it has arrived. Pixel 36, 36 is
  // the middle of a 72 x 72 pixmap and still lies inside it on screens with a higher pixel ratio.
  const auto centre = [&] { return image.pixmap().toImage().pixelColor(36, 36); };
  EXPECT_NE(centre(), QColor(Qt::red)) << "the drawn stand-in shows while the asset decodes";
  decoders.release();
  EXPECT_TRUE(testing::waitUntil([&] { return centre() == QColor(Qt::red); }, testing::kSuiteTimeout));
  // The pixmap is measured in device pixels: at a ratio of 2 it is 144 x 144.
  EXPECT_EQ(image.pixmap().size(), QSize(72, 72) * image.devicePixelRatioF());
  // The cache is asked with path, box and fit together, so a hit shows which size was decoded.
  EXPECT_FALSE(LocalImageLoader::cached(data.filePath(kStudioAsset), QSize(72, 72), ImageFit::cover).isNull())
      << "decoded at the widget's box, not at the asset's 400 x 300";
  AppContext::setDataDir(before);
}

}  // namespace
}  // namespace tarnovella

namespace tarnovella {
namespace {

// Runs `pick` on the popup menu that `open` shows, from inside the menu's own loop. A press opens the menu;
// its release belongs to the menu, as the popup takes the pointer.
void throughPopup(const std::function<void()>& open, const std::function<void(QMenu*)>& pick) {
  // Queued before the menu opens, because open() does not return until the menu closes; the timer
  // then fires inside the menu's loop. pick is copied, so the callback does not rely on the
  // caller's object.
  QTimer::singleShot(0, [pick] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu) pick(menu);
  });
  open();
}

void chooseAction(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions()) {
    // The whole text has to match here, whereas button() accepts a part.
    if (action->text() != text) continue;
    // The place is taken from the menu's own layout, and the pointer moves there first, so that
    // the entry is the current one when the click comes.
    const QPoint at = menu->actionGeometry(action).center();
    QTest::mouseMove(menu, at);
    QTest::mouseClick(menu, Qt::LeftButton, {}, at);
  }
}

TEST_F(Screens, ClosingADialogGivesTheKeyboardAndThePointerBackToThePage) {
  // Keyboard focus and the active window can only be checked once the window system has made this
  // window active.
  root->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
  struct Case {
    const char* dialog;
    std::function<void(ProjectCard*)> open;
  };
  const Case cases[] = {
      {"NewProjectDialog", [this](ProjectCard*) { QTest::mouseClick(button(home(), "New Project"), Qt::LeftButton); }},
      // The card's own menu takes the pointer first, then the dialog.
      {"RenameProjectDialog",
       [](ProjectCard* card) {
         throughPopup([card] { QTest::mousePress(card->menuButton(), Qt::LeftButton); },
                      [](QMenu* menu) { chooseAction(menu, QStringLiteral("Rename")); });
       }},
  };
  for (const Case& c : cases) {
    ProjectCard* card = home()->cards().front();
    QTest::mouseMove(card, QPoint(40, 40));
    // If the card were not lit now, finding it unlit after the dialog closes would prove nothing.
    ASSERT_TRUE(card->isHighlighted()) << c.dialog;
    c.open(card);
    settle();
    // A dialog that deletes itself on close is gone once it closes: watch it through a guarded pointer.
    QPointer<QDialog> dialog;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // Found by class name, namespace included, so one loop serves both kinds of dialog.
      if (w->isVisible() && w->inherits(QByteArray("tarnovella::") + c.dialog)) dialog = qobject_cast<QDialog*>(w);
    }
    ASSERT_FALSE(dialog.isNull()) << c.dialog;
    // The pointer goes over to the dialog, placed over an empty part of the page; the page below is blocked
    // and is not told.
    dialog->move(root->mapToGlobal(QPoint(700, 450)));
    QPushButton* cancel = button(dialog, "Cancel");
    QTest::mouseMove(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    settle();
    // Deleted and merely hidden both count as closed.
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible()) << c.dialog;
    for (ProjectCard* shown : home()->cards()) {
      EXPECT_FALSE(shown->isHighlighted()) << c.dialog << " " << shown->project().name.toStdString();
    }
    // The page keeps track of the hovered card apart from the cards' own highlight, so both have
    // to be cleared.
    EXPECT_FALSE(home()->hoveredIndex().has_value()) << c.dialog;
    EXPECT_EQ(QApplication::activeWindow(), root.get()) << c.dialog;

    // The first click reaches its target: the search field takes the keyboard and the typing lands there.
    QTest::mouseClick(home()->searchField(), Qt::LeftButton);
    EXPECT_TRUE(home()->searchField()->hasFocus()) << c.dialog;
    home()->searchField()->clear();
  }
}

TEST_F(Screens, MenuEntriesShowTheirWholeLabels) {
  for (const char* title : {"File", "Account", "Settings"}) {
    for (QAction* action : menuBar()->menu(title)->entriesMenu()->actions()) {
      // Each entry is drawn by a widget row of its own, so the label is read from that row and not
      // from the menu.
      auto* row = qobject_cast<QWidgetAction*>(action)->defaultWidget();
      row->adjustSize();
      auto* label = row->findChild<NormalText*>();
      ASSERT_NE(label, nullptr);
      EXPECT_GE(row->width(), 150);
      // The menu was never opened, so its rows have not been laid out; size and layout are forced
      // before the label is read.
      row->layout()->activate();
      // A list with exactly one line equal to the entry's text rules out both wrapping and
      // shortening.
      EXPECT_EQ(label->visibleLines(), QStringList{action->text()});
    }
  }
}

}  // namespace
}  // namespace tarnovella

namespace tarnovella {
namespace {

// True when `widget` is shown whole inside `window`, at least as wide as it asks to be at the least.
bool shownWhole(QWidget* widget, QWidget* window) {
  // A missing widget counts as not shown, so a button that cannot be found fails the check without
  // being used.
  if (!widget || !widget->isVisible()) return false;
  // mapTo() needs window to be an ancestor of widget. The width is compared as well, since a
  // squeezed widget can lie inside the window and still be cut off.
  const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
  return window->rect().contains(inWindow) && widget->width() >= widget->minimumSizeHint().width();
}

TEST_F(Screens, LongNamesAndTheirDatesStayReadableAtEveryWindowSize) {
  // A studio whose display name is 100 characters long, with long Latin, Cyrillic and CJK project names.
  const QString studio = QStringLiteral("s") + QString(94, QLatin1Char('x'));
  // The shown name puts "User " before the id: 5 characters and an id of 1 + 94 make 100.
  accounts.signIn(studio);
  repository->projects[studio] = {
      project("1", QStringLiteral("Lakeside wedding of the Harrington and Vasquez families, summer")),
      project("2", QString::fromUtf8("Свадьба на берегу озера, летняя съёмка семьи Петровых")),
      project("3", QString::fromUtf8("湖畔婚礼摄影项目二零二四年夏季家庭合影与单人肖像")),
      project("4", QString(50, QLatin1Char('W'))),
  };
  for (const QSize size : {QSize(800, 600), QSize(1280, 720), QSize(1920, 1080)}) {
    root->resize(size);
    // Leaving and returning builds the home page afresh at this size; in the first round it also
    // brings in the list of the user just signed in.
    router->go("/performance-settings");
    router->go("/home");
    settle();
    ASSERT_NE(home(), nullptr);
    ASSERT_EQ(home()->cards().size(), 4);
    const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
    for (ProjectCard* card : home()->cards()) {
      const QString updated = QStringLiteral("Last updated on ") + card->project().updatedAt.toString();
      // The full name is only required in the tooltip, while the date must also be complete on the
      // card.
      EXPECT_EQ(card->toolTip(), card->project().name + "\n" + updated) << at;
      auto* date = card->findChild<NormalText*>("projectUpdated");
      ASSERT_NE(date, nullptr);
      // The date may wrap. Joining the lines with single spaces gives the full text back, whereas
      // a shortened line would not match.
      EXPECT_EQ(date->visibleLines().join(' ').simplified(), updated) << at << " the date is shown whole";
    }
    for (QWidget* part :
         {static_cast<QWidget*>(button(home(), "New Project")), static_cast<QWidget*>(button(home(), "Logout")),
          static_cast<QWidget*>(home()->searchField())}) {
      EXPECT_TRUE(shownWhole(part, root.get())) << at << " " << part->objectName().toStdString();
    }
    EXPECT_GE(home()->searchField()->width(), 160) << at;
    shot(("home_long_" + at).c_str());
  }
}

}  // namespace
}  // namespace tarnovella

namespace tarnovella {
namespace {

QWidget* barrierOver(QWidget* window) {
  // Only a direct child of the window counts: a barrier nested in the page would leave the menu
  // bar uncovered.
  auto* barrier = window->findChild<QWidget*>("dialogBarrier", Qt::FindDirectChildrenOnly);
  return barrier && barrier->isVisible() ? barrier : nullptr;
}

TEST_F(Screens, EveryDialogIsOverTheWholeWindowDimmedAndTheRenameDialogClosesOnAClickOutside) {
  struct Case {
    const char* name;
    std::function<void()> open;
  };
  const Case cases[] = {
      {"new project from the page", [this] { button(home(), "New Project")->click(); }},
      {"new project from the menu bar", [this] { menuBar()->entry("File", "New project")->trigger(); }},
      {"rename", [this] { home()->cards().front()->menuButton()->menu()->actions().at(1)->trigger(); }},
  };
  for (const Case& c : cases) {
    c.open();
    settle();
    QPointer<QDialog> dialog = openDialog<NewProjectDialog>();
    // No visible dialog for a new project means that this case opened the rename dialog; the check
    // after the click relies on it.
    const bool rename = !dialog;  // only the rename dialog closes on a click outside
    if (rename) dialog = openDialog<RenameProjectDialog>();
    ASSERT_NE(dialog, nullptr) << c.name;
    QWidget* barrier = barrierOver(root.get());
    ASSERT_NE(barrier, nullptr) << c.name;
    // Both are in the window's coordinates, because the barrier is its direct child.
    EXPECT_EQ(barrier->geometry(), root->rect()) << c.name << ": the menu bar is under it too";
    // The dimming must come from the barrier, not from an effect laid on the page.
    EXPECT_EQ(home()->graphicsEffect(), nullptr) << c.name;
    if (!qgetenv("TV_WORKSPACE_SHOTS").isEmpty()) {
      QImage shot = root->grab().toImage();
      QPainter painter(&shot);
      // The dialog is a window of its own: drawn in the middle, where the window system would put it.
      painter.drawImage(QPoint((root->width() - dialog->width()) / 2, (root->height() - dialog->height()) / 2),
                        dialog->grab().toImage());
      painter.end();
      // The distance from the start of the array is the number of the case, 0 to 2. This works
      // because the loop takes the elements by reference.
      shot.save(qgetenv("TV_WORKSPACE_SHOTS") + "/dialog_" + QByteArray::number(int(&c - cases)) + ".png");
    }
    // A click outside the dialog, as the window system delivers it.
    dialog->move(root->mapToGlobal(QPoint(700, 400)));
    // Sent to the native window, not to a widget, so Qt itself decides who gets it while the
    // dialog is open. The point 100, 600 is clear of the dialog, whose corner was moved to 700,
    // 400.
    QTest::mouseClick(root->windowHandle(), Qt::LeftButton, {}, QPoint(100, 600));
    settle();
    // One comparison covers both rules: the rename dialog must be closed, the others must still be
    // open.
    EXPECT_EQ(dialog.isNull() || !dialog->isVisible(), rename) << c.name;
    // A dialog left open would be found again by openDialog() in the next case and be taken for
    // the new one.
    if (dialog && dialog->isVisible()) dialog->reject();
    settle();
    EXPECT_EQ(barrierOver(root.get()), nullptr) << c.name;
  }
}

}  // namespace
}  // namespace tarnovella
