/*
 * Takes an engine through its C interface from creation to destruction and checks what a small
 * application library logged, which frames were presented and which life-cycle states were sent. A
 * test creates the engine, lets a view controller take it over, then turns the event loop until a
 * log or a counter shows the expected step, because the application's entry runs later than the
 * controller's creation. The life-cycle log and the handled-message setting are not tied to one
 * engine, so tests clear them around their use. The DPI test at the end needs no engine.
 */
#include <QColor>
#include <QImage>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "tv_engine_testing.h"
#include "tv_win32_qt.h"
#include "tv_win32_testing.h"

namespace tarnovella::engine::test {
namespace {

constexpr UINT kSettingChange = 0x001A;

using Loader = EngineFixture;

TEST_F(Loader, StartsTheApplicationAfterRegistrationAndPresentsOneFirstFrame) {
  testing::clearLifecycleLog();
  resetTestApp();
  // The empty third argument must survive as well: joined with bars, the three give "a|b c|",
  // where the trailing bar is its only trace.
  ASSERT_NE(createEngine(TV_ENGINE_TEST_APP, nullptr, {"a", "b c", ""}), nullptr);
  controller_ = TvViewControllerCreate(320, 200, engine_);
  ASSERT_NE(controller_, nullptr);
  // Not before the host has had its turn to register plug-ins.
  EXPECT_EQ(testAppLog(), "");
  EXPECT_NE(TvEngineGetPluginRegistrar(engine_, "SomePlugin"), nullptr);

  // The callback is a plain function pointer, so the lambda captures nothing and reaches this
  // counter through the user-data pointer.
  int frames = 0;
  TvEngineSetNextFrameCallback(
      engine_, [](void* count) { ++*static_cast<int*>(count); }, &frames);
  TvViewControllerForceRedraw(controller_);
  ASSERT_TRUE(waitFor([&] { return frames == 1; }));
  // Only the first line is compared, since life-cycle lines may already follow it. size_ok=1 means
  // the engine and the library agree on the size of TvAppContext.
  EXPECT_EQ(testAppLog().substr(0, testAppLog().find('\n')), "main size_ok=1 args=[a|b c|]");

  // The frame shows the application's dark screen, filling the view.
  const QImage frame = testing::lastFrame(engine_);
  ASSERT_EQ(frame.size(), QSize(320, 200));
  if (const QByteArray out = qgetenv("TV_ENGINE_FRAME_PNG"); !out.isEmpty()) frame.save(QString::fromLocal8Bit(out));
  // One point near the top left and one near the bottom right of the 320 by 200 frame: a label
  // left at its natural size would miss the second.
  EXPECT_EQ(QColor(frame.pixel(5, 5)), QColor("#202124"));
  EXPECT_EQ(QColor(frame.pixel(315, 195)), QColor("#202124"));

  // One-shot: further frames do not call it again.
  TvViewControllerForceRedraw(controller_);
  ASSERT_TRUE(waitFor([&] { return testing::presentedFrameCount(engine_) >= 2; }));
  EXPECT_EQ(frames, 1);

  // The application must have been heard from as running before its end is tested.
  ASSERT_TRUE(waitFor([] { return testAppLog().find("lifecycle AppLifecycleState.resumed") != std::string::npos; }));
  // No event loop turn comes between this and the checks below, so the detached message has to be
  // delivered inside the call.
  TvViewControllerDestroy(std::exchange(controller_, nullptr));
  engine_ = nullptr;
  // Delivered while the application still existed, not queued behind the end.
  EXPECT_NE(testAppLog().find("lifecycle AppLifecycleState.detached"), std::string::npos) << testAppLog();
  EXPECT_EQ(testing::lifecycleLog().back(), "detached");
}

TEST_F(Loader, AnApplicationThatHoldsTheFirstFrameIsDrawnOnlyOnceItAllowsIt) {
  // held_entry defers the first frame as it starts and stores the engine's allow function for the
  // call further down.
  startTestApp("held_entry");
  int frames = 0;
  TvEngineSetNextFrameCallback(
      engine_, [](void* count) { ++*static_cast<int*>(count); }, &frames);
  TvViewControllerForceRedraw(controller_);
  // The life-cycle message goes out after the entry's frame was asked for: by then that frame had its turn.
  ASSERT_TRUE(waitFor([] { return testAppLog().find("lifecycle AppLifecycleState.resumed") != std::string::npos; }));
  // One more turn of the loop, so that a frame wrongly queued during the hold would be counted by
  // the checks that follow.
  QCoreApplication::processEvents();
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(testing::presentedFrameCount(engine_), 0);

  // The library passes the stored engine to the stored allow function; the redraw asked for during
  // the hold is not repeated here, yet the frame and its callback must come.
  testAppSymbol<void (*)()>("engine_test_app_allow_first_frame")();
  ASSERT_TRUE(waitFor([&] { return frames == 1; }));
  EXPECT_EQ(QColor(testing::lastFrame(engine_).pixel(5, 5)), QColor("#202124"));
  // A hold ended twice changes nothing: later frames come as before.
  testAppSymbol<void (*)()>("engine_test_app_allow_first_frame")();
  TvViewControllerForceRedraw(controller_);
  ASSERT_TRUE(waitFor([&] { return testing::presentedFrameCount(engine_) >= 2; }));
}

TEST_F(Loader, RunsANamedEntryAndResolvesRelativeBackslashPaths) {
  // Relative to the program's folder, written the Windows way.
  const QString relative =
      QDir(QCoreApplication::applicationDirPath()).relativeFilePath(dir_.path()).replace('/', '\\');
  // The properties are filled by hand because createEngine writes absolute paths with forward
  // slashes.
  const auto assets = wide(relative + "\\assets");
  const auto icu = wide(relative + "\\icudtl.dat");
  const auto app = wide(QString(TV_ENGINE_TEST_APP));
  TvEngineProperties properties{};
  properties.assets_path = assets.c_str();
  properties.icu_data_path = icu.c_str();
  properties.app_library_path = app.c_str();
  properties.entry_point = "other_entry";
  resetTestApp();
  engine_ = TvEngineCreate(&properties);
  ASSERT_NE(engine_, nullptr);
  controller_ = TvViewControllerCreate(100, 100, engine_);
  ASSERT_NE(controller_, nullptr);
  // A non-empty log is enough to wait for: the entry appends its whole line, newline included, in
  // one step.
  ASSERT_TRUE(waitFor([] { return !testAppLog().empty(); }));
  // The line starts with "other" only if the named entry ran, and without arguments the list is
  // empty.
  EXPECT_EQ(testAppLog().substr(0, testAppLog().find('\n')), "other size_ok=1 args=[]");
}

TEST_F(Loader, MissingInputsGiveNull) {
  ::testing::internal::CaptureStderr();
  // The application library is missing, or lacks the entry.
  ASSERT_NE(createEngine(dir_.filePath("missing.so")), nullptr);
  // A library that cannot be loaded is noticed here and not in TvEngineCreate, which accepted the
  // path.
  EXPECT_EQ(TvViewControllerCreate(10, 10, engine_), nullptr);
  engine_ = nullptr;  // destroyed by the failed take-over
  // The entry's name is likewise looked up only at the take-over.
  ASSERT_NE(createEngine(TV_ENGINE_TEST_APP, "no_such_entry"), nullptr);
  EXPECT_EQ(TvViewControllerCreate(10, 10, engine_), nullptr);
  engine_ = nullptr;
  EXPECT_EQ(TvViewControllerCreate(10, 10, nullptr), nullptr);
  // No ICU data file.
  QFile::remove(dir_.filePath("icudtl.dat"));
  // The ICU file, in contrast, is checked at creation, so no engine comes back and engine_ becomes
  // null.
  EXPECT_EQ(createEngine(TV_ENGINE_TEST_APP), nullptr);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("missing.so"), std::string::npos) << errors;
  EXPECT_NE(errors.find("no_such_entry"), std::string::npos) << errors;
  EXPECT_NE(errors.find("icudtl.dat"), std::string::npos) << errors;
}

TEST_F(Loader, RegistrarOnlyWhileRunning) {
  ASSERT_NE(createEngine(TV_ENGINE_TEST_APP), nullptr);
  ::testing::internal::CaptureStderr();
  // The engine exists but does not run until a view controller has taken it over, so there is no
  // registrar yet.
  EXPECT_EQ(TvEngineGetPluginRegistrar(engine_, "ConnectivityPlugin"), nullptr);
  // The whole captured text is compared, so further output on stderr would fail this too.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Cannot get plugin registrar on an engine that isn't running; call Run first.\n");

  controller_ = TvViewControllerCreate(50, 50, engine_);
  ASSERT_NE(controller_, nullptr);
  TvPluginRegistrarRef registrar = TvEngineGetPluginRegistrar(engine_, "ConnectivityPlugin");
  ASSERT_NE(registrar, nullptr);
  EXPECT_EQ(TvPluginRegistrarGetMessenger(registrar), TvEngineGetMessenger(engine_));
  EXPECT_EQ(TvPluginRegistrarGetView(registrar), TvViewControllerGetView(controller_));
  EXPECT_NE(TvViewGetHWND(TvViewControllerGetView(controller_)), nullptr);
  // The call must refuse and report false, leaving the engine to the controller.
  EXPECT_FALSE(TvEngineDestroy(engine_)) << "taken over by its view controller";
}

TEST_F(Loader, TopLevelMessagesTheEngineHandles) {
  startTestApp();
  // Starts at 7 so that the 0 expected below can only have been written by the call.
  LRESULT result = 7;
  EXPECT_TRUE(TvViewControllerHandleTopLevelWindowProc(controller_, nullptr, kSettingChange, 0, 0, &result));
  EXPECT_EQ(result, 0);
  for (UINT message : {WM_SIZE, WM_ACTIVATE, WM_FONTCHANGE, WM_DPICHANGED, WM_CLOSE}) {
    EXPECT_FALSE(TvViewControllerHandleTopLevelWindowProc(controller_, nullptr, message, 0, 0, &result)) << message;
  }
  // From here WM_SIZE counts as handled with the result 42, until the setting is cleared; left in
  // place, it could reach later tests.
  testing::setHandledMessage(WM_SIZE, 42);
  EXPECT_TRUE(TvViewControllerHandleTopLevelWindowProc(controller_, nullptr, WM_SIZE, 0, 0, &result));
  EXPECT_EQ(result, 42);
  testing::clearHandledMessages();
  EXPECT_FALSE(TvViewControllerHandleTopLevelWindowProc(controller_, nullptr, WM_SIZE, 0, 0, &result));
}

// The plug-ins close what they hold when the engine ends: after the application heard its end and the messenger
// closed, in the order the handlers were set, once each; a handler set to null is gone.
TEST_F(Loader, DestructionHandlersRunOnceInTheirOrderAfterTheMessengerClosed) {
  startTestApp();
  // The flags start at the opposite of what is expected, so a handler that never ran cannot pass
  // for one that saw the right state.
  struct Seen {
    std::vector<std::string> order;
    TvMessengerRef messenger = nullptr;
    bool messengerOpen = true;
    bool applicationHeardItsEnd = false;
  } seen;
  // An own reference keeps the messenger object alive past the engine, so the handlers and the
  // test can still ask whether it is open.
  seen.messenger = TvMessengerAddRef(TvEngineGetMessenger(engine_));
  struct Handler {
    Seen* seen;
    std::string name;
  };
  Handler second{&seen, "second"}, first{&seen, "first"}, dropped{&seen, "dropped"};
  auto record = [](void* data) {
    auto* handler = static_cast<Handler*>(data);
    handler->seen->order.push_back(handler->name);
    handler->seen->messengerOpen = TvMessengerIsAvailable(handler->seen->messenger);
    handler->seen->applicationHeardItsEnd = testAppLog().find("AppLifecycleState.detached") != std::string::npos;
  };
  // B is set before A, so running the handlers in order of plug-in name would give "second",
  // "first" and fail.
  TvPluginRegistrarSetDestructionHandler(TvEngineGetPluginRegistrar(engine_, "B"), record, &first);
  TvPluginRegistrarSetDestructionHandler(TvEngineGetPluginRegistrar(engine_, "A"), record, &second);
  TvPluginRegistrarSetDestructionHandler(TvEngineGetPluginRegistrar(engine_, "C"), record, &dropped);
  TvPluginRegistrarSetDestructionHandler(TvEngineGetPluginRegistrar(engine_, "C"), nullptr, nullptr);
  ASSERT_TRUE(waitFor([] { return testAppLog().find("lifecycle AppLifecycleState.resumed") != std::string::npos; }));
  destroyEngine();
  EXPECT_EQ(seen.order, (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(seen.messengerOpen);
  EXPECT_TRUE(seen.applicationHeardItsEnd);
  TvMessengerRelease(seen.messenger);
}

TEST_F(Loader, LifeCycleFollowsTheViewsVisibility) {
  testing::clearLifecycleLog();
  startTestApp();
  ASSERT_TRUE(waitFor([] { return testAppLog().find("AppLifecycleState.resumed") != std::string::npos; }));
  // The library gave the view out as void*, so it is cast back to the widget type it is used as
  // there.
  auto* view = static_cast<QWidget*>(testAppSymbol<void* (*)()>("engine_test_app_root_view")());
  ASSERT_NE(view, nullptr);
  view->show();
  view->hide();
  ASSERT_TRUE(waitFor([] { return testAppLog().find("AppLifecycleState.hidden") != std::string::npos; }));
  view->show();
  view->activateWindow();
  ASSERT_TRUE(waitFor([] { return testing::lifecycleLog().back() == "resumed"; }));
  // Minimised inside a host window, as the user does it.
  QWidget host;
  host.resize(200, 100);
  // Changing the parent hides a widget in Qt, hence the show() that follows.
  view->setParent(&host);
  view->show();
  host.show();
  host.activateWindow();
  ASSERT_TRUE(waitFor([] { return testing::lifecycleLog().back() == "resumed"; }));
  host.showMinimized();
  ASSERT_TRUE(waitFor([] { return testing::lifecycleLog().back() == "hidden"; }));
  host.showNormal();
  host.activateWindow();
  // Accepts whatever state follows hidden, since activation may come later than the window's
  // return.
  ASSERT_TRUE(waitFor([] { return testing::lifecycleLog().back() != "hidden"; }));
  // The host would delete its children when it goes out of scope, and the view belongs to the
  // controller.
  view->setParent(nullptr);

  const auto log = testing::lifecycleLog();
  EXPECT_EQ(log.front(), "resumed");
  auto hidden = std::find(log.begin(), log.end(), "hidden");
  ASSERT_NE(hidden, log.end());
  // Each state is sent once per change, never repeated.
  EXPECT_EQ(std::adjacent_find(log.begin(), log.end()), log.end());
}

TEST(EngineDpi, MonitorDpiFollowsTheScreensAndTheTestSetting) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  HMONITOR monitor = win32::monitorForScreen(screen);
  // The override must win over the screen's own value; once cleared, the result is compared with
  // the computed DPI, as no fixed number holds for every screen.
  win32::testing::setScreenDpi(screen, 144);
  EXPECT_EQ(TvGetDpiForMonitor(monitor), 144u);
  win32::testing::clearScreenDpi();
  EXPECT_EQ(TvGetDpiForMonitor(monitor), win32::dpiForMonitor(monitor));
}

}  // namespace
}  // namespace tarnovella::engine::test
