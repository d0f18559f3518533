// A studio's day on the remote backend, through the application's own state holders from its container and
// the real cloud plug-ins: documents on the tests' document service (the vendor's emulator where installed),
// files on the loopback fake of the file store, faces from the face stand-in, in real time. Sign up, a
// project, 20 photos imported and synced, a customer's picks written by the web app (a second client, on a
// connection of its own) and exported, an album of three pages generated, a distribution uploaded and
// published, a portfolio created and published; then the program starts again over the same project and
// finds all of it.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "core/bloc/dev_log.h"
#include "core/bloc/toast_sink.h"
#include "core/cloud/cloud_app.h"
#include "core/cloud/cloud_status.h"
#include "core/widgets/cloud_outage_notice.h"
#include "core/cloud/cloud_firestore.h"
#include "core/config/app_config.h"
#include "core/services/app_functions.h"
#include "core/services/performance_settings_service.h"
#include "core/storage/key_value_store.h"
#include "core/widgets/bloc_scope.h"
#include "features/authentication/data/security/password_hasher.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"
#include "features/authentication/presentation/pages/splash_page.h"
#include "features/digital_album/presentation/bloc/digital_album_bloc.h"
#include "features/distribution/presentation/bloc/distribution_bloc.h"
#include "features/home/presentation/bloc/project_bloc.h"
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"
#include "features/portfolio/presentation/bloc/portfolio_management_bloc.h"
#include "frame/container.h"
#include "support/cloud_channel_fixture.h"
#include "support/document_service.h"
#include "support/second_client.h"
#include "support/face_server.h"
#include "support/fake_file_store.h"
#include "support/image_makers.h"
#include "support/tasks.h"
#include "support/tcp_relay.h"

namespace tarnovella {
namespace {

using std::chrono::seconds;
using testing::DocumentService;
using testing::FakeFileStore;
using testing::run;
using testing::waitUntil;

constexpr int kPhotos = 20;
const QStringList kPicked = {"IMG_0003.jpg", "IMG_0007.jpg", "IMG_0019.jpg"};

class StudioDay : public testing::CloudChannelFixture {
 protected:
  void SetUp() override {
    previousHome_ = qgetenv("HOME");
    ASSERT_TRUE(home_.isValid() && work_.isValid());
    qputenv("HOME", home_.path().toUtf8());  // the project folders lie under the documents folder
    CloudChannelFixture::SetUp();
    if (HasFatalFailure()) return;
    auto& service = DocumentService::shared();
    ASSERT_TRUE(service.running()) << "the document service is not running";
    project_ = service.freshProject("studio");
    PasswordHasher::setStrength(PasswordHasher::Strength::Interactive);
    preferences_ = std::make_unique<KeyValueStore>(work_.filePath("preferences.json"));
    settings_ = std::make_unique<PerformanceSettingsService>(*preferences_);
    PerformanceSettingsService::setInstanceForTesting(settings_.get());
    run(settings_->savePerformanceMode(PerformanceMode::high));
    faces_.setReply({.body = testing::FaceServer::facesBody({{10, 60, 60, 10}})});
  }
  void TearDown() override {
    stopApplication();
    CloudProjectOptions::setCurrent({});
    PerformanceSettingsService::setInstanceForTesting(nullptr);
    CloudChannelFixture::TearDown();
    if (!project_.empty()) DocumentService::shared().release(project_);
    qputenv("HOME", previousHome_);
  }

  CloudProjectOptions remoteOptions() const {
    CloudProjectOptions o;
    o.backend = "remote";
    o.projectId = QString::fromStdString(project_);
    o.apiKey = DocumentService::kApiKey;
    o.firestoreHost = QString::fromStdString(databaseAddress());
    o.firestorePlainText = true;
    o.storageBucket = FakeFileStore::kBucket;
    o.storageHost = QString::fromStdString(files().address());
    o.storagePlainText = true;
    return o;
  }

  // Where the application reaches the document service.
  virtual std::string databaseAddress() const { return DocumentService::shared().address(); }
  // Before the entry's own choice: a fixture may put the backend on stores of its own options.
  virtual void chooseBackend() {}

  // What the entry does: the cloud app with the options, then the services of the container.
  void startApplication() {
    chooseBackend();
    CloudProjectOptions::setCurrent(remoteOptions());
    run(CloudApp::initializeApp(remoteOptions(), messenger));
    ASSERT_TRUE(cloud_plugins::CloudBackend::instance().isRemote());
    container::sl().resetNow();
    container::init();
    auto& sl = container::sl();
    authentication = sl.get<AuthenticationBloc>();
    authentication->setNavigate([](QWidget*, const QString&) {});
    authentication->setSessionStorage(
        {[this](QString json) -> QCoro::Task<void> {
           savedSession_ = json;
           co_return;
         },
         // A copy: a co_return of the member would move it away.
         [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(savedSession_); },
         [this]() -> QCoro::Task<void> {
           savedSession_.reset();
           co_return;
         }});
    projects = sl.get<ProjectBloc>();
    projects->setNavigate([](QWidget*, const QString&, std::any) {});
    photos = sl.get<PhotoSelectionBloc>();
    albums = sl.get<DigitalAlbumBloc>();
    distribution = sl.get<DistributionBloc>();
    portfolios = sl.get<PortfolioManagementBloc>();
    scope_ = std::make_unique<QWidget>();
    auto* blocs = new BlocScope(scope_.get());
    blocs->provideValue<AuthenticationBloc>(authentication);
    blocs->provideValue<ProjectBloc>(projects);
    blocs->provideValue<PortfolioManagementBloc>(portfolios);
  }

  // As the program's end does: every service and the backend go; the saved session and the files stay.
  void stopApplication() {
    scope_.reset();
    authentication.reset();
    projects.reset();
    photos.reset();
    albums.reset();
    distribution.reset();
    portfolios.reset();
    container::sl().resetNow();
    cloud_plugins::CloudBackend::instance().close();
  }

  QWidget* context() const { return scope_.get(); }
  static bool until(const std::function<bool()>& done, int limitSeconds = 60) {
    return waitUntil(done, seconds(limitSeconds));
  }
  template <class Bloc>
  static bool idle(const std::shared_ptr<Bloc>& bloc, int limitSeconds = 60) {
    return until([&] { return bloc->eventsInFlight() == 0; }, limitSeconds);
  }

  // A camera's folder of photos, each its own picture.
  QString cameraFolder(int count = kPhotos) {
    const QString folder = work_.filePath("card/DCIM");
    for (int i = 1; i <= count; ++i) {
      const QImage picture = testing::gradientImage(640 + i, 480);
      EXPECT_TRUE(
          testing::writeImage(folder + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QChar('0')), picture, "JPEG", 85));
    }
    return folder;
  }

  const PhotoSelectionState::Data* photoData() const { return photos->state().as<PhotoSelectionState::Data>(); }
  // Every file node of the remote tree, at any depth.
  static std::vector<RemoteObjectEntity> remoteFilesOf(const std::vector<RemoteObjectEntity>& nodes) {
    std::vector<RemoteObjectEntity> out;
    for (const auto& node : nodes) {
      if (node.children) {
        auto below = remoteFilesOf(*node.children);
        out.insert(out.end(), below.begin(), below.end());
      } else {
        out.push_back(node);
      }
    }
    return out;
  }
  std::vector<RemoteObjectEntity> syncedFiles() const {
    const auto* data = photoData();
    return data && data->project.remoteFiles ? remoteFilesOf(*data->project.remoteFiles)
                                             : std::vector<RemoteObjectEntity>{};
  }

  // The web app marks the customer's picks in the record, in a transaction of its own, on a connection of its
  // own to the service.
  void customerPicks(const QString& projectId) {
    testing::SecondClient webApp(DocumentService::shared().options(project_));
    webApp.update(QStringLiteral("photo_selection/") + projectId, [&](const CloudMap& stored) {
      const CloudValue* tree = stored.lookup(CloudValue("remoteFiles"));
      CloudList nodes = tree && tree->getIf<CloudList>() ? *tree->getIf<CloudList>() : CloudList{};
      std::function<void(CloudList&)> pick = [&](CloudList& list) {
        for (CloudValue& element : list) {
          CloudMap* node = element.getIf<CloudMap>();
          if (!node) continue;
          const CloudValue* name = node->lookup(CloudValue("name"));
          if (name && name->asString() && kPicked.contains(QString::fromStdString(*name->asString())))
            node->insert_or_assign("status", "C");
          if (const CloudValue* children = node->lookup(CloudValue("children"));
              children && children->getIf<CloudList>()) {
            CloudList below = *children->getIf<CloudList>();
            pick(below);
            node->insert_or_assign("children", below);
          }
        }
      };
      pick(nodes);
      return CloudMap{{"remoteFiles", nodes}};
    });
  }

  static QStringList filesBelow(const QString& folder) {
    QStringList names;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) names << QFileInfo(it.next()).fileName();
    names.sort();
    return names;
  }

  static QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
  // What a download address serves (the file store's own, with its token).
  static QByteArray fetch(const QString& address) {
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(address)));
    if (!until([&] { return reply->isFinished(); }, 30)) return "<no answer>";
    const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray("<error>");
    reply->deleteLater();
    return body;
  }

  // The page count poppler reads in a PDF.
  int pdfPages(const QByteArray& pdf) {
    const QString path = work_.filePath("album.pdf");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size()) return -1;
    file.close();
    QProcess info;
    info.start("pdfinfo", {path});
    if (!info.waitForFinished(30'000)) return -1;
    for (const QByteArray& line : info.readAllStandardOutput().split('\n'))
      if (line.startsWith("Pages:")) return line.mid(6).trimmed().toInt();
    return -1;
  }

  static FakeFileStore& files() {
    static FakeFileStore* store = new FakeFileStore;
    return *store;
  }

  std::shared_ptr<AuthenticationBloc> authentication;
  std::shared_ptr<ProjectBloc> projects;
  std::shared_ptr<PhotoSelectionBloc> photos;
  std::shared_ptr<DigitalAlbumBloc> albums;
  std::shared_ptr<DistributionBloc> distribution;
  std::shared_ptr<PortfolioManagementBloc> portfolios;
  QTemporaryDir work_;
  std::string project_;
  std::optional<QString> savedSession_;

 private:
  QByteArray previousHome_;
  QTemporaryDir home_;
  std::unique_ptr<KeyValueStore> preferences_;
  std::unique_ptr<PerformanceSettingsService> settings_;
  testing::FaceServer faces_;
  AppConfig::ScopedOverride faceAddress_{{.faceRecognitionBaseUrl = faces_.baseUrl()}};
  std::unique_ptr<QWidget> scope_;
};

TEST_F(StudioDay, FromSignUpToPublishingAndBackAfterARestart) {
  startApplication();
  ASSERT_FALSE(HasFatalFailure());

  // Sign up; the account comes with its first project, and the studio makes another for a wedding.
  authentication->add(AuthenticationEvent::SignUpExtended{
      context(), QStringLiteral("Studio Owner"), QStringLiteral("studio@tarnovella.test"),
      QStringLiteral("pass-word-1"), QStringLiteral("0888000111"), QStringLiteral("Photographer"),
      QStringLiteral("Studio Tarnovella"), QString(), QStringLiteral("Other")});
  ASSERT_TRUE(until([&] { return authentication->state().signedInUser().has_value(); }))
      << authentication->state().toString().toStdString();
  ProjectEntity wedding;
  wedding.id = QStringLiteral("1700000000001");
  wedding.name = QStringLiteral("Wedding");
  wedding.createdAt = DateTime::now();
  wedding.updatedAt = wedding.createdAt;
  projects->add(ProjectEvent::AddProject{context(), wedding});
  ASSERT_TRUE(idle(projects));
  projects->add(ProjectEvent::LoadProjects{context()});
  ASSERT_TRUE(until([&] { return projects->state().is<ProjectState::ProjectsLoaded>(); }))
      << projects->state().toString().toStdString();
  ASSERT_EQ(projects->state().projects()->size(), 2u);

  // Photo selection: a card's 20 photos imported, then all synced.
  photos->add(PhotoSelectionEvent::Started{wedding.id});
  ASSERT_TRUE(idle(photos));
  ASSERT_NE(photoData(), nullptr) << photos->state().toString().toStdString();
  const std::vector<LocalObjectEntity> card = run(AppFunctions::parseDroppedItems({cameraFolder()}));
  photos->add(PhotoSelectionEvent::AddObjectsToRaw{card});
  ASSERT_TRUE(idle(photos));
  photos->add(PhotoSelectionEvent::SyncAllFiles{});
  ASSERT_TRUE(idle(photos, 240)) << photos->state().toString().toStdString();
  ASSERT_EQ(syncedFiles().size(), std::size_t(kPhotos)) << photos->state().toString().toStdString();
  EXPECT_EQ(files().objectNames().size(), std::size_t(kPhotos));

  // The customer picks three in the web app; the studio opens the project again and exports them.
  customerPicks(wedding.id);
  photos->add(PhotoSelectionEvent::Started{wedding.id});
  ASSERT_TRUE(idle(photos));
  const QString exported = work_.filePath("picks");
  photos->add(PhotoSelectionEvent::SetExportPath{exported});
  photos->add(PhotoSelectionEvent::Export{});
  ASSERT_TRUE(idle(photos));
  EXPECT_EQ(filesBelow(exported), kPicked);
  for (const QString& name : kPicked)
    EXPECT_EQ(bytesOf(exported + "/DCIM/" + name), bytesOf(work_.filePath("card/DCIM/" + name))) << name.toStdString();

  // An album of three of the synced photos, generated into one PDF.
  albums->add(DigitalAlbumEvent::Started{wedding.id});
  albums->add(DigitalAlbumEvent::CreateAlbum{wedding.id, QStringLiteral("Wedding album"), std::nullopt});
  ASSERT_TRUE(idle(albums));
  ASSERT_TRUE(albums->state().albums() && albums->state().albums()->size() == 1)
      << albums->state().toString().toStdString();
  const QString albumId = (*albums->state().albums())[0].id;
  const auto synced = syncedFiles();
  for (int i = 0; i < 3; ++i) {
    albums->add(DigitalAlbumEvent::AddPage{albumId, *synced[i].url, std::nullopt, i + 1, synced[i].name, 1000});
    ASSERT_TRUE(idle(albums));
  }
  albums->add(DigitalAlbumEvent::GenerateAlbum{albumId});
  ASSERT_TRUE(idle(albums, 120));
  ASSERT_TRUE(albums->state().is<DigitalAlbumState::AlbumGenerated>()) << albums->state().toString().toStdString();
  const DigitalAlbumEntity generated = (*albums->state().albums())[0];
  EXPECT_EQ(generated.status, AlbumStatus::ready);
  ASSERT_TRUE(generated.pdfUrl);
  EXPECT_EQ(generated.pages.size(), 3u);
  const QByteArray pdf = fetch(*generated.pdfUrl);
  EXPECT_TRUE(pdf.startsWith("%PDF")) << pdf.left(40).toStdString();
  EXPECT_EQ(pdfPages(pdf), 4);  // the cover, then the three pages

  // The distribution: two photos with their faces, then published.
  distribution->add(LoadDistribution{wedding.id});
  ASSERT_TRUE(idle(distribution));
  ASSERT_TRUE(distribution->loaded()) << distribution->state().toString().toStdString();
  distribution->add(UploadPhotos{{work_.filePath("card/DCIM/IMG_0001.jpg"), work_.filePath("card/DCIM/IMG_0002.jpg")}});
  ASSERT_TRUE(idle(distribution, 120));
  ASSERT_TRUE(distribution->loaded()) << distribution->state().toString().toStdString();
  EXPECT_EQ(distribution->loaded()->distribution.photos.size(), 2u);
  distribution->add(PublishDistribution{});
  ASSERT_TRUE(idle(distribution));
  ASSERT_TRUE(distribution->loaded()) << distribution->state().toString().toStdString();
  EXPECT_TRUE(distribution->loaded()->distribution.isPublished);
  ASSERT_TRUE(distribution->loaded()->distribution.shareUrl);

  // A portfolio, created and published.
  PortfolioEntity portfolio;
  portfolio.name = QStringLiteral("Studio Tarnovella");
  portfolio.description = QStringLiteral("Weddings and portraits");
  portfolios->add(PortfolioManagementEvent::CreatePortfolio{context(), portfolio});
  ASSERT_TRUE(idle(portfolios));
  ASSERT_EQ(portfolios->portfolios().size(), 1) << portfolios->state().toString().toStdString();
  portfolios->add(PortfolioManagementEvent::PublishPortfolio{context(), portfolios->portfolios()[0].id, 0});
  ASSERT_TRUE(idle(portfolios));
  EXPECT_EQ(portfolios->portfolios()[0].status, PortfolioStatus::published)
      << portfolios->state().toString().toStdString();

  // The program ends and starts again: the session comes back, and every record with it.
  stopApplication();
  startApplication();
  ASSERT_FALSE(HasFatalFailure());
  authentication->add(AuthenticationEvent::Started{context()});
  ASSERT_TRUE(until([&] { return authentication->state().signedInUser().has_value(); }))
      << authentication->state().toString().toStdString();
  projects->add(ProjectEvent::LoadProjects{context()});
  ASSERT_TRUE(until([&] { return projects->state().is<ProjectState::ProjectsLoaded>(); }));
  EXPECT_EQ(projects->state().projects()->size(), 2u);

  const std::size_t storedBefore = files().objectNames().size();
  photos->add(PhotoSelectionEvent::Started{wedding.id});
  ASSERT_TRUE(idle(photos));
  photos->add(PhotoSelectionEvent::SyncAllFiles{});  // everything is there: nothing goes up again
  ASSERT_TRUE(idle(photos, 120));
  EXPECT_EQ(files().objectNames().size(), storedBefore);
  const auto again = syncedFiles();
  EXPECT_EQ(again.size(), std::size_t(kPhotos));
  QStringList picked;
  for (const auto& node : again)
    if (node.status == "C") picked << node.name;
  picked.sort();
  EXPECT_EQ(picked, kPicked);

  albums->add(DigitalAlbumEvent::Started{wedding.id});
  ASSERT_TRUE(idle(albums));
  ASSERT_TRUE(albums->state().albums() && albums->state().albums()->size() == 1);
  EXPECT_EQ((*albums->state().albums())[0].status, AlbumStatus::ready);
  EXPECT_EQ((*albums->state().albums())[0].pdfUrl, generated.pdfUrl);

  distribution->add(LoadDistribution{wedding.id});
  ASSERT_TRUE(idle(distribution));
  ASSERT_TRUE(distribution->loaded());
  EXPECT_EQ(distribution->loaded()->distribution.photos.size(), 2u);
  EXPECT_TRUE(distribution->loaded()->distribution.isPublished);

  portfolios->add(PortfolioManagementEvent::LoadPortfolios{context()});
  ASSERT_TRUE(idle(portfolios));
  ASSERT_EQ(portfolios->portfolios().size(), 1);
  EXPECT_EQ(portfolios->portfolios()[0].status, PortfolioStatus::published);
}

// The studio's day with the database cut off: the application reaches the document service through a relay
// that a test cuts, as a line that goes down (calls fail at once), or freezes, as a service that has stopped
// (calls wait for their deadline of 4 s), and heals. The stores retry through an outage for `budgetMs` (the
// run's budget with it), trying again after 250 ms, then 1.5 times longer up to 2 s. Each test prints what it
// saw, in "[outage]" lines.
class StudioOutage : public StudioDay {
 protected:
  void SetUp() override {
    StudioDay::SetUp();
    if (HasFatalFailure()) return;
    relay_ = std::make_unique<testing::TcpRelay>(DocumentService::shared().address());
    previousToasts_ = ToastSink::install([this](const QString& text) { toasts_ << text; });
  }
  void TearDown() override {
    if (relay_) relay_->heal();
    ToastSink::install(previousToasts_);
    StudioDay::TearDown();
    CloudStatus::instance().clear();
  }
  std::string databaseAddress() const override { return relay_->address(); }
  virtual int budgetMs() const { return 60'000; }
  static constexpr int kDeadlineMs = 4'000;
  void chooseBackend() override {
    auto o = DocumentService::shared().options(project_);
    o.host = relay_->address();
    for (auto* p : {&o.reads, &o.transactionCalls, &o.commits}) {
      p->initialMs = 250;
      p->multiplier = 1.5;
      p->maxMs = 2'000;
      p->totalMs = budgetMs();
      p->deadlineMs = kDeadlineMs;
    }
    useRemoteBackend(o, files().storeOptions());
  }

  void signUp() {
    authentication->add(AuthenticationEvent::SignUpExtended{
        context(), QStringLiteral("Studio Owner"), QStringLiteral("studio@tarnovella.test"),
        QStringLiteral("pass-word-1"), QStringLiteral("0888000111"), QStringLiteral("Photographer"),
        QStringLiteral("Studio Tarnovella"), QString(), QStringLiteral("Other")});
    EXPECT_TRUE(until([&] { return authentication->state().signedInUser().has_value(); }))
        << authentication->state().toString().toStdString();
  }
  // Signed up, with a project "Wedding" open on the photo selection, `count` photos of a card imported.
  QString weddingWithPhotos(int count) {
    startApplication();
    signUp();
    ProjectEntity wedding;
    wedding.id = QStringLiteral("1700000000002");
    wedding.name = QStringLiteral("Wedding");
    wedding.createdAt = DateTime::now();
    wedding.updatedAt = wedding.createdAt;
    projects->add(ProjectEvent::AddProject{context(), wedding});
    EXPECT_TRUE(idle(projects));
    photos->add(PhotoSelectionEvent::Started{wedding.id});
    EXPECT_TRUE(idle(photos));
    const std::vector<LocalObjectEntity> card = run(AppFunctions::parseDroppedItems({cameraFolder(count)}));
    photos->add(PhotoSelectionEvent::AddObjectsToRaw{card});
    EXPECT_TRUE(idle(photos));
    return wedding.id;
  }
  // The wedding with `count` photos, their Sync All under way with its first file stored. Each upload takes a
  // while, so that the line goes down with the run under way.
  void syncUnderWay(int count) {
    weddingWithPhotos(count);
    if (HasFatalFailure()) return;
    files().delayNext(FakeFileStore::Route::Multipart, 1'500, count);
    photos->add(PhotoSelectionEvent::SyncAllFiles{});
    ASSERT_TRUE(until([&] { return !files().objectNames().empty(); }, 60));
  }
  std::optional<CloudOutage> syncOutage() const {
    const auto* data = photoData();
    return data ? data->cloudOutage : std::nullopt;
  }
  static double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  static void say(const QString& line) { std::printf("[outage] %s\n", line.toUtf8().constData()); }
  // The names of the synced files, each once however often it is recorded.
  QStringList syncedNames() const {
    QStringList names;
    for (const auto& node : syncedFiles()) names << node.name;
    names.sort();
    return names;
  }

  std::unique_ptr<testing::TcpRelay> relay_;
  QStringList toasts_;
  ToastSink::Handler previousToasts_;
};

TEST_F(StudioOutage, ASyncThroughAnOutageShowsItWithinSecondsAndGoesOnOnceTheDatabaseAnswers) {
  constexpr int kCount = 8;
  syncUnderWay(kCount);
  ASSERT_FALSE(HasFatalFailure());
  relay_->cut();
  const auto cutAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(until([&] { return syncOutage().has_value(); }, 30)) << photos->state().toString().toStdString();
  // Shown with one of the first tries: the tries are 250 ms apart at first, growing to 2 s.
  EXPECT_LE(syncOutage()->attempt, 5);
  say(QStringLiteral("sync: the line cut with %1 of %2 files stored; the overlay's notice after %3 s: \"%4\"")
          .arg(files().objectNames().size())
          .arg(kCount)
          .arg(secondsSince(cutAt), 0, 'f', 1)
          .arg(syncOutage()->text(Clock::instance().nowMs())));
  // Through tries seconds apart the run waits and says so.
  ASSERT_TRUE(until([&] { return syncOutage() && syncOutage()->attempt >= 8; }, 60));
  EXPECT_GT(photos->eventsInFlight(), 0);
  say(QStringLiteral("sync: %1 s into the outage: \"%2\"")
          .arg(secondsSince(cutAt), 0, 'f', 1)
          .arg(syncOutage()->text(Clock::instance().nowMs())));
  relay_->heal();
  const auto healedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(until([&] { return !syncOutage().has_value(); }, 30));
  const double goneAfter = secondsSince(healedAt);
  ASSERT_TRUE(idle(photos, 120)) << photos->state().toString().toStdString();
  // Every file synced once, each object stored once, and nothing said of files not synced.
  const QStringList names = syncedNames();
  EXPECT_EQ(names.size(), kCount);
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), kCount);
  EXPECT_EQ(files().objectNames().size(), std::size_t(kCount));
  for (const QString& toast : toasts_)
    EXPECT_FALSE(toast.contains(QStringLiteral("not synced"))) << toast.toStdString();
  say(QStringLiteral("sync: healed; the notice gone after %1 s; %2 of %3 files synced, each once; %4 objects stored")
          .arg(goneAfter, 0, 'f', 1)
          .arg(names.size())
          .arg(kCount)
          .arg(files().objectNames().size()));
}

TEST_F(StudioOutage, ADistributionUploadWhileTheServiceIsFrozenShowsItAndStoresEveryPhotoOnce) {
  const QString project = weddingWithPhotos(3);
  ASSERT_FALSE(HasFatalFailure());
  distribution->add(LoadDistribution{project});
  ASSERT_TRUE(idle(distribution));
  ASSERT_TRUE(distribution->loaded()) << distribution->state().toString().toStdString();
  const std::size_t before = files().objectNames().size();
  files().delayNext(FakeFileStore::Route::Multipart, 400, 12);
  distribution->add(UploadPhotos{{work_.filePath("card/DCIM/IMG_0001.jpg"), work_.filePath("card/DCIM/IMG_0002.jpg"),
                                  work_.filePath("card/DCIM/IMG_0003.jpg")}});
  ASSERT_TRUE(until([&] { return files().objectNames().size() > before; }, 60));
  relay_->freeze();
  const auto cutAt = std::chrono::steady_clock::now();
  auto outage = [&]() -> std::optional<CloudOutage> {
    const auto* loaded = distribution->loaded();
    return loaded ? loaded->cloudOutage : std::nullopt;
  };
  ASSERT_TRUE(until([&] { return outage().has_value(); }, 30)) << distribution->state().toString().toStdString();
  // Each try waits for its deadline; the notice follows the first one's failure.
  EXPECT_LE(outage()->attempt, 2);
  say(QStringLiteral("distribution: the service frozen during the upload (calls wait 4 s for their deadline); the "
                     "notice under its bar after %1 s: \"%2\"")
          .arg(secondsSince(cutAt), 0, 'f', 1)
          .arg(outage()->text(Clock::instance().nowMs())));
  ASSERT_TRUE(until([&] { return outage() && outage()->attempt >= 3; }, 60));
  say(QStringLiteral("distribution: %1 s into the outage: \"%2\"")
          .arg(secondsSince(cutAt), 0, 'f', 1)
          .arg(outage()->text(Clock::instance().nowMs())));
  relay_->heal();
  const auto healedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(until([&] { return !outage().has_value(); }, 30));
  const double goneAfter = secondsSince(healedAt);
  ASSERT_TRUE(idle(distribution, 120)) << distribution->state().toString().toStdString();
  ASSERT_TRUE(distribution->loaded());
  QStringList names;
  for (const auto& photo : distribution->loaded()->distribution.photos) names << photo.name;
  names.sort();
  EXPECT_EQ(names, (QStringList{"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"}));
  // The stored record holds each photo once too.
  distribution->add(LoadDistribution{project});
  ASSERT_TRUE(idle(distribution));
  ASSERT_TRUE(distribution->loaded());
  EXPECT_EQ(distribution->loaded()->distribution.photos.size(), 3u);
  say(QStringLiteral("distribution: healed; the notice gone after %1 s; the distribution holds %2 (read again: %3 "
                     "photos); %4 objects stored for them")
          .arg(goneAfter, 0, 'f', 1)
          .arg(names.join(QStringLiteral(", ")))
          .arg(distribution->loaded()->distribution.photos.size())
          .arg(files().objectNames().size() - before));
}

// A budget of 12 s: the outage outlasts it.
class StudioLongOutage : public StudioOutage {
 protected:
  int budgetMs() const override { return 12'000; }
};

TEST_F(StudioLongOutage, ASyncWhoseBudgetIsSpentNamesTheFilesKeepsTheirObjectsAndTheNextSyncRecordsThem) {
  constexpr int kCount = 8;
  syncUnderWay(kCount);
  ASSERT_FALSE(HasFatalFailure());
  const std::size_t syncedBefore = syncedFiles().size();
  DevLogCapture log;
  relay_->cut();
  const auto cutAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(idle(photos, 90)) << photos->state().toString().toStdString();
  const double endedAfter = secondsSince(cutAt);
  QString result;
  for (const QString& toast : toasts_)
    if (toast.contains(QStringLiteral("not synced"))) result = toast;
  ASSERT_FALSE(result.isEmpty()) << toasts_.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(result.contains(QStringLiteral("the cloud did not answer for 12 seconds"))) << result.toStdString();
  EXPECT_TRUE(result.contains(QStringLiteral("uploaded and kept"))) << result.toStdString();
  // The stopped run's uploads are settled after its end, on the line still down: kept, none removed.
  auto settledLine = [&] {
    for (const QString& line : log.lines())
      if (line.contains(QStringLiteral("The uploads the stopped sync of"))) return line;
    return QString();
  };
  ASSERT_TRUE(until([&] { return !settledLine().isEmpty(); }, 60));
  EXPECT_TRUE(settledLine().endsWith(
      QStringLiteral("0 recorded, 0 removed, %1 kept for the next try").arg(kCount - syncedBefore)))
      << settledLine().toStdString();
  const std::size_t stored = files().objectNames().size();
  EXPECT_EQ(stored, std::size_t(kCount));
  QStringList told;
  for (const QString& line : log.lines())
    if (line.contains(QStringLiteral("uploaded files whose record is not written"))) told << line;
  EXPECT_EQ(told.size(), 1) << log.lines().join(QStringLiteral("\n")).toStdString();
  say(QStringLiteral("budget: the line cut with %1 files synced; the run ended %2 s later: \"%3\"; log: \"%4\"; "
                     "settled: \"%5\"; %6 objects stored, none removed")
          .arg(syncedBefore)
          .arg(endedAfter, 0, 'f', 1)
          .arg(result, told.value(0), settledLine())
          .arg(stored));

  // The line comes back; the next Sync All records what was kept, each once, uploading nothing again.
  relay_->heal();
  photos->add(PhotoSelectionEvent::SyncAllFiles{});
  ASSERT_TRUE(idle(photos, 120)) << photos->state().toString().toStdString();
  const QStringList names = syncedNames();
  EXPECT_EQ(names.size(), kCount);
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), kCount);
  EXPECT_EQ(files().objectNames().size(), std::size_t(kCount));
  say(QStringLiteral("budget: the next Sync All: %1 of %2 files synced, each once; %3 objects stored")
          .arg(names.size())
          .arg(kCount)
          .arg(files().objectNames().size()));
}

TEST_F(StudioLongOutage, AStartWhileTheDatabaseIsUnreachableKeepsTheSessionSaysSoAndSignsInOnceItAnswers) {
  startApplication();
  signUp();
  ASSERT_FALSE(HasFatalFailure());
  const std::optional<QString> session = savedSession_;
  ASSERT_TRUE(session && !session->isEmpty());

  // The program ends; it starts again with the line down, on its first screen.
  stopApplication();
  relay_->cut();
  startApplication();
  ASSERT_FALSE(HasFatalFailure());
  const auto startedAt = std::chrono::steady_clock::now();
  auto* splash = new SplashPage(context());
  splash->resize(800, 600);
  splash->show();
  // Said while the check still tries, with one of its first tries.
  ASSERT_TRUE(until([&] { return splash->outageNotice() && splash->outageNotice()->isVisibleTo(splash); }, 30));
  EXPECT_TRUE(authentication->state().is<AuthenticationState::Loading>());
  say(QStringLiteral("start: the first screen after %1 s: \"%2\"")
          .arg(secondsSince(startedAt), 0, 'f', 1)
          .arg(splash->outageNotice()->text()));
  // The check's budget spent, the session is still saved, as it was, and the studio is not sent to the login.
  ASSERT_TRUE(until([&] { return authentication->state().is<AuthenticationState::SessionKept>(); }, 60))
      << authentication->state().toString().toStdString();
  EXPECT_EQ(savedSession_, session);
  EXPECT_TRUE(splash->outageNotice()->isVisibleTo(splash));
  say(QStringLiteral("start: the check given up %1 s after the start; the saved session unchanged (%2 characters), "
                     "state %3: \"%4\"")
          .arg(secondsSince(startedAt), 0, 'f', 1)
          .arg(savedSession_ ? savedSession_->size() : 0)
          .arg(authentication->state().toString())
          .arg(splash->outageNotice()->text()));
  relay_->heal();
  const auto healedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(until([&] { return authentication->state().signedInUser().has_value(); }, 60))
      << authentication->state().toString().toStdString();
  EXPECT_EQ(savedSession_, session);
  EXPECT_FALSE(splash->outageNotice()->isVisibleTo(splash));
  say(QStringLiteral("start: healed; signed in %1 s later with the saved session")
          .arg(secondsSince(healedAt), 0, 'f', 1));
}

}  // namespace
}  // namespace tarnovella
