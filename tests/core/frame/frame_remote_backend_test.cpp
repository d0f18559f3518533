// The application on the remote backend: the cloud options point at the offline fake of the document service,
// and the services of the container sign up, sign in, create and rename a project and restore the session
// after a restart, as they do on the embedded backend.
#include <gtest/gtest.h>

#include <QDir>

#include "core/cloud/cloud_app.h"
#include "core/cloud/cloud_firestore.h"
#include "core/widgets/bloc_scope.h"
#include "features/authentication/data/security/password_hasher.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"
#include "features/home/presentation/bloc/project_bloc.h"
#include "frame/container.h"
#include "support/cloud_channel_fixture.h"
#include "support/fake_firestore.h"
#include "support/tasks.h"

namespace tarnovella {
namespace {

using testing::FakeFirestore;
using testing::run;
using testing::waitUntil;

class FrameRemoteBackend : public testing::CloudChannelFixture {
 protected:
  void SetUp() override {
    CloudChannelFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(fake.start());
    PasswordHasher::setStrength(PasswordHasher::Strength::Interactive);
  }
  void TearDown() override {
    stopApplication();
    CloudChannelFixture::TearDown();
  }

  static CloudProjectOptions remoteOptions(const FakeFirestore& fake) {
    CloudProjectOptions o;
    o.apiKey = FakeFirestore::kApiKey;
    o.projectId = "t-frame";
    o.storageBucket = "t-frame.appspot.com";
    o.backend = "remote";
    o.firestoreHost = QString::fromStdString(fake.address());
    o.firestorePlainText = true;
    return o;
  }

  // What the entry does: the cloud app with the options, then the services of the container.
  void startApplication() {
    run(CloudApp::initializeApp(remoteOptions(fake), messenger));
    ASSERT_TRUE(cloud_plugins::CloudBackend::instance().isRemote());
    container::sl().resetNow();
    container::init();
    authentication = container::sl().get<AuthenticationBloc>();
    authentication->setNavigate([this](QWidget*, const QString& path) { routes << path; });
    authentication->setSessionStorage({[this](QString json) -> QCoro::Task<void> {
                                         savedSession = json;
                                         co_return;
                                       },
                                       [this]() -> QCoro::Task<std::optional<QString>> { co_return savedSession; },
                                       [this]() -> QCoro::Task<void> {
                                         savedSession.reset();
                                         co_return;
                                       }});
    projects = container::sl().get<ProjectBloc>();
    projects->setNavigate([](QWidget*, const QString&, std::any) {});
    projects->setCreateFolder([](QString) -> QCoro::Task<bool> { co_return true; });
    scope = std::make_unique<QWidget>();
    auto* blocs = new BlocScope(scope.get());
    blocs->provideValue<AuthenticationBloc>(authentication);
    blocs->provideValue<ProjectBloc>(projects);
  }

  // As a restart does: every service and the backend go, the saved session stays.
  void stopApplication() {
    scope.reset();
    authentication.reset();
    projects.reset();
    container::sl().resetNow();
    cloud_plugins::CloudBackend::instance().close();
  }

  bool signedIn() { return authentication->state().signedInUser().has_value(); }
  const ProjectList* loaded() {
    const auto* list = projects->state().projects();
    return projects->state().is<ProjectState::LoadingProjects>() ? nullptr : list;
  }
  std::vector<QString> names() {
    std::vector<QString> out;
    if (const auto* list = projects->state().projects())
      for (const auto& p : *list) out.push_back(p.name);
    return out;
  }

  FakeFirestore fake;
  std::shared_ptr<AuthenticationBloc> authentication;
  std::shared_ptr<ProjectBloc> projects;
  std::unique_ptr<QWidget> scope;
  std::optional<QString> savedSession;
  QStringList routes;
};

TEST_F(FrameRemoteBackend, SignUpSignInProjectsAndARestartWithTheSessionRestored) {
  startApplication();
  authentication->add(AuthenticationEvent::SignUpExtended{
      scope.get(), QStringLiteral("Studio Owner"), QStringLiteral("studio@tarnovella.test"),
      QStringLiteral("pass-word-1"), QStringLiteral("0888000111"), QStringLiteral("Photographer"),
      QStringLiteral("Studio Tarnovella"), QString(), QStringLiteral("Other")});
  ASSERT_TRUE(waitUntil([&] { return signedIn(); }, std::chrono::seconds(30)))
      << authentication->state().toString().toStdString();
  ASSERT_TRUE(savedSession.has_value());

  projects->add(ProjectEvent::LoadProjects{scope.get()});
  ASSERT_TRUE(waitUntil([&] { return projects->state().is<ProjectState::ProjectsLoaded>(); }, std::chrono::seconds(30)))
      << projects->state().toString().toStdString();
  EXPECT_EQ(names(), std::vector<QString>{"Default project"});

  ProjectEntity wedding;
  wedding.id = QStringLiteral("1700000000001");
  wedding.name = QStringLiteral("Wedding");
  wedding.createdAt = DateTime::now();
  wedding.updatedAt = wedding.createdAt;
  projects->add(ProjectEvent::AddProject{scope.get(), wedding});
  ASSERT_TRUE(waitUntil([&] { return names().size() == 2 && !projects->state().is<ProjectState::CreatingProject>(); },
                        std::chrono::seconds(30)))
      << projects->state().toString().toStdString();
  const auto created = *projects->state().projects();
  const auto index =
      std::find_if(created.begin(), created.end(), [](const auto& p) { return p.name == "Wedding"; }) - created.begin();
  ASSERT_LT(index, 2);
  ProjectEntity renamed = created[index];
  renamed.name = QStringLiteral("Wedding in Plovdiv");
  projects->add(ProjectEvent::UpdateProject{scope.get(), renamed, static_cast<int>(index)});
  ASSERT_TRUE(waitUntil([&] { return projects->state().is<ProjectState::ProjectUpdated>(); }, std::chrono::seconds(30)))
      << projects->state().toString().toStdString();

  // The documents are on the service, not on this computer.
  auto reading = CloudFirestore::instance().doc(QStringLiteral("projects/") + wedding.id).get();
  const DocumentSnapshot stored = run(std::move(reading));
  ASSERT_TRUE(stored.exists);
  EXPECT_EQ(*stored.get(QStringLiteral("name"))->asString(), "Wedding in Plovdiv");
  EXPECT_FALSE(QDir(data.filePath("documents")).exists());

  authentication->add(AuthenticationEvent::SignOut{scope.get()});
  ASSERT_TRUE(waitUntil([&] { return !signedIn(); }, std::chrono::seconds(30)));
  authentication->add(
      AuthenticationEvent::Login{scope.get(), QStringLiteral("studio@tarnovella.test"), QStringLiteral("pass-word-1")});
  ASSERT_TRUE(waitUntil([&] { return signedIn(); }, std::chrono::seconds(30)))
      << authentication->state().toString().toStdString();

  stopApplication();
  startApplication();
  routes.clear();
  authentication->add(AuthenticationEvent::Started{scope.get()});
  ASSERT_TRUE(waitUntil([&] { return signedIn(); }, std::chrono::seconds(30)))
      << authentication->state().toString().toStdString();
  EXPECT_TRUE(routes.contains("/home"));
  projects->add(ProjectEvent::LoadProjects{scope.get()});
  ASSERT_TRUE(
      waitUntil([&] { return projects->state().is<ProjectState::ProjectsLoaded>(); }, std::chrono::seconds(30)));
  auto after = names();
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, (std::vector<QString>{"Default project", "Wedding in Plovdiv"}));
}

TEST_F(FrameRemoteBackend, ASettingThatCannotReachAProjectStopsTheStartWithItsReason) {
  auto options = remoteOptions(fake);
  options.apiKey.clear();
  options.firestoreHost = QStringLiteral("firestore.example.org:443");
  try {
    run(CloudApp::initializeApp(options, messenger));
    ADD_FAILURE() << "the start went on";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("apiKey"), std::string::npos) << e.what();
  }
  options = remoteOptions(fake);
  options.backend = "cloud";
  try {
    run(CloudApp::initializeApp(options, messenger));
    ADD_FAILURE() << "the start went on";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("\"cloud\""), std::string::npos) << e.what();
  }
  // Nothing fell back to the embedded document store.
  EXPECT_FALSE(QDir(data.filePath("documents")).exists());
}

}  // namespace
}  // namespace tarnovella
