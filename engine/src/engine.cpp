// The engine: its inputs, the view and its frames, the application library, the registrars.
#include <windows.h>

#include <QApplication>
#include <QChildEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLayout>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "messenger_core.h"
#include "tv_app.h"
#include "tv_engine.h"
#include "tv_engine_testing.h"
#include "tv_win32_qt.h"

using tarnovella::engine::MessengerCore;
using tarnovella::engine::Side;

namespace {

// Not among the Windows layer's declarations: the engine is the only one that looks at it.
constexpr UINT kSettingChangeMessage = 0x001A;

void report(const QString& text) {
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}

// The engine's paths are Windows paths relative to the program's folder.
QString resolvePath(const WCHAR* path) {
  if (!path || !*path) return {};
  QString text = QString::fromUtf16(path);
  text.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(text));
}

std::vector<uint8_t> encodeText(const std::string& text) {
  // One string value of the message codec: tag 6, the size as a varint, the bytes.
  std::vector<uint8_t> out{6};
  uint64_t size = text.size();
  while (size >= 0x80) {
    out.push_back(static_cast<uint8_t>(size | 0x80));
    size >>= 7;
  }
  out.push_back(static_cast<uint8_t>(size));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// The text of one encoded string value; empty for anything else.
std::string decodeText(const uint8_t* data, size_t size) {
  if (!data || size < 2 || data[0] != 6) return {};
  uint64_t length = 0;
  size_t at = 1;
  for (int shift = 0; at < size && shift < 64; shift += 7) {
    const uint8_t byte = data[at++];
    length |= uint64_t(byte & 0x7F) << shift;
    if (!(byte & 0x80)) {
      if (length > size - at) return {};
      return std::string(reinterpret_cast<const char*>(data + at), length);
    }
  }
  return {};
}

std::map<UINT, LRESULT>& handledOverrides() {
  static std::map<UINT, LRESULT> overrides;
  return overrides;
}

// The engines that live, so that a hold on the first frame that ends after its engine has gone is dropped.
std::set<const void*>& liveEngines() {
  static std::set<const void*> engines;
  return engines;
}

std::vector<std::string>& lifecycleLogStore() {
  static std::vector<std::string> log;
  return log;
}

}  // namespace

struct TvPluginRegistrar {
  TvEngine* engine = nullptr;
  std::string name;
  void (*destructionHandler)(void*) = nullptr;
  void* destructionData = nullptr;
};

struct TvView {
  QPointer<QWidget> widget;
  TvViewController* controller = nullptr;
};

struct TvViewController {
  TvEngine* engine = nullptr;
  TvView view;
  // Kept loaded after the view controller goes: see TvViewControllerDestroy.
  void* library = nullptr;
};

// Lives on the GUI thread; it is also the object on whose event queue the messenger's deliveries and the
// frames are posted. Destroyed with deleteLater, so queued work that comes after its end finds `closed`.
struct TvEngine final : public QObject {
  QString assetsPath;
  QString icuDataPath;
  QString appLibraryPath;
  std::string entryPoint;
  std::vector<std::string> arguments;
  // The entry's argument array; kept with the engine so the application may hold on to it.
  std::vector<const char*> argv;
  int optionA = 0;
  int optionB = 0;

  std::shared_ptr<MessengerCore> messenger;
  std::map<std::string, std::unique_ptr<TvPluginRegistrar>> registrars;
  TvViewController* controller = nullptr;
  bool running = false;
  bool closed = false;
  bool entryRan = false;
  bool viewShown = false;
  bool frameScheduled = false;
  int framesPresented = 0;
  int firstFrameHolds = 0;  // the application's holds on the first frame
  int fontReloads = 0;
  void (*nextFrameCallback)(void*) = nullptr;
  void* nextFrameUserData = nullptr;
  std::string lifecycleState;
  // The registrars with a destruction handler, in the order the handlers were set.
  std::vector<TvPluginRegistrar*> destructionOrder;
  // The application's answer before the window closes (TV_EXIT_CHANNEL).
  HWND exitWindow = nullptr;
  bool exitPending = false;
  bool exitRequired = false;
  bool exitAllowed = false;

  bool viewHasContent() const;
  void scheduleFrame();
  // A frame for a change of the view's content, when someone waits for one.
  void contentChanged();
  void presentFrame();
  // The view as it would be drawn now (tests).
  QImage frameNow() const;
  void runEntry(TvAppEntry entry);
  void sendLifecycle(const std::string& state, bool now = false);
  void onApplicationStateChanged(Qt::ApplicationState state);
  // Asks the application whether `window` may close ("cancelable" or "required"); true when it has been asked,
  // false when it does not listen (the window then closes at once).
  bool requestExit(HWND window, bool required);
  void exitReplied(bool required, const uint8_t* data, size_t size);
  // Lets the next WM_CLOSE of the window through, and posts it.
  void allowExit();
  void runDestructionHandlers();
};

namespace {

// The view: the application's root screen goes into its layout and fills it. A child made with the view as
// parent but not put into the layout is added once it is fully made (ChildPolished comes after construction).
class ViewWidget final : public QWidget {
 public:
  explicit ViewWidget(TvEngine* engine) : engine_(engine) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_DeleteOnClose, false);
  }

  void detachEngine() { engine_ = nullptr; }

 protected:
  // A minimised window still counts as visible to its widgets: watch the top-level window itself, which
  // changes when the host embeds the view.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::WindowStateChange) windowStateChanged(window_);
    return QWidget::eventFilter(watched, event);
  }

  bool event(QEvent* event) override {
    switch (event->type()) {
      case QEvent::ParentChange: watchWindow(); break;
      case QEvent::WindowStateChange:
        if (isWindow()) windowStateChanged(this);
        break;
      case QEvent::ChildPolished: {
        auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child());
        if (child && !child->isWindow() && layout()->indexOf(child) < 0) layout()->addWidget(child);
        if (engine_) engine_->contentChanged();
        break;
      }
      case QEvent::LayoutRequest:
        if (engine_) engine_->contentChanged();
        break;
      case QEvent::Show:
        if (engine_) {
          engine_->viewShown = true;
          if (!window()->isMinimized()) engine_->onApplicationStateChanged(QGuiApplication::applicationState());
        }
        break;
      case QEvent::Hide:
        if (engine_) engine_->sendLifecycle("hidden");
        break;
      default: break;
    }
    return QWidget::event(event);
  }

 private:
  // The window that holds the view (the view itself when it stands alone) was minimised or restored.
  void windowStateChanged(const QWidget* holder) {
    if (!engine_) return;
    if (holder->isMinimized()) {
      engine_->sendLifecycle("hidden");
    } else if (isVisible()) {
      engine_->onApplicationStateChanged(QGuiApplication::applicationState());
    }
  }

  void watchWindow() {
    if (window_ == window()) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window();
    if (window_ != this) window_->installEventFilter(this);
  }

  TvEngine* engine_;
  QPointer<QWidget> window_;
};

}  // namespace

bool TvEngine::viewHasContent() const {
  if (!controller || !controller->view.widget) return false;
  const QWidget* view = controller->view.widget;
  if (view->layout() && view->layout()->count() > 0) return true;
  for (QObject* child : view->children()) {
    if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow()) return true;
  }
  return false;
}

void TvEngine::scheduleFrame() {
  if (closed || frameScheduled) return;
  frameScheduled = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        frameScheduled = false;
        if (!closed) presentFrame();
      },
      Qt::QueuedConnection);
}

void TvEngine::contentChanged() {
  // A frame settles the layout of the whole view: only for the first frame or a waiting callback.
  if (framesPresented == 0 || nextFrameCallback) scheduleFrame();
}

void TvEngine::presentFrame() {
  // Nothing to show before the application has put its root screen in, nor while it holds the first frame.
  if (!entryRan || !viewHasContent() || (framesPresented == 0 && firstFrameHolds > 0)) return;
  QWidget* view = controller->view.widget;
  // A hidden widget lays out lazily: settle the children and their geometry, so that the window the host shows
  // at this frame paints them where they belong at once. The frame itself is the view's own paint once it is
  // shown: drawing it offscreen first would draw the whole page twice before anything is on the screen.
  for (QObject* child : view->children()) {
    if (auto* widget = qobject_cast<QWidget*>(child)) widget->ensurePolished();
  }
  if (QLayout* layout = view->layout()) {
    layout->activate();
    layout->setGeometry(view->rect());
  }
  ++framesPresented;
  if (auto callback = std::exchange(nextFrameCallback, nullptr)) {
    void* userData = std::exchange(nextFrameUserData, nullptr);
    callback(userData);
  }
}

QImage TvEngine::frameNow() const {
  if (!controller || !controller->view.widget) return {};
  QWidget* view = controller->view.widget;
  const qreal ratio = view->devicePixelRatioF();
  QImage image(view->size() * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  view->render(&image);
  return image;
}

void TvEngine::runEntry(TvAppEntry entry) {
  if (closed || entryRan) return;
  argv.clear();
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  TvAppContext context{};
  context.struct_size = sizeof(TvAppContext);
  context.messenger = messenger->endpoint(Side::kApplication);
  context.root_view = static_cast<QWidget*>(controller->view.widget);
  context.argument_count = static_cast<int>(arguments.size());
  context.arguments = argv.data();
  context.engine = this;
  context.defer_first_frame = [](void* engine) {
    if (liveEngines().contains(engine)) ++static_cast<TvEngine*>(engine)->firstFrameHolds;
  };
  context.allow_first_frame = [](void* engine) {
    if (!liveEngines().contains(engine)) return;
    auto* self = static_cast<TvEngine*>(engine);
    if (self->firstFrameHolds > 0 && --self->firstFrameHolds == 0) self->scheduleFrame();
  };
  QPointer<TvEngine> self(this);
  entry(&context);
  if (!self || closed) return;
  entryRan = true;
  sendLifecycle("resumed");
  scheduleFrame();
}

void TvEngine::sendLifecycle(const std::string& state, bool now) {
  if (closed || !entryRan || state == lifecycleState) return;
  lifecycleState = state;
  lifecycleLogStore().push_back(state);
  const auto message = encodeText("AppLifecycleState." + state);
  if (now) {
    messenger->deliverNow(Side::kApplication, TV_LIFECYCLE_CHANNEL, message.data(), message.size());
  } else {
    messenger->send(Side::kPlatform, TV_LIFECYCLE_CHANNEL, message.data(), message.size(), nullptr, nullptr);
  }
}

void TvEngine::onApplicationStateChanged(Qt::ApplicationState state) {
  // Focus moving between other windows does not bring back a view that was hidden.
  QWidget* view = controller ? controller->view.widget.data() : nullptr;
  const bool viewHidden = viewShown && view && (!view->isVisible() || view->window()->isMinimized());
  if (viewHidden && (state == Qt::ApplicationActive || state == Qt::ApplicationInactive)) return;
  switch (state) {
    case Qt::ApplicationActive: sendLifecycle("resumed"); break;
    case Qt::ApplicationInactive: sendLifecycle("inactive"); break;
    case Qt::ApplicationHidden: sendLifecycle("hidden"); break;
    case Qt::ApplicationSuspended: sendLifecycle("paused"); break;
  }
}

bool TvEngine::requestExit(HWND window, bool required) {
  if (!messenger->hasHandler(Side::kApplication, TV_EXIT_CHANNEL)) return false;
  exitWindow = window;
  // One question at a time; the end of the session may still follow a question the user has not answered.
  if (exitPending && (exitRequired || !required)) return true;
  exitPending = true;
  exitRequired = exitRequired || required;
  struct Asked {
    TvEngine* engine;
    bool required;
  };
  const auto message = encodeText(required ? "required" : "cancelable");
  auto* asked = new Asked{this, required};
  const bool sent = messenger->send(
      Side::kPlatform, TV_EXIT_CHANNEL, message.data(), message.size(),
      [](const uint8_t* data, size_t size, void* userData) {
        std::unique_ptr<Asked> asked(static_cast<Asked*>(userData));
        asked->engine->exitReplied(asked->required, data, size);
      },
      asked);
  if (!sent) {
    delete asked;
    exitPending = false;
    return false;
  }
  if (required) {
    // The session does not wait for ever: the window closes when the application takes too long.
    QTimer::singleShot(TV_EXIT_REQUIRED_LIMIT_MS, this, [this] {
      if (closed || !exitPending) return;
      report(QStringLiteral("The application did not agree to end within %1 ms; the window closes.")
                 .arg(TV_EXIT_REQUIRED_LIMIT_MS));
      allowExit();
    });
  }
  return true;
}

void TvEngine::exitReplied(bool required, const uint8_t* data, size_t size) {
  // The messenger gives the replies still owed when it closes: the engine is ending anyway.
  if (closed || !exitPending) return;
  // A question the end of the session overtook: the session's answer decides.
  if (exitRequired && !required) return;
  // No answer at all (the application stopped listening) lets the window close.
  if (!required && decodeText(data, size) == "cancel") {
    exitPending = false;
    return;
  }
  allowExit();
}

void TvEngine::allowExit() {
  exitPending = false;
  exitAllowed = true;
  if (exitWindow) PostMessageW(exitWindow, WM_CLOSE, 0, 0);
}

void TvEngine::runDestructionHandlers() {
  const std::vector<TvPluginRegistrar*> order = std::exchange(destructionOrder, {});
  for (TvPluginRegistrar* registrar : order) {
    if (auto handler = std::exchange(registrar->destructionHandler, nullptr)) handler(registrar->destructionData);
  }
}

namespace {

void closeEngine(TvEngine* engine) {
  if (!engine || engine->closed) return;
  engine->closed = true;
  engine->running = false;
  liveEngines().erase(engine);
  engine->messenger->close();
  engine->nextFrameCallback = nullptr;
  // The plug-ins close what they hold while the event loop still runs: their threads may need it to end.
  engine->runDestructionHandlers();
  engine->deleteLater();
}

}  // namespace

extern "C" {

TvEngineRef TvEngineCreate(const TvEngineProperties* properties) {
  if (!properties) return nullptr;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    report(QStringLiteral("The engine needs a QApplication."));
    return nullptr;
  }
  const QString icuData = resolvePath(properties->icu_data_path);
  if (icuData.isEmpty() || !QFileInfo(icuData).isFile() || !QFileInfo(icuData).isReadable()) {
    report(QStringLiteral("The ICU data file cannot be read: \"%1\".").arg(icuData));
    return nullptr;
  }
  const QString assets = resolvePath(properties->assets_path);
  if (assets.isEmpty() || !QFileInfo(assets).isDir()) {
    report(QStringLiteral("The assets folder does not exist: \"%1\".").arg(assets));
    return nullptr;
  }
  auto* engine = new TvEngine();
  liveEngines().insert(engine);
  engine->assetsPath = assets;
  engine->icuDataPath = icuData;
  engine->appLibraryPath = resolvePath(properties->app_library_path);
  engine->entryPoint =
      properties->entry_point && *properties->entry_point ? properties->entry_point : TV_APP_DEFAULT_ENTRY;
  for (int i = 0; i < properties->entry_argument_count && properties->entry_arguments; ++i) {
    const char* argument = properties->entry_arguments[i];
    engine->arguments.emplace_back(argument ? argument : "");
  }
  engine->optionA = properties->option_a;
  engine->optionB = properties->option_b;
  engine->messenger = MessengerCore::create(engine);
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, engine,
                   [engine](Qt::ApplicationState state) { engine->onApplicationStateChanged(state); });
  return engine;
}

bool TvEngineDestroy(TvEngineRef engine) {
  if (!engine || engine->controller || engine->closed) return false;
  closeEngine(engine);
  return true;
}

TvMessengerRef TvEngineGetMessenger(TvEngineRef engine) {
  if (!engine || engine->closed) return nullptr;
  return engine->messenger->endpoint(Side::kPlatform);
}

TvPluginRegistrarRef TvEngineGetPluginRegistrar(TvEngineRef engine, const char* plugin_name) {
  if (!engine || !engine->running) {
    std::fputs("Cannot get plugin registrar on an engine that isn't running; call Run first.\n", stderr);
    std::fflush(stderr);
    return nullptr;
  }
  const std::string name = plugin_name ? plugin_name : "";
  auto& registrar = engine->registrars[name];
  if (!registrar) registrar = std::make_unique<TvPluginRegistrar>(TvPluginRegistrar{engine, name});
  return registrar.get();
}

void TvEngineSetNextFrameCallback(TvEngineRef engine, void (*callback)(void*), void* user_data) {
  if (!engine || engine->closed) return;
  engine->nextFrameCallback = callback;
  engine->nextFrameUserData = user_data;
  if (callback) engine->scheduleFrame();
}

void TvEngineReloadSystemFonts(TvEngineRef engine) {
  if (!engine || engine->closed) return;
  ++engine->fontReloads;
  // Qt reads the system's fonts through fontconfig on demand; what is drawn must pick up the change.
  if (engine->controller && engine->controller->view.widget) {
    QEvent change(QEvent::ApplicationFontChange);
    QCoreApplication::sendEvent(engine->controller->view.widget, &change);
    engine->controller->view.widget->update();
  }
  engine->scheduleFrame();
}

TvViewControllerRef TvViewControllerCreate(int width, int height, TvEngineRef engine) {
  if (!engine || engine->closed) return nullptr;
  if (engine->controller) {
    report(QStringLiteral("The engine already has a view controller."));
    return nullptr;
  }
  auto fail = [engine](const QString& reason) -> TvViewControllerRef {
    report(reason);
    closeEngine(engine);
    return nullptr;
  };
  if (engine->appLibraryPath.isEmpty() || !QFileInfo(engine->appLibraryPath).isFile()) {
    return fail(QStringLiteral("The application library does not exist: \"%1\".").arg(engine->appLibraryPath));
  }
  void* library = dlopen(QFile::encodeName(engine->appLibraryPath).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    return fail(QStringLiteral("The application library cannot be loaded: %1").arg(QString::fromLocal8Bit(dlerror())));
  }
  auto entry = reinterpret_cast<TvAppEntry>(dlsym(library, engine->entryPoint.c_str()));
  if (!entry) {
    dlclose(library);
    return fail(QStringLiteral("The application library has no entry point \"%1\".")
                    .arg(QString::fromStdString(engine->entryPoint)));
  }

  auto* controller = new TvViewController();
  controller->engine = engine;
  controller->library = library;
  auto* view = new ViewWidget(engine);
  view->resize(std::max(width, 1), std::max(height, 1));
  controller->view.widget = view;
  controller->view.controller = controller;
  engine->controller = controller;
  engine->running = true;
  // The host registers its plug-ins right after this returns; the application starts after that.
  QMetaObject::invokeMethod(
      engine, [engine, entry] { engine->runEntry(entry); }, Qt::QueuedConnection);
  return controller;
}

void TvViewControllerDestroy(TvViewControllerRef controller) {
  if (!controller) return;
  TvEngine* engine = controller->engine;
  // The application hears of its end while all of it still exists, and may clean up at once.
  engine->sendLifecycle("detached", /*now=*/true);
  closeEngine(engine);
  if (auto* view = static_cast<ViewWidget*>(controller->view.widget.data())) {
    view->detachEngine();
    delete view;
  }
  engine->controller = nullptr;
  // The application library stays loaded: objects, queued calls and pool tasks of the application may
  // outlive its view by a moment, and their code must still be there when they run. The process's end
  // unloads it.
  delete controller;
}

TvEngineRef TvViewControllerGetEngine(TvViewControllerRef controller) {
  return controller ? controller->engine : nullptr;
}

TvViewRef TvViewControllerGetView(TvViewControllerRef controller) {
  return controller && controller->view.widget ? &controller->view : nullptr;
}

void TvViewControllerForceRedraw(TvViewControllerRef controller) {
  if (!controller || !controller->view.widget) return;
  controller->view.widget->update();
  controller->engine->scheduleFrame();
}

bool TvViewControllerHandleTopLevelWindowProc(TvViewControllerRef controller, HWND window, UINT message, WPARAM wparam,
                                              LPARAM /*lparam*/, LRESULT* result) {
  if (!controller) return false;
  const auto& overrides = handledOverrides();
  if (auto it = overrides.find(message); it != overrides.end()) {
    if (result) *result = it->second;
    return true;
  }
  TvEngine* engine = controller->engine;
  // The application is asked before its window closes; the close it agreed to goes through as usual.
  if (message == WM_CLOSE && !engine->exitAllowed && engine->requestExit(window, /*required=*/false)) {
    if (result) *result = 0;
    return true;
  }
  if (message == WM_ENDSESSION && wparam && !engine->exitAllowed && engine->requestExit(window, /*required=*/true)) {
    if (result) *result = 0;
    return true;
  }
  if (message == kSettingChangeMessage) {
    // Qt follows system setting changes on its own; the view only needs drawing again.
    if (controller->view.widget) controller->view.widget->update();
    controller->engine->scheduleFrame();
    if (result) *result = 0;
    return true;
  }
  return false;
}

HWND TvViewGetHWND(TvViewRef view) {
  if (!view || !view->widget) return nullptr;
  return tarnovella::win32::windowForWidget(view->widget);
}

UINT TvGetDpiForMonitor(HMONITOR monitor) { return tarnovella::win32::dpiForMonitor(monitor); }

void TvResyncOutputStreams(void) {
  // The host reopened the C streams on the console; the C++ streams are tied to them again and nothing
  // buffered before the switch is lost.
  std::fflush(stdout);
  std::fflush(stderr);
  std::ios::sync_with_stdio(true);
  std::cout.clear();
  std::cerr.clear();
  std::cout.flush();
  std::cerr.flush();
}

TvMessengerRef TvPluginRegistrarGetMessenger(TvPluginRegistrarRef registrar) {
  return registrar ? TvEngineGetMessenger(registrar->engine) : nullptr;
}

TvViewRef TvPluginRegistrarGetView(TvPluginRegistrarRef registrar) {
  if (!registrar || !registrar->engine->controller) return nullptr;
  return TvViewControllerGetView(registrar->engine->controller);
}

void TvPluginRegistrarSetDestructionHandler(TvPluginRegistrarRef registrar, void (*handler)(void* user_data),
                                            void* user_data) {
  if (!registrar || registrar->engine->closed) return;
  auto& order = registrar->engine->destructionOrder;
  std::erase(order, registrar);
  registrar->destructionHandler = handler;
  registrar->destructionData = user_data;
  if (handler) order.push_back(registrar);
}

}  // extern "C"

namespace tarnovella::engine::testing {

void setHandledMessage(UINT message, LRESULT result) { handledOverrides()[message] = result; }
void clearHandledMessages() { handledOverrides().clear(); }
TvMessengerRef applicationMessenger(TvEngineRef engine) {
  return engine && !engine->closed ? engine->messenger->endpoint(Side::kApplication) : nullptr;
}
int presentedFrameCount(TvEngineRef engine) { return engine ? engine->framesPresented : 0; }
QImage lastFrame(TvEngineRef engine) { return engine && engine->framesPresented > 0 ? engine->frameNow() : QImage(); }
int fontReloadCount(TvEngineRef engine) { return engine ? engine->fontReloads : 0; }
std::vector<std::string> lifecycleLog() { return lifecycleLogStore(); }
void clearLifecycleLog() { lifecycleLogStore().clear(); }

}  // namespace tarnovella::engine::testing
