// The project state holder: loads, creates and renames with the retry pattern in virtual time.
#include "support/workspace_fixture.h"

#include "core/widgets/snack_bars.h"
#include "features/home/presentation/bloc/project_bloc.h"

namespace tarnovella {
namespace {

using testing::Accounts;
using testing::MemoryHomeRepository;
using testing::Screen;
using testing::ToastRecorder;
using State = ProjectState;

// A fixed instant for both dates keeps entities with the same id and name equal, since the tests
// compare whole states and lists.
ProjectEntity project(const QString& id, const QString& name) {
  ProjectEntity p;
  p.id = id;
  p.name = name;
  p.createdAt = DateTime::fromMillisecondsSinceEpoch(1'700'000'000'000);
  p.updatedAt = p.createdAt;
  return p;
}

// Drives the bloc with a repository in memory and a clock that moves only when a test says so.
// Navigation and folder creation are replaced by recorders, and the listener keeps the published
// states both as full text and as short case names.
class ProjectBlocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    accounts.signIn("u1");
    // Lists are stored per user id, which lets a test give a second user a list of their own.
    repository->projects["u1"] = {project("a", "Alpha"), project("b", "Beta"), project("c", "Gamma")};
    bloc = std::make_shared<ProjectBloc>(std::make_shared<CreateProjectUseCase>(repository),
                                         std::make_shared<GetProjectsUseCase>(repository),
                                         std::make_shared<UpdateProjectUseCase>(repository));
    bloc->setNavigate([this](QWidget*, const QString& path, std::any payload) {
      routes << path;
      // The pointer form of any_cast gives null for another payload type or none, so a route
      // without a project, such as the sign-in page, is recorded in routes alone.
      if (const auto* p = std::any_cast<ProjectEntity>(&payload)) opened.push_back(*p);
    });
    bloc->setCreateFolder([this](QString id) -> QCoro::Task<bool> {
      folders << id;
      co_return true;
    });
    subscription = bloc->listen([this](const State& s) {
      states << s.toString();
      // Cuts at the bracket first, so dots inside the fields do not matter:
      // "ProjectState.projectsLoaded(projects: ...)" becomes "ProjectState.projectsLoaded" and
      // then "projectsLoaded".
      cases << QString(s.toString()).section('(', 0, 0).section('.', 1);
    });
  }

  // Flushing runs the work that is ready without moving time forward. On return, the handler has
  // finished or is waiting for a timer or a held repository call.
  void add(ProjectEvent event) {
    bloc->add(std::move(event));
    clock.flush();
  }
  void load() { add(ProjectEvent::LoadProjects{screen.context()}); }

  Accounts accounts;
  // Built from accounts.bloc, so it must stay declared after accounts.
  Screen screen{accounts.bloc};
  std::shared_ptr<MemoryHomeRepository> repository = std::make_shared<MemoryHomeRepository>();
  std::shared_ptr<ProjectBloc> bloc;
  VirtualClock clock;
  ScopedClock scopedClock{clock};
  ToastRecorder toasts;
  DevLogCapture log;
  QStringList states;
  QStringList cases;
  QStringList routes;
  QStringList folders;
  std::vector<ProjectEntity> opened;
  // Declared last and therefore destroyed first: the listener writes into states and cases, which
  // must outlive it.
  ScopedSubscription subscription;
};

TEST_F(ProjectBlocTest, LoadPublishesTheUsersList) {
  load();
  EXPECT_EQ(cases, (QStringList{"loadingProjects", "projectsLoaded"}));
  ASSERT_TRUE(bloc->state().is<State::ProjectsLoaded>());
  EXPECT_EQ(bloc->state().as<State::ProjectsLoaded>()->projects, repository->projects["u1"]);
  // Compares just the start of the text, because the remaining fields of the model follow.
  EXPECT_TRUE(states.last().startsWith("ProjectState.projectsLoaded(projects: [ProjectModel(id: a, name: Alpha, "));
}

// Loads first so that each refusal has a list to carry. The accepted lengths run from 2 to 50: one
// character and 51 are refused, 50 goes through.
TEST_F(ProjectBlocTest, NameRuleGuardsCreate) {
  load();
  struct Case {
    QString name;
    const char* message;
  };
  const std::vector<Case> cases_ = {
      {"", "Project name is required"},
      {"x", "Project name must be at least 2 characters"},
      {QString(51, 'n'), "Project name must be less than 50 characters"},
  };
  for (const auto& c : cases_) {
    add(ProjectEvent::AddProject{screen.context(), project("new", c.name)});
    ASSERT_TRUE(bloc->state().is<State::ValidationError>()) << c.message;
    EXPECT_EQ(bloc->state(), State(State::ValidationError{"name", c.message, repository->projects["u1"]}));
  }
  // The refused names never reached the repository.
  EXPECT_EQ(repository->createCalls, 0);

  // The same refusal twice in a row reaches the screens once.
  const auto before = states.size();
  add(ProjectEvent::AddProject{screen.context(), project("new", "y")});
  // The refusal equals the current state and is not published again, so two events add one entry.
  // The count would also grow if a refused name first published the creating state.
  add(ProjectEvent::AddProject{screen.context(), project("new", "y")});
  EXPECT_EQ(states.size(), before + 1);

  add(ProjectEvent::AddProject{screen.context(), project("fifty", QString(50, 'n'))});
  EXPECT_TRUE(bloc->state().is<State::ProjectCreated>());
  EXPECT_EQ(repository->createCalls, 1);
}

TEST_F(ProjectBlocTest, CreateAppendsMakesTheFolderFirstAndOpensTheProject) {
  load();
  // An empty optional differs from a count of zero: if the created state is never published, the
  // check below fails for that reason too.
  std::optional<int> foldersWhenCreated;
  // The second listener reads the folder count at the moment the created state arrives. Checking
  // folders at the end would not show which came first.
  ScopedSubscription watch = bloc->listen([&](const State& s) {
    if (s.is<State::ProjectCreated>()) foldersWhenCreated = int(folders.size());
  });
  const ProjectEntity fresh = project("1700000000001", "Lakeside wedding");
  add(ProjectEvent::AddProject{screen.context(), fresh});
  ASSERT_TRUE(bloc->state().is<State::ProjectCreated>()) << bloc->state().toString().toStdString();
  const auto* created = bloc->state().as<State::ProjectCreated>();
  EXPECT_EQ(created->project, fresh);
  ASSERT_EQ(created->projects.size(), 4u);
  EXPECT_EQ(created->projects.back(), fresh);
  EXPECT_EQ(foldersWhenCreated, 1);
  EXPECT_EQ(folders, QStringList{"1700000000001"});
  EXPECT_EQ(routes, QStringList{"/project-detail"});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened.front(), fresh);
  SnackBar* snack = SnackBars::current(screen.context());
  ASSERT_NE(snack, nullptr);
  EXPECT_EQ(snack->message(), "Project \"Lakeside wedding\" created successfully!");
  // Success is reported in the snack bar, not through the toast used for server errors.
  EXPECT_TRUE(toasts.toasts.isEmpty());
}

TEST_F(ProjectBlocTest, CreateFailuresKeepTheList) {
  load();
  const auto list = repository->projects["u1"];
  // Here the repository answers without a failure but declines, which gives a fixed text. With
  // failWith the failure's own message goes into the state instead.
  repository->refuse = true;
  add(ProjectEvent::AddProject{screen.context(), project("n1", "Refused")});
  EXPECT_EQ(bloc->state(), State(State::CreateProjectFailed{"Failed to create project. Please try again.", list}));

  repository->refuse = false;
  repository->failWith = "User not found";
  add(ProjectEvent::AddProject{screen.context(), project("n2", "Failing")});
  EXPECT_EQ(bloc->state(), State(State::CreateProjectFailed{"User not found", list}));
  // One toast after two failed creates: the declined one raised none.
  EXPECT_EQ(toasts.toasts, QStringList{"Server error. Please try again later."});
  EXPECT_TRUE(log.contains("Create project failed: User not found"));
  EXPECT_TRUE(folders.isEmpty());
  EXPECT_TRUE(routes.isEmpty());
}

// Three attempts of 30,000 ms take 90,000 ms. Since the load is still running at 95,900 ms and
// over at 96,000 ms, the pauses around the attempts add between 5,900 and 6,000 ms.
TEST_F(ProjectBlocTest, ThreeTimedOutAttemptsEndAfterAboutNinetySixSeconds) {
  repository->hang = true;
  load();
  EXPECT_EQ(cases, QStringList{"loadingProjects"});
  clock.advance(std::chrono::milliseconds(95'900));
  EXPECT_TRUE(bloc->state().is<State::LoadingProjects>());
  EXPECT_EQ(repository->getCalls, 3);
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(bloc->state(), State(State::LoadProjectsFailed{"Failed to load projects. Please try again."}));
  int attempts = 0;
  // Each comparison adds 0 or 1, so this counts the lines about single attempts and leaves out the
  // closing line about the whole operation.
  for (const QString& line : log.lines()) attempts += line.startsWith("Load projects failed (attempt ");
  EXPECT_EQ(attempts, 3);
  EXPECT_TRUE(log.contains("Load projects failed (attempt 3/3): Timed out after 30000 ms"));
  EXPECT_TRUE(log.lines().join('\n').contains("Load projects operation failed: Timed out after 30000 ms"));
  // A timeout is shown through the state alone, without the server error toast.
  EXPECT_TRUE(toasts.toasts.isEmpty());
  repository->release();  // the abandoned attempts end; their results are dropped
  clock.flush();
  EXPECT_TRUE(bloc->state().is<State::LoadProjectsFailed>());
}

TEST_F(ProjectBlocTest, AnAnswerWithinTheSecondAttemptEndsTheRoutine) {
  repository->hang = true;
  load();
  // The first attempt ends at 30,000 ms and the pause after it takes no more than 2,000 ms, so the
  // second call has been made by now.
  clock.advance(std::chrono::milliseconds(32'000));  // first attempt timed out, second one started
  EXPECT_EQ(repository->getCalls, 2);
  repository->hang = false;
  repository->release();
  clock.flush();
  EXPECT_TRUE(bloc->state().is<State::ProjectsLoaded>());
}

// The state carries the full message while the toast shows a fixed text. The failure arrives
// without advancing the clock, so a server failure ends the load at once instead of waiting for
// another attempt.
TEST_F(ProjectBlocTest, AServerFailureShowsTheToastAndKeepsTheList) {
  load();
  repository->failWith = "Failed to fetch projects: [cloud_firestore/unavailable] offline";
  load();
  EXPECT_EQ(bloc->state(),
            State(State::LoadProjectsFailed{"Failed to fetch projects: [cloud_firestore/unavailable] offline"}));
  EXPECT_EQ(toasts.toasts, QStringList{"Server error. Please try again later."});
  // The failed state itself has no list, so the kept one is read from the bloc.
  EXPECT_EQ(bloc->projects().size(), 3u);
}

TEST_F(ProjectBlocTest, UpdateChecksTheIndexBeforeAnyWork) {
  load();
  // With three projects the valid positions are 0 to 2, and these two values lie just outside on
  // either side.
  for (int index : {-1, 3}) {
    states.clear();
    add(ProjectEvent::UpdateProject{screen.context(), project("b", "Beta two"), index});
    EXPECT_EQ(bloc->state(), State(State::UpdateProjectFailed{"Invalid project index", repository->projects["u1"]}));
    EXPECT_FALSE(states.join(' ').contains("updatingProject"));
    // Moves the bloc to another state. Otherwise the second round would still see the failure of
    // the first and pass without doing anything.
    add(ProjectEvent::LoadProjects{screen.context()});
  }
  EXPECT_EQ(repository->updateCalls, 0);
}

// The event gives position 1 for project b, but the reload moves b to position 2 and puts a at
// position 1. Replacing by position would overwrite Alpha.
TEST_F(ProjectBlocTest, RenameReplacesTheEntryWithTheSameIdEvenWhenTheListMoved) {
  load();
  repository->hang = true;
  add(ProjectEvent::UpdateProject{screen.context(), project("b", "Beta renamed"), 1});
  EXPECT_TRUE(bloc->state().is<State::UpdatingProject>());
  // Meanwhile a reload gives the list in another order.
  repository->hang = false;
  repository->projects["u1"] = {project("c", "Gamma"), project("a", "Alpha"), project("b", "Beta")};
  load();
  repository->release();
  clock.flush();
  ASSERT_TRUE(bloc->state().is<State::ProjectUpdated>()) << bloc->state().toString().toStdString();
  // A copy, because the events below change the bloc's state and the later checks still need this
  // list.
  const ProjectList list = bloc->state().as<State::ProjectUpdated>()->projects;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Gamma");
  EXPECT_EQ(list[1].name, "Alpha");
  EXPECT_EQ(list[2].name, "Beta renamed");
  EXPECT_TRUE(log.contains("Project updated: Beta renamed"));

  repository->failWith = "You don't have access to this project";
  add(ProjectEvent::UpdateProject{screen.context(), project("a", "Alpha two"), 1});
  EXPECT_EQ(bloc->state(), State(State::UpdateProjectFailed{"You don't have access to this project", list}));
  // The failure is cleared first so that the refusal alone decides the next result.
  repository->failWith.reset();
  repository->refuse = true;
  add(ProjectEvent::UpdateProject{screen.context(), project("a", "Alpha three"), 1});
  EXPECT_EQ(bloc->state(), State(State::UpdateProjectFailed{"Failed to update project", list}));
}

// The loading or creating state is published before the user is looked up. Without a user the bloc
// navigates away and publishes no end state, so the state stays where it is.
TEST_F(ProjectBlocTest, WithoutASignedInUserEveryRequestEndsOnTheSignInPage) {
  accounts.signOut();
  load();
  EXPECT_TRUE(bloc->state().is<State::LoadingProjects>());
  add(ProjectEvent::AddProject{screen.context(), project("n", "New one")});
  EXPECT_TRUE(bloc->state().is<State::CreatingProject>());
  bloc->add(ProjectEvent::LoadProjects{screen.context()});
  clock.flush();
  EXPECT_EQ(routes, (QStringList{"/login", "/login", "/login"}));
  // The two counters are summed: neither a load nor a create reached the repository.
  EXPECT_EQ(repository->getCalls + repository->createCalls, 0);
}

TEST_F(ProjectBlocTest, OneUsersListNeverReachesAnother) {
  load();
  ASSERT_EQ(bloc->projects().size(), 3u);
  accounts.signOut();
  EXPECT_TRUE(bloc->projects().empty()) << "signing out drops the list";
  EXPECT_TRUE(bloc->state().is<State::Initial>());

  repository->projects["u2"] = {project("z", "Zeta")};
  accounts.signIn("u2");
  // A refusal needs no repository call and carries the list held by the bloc, so the empty list
  // shows that nothing of the first user is left before the second user loads.
  add(ProjectEvent::AddProject{screen.context(), project("q", "x")});  // refused name: carries the list
  EXPECT_EQ(bloc->state(), State(State::ValidationError{"name", "Project name must be at least 2 characters", {}}));
  load();
  EXPECT_EQ(bloc->state(), State(State::ProjectsLoaded{{project("z", "Zeta")}}));

  // A load for the first user that ends after the second one signed in is dropped.
  accounts.signOut();
  accounts.signIn("u1");
  // The held load belongs to u1. By the time it is released the user has changed, and publishing
  // its answer would show u1's projects to u2.
  repository->hang = true;
  load();
  accounts.signOut();
  accounts.signIn("u2");
  repository->release();
  clock.flush();
  EXPECT_FALSE(bloc->state().is<State::ProjectsLoaded>()) << bloc->state().toString().toStdString();
  // Also empty for u2, whose own list from before was dropped on sign-out and has not been loaded
  // again.
  EXPECT_TRUE(bloc->projects().empty());
}

// The printed case names are fixed separately from the type names: LoadProjects prints as
// getProjects and AddProject as createProject. A null context prints as "null".
TEST_F(ProjectBlocTest, TextForms) {
  const ProjectEntity p = project("a", "Alpha");
  EXPECT_EQ(State(State::Initial{}).toString(), "ProjectState.initial()");
  EXPECT_EQ(State(State::LoadProjectsFailed{"x"}).toString(), "ProjectState.loadProjectsFailed(message: x)");
  EXPECT_EQ(State(State::ValidationError{"name", "m", {}}).toString(),
            "ProjectState.validationError(field: name, message: m, projects: [])");
  EXPECT_EQ(State(State::ProjectCreated{p, {p}}).toString(),
            "ProjectState.projectCreated(project: " + p.toString() + ", projects: [" + p.toString() + "])");
  EXPECT_EQ(ProjectEvent(ProjectEvent::UpdateProject{nullptr, p, 2}).toString(),
            "ProjectEvent.updateProject(context: null, project: " + p.toString() + ", index: 2)");
  EXPECT_EQ(ProjectEvent(ProjectEvent::LoadProjects{nullptr}).toString(), "ProjectEvent.getProjects(context: null)");
  EXPECT_EQ(ProjectEvent(ProjectEvent::AddProject{nullptr, p}).toString(),
            "ProjectEvent.createProject(context: null, project: " + p.toString() + ")");
  EXPECT_EQ(ProjectEvent(ProjectEvent::RefreshProjects{nullptr}).toString(),
            "ProjectEvent.refreshProjects(context: null)");
}

}  // namespace
}  // namespace tarnovella
