/*
 * Wraps one native top-level window in an object. Open passes the object's pointer to
 * CreateWindowExW, WindowProcedure stores it with the window at WM_NCCREATE, and later messages
 * find the object through FromHandle and go to the virtual HandleMessage. Closing by the user and
 * closing by code both run Teardown, which therefore has to cope with being entered again from
 * WM_DESTROY. A count of live objects decides when the shared window class is unregistered, and a
 * later window registers it again.
 */
#include "win32_window.h"

#include <dwmapi.h>

#include "tv_engine.h"

namespace tarnovella {
namespace {

constexpr const WCHAR* kWindowClassName = TEXT("TARNOVELLA_HOST_WINDOW");

// Older SDK headers do not name this attribute yet.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;

constexpr const WCHAR* kThemeKey = TEXT("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
constexpr const WCHAR* kThemeValue = TEXT("AppsUseLightTheme");

constexpr int kAppIconResource = 101;

// Changed by the constructor and destructor without a lock, so window objects belong on one
// thread.
int liveWindowCount = 0;

// The cast drops the fraction: 15 at a factor of 1.25 is 18.75 and becomes 18.
int Scale(unsigned int value, double scaleFactor) { return static_cast<int>(value * scaleFactor); }

// Windows 10 before the Creators Update lacks EnableNonClientDpiScaling; without it the title bar keeps the
// size it had at the start.
void EnableFullDpiSupportIfAvailable(HWND window) {
  HMODULE user32 = LoadLibraryA("User32.dll");
  if (!user32) return;
  using EnableNonClientDpiScaling = BOOL WINAPI(HWND);
  // Looking the function up at run time lets the program start where user32 lacks it. The step
  // through void (*)() keeps compilers from warning about a cast between unrelated function types.
  auto* enable = reinterpret_cast<EnableNonClientDpiScaling*>(
      reinterpret_cast<void (*)()>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (enable) enable(window);
  FreeLibrary(user32);
}

}  // namespace

// Registers the window class on first use; unregistered again when the last window object is gone.
class WindowClassRegistration {
 public:
  static WindowClassRegistration* GetInstance() {
    // The object stays for the rest of the process; unregistering only resets its flag.
    if (!instance) instance = new WindowClassRegistration();
    return instance;
  }

  const WCHAR* GetWindowClass() {
    if (!classRegistered) {
      WNDCLASSW windowClass{};
      windowClass.style = CS_HREDRAW | CS_VREDRAW;
      windowClass.lpfnWndProc = Win32Window::WindowProcedure;
      windowClass.cbClsExtra = 0;
      windowClass.cbWndExtra = 0;
      windowClass.hInstance = GetModuleHandleW(nullptr);
      windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(kAppIconResource));
      windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      // With no background brush the system does not erase the client area, which the child window
      // covers.
      windowClass.hbrBackground = nullptr;
      windowClass.lpszMenuName = nullptr;
      windowClass.lpszClassName = kWindowClassName;
      RegisterClassW(&windowClass);
      classRegistered = true;
    }
    return kWindowClassName;
  }

  void UnregisterWindowClass() {
    UnregisterClassW(kWindowClassName, nullptr);
    classRegistered = false;
  }

 private:
  WindowClassRegistration() = default;

  static WindowClassRegistration* instance;
  bool classRegistered = false;
};

WindowClassRegistration* WindowClassRegistration::instance = nullptr;

Win32Window::Win32Window() { ++liveWindowCount; }

Win32Window::~Win32Window() {
  // Counted down before Teardown, so that the last object sees zero there and unregisters the
  // class. During this destructor virtual calls reach the base versions, so a subclass's own
  // OnTeardown runs only if Teardown was called earlier.
  --liveWindowCount;
  Teardown();
}

int Win32Window::LiveWindowCount() { return liveWindowCount; }

bool Win32Window::Open(const std::basic_string<WCHAR>& title, const Point& origin, const Size& size) {
  // Opening again replaces the earlier window. The class stays registered, since this object is
  // itself counted.
  Teardown();

  const WCHAR* windowClass = WindowClassRegistration::GetInstance()->GetWindowClass();

  const POINT target{static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
  HMONITOR monitor = MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST);
  const UINT dpi = TvGetDpiForMonitor(monitor);
  // 96 DPI is a factor of 1: at 144 DPI the factor is 1.5, so an origin of 10 becomes 15 and a
  // width of 1280 becomes 1920.
  const double scaleFactor = dpi / 96.0;

  // WindowProcedure sets windowHandle while this call is still running. The style has no
  // WS_VISIBLE, so the window stays hidden until Reveal.
  HWND window = CreateWindowExW(0, windowClass, title.c_str(), WS_OVERLAPPEDWINDOW, Scale(origin.x, scaleFactor),
                                Scale(origin.y, scaleFactor), Scale(size.width, scaleFactor),
                                Scale(size.height, scaleFactor), nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!window) return false;

  ApplyTitleBarTheme(window);
  // When OnCreated refuses, the native window still exists until Teardown or the destructor.
  return OnCreated();
}

bool Win32Window::Reveal() { return ShowWindow(windowHandle, SW_SHOWNORMAL) != 0; }

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    // Messages that arrive before this pointer is stored find a null object and get the default
    // handling. WM_NCCREATE itself also goes on to DefWindowProcW, whose result lets the creation
    // continue.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    auto* that = static_cast<Win32Window*>(create->lpCreateParams);
    EnableFullDpiSupportIfAvailable(window);
    that->windowHandle = window;
  } else if (Win32Window* that = FromHandle(window)) {
    return that->HandleMessage(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // A registered id is known only at run time, so it cannot be a case label. The test for 0 keeps
  // WM_NULL from matching when no message is set.
  if (forwardMessage != 0 && message == forwardMessage) {
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    return 0;
  }
  switch (message) {
    case WM_DESTROY:
      // Cleared first, so that Teardown does not call DestroyWindow on a window already being
      // destroyed.
      windowHandle = nullptr;
      Teardown();
      if (quitWhenClosed) PostQuitMessage(0);
      return 0;

    case WM_DPICHANGED: {
      auto* suggested = reinterpret_cast<RECT*>(lparam);
      const LONG width = suggested->right - suggested->left;
      const LONG height = suggested->bottom - suggested->top;
      SetWindowPos(window, nullptr, suggested->left, suggested->top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }

    case WM_SIZE: {
      const RECT rect = GetClientBounds();
      // Sizes can arrive before EmbedContent has set a child.
      if (childContent) {
        MoveWindow(childContent, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
      }
      return 0;
    }

    case WM_ACTIVATE:
      if (childContent) SetFocus(childContent);
      return 0;

    case WM_DWMCOLORIZATIONCOLORCHANGED: ApplyTitleBarTheme(window); return 0;
  }

  return DefWindowProcW(windowHandle, message, wparam, lparam);
}

void Win32Window::Teardown() {
  // DestroyWindow below sends WM_DESTROY, which enters Teardown again, so OnTeardown can run twice
  // for one closing, and Open also runs it before there is a window. Overrides must tolerate both.
  OnTeardown();
  if (windowHandle) {
    DestroyWindow(windowHandle);
    windowHandle = nullptr;
  }
  if (liveWindowCount == 0) WindowClassRegistration::GetInstance()->UnregisterWindowClass();
}

Win32Window* Win32Window::FromHandle(HWND window) {
  return reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void Win32Window::EmbedContent(HWND content) {
  childContent = content;
  SetParent(content, windowHandle);
  const RECT frame = GetClientBounds();
  MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
  SetFocus(childContent);
}

HWND Win32Window::GetHandle() const { return windowHandle; }

void Win32Window::SetQuitWhenClosed(bool quit) { quitWhenClosed = quit; }

void Win32Window::ComeForwardOn(UINT message) { forwardMessage = message; }

RECT Win32Window::GetClientBounds() const {
  RECT frame{};
  // If the call fails, the zeroed rectangle is returned as an empty one.
  GetClientRect(windowHandle, &frame);
  return frame;
}

bool Win32Window::OnCreated() { return true; }

void Win32Window::OnTeardown() {}

void Win32Window::ApplyTitleBarTheme(HWND window) {
  DWORD light = 0;
  DWORD size = sizeof(light);
  const LSTATUS result =
      RegGetValueW(HKEY_CURRENT_USER, kThemeKey, kThemeValue, RRF_RT_REG_DWORD, nullptr, &light, &size);
  // A missing value, or one that is not a DWORD, leaves the title bar as it is.
  if (result != ERROR_SUCCESS) return;
  const BOOL dark = light == 0 ? TRUE : FALSE;
  DwmSetWindowAttribute(window, kDwmUseImmersiveDarkMode, &dark, sizeof(dark));
}

}  // namespace tarnovella
