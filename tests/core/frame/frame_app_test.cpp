#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <stdexcept>

#include "frame/app_lifecycle_observer.h"
#include "frame/app_main.h"
#include "frame/container.h"
#include "core/config/app_config.h"
#include "core/config/cloud_options.h"
#include "core/routes/router.h"
#include "core/services/app_functions.h"
#include "core/services/unrecorded_uploads.h"
#include "core/async/clock.h"
#include "core/config/after_first_paint.h"
#include "core/widgets/snack_bars.h"
#include "core/widgets/toast_overlay.h"
#include "core/services/network_connectivity_service.h"
#include "core/theme/app_theme.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/normal_text.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"
#include "features/authentication/presentation/pages/splash_page.h"
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"
#include "features/skeleton/presentation/bloc/project_detail_bloc.h"
#include "frame_test_support.h"
#include "support/tasks.h"
#include "frame/startup_error_page.h"
#include "frame/tarnovella.h"

namespace tarnovella {
namespace {

QString screenshotDir() {
  const QString dir = qEnvironmentVariable("TV_SCREENSHOT_DIR", QDir::home().filePath("screenshots"));
  QDir().mkpath(dir);
  return dir;
}

class FrameApp : public ::testing::Test {
 protected:
  void SetUp() override { container::sl().resetNow(); }
  void TearDown() override {
    view.reset();
    container::sl().resetNow();
  }
  void run(AppStartOptions options) {
    options.rootView = view.get();
    auto task = runApplication(std::move(options));
    // Not one turn of the event loop more than needed: the splash screen moves on by itself at the next.
    ASSERT_TRUE(QTest::qWaitFor([&] { return task.isReady(); }, 2000));
  }
  template <class T>
  T* shown() const {
    return view->findChild<T*>();
  }

  std::unique_ptr<QWidget> view = [] {
    auto v = std::make_unique<QWidget>();
    v->resize(1280, 720);
    v->show();
    return v;
  }();
};

TEST_F(FrameApp, StartsWithTheSplashScreenAndMakesOnlyTheMonitor) {
  AppStartOptions options;
  bool initialised = false;
  options.initializeCloudApp = [&](CloudProjectOptions) -> QCoro::Task<void> {
    initialised = true;
    co_return;
  };
  run(std::move(options));
  EXPECT_TRUE(initialised);
  auto* root = shown<Tarnovella>();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(container::sl().registeredKeys().size(), 50u);
  EXPECT_EQ(container::sl().createdKeys(), std::vector<std::string>{"NetworkConnectivityService"});
  EXPECT_EQ(root->router()->location(), "/");
  EXPECT_NE(dynamic_cast<SplashPage*>(root->router()->currentPage()), nullptr);

  // Looked up by type from a screen below the root: made at that moment, the same instance afterwards.
  QWidget* splash = root->router()->currentPage();
  EXPECT_FALSE(root->blocScope()->isTaken<ProjectDetailBloc>());
  ProjectDetailBloc& detail = findBloc<ProjectDetailBloc>(splash);
  EXPECT_EQ(&findBloc<ProjectDetailBloc>(splash), &detail);
  EXPECT_EQ(findBlocPtr<AuthenticationBloc>(splash), container::sl().get<AuthenticationBloc>());
  EXPECT_FALSE(container::sl().isCreated<PhotoSelectionBloc>());
  // Without a stored session the splash screen moves on to the sign-in page.
  EXPECT_TRUE(QTest::qWaitFor([&] { return root->router()->location() == "/login"; }, 2000));
  // The monitor checks once the window has painted its first frame.
  EXPECT_TRUE(QTest::qWaitFor([] { return container::sl().get<NetworkConnectivityService>()->isStarted(); }, 2000));
  EXPECT_EQ(root->blocScope()->offers(),
            (std::vector<std::string>{"AuthenticationBloc", "SkeletonBloc", "ProjectBloc", "PhotoSelectionBloc",
                                      "ProjectDetailBloc", "DigitalAlbumBloc", "PortfolioManagementBloc",
                                      "DistributionBloc"}));

  // Taking the root screen down closes the state holders that were taken, and only those.
  auto authentication = container::sl().get<AuthenticationBloc>();
  delete root;
  EXPECT_TRUE(authentication->isClosed());
  EXPECT_TRUE(container::sl().get<ProjectDetailBloc>()->isClosed());
  EXPECT_FALSE(container::sl().isCreated<PhotoSelectionBloc>());
}

// Two pieces of the start wait for the window's first frame (here its limit, the window being hidden): the document
// database's preparing of the application's queries, which would hold the database's one worker while the session
// check waits to read the user, and the settling of what earlier runs left uploaded but unrecorded, which reads its
// notes from the disk. Without a messenger both say at once what became of them, which tells when they ran.
TEST_F(FrameApp, TheQueriesArePreparedAndLeftUploadsSettledOnlyAfterTheFirstFrame) {
  VirtualClock clock;
  ScopedClock useClock{clock};
  QTemporaryDir notes;
  UnrecordedUploads& uploads = UnrecordedUploads::instance();
  uploads.resetForTesting(notes.path());
  (void)testing::run(uploads.note(QStringLiteral("nobody"), QStringLiteral("p1"), {QStringLiteral("x")}, {}));
  uploads.resetForTesting(notes.path());  // an earlier run's note now
  view->hide();
  AppStartOptions options;
  options.initializeCloudApp = [](CloudProjectOptions) -> QCoro::Task<void> { co_return; };
  ::testing::internal::CaptureStdout();
  run(std::move(options));
  QCoreApplication::processEvents();
  const std::string beforeTheFrame = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(AfterFirstPaint::waiting());
  EXPECT_EQ(beforeTheFrame.find("could not prepare the application's queries"), std::string::npos) << beforeTheFrame;
  EXPECT_EQ(beforeTheFrame.find("left unrecorded"), std::string::npos) << beforeTheFrame;

  ::testing::internal::CaptureStdout();
  clock.advance(AfterFirstPaint::kLimit);
  std::string after;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        after += ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return after.find("could not prepare the application's queries") != std::string::npos &&
               after.find("Uploads an earlier run left unrecorded: 0 recorded, 0 removed, 1 kept") != std::string::npos;
      },
      2000))
      << after;
  after += ::testing::internal::GetCapturedStdout();
  uploads.resetForTesting(notes.path());
}

TEST_F(FrameApp, TheStartReadsTheFaceRecognitionAddressFromTheUserSettings) {
  QFile file(AppConfig::userSettingsFile());
  ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"faceRecognitionBaseUrl": "http://127.0.0.1:8765"})");
  file.close();
  AppStartOptions options;
  options.initializeCloudApp = [](CloudProjectOptions) -> QCoro::Task<void> { co_return; };
  ::testing::internal::CaptureStdout();
  run(std::move(options));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(AppConfig::faceRecognitionBaseUrl(), "http://127.0.0.1:8765");
  EXPECT_NE(printed.find("Settings: face recognition at http://127.0.0.1:8765"), std::string::npos) << printed;
  AppConfig::clearUserSettings();
  file.remove();
}

TEST_F(FrameApp, AFailedCloudInitialisationShowsTheErrorScreenAndRegistersNothing) {
  AppStartOptions options;
  options.initializeCloudApp = [](CloudProjectOptions) -> QCoro::Task<void> {
    throw std::runtime_error("[core/no-app] The cloud project could not be reached");
    co_return;
  };
  ::testing::internal::CaptureStdout();
  run(std::move(options));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  auto* error = shown<StartupErrorPage>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->error(), "[core/no-app] The cloud project could not be reached");
  auto* text = error->findChild<NormalText*>("startupErrorText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), error->error());
  EXPECT_EQ(shown<Tarnovella>(), nullptr);
  EXPECT_TRUE(container::sl().registeredKeys().empty());
  EXPECT_NE(printed.find("The cloud project could not be reached"), std::string::npos);

  const QImage picture = view->grab().toImage();
  EXPECT_EQ(picture.pixelColor(5, 5), AppColors::background);
  EXPECT_TRUE(picture.save(QDir(screenshotDir()).filePath("startup_error.png")));
}

TEST_F(FrameApp, TheSplashScreenIsDark) {
  AppStartOptions options;
  options.initializeCloudApp = [](CloudProjectOptions) -> QCoro::Task<void> { co_return; };
  run(std::move(options));
  auto* root = shown<Tarnovella>();
  ASSERT_NE(root, nullptr);
  ASSERT_NE(dynamic_cast<SplashPage*>(root->router()->currentPage()), nullptr);
  const QImage picture = view->grab().toImage();
  EXPECT_EQ(picture.size(), QSize(1280, 720));
  for (QPoint p : {QPoint(5, 5), QPoint(640, 360), QPoint(1270, 710)}) {
    EXPECT_EQ(picture.pixelColor(p), AppColors::background) << p.x() << "," << p.y();
  }
  EXPECT_TRUE(picture.save(QDir(screenshotDir()).filePath("splash.png")));
}

TEST_F(FrameApp, ToastsAndSnackBarsFloatOverTheShell) {
  AppStartOptions options;
  options.initializeCloudApp = [](CloudProjectOptions) -> QCoro::Task<void> { co_return; };
  run(std::move(options));
  auto* root = shown<Tarnovella>();
  ASSERT_NE(root, nullptr);
  root->router()->go("/home");
  root->router()->finishTransitions();
  // State holders toast through the same overlay as screens.
  ToastSink::show("Server error. Please try again later.");
  AppFunctions::showToast("Back online.");
  SnackBars::showValidationError(root->router()->currentPage(), "Email", "Please enter a valid email");
  QCoreApplication::processEvents();
  const QStringList titles = root->toastOverlay()->toastTitles();
  EXPECT_TRUE(titles.contains("Server error. Please try again later."));
  EXPECT_TRUE(titles.contains("Back online."));
  const QImage picture = view->grab().toImage();
  EXPECT_TRUE(picture.save(QDir(screenshotDir()).filePath("shell_toasts.png")));
}

TEST_F(FrameApp, AMalformedOptionsFileStopsTheStartWithItsReason) {
  QTemporaryDir data;
  QFile file(data.filePath("cloud_options.json"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("{ not json");
  file.close();
  AppStartOptions options;
  options.dataDir = data.path();
  ::testing::internal::CaptureStdout();
  run(std::move(options));
  ::testing::internal::GetCapturedStdout();
  auto* error = shown<StartupErrorPage>();
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->error().contains("cloud_options.json"));
}

TEST(FrameCloudOptions, TheBuildWritesTheOptionsAndNoFileMeansTheEmbeddedBackend) {
  const QString bin = qEnvironmentVariable("TV_BUILD_BIN");
  ASSERT_FALSE(bin.isEmpty());
  const CloudProjectOptions built = CloudProjectOptions::loadFromDataDir(QDir(bin).filePath("data"));
  EXPECT_EQ(built.apiKey.size(), 39);
  EXPECT_FALSE(built.projectId.isEmpty());
  EXPECT_FALSE(built.storageBucket.isEmpty());
  EXPECT_EQ(built.backend, "embedded");
  EXPECT_TRUE(built.usesEmbeddedBackend());

  QTemporaryDir empty;
  EXPECT_TRUE(CloudProjectOptions::loadFromDataDir(empty.path()).usesEmbeddedBackend());
  EXPECT_TRUE(CloudProjectOptions::loadFromDataDir(QString()).usesEmbeddedBackend());
}

TEST(FrameCloudOptions, TheUsersFileOverridesTheBuildsKeyByKey) {
  QTemporaryDir dir;
  auto write = [&](const char* name, const QByteArray& text) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return file.fileName();
  };
  const QString base = write("base.json", R"({"apiKey": "k1", "projectId": "p1", "backend": "embedded"})");
  const QString user = write("user.json", R"({"backend": "remote", "firestoreHost": "127.0.0.1:9", )"
                                          R"("firestorePlainText": true})");
  const auto options = CloudProjectOptions::overlay(CloudProjectOptions::load(base), user);
  EXPECT_EQ(options.apiKey, "k1");
  EXPECT_EQ(options.projectId, "p1");
  EXPECT_EQ(options.backend, "remote");
  EXPECT_FALSE(options.usesEmbeddedBackend());
  EXPECT_EQ(options.firestoreHost, "127.0.0.1:9");
  EXPECT_TRUE(options.firestorePlainText);
  // A wrong kind is refused with the key's name rather than read as empty.
  const QString wrong = write("wrong.json", R"({"backend": 1})");
  try {
    (void)CloudProjectOptions::load(wrong);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("\"backend\""), std::string::npos) << e.what();
  }
}

TEST(FrameCloudOptions, OptionsOfAnotherProjectNameItsWebAppAndTheShareLinksPointThere) {
  QTemporaryDir dir;
  auto write = [&](const char* name, const QByteArray& text) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return file.fileName();
  };
  const QString built = AppConfig::webAppBaseUrl();
  const QString other = write("other.json", R"({"backend": "remote", "projectId": "studio-eu", )"
                                            R"("webAppBaseUrl": "https://gallery.studio-eu.example/"})");
  const CloudProjectOptions options = CloudProjectOptions::load(other);
  EXPECT_EQ(options.webAppBaseUrl, "https://gallery.studio-eu.example");
  CloudProjectOptions::setCurrent(options);
  EXPECT_EQ(AppConfig::webAppBaseUrl(), "https://gallery.studio-eu.example");
  EXPECT_EQ(AppConfig::generateDistributionShareUrl("d-1"), "https://gallery.studio-eu.example/app/distributions/d-1");
  EXPECT_EQ(AppConfig::generateShareUrl("123456"), "https://gallery.studio-eu.example/app/albums/123456");
  {
    // The tests' seam still wins.
    AppConfig::ScopedOverride seam({.webAppBaseUrl = QStringLiteral("http://127.0.0.1:9")});
    EXPECT_EQ(AppConfig::webAppBaseUrl(), "http://127.0.0.1:9");
  }
  // Options without it keep the build's address.
  CloudProjectOptions::setCurrent(CloudProjectOptions::load(write("plain.json", R"({"projectId": "p1"})")));
  EXPECT_EQ(AppConfig::webAppBaseUrl(), built);
  CloudProjectOptions::setCurrent({});
  // An address that is none is refused with the key's name, as every wrong option is.
  for (const QByteArray& text :
       {QByteArray(R"({"webAppBaseUrl": "gallery.example"})"),
        QByteArray(R"({"webAppBaseUrl": "ftp://gallery.example"})"), QByteArray(R"({"webAppBaseUrl": 7})")}) {
    SCOPED_TRACE(text.toStdString());
    try {
      (void)CloudProjectOptions::load(write("wrong.json", text));
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("\"webAppBaseUrl\""), std::string::npos) << e.what();
    }
  }
}

class FrameLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    container::sl().resetNow();
    container::init();
  }
  void TearDown() override { container::sl().resetNow(); }
  std::string printedFor(AppLifecycleState state) {
    ::testing::internal::CaptureStdout();
    observer.didChangeAppLifecycleState(state);
    QCoreApplication::processEvents();
    return ::testing::internal::GetCapturedStdout();
  }
  AppLifecycleObserver observer;
};

TEST_F(FrameLifecycle, EachStatePrintsItsLine) {
  EXPECT_EQ(printedFor(AppLifecycleState::resumed), "📱 App resumed - resuming operations\n");
  EXPECT_EQ(printedFor(AppLifecycleState::inactive), "📱 App inactive - reducing resource usage\n");
  EXPECT_EQ(printedFor(AppLifecycleState::hidden), "📱 App hidden - keeping uploads active in background\n");
  EXPECT_EQ(printedFor(AppLifecycleState::paused),
            "📱 App paused - allowing uploads to continue in background\nActive upload tasks: 0\n");
  observer.activeUploadTasksCount = [] { return 3; };
  EXPECT_EQ(printedFor(AppLifecycleState::paused),
            "📱 App paused - allowing uploads to continue in background\nActive upload tasks: 3\n");
  observer.activeUploadTasksCount = []() -> int { throw std::runtime_error("no map"); };
  EXPECT_EQ(printedFor(AppLifecycleState::paused),
            "📱 App paused - allowing uploads to continue in background\n"
            "Could not check active upload tasks: no map\n");
  EXPECT_TRUE(container::sl().createdKeys().empty()) << "nothing is paused or made";
}

TEST_F(FrameLifecycle, DetachedDisposesTheMonitorAndResetsTheLocator) {
  auto monitor = container::sl().get<NetworkConnectivityService>();
  EXPECT_EQ(printedFor(AppLifecycleState::detached), "");
  EXPECT_TRUE(monitor->isDisposed());
  EXPECT_TRUE(container::sl().registeredKeys().empty());
}

TEST(FrameLifecycleStates, ParseTheEngineTexts) {
  EXPECT_EQ(parseAppLifecycleState("AppLifecycleState.paused"), AppLifecycleState::paused);
  EXPECT_EQ(parseAppLifecycleState("AppLifecycleState.detached"), AppLifecycleState::detached);
  EXPECT_EQ(parseAppLifecycleState("paused"), std::nullopt);
}

// A state holder whose events set its state, for the screens' side of the subscriptions.
struct CountEvent {
  int value = 0;
  bool operator==(const CountEvent&) const = default;
};
class CountBloc final : public Bloc<CountEvent, int> {
 public:
  CountBloc() : Bloc(0) {}

 protected:
  QCoro::Task<> onEvent(CountEvent event) override {
    emit(event.value);
    co_return;
  }
};

TEST(FrameBlocScope, AScreensSubscriptionEndsWhenTheScreenCloses) {
  QWidget root;
  auto* scope = new BlocScope(&root);
  std::shared_ptr<CountBloc> made;
  scope->provide<CountBloc>([&] { return made = std::make_shared<CountBloc>(); });
  auto* screen = new QWidget(&root);
  auto* part = new QWidget(screen);
  std::vector<int> seen;
  CountBloc& bloc = findBloc<CountBloc>(part);
  Subscription subscription = bloc.listen(screen, [&](const int& s) { seen.push_back(s); });
  bloc.add({1});
  delete screen;
  bloc.add({2});
  EXPECT_EQ(seen, std::vector<int>{1});
  EXPECT_FALSE(subscription.isActive());
  EXPECT_FALSE(made->isClosed());

  // A lookup with nothing offered above is a programming error, reported as such.
  QWidget stranger;
  EXPECT_THROW(findBloc<CountBloc>(&stranger), BlocNotFound);
  // The scope closes what it made when its widget is taken down; an instance handed in is left open.
  auto lent = std::make_shared<CountBloc>();
  {
    QWidget page;
    (new BlocScope(&page))->provideValue(lent);
    EXPECT_EQ(&findBloc<CountBloc>(&page), lent.get());
  }
  EXPECT_FALSE(lent->isClosed());
  delete scope;
  EXPECT_TRUE(made->isClosed());
}

}  // namespace
}  // namespace tarnovella
