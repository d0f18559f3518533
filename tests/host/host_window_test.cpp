// The main window against the real engine and a test application: placement, theme, child content,
// messages, life cycle.
#include "host_fixture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <dlfcn.h>
#include <signal.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "host_window.h"
#include "program.h"
#include "tarnovella/engine/messenger.h"
#include "tarnovella/engine/standard_codec.h"
#include "tv_app.h"
#include "tv_win32_qt.h"
#include "win32_window.h"

namespace tarnovella::testing {
namespace {

const std::u16string kThemeKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

QRect windowRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return QRect(QPoint(rect.left, rect.top), QSize(rect.right - rect.left, rect.bottom - rect.top));
}

// The client area, where the view belongs (the outer rectangle includes the frame).
QRect clientRect(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return QRect(QPoint(rect.left, rect.top), QSize(rect.right - rect.left, rect.bottom - rect.top));
}

QWidget* viewWidget(const HostWindow& window) {
  if (!window.ViewController() || !window.ViewController()->view()) return nullptr;
  return win32::widgetForWindow(TvViewGetHWND(window.ViewController()->view()));
}

// A button of the window's view with a drop-down menu, as the menu bar's titles are: pressed, the menu runs a
// loop of its own while it is up.
std::pair<QToolButton*, QMenu*> dropDownMenu(const HostWindow& window) {
  auto* title = new QToolButton(viewWidget(window));
  title->setText(QStringLiteral("File"));
  title->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(title);
  menu->addAction(QStringLiteral("New project"));
  title->setMenu(menu);
  title->show();
  return {title, menu};
}

bool logContains(const std::string& line) {
  const auto log = win32::testing::callLog();
  return std::find(log.begin(), log.end(), line) != log.end();
}

using HostWindowTest = HostTest;

TEST_F(HostWindowTest, PlacementScalesByTheMonitorDpiTruncatingTowardZero) {
  struct Case {
    UINT dpi;
    QRect expected;
  };
  const Case cases[] = {
      {96, QRect(10, 10, 1280, 720)},
      {120, QRect(12, 12, 1600, 900)},
      {144, QRect(15, 15, 1920, 1080)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    win32::testing::setScreenDpi(QGuiApplication::primaryScreen(), c.dpi);
    win32::testing::clearCallLog();
    HostWindow window(project);
    ASSERT_TRUE(window.Open(TEXT("Tarnovella"), {10, 10}, {1280, 720}));
    const QRect& r = c.expected;
    EXPECT_TRUE(logContains("CreateWindowExW(Tarnovella, " + std::to_string(r.x()) + ", " + std::to_string(r.y()) +
                            ", " + std::to_string(r.width()) + ", " + std::to_string(r.height()) + ")"));
    EXPECT_EQ(windowRect(window.GetHandle()), r);
    // The engine's view is made for the client area it is put into.
    QWidget* view = viewWidget(window);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->geometry(), clientRect(window.GetHandle()));
    EXPECT_LE(clientRect(window.GetHandle()).width(), r.width());
  }
}

TEST_F(HostWindowTest, TitleBarFollowsTheUserThemeAndIsReappliedWhenColoursChange) {
  struct Case {
    const char* name;
    std::optional<win32::testing::RegistryValue> value;
    std::optional<bool> dark;
  };
  const Case cases[] = {
      {"dark theme", win32::testing::RegistryValue(uint32_t{0}), true},
      {"light theme", win32::testing::RegistryValue(uint32_t{1}), false},
      {"missing", std::nullopt, std::nullopt},
      {"not a DWORD", win32::testing::RegistryValue(std::u16string(u"0")), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win32::testing::resetRegistry();
    if (c.value)
      win32::testing::setRegistryValue(kThemeKey, u"AppsUseLightTheme", *c.value);
    else
      win32::testing::removeRegistryValue(kThemeKey, u"AppsUseLightTheme");
    Win32Window window;
    ASSERT_TRUE(window.Open(TEXT("Tarnovella"), {10, 10}, {640, 480}));
    EXPECT_EQ(win32::testing::darkTitleBar(window.GetHandle()), c.dark);
  }

  Win32Window window;
  win32::testing::setRegistryValue(kThemeKey, u"AppsUseLightTheme", uint32_t{1});
  ASSERT_TRUE(window.Open(TEXT("Tarnovella"), {10, 10}, {640, 480}));
  EXPECT_EQ(win32::testing::darkTitleBar(window.GetHandle()), false);
  win32::testing::setRegistryValue(kThemeKey, u"AppsUseLightTheme", uint32_t{0});
  EXPECT_EQ(win32::testing::darkTitleBar(window.GetHandle()), false);
  win32::testing::notifyColorizationChanged();
  EXPECT_EQ(win32::testing::darkTitleBar(window.GetHandle()), true);
  EXPECT_EQ(win32::testing::themeVariant(window.GetHandle()), "dark");
}

TEST_F(HostWindowTest, InvisibleUntilTheFirstFrameThenShownNormal) {
  HostWindow window(project);
  ASSERT_TRUE(window.Open(TEXT("Tarnovella"), {10, 10}, {800, 600}));
  HWND handle = window.GetHandle();
  EXPECT_FALSE(IsWindowVisible(handle));
  ASSERT_TRUE(waitFor([&] { return IsWindowVisible(handle) != FALSE; }));
  QWidget* top = win32::widgetForWindow(handle);
  EXPECT_FALSE(top->isMinimized());
  EXPECT_FALSE(top->isMaximized());
  EXPECT_TRUE(logContains("ShowWindow(" + std::to_string(SW_SHOWNORMAL) + ")"));
  EXPECT_GE(engine::testing::presentedFrameCount(window.ViewController()->engine()), 1);
}

TEST_F(HostWindowTest, StaysInvisibleWhenTheEngineNeverPresentsAFrame) {
  qputenv("TV_HOST_TEST_APP_NO_SCREEN", "1");
  HostWindow window(project);
  ASSERT_TRUE(window.Open(TEXT("Tarnovella"), {10, 10}, {800, 600}));
  QTest::qWait(300);
  EXPECT_FALSE(IsWindowVisible(window.GetHandle()));
}

TEST_F(HostWindowTest, ViewFillsTheClientAreaAfterResizesAndTakesFocusOnActivation) {
  HostWindow window(project);
  ASSERT_TRUE(window.Open(TEXT("Tarnovella"), {10, 10}, {800, 600}));
  HWND handle = window.GetHandle();
  QWidget* view = viewWidget(window);
  ASSERT_NE(view, nullptr);
  QWidget* top = win32::widgetForWindow(handle);
  EXPECT_EQ(view->parentWidget(), top);
  EXPECT_EQ(view->geometry(), clientRect(handle));

  // Before it is shown (the Windows calls) and after (the user drags the frame).
  SetWindowPos(handle, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(windowRect(handle).size(), QSize(1000, 700));
  EXPECT_EQ(view->geometry(), clientRect(handle));
  ASSERT_TRUE(waitFor([&] { return top->isVisible(); }));
  top->resize(640, 360);
  ASSERT_TRUE(waitFor([&] { return view->geometry() == QRect(0, 0, 640, 360); }));

  view->clearFocus();
  EXPECT_NE(top->focusWidget(), view);
  SendMessageW(handle, WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(top->focusWidget(), view);
}

TEST_F(HostWindowTest, DpiChangeAppliesTheSuggestedRectangle) {
  HostWindow window(project);
  ASSERT_TRUE(window.Open(TEXT("Tarnovella"), {10, 10}, {800, 600}));
  HWND handle = window.GetHandle();
  RECT suggested{100, 50, 100 + 1200, 50 + 900};
  SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(windowRect(handle), QRect(100, 50, 1200, 900));
  EXPECT_EQ(viewWidget(window)->geometry(), clientRect(handle));

  // The monitor's DPI changing under the window suggests the same rectangle scaled.
  win32::testing::setScreenDpi(QGuiApplication::primaryScreen(), 192);
  EXPECT_EQ(windowRect(handle), QRect(100, 50, 2400, 1800));
}

TEST_F(HostWindowTest, MessagesTheEngineHandlesNeverReachTheWindowTables) {
  HostWindow window(project);
  ASSERT_TRUE(window.Open(TEXT("Tarnovella"), {10, 10}, {800, 600}));
  HWND handle = window.GetHandle();
  QWidget* view = viewWidget(window);

  const QRect before = view->geometry();
  engine::testing::setHandledMessage(WM_SIZE, 42);
  engine::testing::setHandledMessage(WM_CLOSE, 7);
  SetWindowPos(handle, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(view->geometry(), before);
  EXPECT_EQ(SendMessageW(handle, WM_CLOSE, 0, 0), 7);
  EXPECT_TRUE(IsWindow(handle));

  engine::testing::clearHandledMessages();
  SetWindowPos(handle, nullptr, 0, 0, 900, 650, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(view->geometry(), clientRect(handle));
  EXPECT_NE(view->geometry(), before);
}

TEST_F(HostWindowTest, FontChangeReloadsTheEngineFonts) {
  HostWindow window(project);
  ASSERT_TRUE(window.Open(TEXT("Tarnovella"), {10, 10}, {800, 600}));
  TvEngineRef engine = window.ViewController()->engine();
  const int before = engine::testing::fontReloadCount(engine);
  SendMessageW(window.GetHandle(), WM_FONTCHANGE, 0, 0);
  EXPECT_EQ(engine::testing::fontReloadCount(engine), before + 1);
}

TEST_F(HostWindowTest, OpeningAgainDestroysTheFirstWindowAndEngine) {
  HostWindow window(project);
  ASSERT_TRUE(window.Open(TEXT("Tarnovella"), {10, 10}, {800, 600}));
  QPointer<QWidget> first = win32::widgetForWindow(window.GetHandle());
  QPointer<QWidget> firstView = viewWidget(window);
  ASSERT_TRUE(firstView);
  ASSERT_TRUE(waitFor([&] { return first->isVisible(); }));
  engine::testing::clearLifecycleLog();

  ASSERT_TRUE(window.Open(TEXT("Tarnovella"), {10, 10}, {800, 600}));
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(firstView.isNull());
  const auto lifecycle = engine::testing::lifecycleLog();
  EXPECT_NE(std::find(lifecycle.begin(), lifecycle.end(), "detached"), lifecycle.end());
  EXPECT_NE(window.GetHandle(), nullptr);
  EXPECT_NE(viewWidget(window), nullptr);
  EXPECT_EQ(win32::testing::topLevelWindows().size(), 1u);
  EXPECT_EQ(Win32Window::LiveWindowCount(), 1);
}

TEST_F(HostWindowTest, ClassIsUnregisteredWithTheLastWindowObjectAndRegisteredAgainByANewOne) {
  const std::u16string className = u"TARNOVELLA_HOST_WINDOW";
  {
    Win32Window first;
    ASSERT_TRUE(first.Open(TEXT("Tarnovella"), {10, 10}, {320, 200}));
    {
      Win32Window second;
      ASSERT_TRUE(second.Open(TEXT("Tarnovella"), {10, 10}, {320, 200}));
    }
    EXPECT_TRUE(win32::testing::isClassRegistered(className));
    EXPECT_TRUE(IsWindow(first.GetHandle()));
  }
  EXPECT_EQ(Win32Window::LiveWindowCount(), 0);
  EXPECT_FALSE(win32::testing::isClassRegistered(className));

  Win32Window again;
  ASSERT_TRUE(again.Open(TEXT("Tarnovella"), {10, 10}, {320, 200}));
  EXPECT_TRUE(win32::testing::isClassRegistered(className));
}

TEST_F(HostWindowTest, ClosingDestroysTheEngineAndPostsQuitOnlyWhenAsked) {
  for (const bool quit : {false, true}) {
    SCOPED_TRACE(quit);
    HostWindow window(project);
    ASSERT_TRUE(window.Open(TEXT("Tarnovella"), {10, 10}, {800, 600}));
    window.SetQuitWhenClosed(quit);
    HWND handle = window.GetHandle();
    QPointer<QWidget> view = viewWidget(window);
    ASSERT_TRUE(waitFor([&] { return IsWindowVisible(handle) != FALSE; }));

    // The close button: Qt's close request becomes WM_CLOSE in the loop; DefWindowProcW destroys the window.
    win32::widgetForWindow(handle)->close();
    EXPECT_TRUE(IsWindow(handle));
    EXPECT_EQ(pumpPostedMessages(), !quit);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(window.GetHandle(), nullptr);
    EXPECT_EQ(window.ViewController(), nullptr);
    EXPECT_TRUE(view.isNull());
    EXPECT_FALSE(win32::testing::hasPendingMessages());
  }
}

// The application's side of the exit channel, spoken by the test: the questions it heard, and the one it holds.
struct ExitAnswers {
  std::vector<std::string> asked;
  std::optional<engine::Responder> held;

  void listen(HWND window) {
    void* app = dlopen(TV_HOST_TEST_APP_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(app, nullptr);
    auto messengerOf = reinterpret_cast<TvMessengerRef (*)()>(dlsym(app, "tv_host_test_app_messenger"));
    ASSERT_NE(messengerOf, nullptr);
    ASSERT_TRUE(waitFor([&] { return IsWindowVisible(window) != FALSE; }));
    engine::Messenger(messengerOf())
        .setMessageHandler(TV_EXIT_CHANNEL, [this](std::span<const uint8_t> message, engine::Responder responder) {
          const auto value = engine::StandardCodec().decode(message);
          asked.push_back(value && value->asString() ? *value->asString() : "?");
          held = std::move(responder);
        });
    dlclose(app);
  }
  void answer(const char* reply) {
    ASSERT_TRUE(held.has_value());
    held->respond(engine::StandardCodec().encode(engine::EncodableValue(std::string(reply))));
    held.reset();
  }
};

// A close asks the application first: "cancel" keeps the window (and a close while the question is open asks
// nothing more), "exit" closes it the usual way, its quit message posted.
TEST_F(HostWindowTest, AClosingWindowAsksTheApplicationWhoseAnswerDecides) {
  HostWindow window(project);
  ASSERT_TRUE(window.Open(TEXT("Tarnovella"), {10, 10}, {800, 600}));
  window.SetQuitWhenClosed(true);
  HWND handle = window.GetHandle();
  ExitAnswers app;
  app.listen(handle);

  win32::widgetForWindow(handle)->close();
  EXPECT_TRUE(pumpPostedMessages());
  ASSERT_TRUE(waitFor([&] { return app.held.has_value(); }));
  win32::widgetForWindow(handle)->close();
  EXPECT_TRUE(pumpPostedMessages());
  EXPECT_EQ(app.asked, std::vector<std::string>{"cancelable"});
  app.answer("cancel");
  QCoreApplication::sendPostedEvents();  // the reply's delivery
  EXPECT_FALSE(win32::testing::hasPendingMessages());
  EXPECT_TRUE(IsWindow(handle));

  win32::widgetForWindow(handle)->close();
  EXPECT_TRUE(pumpPostedMessages());
  ASSERT_TRUE(waitFor([&] { return app.held.has_value(); }));
  EXPECT_EQ(app.asked, (std::vector<std::string>{"cancelable", "cancelable"}));
  app.answer("exit");
  ASSERT_TRUE(waitFor([] { return win32::testing::hasPendingMessages(); }));
  EXPECT_FALSE(pumpPostedMessages());
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_EQ(window.ViewController(), nullptr);
}

// The end of the session (SIGTERM here) closes the window: at once when the application does not listen,
// else once it has brought its work to an end, whatever it answers; a question the studio had not answered is
// overtaken by it.
TEST_F(HostWindowTest, TheEndOfTheSessionClosesTheWindowOnceTheApplicationAgrees) {
  for (const bool listening : {false, true}) {
    SCOPED_TRACE(listening);
    HostWindow window(project);
    ASSERT_TRUE(window.Open(TEXT("Tarnovella"), {10, 10}, {800, 600}));
    window.SetQuitWhenClosed(true);
    HWND handle = window.GetHandle();
    ExitAnswers app;
    if (listening) {
      app.listen(handle);
      win32::widgetForWindow(handle)->close();
      EXPECT_TRUE(pumpPostedMessages());
      ASSERT_TRUE(waitFor([&] { return app.held.has_value(); }));
    }
    PostMessageW(handle, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
    if (listening) {
      EXPECT_TRUE(pumpPostedMessages());
      ASSERT_TRUE(waitFor([&] { return app.asked.size() == 2; }));
      EXPECT_EQ(app.asked, (std::vector<std::string>{"cancelable", "required"}));
      EXPECT_TRUE(IsWindow(handle));
      app.answer("cancel");
      ASSERT_TRUE(waitFor([] { return win32::testing::hasPendingMessages(); }));
    }
    EXPECT_FALSE(pumpPostedMessages());
    EXPECT_FALSE(IsWindow(handle));
  }
}

// The window's close button after a drop-down menu of the window (a button's menu, which runs a loop of its own
// while it is up): closed with Escape first, or still up. Either way the close goes through at once and the
// program's loop ends; a menu still up when the window closes goes with it.
TEST_F(HostWindowTest, TheCloseButtonEndsTheProgramAfterAMenuOrWhileOneIsUp) {
  for (const bool escapeFirst : {true, false}) {
    SCOPED_TRACE(escapeFirst ? "menu closed with Escape" : "menu still up");
    HostWindow window(project);
    ASSERT_TRUE(window.Open(TEXT("Tarnovella"), {10, 10}, {800, 600}));
    window.SetQuitWhenClosed(true);
    HWND handle = window.GetHandle();
    ASSERT_TRUE(waitFor([&] { return IsWindowVisible(handle) != FALSE; }));
    QWidget* top = win32::widgetForWindow(handle);
    auto [title, menu] = dropDownMenu(window);

    bool closedInside = false;
    bool menuLeftUp = false;
    // Runs inside the menu's own loop, which the press below enters.
    QTimer::singleShot(0, menu, [&] {
      ASSERT_EQ(QApplication::activePopupWidget(), menu);
      if (escapeFirst) {
        QTest::keyClick(menu, Qt::Key_Escape);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
      }
      top->close();
      closedInside = true;
      menuLeftUp = QApplication::activePopupWidget() != nullptr;
      if (menuLeftUp) menu->close();  // the test's own way out of the menu's loop
    });
    QTest::mouseClick(title, Qt::LeftButton);
    ASSERT_TRUE(closedInside);
    EXPECT_FALSE(menuLeftUp) << "the close was held behind the menu still up";
    EXPECT_FALSE(pumpPostedMessages()) << "no quit message";
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(window.ViewController(), nullptr);
  }
}

// SIGTERM (a shutdown, a logout, `kill`) while a drop-down menu of the window is up: the end of the session
// ends the menu and goes through, as the close button does; held behind the menu's loop, it waited until the
// studio happened to close the menu.
TEST_F(HostWindowTest, SigtermEndsTheProgramWhileAMenuIsUp) {
  HostWindow window(project);
  ASSERT_TRUE(window.Open(TEXT("Tarnovella"), {10, 10}, {800, 600}));
  window.SetQuitWhenClosed(true);
  HWND handle = window.GetHandle();
  ASSERT_TRUE(waitFor([&] { return IsWindowVisible(handle) != FALSE; }));
  auto [title, menu] = dropDownMenu(window);
  win32::endSessionOnTerminationSignal();

  bool signalled = false;
  bool menuLeftUp = false;
  // Runs inside the menu's own loop, which the press below enters; the signal is taken in that loop.
  QTimer::singleShot(0, menu, [&] {
    ASSERT_EQ(QApplication::activePopupWidget(), menu);
    ASSERT_EQ(::raise(SIGTERM), 0);
    signalled = true;
    menuLeftUp = !waitFor([] { return QApplication::activePopupWidget() == nullptr; });
    if (menuLeftUp) menu->close();  // the test's own way out of the menu's loop
  });
  QTest::mouseClick(title, Qt::LeftButton);
  ASSERT_TRUE(signalled);
  EXPECT_FALSE(menuLeftUp) << "the end of the session was held behind the menu still up";
  EXPECT_TRUE(logContains("SIGTERM"));
  EXPECT_FALSE(pumpPostedMessages()) << "no quit message";
  EXPECT_FALSE(IsWindow(handle));
}

TEST_F(HostWindowTest, FailsWithoutAViewControllerAndSaysSo) {
  project.applicationLibraryPath = wide(folder->filePath(QStringLiteral("missing/app.so")));
  ::testing::internal::CaptureStderr();
  bool opened = true;
  {
    HostWindow window(project);
    opened = window.Open(TEXT("Tarnovella"), {10, 10}, {800, 600});
    EXPECT_NE(window.GetHandle(), nullptr);
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(opened);
  EXPECT_NE(errors.find("Failed to create view controller.\n"), std::string::npos);
  EXPECT_TRUE(win32::testing::topLevelWindows().empty());
  EXPECT_FALSE(win32::testing::hasPendingMessages());
}

}  // namespace
}  // namespace tarnovella::testing
