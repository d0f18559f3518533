// The project-detail and shell state holders.
#include "support/workspace_fixture.h"

#include "features/skeleton/presentation/bloc/project_detail_bloc.h"
#include "features/skeleton/presentation/bloc/skeleton_bloc.h"

namespace tarnovella {
namespace {

using testing::Accounts;
using testing::MemoryHomeRepository;
using State = ProjectDetailState;
using Event = ProjectDetailEvent;

// Sets the id, by which the bloc finds a project, and a name. The other fields keep their
// defaults.
ProjectEntity project(const QString& id) {
  ProjectEntity p;
  p.id = id;
  p.name = "Project " + id;
  return p;
}

// Both readiness flags are true in the loaded states expected here, so the tests vary just the
// project and the tab.
State loaded(const QString& id, ProjectFeature feature) { return State::Loaded{id, feature, true, true}; }

// The events carry no screen context, so the bloc gets the account bloc in its constructor and
// finds the user there. It looks up the project in that user's list from the repository.
class ProjectDetailBlocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    accounts.signIn("u1");
    repository->projects["u1"] = {project("a"), project("b")};
    // Gives another user a project that exists in the repository but is absent from the list of
    // u1.
    repository->projects["u2"] = {project("theirs")};
    bloc = std::make_shared<ProjectDetailBloc>(std::make_shared<GetProjectsUseCase>(repository), accounts.bloc);
    subscription = bloc->listen([this](const State& s) { states << s.toString(); });
  }

  void add(Event event) {
    bloc->add(std::move(event));
    clock.flush();
  }

  Accounts accounts;
  std::shared_ptr<MemoryHomeRepository> repository = std::make_shared<MemoryHomeRepository>();
  std::shared_ptr<ProjectDetailBloc> bloc;
  VirtualClock clock;
  ScopedClock scopedClock{clock};
  DevLogCapture log;
  QStringList states;
  ScopedSubscription subscription;
};

// The tab belongs to the bloc and not to the loaded project: opening b after choosing distribution
// in a shows distribution again.
TEST_F(ProjectDetailBlocTest, TheActiveTabOutlivesTheProject) {
  EXPECT_EQ(bloc->state().toString(), "ProjectDetailState.initial()");
  add(Event::Initialize{"a"});
  EXPECT_EQ(states,
            (QStringList{"ProjectDetailState.loading()",
                         "ProjectDetailState.loaded(projectId: a, activeFeature: ProjectFeature.photoSelection, "
                         "isPhotoSelectionReady: true, isDigitalAlbumReady: true)"}));
  add(Event::SwitchToDistribution{});
  EXPECT_EQ(bloc->state(), loaded("a", ProjectFeature::distribution));
  const auto published = states.size();
  add(Event::SwitchToDistribution{});
  EXPECT_EQ(states.size(), published) << "the same tab again publishes nothing";

  add(Event::Initialize{"b"});
  EXPECT_EQ(bloc->state(), loaded("b", ProjectFeature::distribution));
  EXPECT_EQ(bloc->currentProject()->id, "b");
  add(Event::SwitchToDigitalAlbum{});
  add(Event::SwitchToPhotoSelection{});
  EXPECT_EQ(bloc->state(), loaded("b", ProjectFeature::photoSelection));
}

TEST_F(ProjectDetailBlocTest, SwitchesOutsideTheLoadedStateChangeNothing) {
  // Nothing is loaded yet, so the switch publishes no state.
  add(Event::SwitchToDistribution{});
  EXPECT_TRUE(states.isEmpty());
  repository->hang = true;
  add(Event::Initialize{"a"});
  add(Event::SwitchToDigitalAlbum{});  // arrives while loading: dropped
  repository->hang = false;
  repository->release();
  clock.flush();
  EXPECT_EQ(bloc->state(), loaded("a", ProjectFeature::photoSelection));

  add(Event::Initialize{"missing"});
  // The load before it failed, so this switch meets the error state. The next load still opens on
  // photo selection, which shows that a dropped switch is not remembered for later.
  add(Event::SwitchToDistribution{});
  add(Event::Initialize{"a"});
  EXPECT_EQ(bloc->state(), loaded("a", ProjectFeature::photoSelection));
}

// Checks three sources of failure, each with its own text: a project missing from the list, a
// failing repository and no signed-in user. After all of them the last loaded project and the
// chosen tab are still in place.
TEST_F(ProjectDetailBlocTest, FailuresAndTheirTexts) {
  add(Event::Initialize{"a"});
  add(Event::SwitchToDistribution{});

  // Another studio's project: the user has no access record for it, so it is not in the user's list.
  add(Event::Initialize{"theirs"});
  EXPECT_EQ(bloc->state(), State(State::Error{"Failed to load project: Exception: Project not found"}));
  EXPECT_TRUE(log.contains("Error initializing project detail: Exception: Project not found"));
  EXPECT_EQ(bloc->currentProject()->id, "a");

  repository->failWith = "Failed to fetch projects: offline";
  add(Event::Initialize{"a"});
  EXPECT_EQ(bloc->state(), State(State::Error{"Failed to fetch projects: offline"}));
  EXPECT_TRUE(log.contains("Failed to load projects: Failed to fetch projects: offline"));

  // Cleared so that the missing user is the sole cause of the next error.
  repository->failWith.reset();
  accounts.signOut();
  add(Event::Initialize{"a"});
  EXPECT_EQ(bloc->state(), State(State::Error{"User not authenticated"}));
  EXPECT_EQ(bloc->currentProject()->id, "a");
  EXPECT_EQ(bloc->activeFeature(), ProjectFeature::distribution);
}

// A refresh repeats the last requested id, not the last one that loaded. After a loads and b
// fails, it asks for b.
TEST_F(ProjectDetailBlocTest, RefreshLoadsTheShownProjectAgain) {
  add(Event::Refresh{});
  EXPECT_TRUE(states.isEmpty()) << "nothing asked for yet: nothing to reload";
  add(Event::Initialize{"a"});
  // Emptied so that the size below counts the states of this refresh alone: loading, then loaded.
  states.clear();
  const int calls = repository->getCalls;
  add(Event::Refresh{});
  EXPECT_EQ(states.size(), 2);
  EXPECT_EQ(bloc->state(), loaded("a", ProjectFeature::photoSelection));
  EXPECT_EQ(repository->getCalls, calls + 1);

  // Retry after a failed load of another project loads that project, the one on screen.
  repository->failWith = "offline";
  add(Event::Initialize{"b"});
  repository->failWith.reset();
  add(Event::Refresh{});
  EXPECT_EQ(bloc->state(), loaded("b", ProjectFeature::photoSelection));
}

// Both requests are held, then answered. In the first round one release() frees them together; in
// the second, b answers first and a comes late. The late answer for a must change neither the
// state nor the current project.
TEST_F(ProjectDetailBlocTest, OfTwoOverlappingLoadsTheLaterOneWinsInEitherOrderOfAnswers) {
  for (const bool laterAnswersFirst : {false, true}) {
    repository->hang = true;
    add(Event::Initialize{"a"});
    add(Event::Initialize{"b"});
    if (laterAnswersFirst) {
      repository->releaseLatest();
      clock.flush();
      EXPECT_EQ(bloc->state(), loaded("b", ProjectFeature::photoSelection));
    }
    // Turned off before the release so that calls made from here on are not held.
    repository->hang = false;
    repository->release();
    clock.flush();
    EXPECT_EQ(bloc->state(), loaded("b", ProjectFeature::photoSelection)) << laterAnswersFirst;
    EXPECT_EQ(bloc->currentProject()->id, "b") << laterAnswersFirst;
  }
}

// The event is handled without changing the state, and no clock is set up for it. The other checks
// fix the texts of the tab names, events and error state, which appear in logs and comparisons.
TEST(SkeletonBlocTest, StaysInitial) {
  auto bloc = std::make_shared<SkeletonBloc>();
  bloc->add(SkeletonEvent{});
  EXPECT_EQ(bloc->state().toString(), "SkeletonState.initial()");
  EXPECT_EQ(tvToText(ProjectFeature::digitalAlbum), "ProjectFeature.digitalAlbum");
  EXPECT_EQ(ProjectDetailEvent(ProjectDetailEvent::Initialize{"p1"}).toString(),
            "ProjectDetailEvent.initialize(projectId: p1)");
  EXPECT_EQ(ProjectDetailEvent(ProjectDetailEvent::SwitchToDistribution{}).toString(),
            "ProjectDetailEvent.switchToDistribution()");
  EXPECT_EQ(ProjectDetailState(ProjectDetailState::Error{"m"}).toString(), "ProjectDetailState.error(message: m)");
}

}  // namespace
}  // namespace tarnovella
