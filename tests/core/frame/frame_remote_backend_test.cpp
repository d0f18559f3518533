// The application on the remote backend: the cloud options point at the tests' document service (the vendor's
// emulator where it is installed, else the offline fake) and the loopback fake of the file store, and the services of
// the container sign up, sign in, create and rename a project and restore the session after a restart, as they do on
// the embedded backend; the media services' uploads land on the file service under its own download addresses.
#include <gtest/gtest.h>

#include <QDir>

#include "core/cloud/cloud_app.h"
#include "core/cloud/cloud_firestore.h"
#include "core/cloud/cloud_storage.h"
#include "core/services/image_upload_service.h"
#include "core/services/pdf_generation_service.h"
#include "core/widgets/bloc_scope.h"
#include "features/authentication/data/security/password_hasher.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"
#include "features/home/presentation/bloc/project_bloc.h"
#include "frame/container.h"
#include "support/cloud_channel_fixture.h"
#include "support/document_service.h"
#include "support/fake_file_store.h"
#include "support/fake_firestore.h"
#include "support/image_makers.h"
#include "support/tasks.h"

namespace tarnovella {
namespace {

using testing::DocumentService;
using testing::FakeFileStore;
using testing::FakeFirestore;
using testing::run;
using testing::waitUntil;

class FrameRemoteBackend : public testing::CloudChannelFixture {
 protected:
  void SetUp() override {
    CloudChannelFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(DocumentService::shared().running()) << "the document service is not running";
    files().setApiKey(DocumentService::kApiKey);
    files().setRules(FakeFileStore::Rules::SignedIn);
    PasswordHasher::setStrength(PasswordHasher::Strength::Interactive);
  }
  void TearDown() override {
    stopApplication();
    CloudProjectOptions::setCurrent({});
    CloudChannelFixture::TearDown();
  }

  CloudProjectOptions remoteOptions() const {
    CloudProjectOptions o;
    o.apiKey = DocumentService::kApiKey;
    o.projectId = QString::fromStdString(project_);
    o.storageBucket = FakeFileStore::kBucket;
    o.backend = "remote";
    o.firestoreHost = QString::fromStdString(DocumentService::shared().address());
    o.firestorePlainText = true;
    o.storageHost = QString::fromStdString(files().address());
    o.storagePlainText = true;
    o.signIn = QStringLiteral("anonymous");
    o.identityHost = o.tokenHost = o.storageHost;
    o.identityPlainText = true;
    return o;
  }

  // What the entry does: the cloud app with the options, then the services of the container.
  void startApplication() {
    CloudProjectOptions::setCurrent(remoteOptions());
    run(CloudApp::initializeApp(remoteOptions(), messenger));
    ASSERT_TRUE(cloud_plugins::CloudBackend::instance().isRemote());
    container::sl().resetNow();
    container::init();
    authentication = container::sl().get<AuthenticationBloc>();
    authentication->setNavigate([this](QWidget*, const QString& path) { routes << path; });
    authentication->setSessionStorage(
        {[this](QString json) -> QCoro::Task<void> {
           savedSession = json;
           co_return;
         },
         // A copy: a co_return of the member would move it away.
         [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(savedSession); },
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

  // One project and one file store for the whole suite: the process keeps the cloud app it first started with,
  // and so its options, addresses included. (CTest runs the suite in one process, once on the emulator where it
  // is installed and once on the fake.)
  static void SetUpTestSuite() {
    project_ = DocumentService::shared().freshProject("frame");
    files_ = new FakeFileStore;
    // The emulator reads the database calls' sign-in: tokens in the real service's form.
    files_->issueJwts(project_);
  }
  static void TearDownTestSuite() {
    DocumentService::shared().release(project_);
    delete std::exchange(files_, nullptr);
  }
  static FakeFileStore& files() { return *files_; }
  static inline std::string project_;
  static inline FakeFileStore* files_ = nullptr;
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
  auto options = remoteOptions();
  options.apiKey.clear();
  options.firestoreHost = QStringLiteral("firestore.example.org:443");
  try {
    run(CloudApp::initializeApp(options, messenger));
    ADD_FAILURE() << "the start went on";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("apiKey"), std::string::npos) << e.what();
  }
  options = remoteOptions();
  options.backend = "cloud";
  try {
    run(CloudApp::initializeApp(options, messenger));
    ADD_FAILURE() << "the start went on";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("\"cloud\""), std::string::npos) << e.what();
  }
  options = remoteOptions();
  options.signIn = "password";
  try {
    run(CloudApp::initializeApp(options, messenger));
    ADD_FAILURE() << "the start went on";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("\"password\""), std::string::npos) << e.what();
  }
  options = remoteOptions();
  options.storageHost = QStringLiteral("files().example.org");  // plain text would leave this machine
  try {
    run(CloudApp::initializeApp(options, messenger));
    ADD_FAILURE() << "the start went on";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("files().example.org"), std::string::npos) << e.what();
  }
  // Nothing fell back to the embedded stores.
  EXPECT_FALSE(QDir(data.filePath("documents")).exists());
  EXPECT_FALSE(QDir(data.filePath("storage")).exists());
}

TEST_F(FrameRemoteBackend, MediaUploadsLandOnTheFileServiceSignedInUnderItsOwnAddresses) {
  startApplication();
  files().clearRequests();
  const int signUps = files().signUps();
  QTemporaryDir work;
  const QString photo = work.filePath(QStringLiteral("Ceremony 01.jpg"));
  const QByteArray jpeg = testing::encodeImage(testing::gradientImage(1600, 1200), "JPEG");
  ASSERT_TRUE(testing::writeBytes(photo, jpeg));

  const QString origin =
      QStringLiteral("http://%1/v0/b/%2/o/")
          .arg(QString::fromStdString(files().address()), QString::fromLatin1(FakeFileStore::kBucket));
  const QString image =
      run(ImageUploadService::uploadImage(QStringLiteral("a1"), photo, QStringLiteral("p1"), QStringLiteral("page_1")));
  EXPECT_TRUE(image.startsWith(origin + "projects%2Fp1%2Falbums%2Fa1%2Fpages%2Fpage_1?alt=media&token="))
      << image.toStdString();
  EXPECT_EQ(files().object("projects/p1/albums/a1/pages/page_1"), jpeg);
  const QString thumbnail =
      run(ImageUploadService::generateThumbnail(QStringLiteral("a1"), photo, QStringLiteral("p1")));
  EXPECT_TRUE(thumbnail.startsWith(origin)) << thumbnail.toStdString();

  // The album's PDF reads its page from the service's address and is stored there too.
  DigitalAlbumEntity album;
  album.id = QStringLiteral("a1");
  album.projectId = QStringLiteral("p1");
  album.name = QStringLiteral("Wedding");
  AlbumPageEntity page;
  page.id = QStringLiteral("page_1");
  page.imageUrl = image;
  page.order = 1;
  album.pages = {page};
  const QString pdf = run(PdfGenerationService::generateAlbumPdf(album, QStringLiteral("p1")));
  ASSERT_TRUE(pdf.startsWith(origin + "projects%2Fp1%2Falbums%2Fa1%2Falbum_")) << pdf.toStdString();
  const FullMetadata meta = run(CloudStorage::instance().refFromURL(pdf).getMetadata());
  EXPECT_EQ(meta.contentType, QStringLiteral("application/pdf"));
  EXPECT_TRUE(files().object(meta.fullPath.toStdString())->startsWith("%PDF-1.4"));

  // Every call carried the installation's one sign-in; nothing went to this computer's file store.
  EXPECT_EQ(files().signUps(), signUps + 1);
  for (const auto& r : files().requests()) {
    if (r.route != FakeFileStore::Route::SignUp && r.route != FakeFileStore::Route::Media) {
      const std::string auth = r.header("authorization");
      EXPECT_TRUE(auth.starts_with("Firebase ") && files().issued(auth.substr(9))) << r.target;
    }
  }
  // The album keeps the service's address, and the document carries the sign-in too (the fake shows the calls).
  FakeFirestore* fake = DocumentService::shared().fake();
  if (fake) fake->calls();
  CloudMap record;
  record.append("pdfUrl", pdf.toStdString());
  run(CloudFirestore::instance().doc(QStringLiteral("albums/a1")).set(record));
  const DocumentSnapshot stored = run(CloudFirestore::instance().doc(QStringLiteral("albums/a1")).get());
  EXPECT_EQ(*stored.get(QStringLiteral("pdfUrl"))->asString(), pdf.toStdString());
  if (fake) {
    const auto calls = fake->calls();
    ASSERT_FALSE(calls.empty());
    const std::string auth = calls.back().metadata.at("authorization");
    EXPECT_TRUE(auth.starts_with("Bearer ") && files().issued(auth.substr(7))) << auth;
  }
  EXPECT_FALSE(QDir(data.filePath("storage")).exists());

  // A foreign address from a document is refused and nothing is deleted.
  const QString foreign = QString(image).replace(QString::fromLatin1(FakeFileStore::kBucket), "other.appspot.com");
  files().clearRequests();
  try {
    run(ImageUploadService::deleteImage(foreign));
    ADD_FAILURE() << "a foreign address was deleted";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("does not name an object of this project"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(files().requests(FakeFileStore::Route::Delete).empty());
  run(ImageUploadService::deleteImage(image));
  EXPECT_FALSE(files().object("projects/p1/albums/a1/pages/page_1").has_value());
}

}  // namespace
}  // namespace tarnovella
