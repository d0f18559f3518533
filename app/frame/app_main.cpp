#include "frame/app_main.h"

#include <QApplication>
#include <QVBoxLayout>
#include <exception>
#include <iostream>
#include <memory>

#include "frame/app_lifecycle_observer.h"
#include "frame/container.h"
#include "frame/exit_guard.h"
#include "core/async/wait.h"
#include "core/cloud/cloud_app.h"
#include "core/config/after_first_paint.h"
#include "core/config/app_config.h"
#include "core/config/app_context.h"
#include "core/services/network_connectivity_service.h"
#include "core/services/picture_request.h"
#include "core/theme/app_theme.h"
#include "core/theme/text_warm_up.h"
#include "core/widgets/desktop_drop.h"
#include "frame/prepared_queries.h"
#include "frame/startup_error_page.h"
#include "frame/tarnovella.h"

namespace tarnovella {
namespace {

void showInView(QWidget* view, QWidget* screen) {
  if (!view) {
    screen->resize(1280, 720);
    screen->show();
    return;
  }
  auto* layout = view->layout();
  if (!layout) {
    layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  layout->addWidget(screen);
  screen->show();
}

AppLifecycleObserver& lifecycleObserver() {
  static AppLifecycleObserver observer;
  return observer;
}

}  // namespace

QCoro::Task<void> runApplication(AppStartOptions options) {
  // 1. The UI binding: the messenger and the look, before any channel is used or anything is drawn.
  AppContext::setMessenger(options.messenger);
  AppContext::setDataDir(options.dataDir);
  AppContext::setFirstFrameCalls(options.deferFirstFrame, options.allowFirstFrame);
  // What need not come before the first frame waits until the window has painted it.
  if (options.rootView) AfterFirstPaint::watch(options.rootView->window());
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) AppTheme::apply(*app);
  // The fonts and icons of the screens are made ready between the start's own steps, the picture decoders beside.
  TextWarmUp::start();
  preparePictureWorkers();
  QPointer<QWidget> view(options.rootView);

  // 2. The default cloud app with the project options of the build.
  std::exception_ptr failure;
  try {
    CloudProjectOptions cloudOptions = CloudProjectOptions::loadForStart(options.dataDir);
    CloudProjectOptions::setCurrent(cloudOptions);
    // The user's own addresses (the face-recognition server), beside the cloud options.
    for (const QString& line : AppConfig::loadUserSettings(AppConfig::userSettingsFile()))
      std::cout << line.toStdString() << std::endl;
    if (options.initializeCloudApp) {
      co_await options.initializeCloudApp(std::move(cloudOptions));
    } else {
      co_await CloudApp::initializeApp(std::move(cloudOptions));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (options.rootView && !view) co_return;  // the engine went away meanwhile
  if (failure) {
    // Without the cloud project nothing can work; say so rather than leave an empty window.
    const QString text = errorText(failure);
    std::cout << "❌ Cloud initialisation failed: " << text.toStdString() << std::endl;
    showInView(view, new StartupErrorPage(text));
    co_return;
  }
  // The document database indexes the application's queries in the background once the first frame is there:
  // before it, the work would hold the database's one worker while the session check waits to read the user.
  AfterFirstPaint::run([] { (void)prepareApplicationQueries(); });

  // 3. Every registration; nothing is made yet.
  container::init();

  // 4. The network monitor starts checking once the first frame is there (its first connects take the UI thread
  // for a few milliseconds); start-up does not wait for it.
  AfterFirstPaint::run([network = std::weak_ptr(container::sl().get<NetworkConnectivityService>())] {
    if (auto service = network.lock()) (void)service->start();
  });

  // 5. Dispose the services when the application is detached; a close while long work runs asks first.
  lifecycleObserver().attach(options.messenger);
  ExitGuard::instance().attach(options.messenger, view);
  // Files dragged over the view go to the drop targets that the screens register.
  DesktopDrop::instance().attach(options.messenger, view);

  // 6. The root screen.
  showInView(view, new Tarnovella);

  // What earlier runs left uploaded but unrecorded, once the first frame is there (its notes are read from the disk).
  AfterFirstPaint::run([] { (void)container::settleUnrecordedUploads(); });
}

}  // namespace tarnovella
