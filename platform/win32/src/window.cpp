// Windows, window classes and the message loop on Qt widgets and Qt's event loop.
#include "internal.h"

#include "tv_win32_qt.h"
#include "tv_win32_testing.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace tarnovella::win32 {
namespace {

// Implements Win32 window classes, window handles and the message queue on top of QWidget and
// QEventLoop. CreateWindowExW makes a widget and a TvWin32Window, lists the handle as live, and
// attaches a filter that turns Qt events into calls of the window procedure. Posted messages go
// into a locked queue that GetMessageW empties, running Qt's event loop while it waits. A
// procedure may destroy its own window during a call, so code that goes on using a handle
// afterwards must first ask isLive again.
struct WindowClass {
  WNDCLASSW definition{};
  std::u16string name;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
};

// Registration, lookup and the in-use check all go through this folded form, so they agree on
// which names are equal.
std::u16string classKey(LPCWSTR name) { return name ? detail::foldCase(std::u16string(name)) : std::u16string(); }

std::map<std::u16string, WindowClass>& classes() {
  static std::map<std::u16string, WindowClass> registered;
  return registered;
}

// The authority on which handles exist. An HWND is a plain pointer to a TvWin32Window, and looking
// it up here does not dereference it, so a stale handle can be tested.
std::set<HWND>& liveWindows() {
  static std::set<HWND> windows;
  return windows;
}

// Keyed by raw widget address, so an entry has to go when its widget does; otherwise a new widget
// at the same address would find the old handle.
std::unordered_map<QWidget*, HWND>& windowsByWidget() {
  static std::unordered_map<QWidget*, HWND> map;
  return map;
}

// Posted messages may come from any thread, as on Windows.
struct PostedQueue {
  // Guards the three fields below; it must not be held while Qt events or window procedures run,
  // since those may post messages.
  std::mutex lock;
  std::deque<MSG> messages;
  // A flag and not a queue entry, so that WM_QUIT comes out only after the messages already
  // posted.
  bool quitPending = false;
  int quitCode = 0;
};

PostedQueue& posted() {
  static PostedQueue queue;
  return queue;
}

// The innermost loop in which GetMessageW is waiting, or null. It points to an object on that
// call's stack, so GetMessageW puts the former value back before returning to its check.
QEventLoop* waitingLoop = nullptr;

class Waker final : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) {
      // Ending the loop returns control to GetMessageW, which looks at the queue again. With no
      // loop waiting there is nothing to do, as the next GetMessageW checks the queue before it
      // waits.
      if (waitingLoop) waitingLoop->quit();
      return true;
    }
    return QObject::event(event);
  }
};

Waker* waker() {
  static Waker* instance = [] {
    auto* object = new Waker;
    // Qt delivers a posted event in the receiver's thread, so this makes wake-ups from other
    // threads run in the application's thread. An object can only be moved away from the thread it
    // lives in, which here is the one that has just created it.
    if (QCoreApplication::instance()) object->moveToThread(QCoreApplication::instance()->thread());
    return object;
  }();
  return instance;
}

// postEvent may be called from any thread and takes ownership of the event.
void wake() { QCoreApplication::postEvent(waker(), new QEvent(QEvent::User)); }

std::map<QScreen*, UINT>& dpiOverrides() {
  static std::map<QScreen*, UINT> overrides;
  return overrides;
}

// Win32's right and bottom lie one past the last pixel, while QRect::right() is the last pixel
// itself: x 10 and width 100 give 110 here, not 109.
RECT rectOf(const QRect& rect) { return RECT{rect.x(), rect.y(), rect.x() + rect.width(), rect.y() + rect.height()}; }

// Outer rectangle for a top-level window, parent-relative one for a child. expandedTo keeps the
// result from being smaller than the client area.
QRect windowGeometry(HWND window) {
  QWidget* widget = window->widget;
  if (window->topLevel) return QRect(widget->pos(), widget->frameGeometry().size().expandedTo(widget->size()));
  return widget->geometry();
}

// Windows rectangles are outer ones; Qt sizes the client area, so the frame (once known) comes off.
void placeTopLevel(QWidget* widget, std::optional<QPoint> position, std::optional<QSize> outerSize) {
  // Zero until the window system has reported a frame, and the widget then gets the full outer
  // size. With a frame of 16 by 39, an outer size of 800 by 600 leaves a client area of 784 by
  // 561.
  const QSize frame = (widget->frameGeometry().size() - widget->size()).expandedTo(QSize(0, 0));
  if (position) widget->move(*position);
  if (outerSize) {
    widget->resize(std::max(0, outerSize->width() - frame.width()), std::max(0, outerSize->height() - frame.height()));
  }
}

// Reached both from Qt's resize events and directly from ShowWindow, SetWindowPos and MoveWindow.
// Comparing with the last reported size keeps one change from being announced twice.
void sendSizeIfChanged(HWND window) {
  if (!detail::isLive(window) || !window->owned || !window->widget) return;
  const QSize size = window->widget->size();
  if (window->reportedSize == size) return;
  // Stored before the call, so that a procedure that moves or shows the window in its WM_SIZE
  // handler does not get the same size again.
  window->reportedSize = size;
  WPARAM kind = SIZE_RESTORED;
  if (window->widget->isMinimized())
    kind = SIZE_MINIMIZED;
  else if (window->widget->isMaximized())
    kind = SIZE_MAXIMIZED;
  detail::callProcedure(window, WM_SIZE, kind, MAKELPARAM(size.width(), size.height()));
}

void sendDpiChanged(HWND window, UINT newDpi) {
  const UINT oldDpi = window->dpi ? window->dpi : 96;
  if (newDpi == oldDpi) return;
  // Stored first, so that a nested call with the same value ends at the comparison above.
  window->dpi = newDpi;
  const QRect current = windowGeometry(window);
  const double factor = static_cast<double>(newDpi) / oldDpi;
  // Keeps the top left corner and scales the size: from 96 to 144 DPI, 800 by 600 becomes 1200 by
  // 900. It is only a suggestion to the procedure, nothing is resized here, and the pointer is
  // good only during the call.
  RECT suggested{current.x(), current.y(), current.x() + static_cast<LONG>(current.width() * factor),
                 current.y() + static_cast<LONG>(current.height() * factor)};
  detail::callProcedure(window, WM_DPICHANGED, MAKEWPARAM(newDpi, newDpi), reinterpret_cast<LPARAM>(&suggested));
}

// Turns the Qt events of a window made by CreateWindowExW into its window messages.
class MessageSource final : public QObject {
 public:
  explicit MessageSource(HWND window) : window(window) {}

  // Returning false lets Qt go on handling the event; only Close is held back.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!detail::isLive(window) || !window->widget) return false;
    // Besides the widget, this filter may sit on its QWindow, which the Show case below adds to
    // catch the first expose.
    if (watched != window->widget) {
      if (event->type() == QEvent::Expose && watched == window->widget->windowHandle()) firstExposed(watched);
      return false;
    }
    switch (event->type()) {
      case QEvent::Resize:
      case QEvent::WindowStateChange: sendSizeIfChanged(window); break;
      case QEvent::WindowActivate:
        if (window->topLevel) detail::callProcedure(window, WM_ACTIVATE, WA_ACTIVE, 0);
        break;
      case QEvent::WindowDeactivate:
        if (window->topLevel) detail::callProcedure(window, WM_ACTIVATE, WA_INACTIVE, 0);
        break;
      case QEvent::Close:
        // The close button asks; the window procedure decides (DefWindowProcW destroys the window). Posted,
        // so that the window never goes away under the code that asked for the close.
        event->ignore();
        // The window is already on its way out, so no further WM_CLOSE is queued.
        if (window->destroying) return true;
        if (window->topLevel) detail::closePopups();
        PostMessageW(window, WM_CLOSE, 0, 0);
        return true;
      case QEvent::ApplicationFontChange:
        if (window->topLevel) detail::callProcedure(window, WM_FONTCHANGE, 0, 0);
        break;
      case QEvent::ThemeChange:
        if (window->topLevel) detail::callProcedure(window, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
        break;
      case QEvent::Show:
        // Its first frame is painted as its window is first exposed: the class's icon follows that frame.
        if (window->pendingIcon && window->widget->windowHandle())
          window->widget->windowHandle()->installEventFilter(this);
        break;
      default: break;
    }
    return false;
  }

  void firstExposed(QObject* topLevel) {
    // An expose event is also sent when a window stops being visible; the filter stays in place
    // until it really is on screen.
    if (!static_cast<QWindow*>(topLevel)->isExposed()) return;
    topLevel->removeEventFilter(this);
    // Taking the icon out of pendingIcon makes this happen once. The queued call runs after the
    // current expose event is done, and Qt drops it if the widget is destroyed first. The bare
    // icon pointer may be captured because LoadIconW's icons live as long as the process.
    if (TvWin32Icon* icon = std::exchange(window->pendingIcon, nullptr)) {
      QMetaObject::invokeMethod(
          window->widget, [widget = window->widget, icon] { widget->setWindowIcon(icon->icon()); },
          Qt::QueuedConnection);
    }
  }

  void screenChanged(QScreen* screen) {
    if (!detail::isLive(window) || !screen) return;
    sendDpiChanged(window, dpiForMonitor(monitorForScreen(screen)));
  }

 private:
  HWND window;
};

// Removes the handle from all tables but does not free it; the caller deletes it afterwards. The
// connection goes first, so that the widget's later destruction does not reach a handle already
// deleted.
void forget(HWND window) {
  QObject::disconnect(window->widgetGone);
  liveWindows().erase(window);
  // Searches by handle and not by widget, because window->widget may already have become null when
  // the widget is being destroyed.
  for (auto it = windowsByWidget().begin(); it != windowsByWidget().end();) {
    if (it->second == window)
      it = windowsByWidget().erase(it);
    else
      ++it;
  }
}

// window->widget must be set before this is called. Afterwards the handle is live and can receive
// messages.
HWND track(HWND window) {
  liveWindows().insert(window);
  QWidget* widget = window->widget;
  windowsByWidget()[widget] = window;
  // A widget deleted by its owner takes its handle with it.
  window->widgetGone = QObject::connect(widget, &QObject::destroyed, [window, widget] {
    auto it = windowsByWidget().find(widget);
    // The entry may be gone or belong to another handle by now; then there is nothing left to
    // free.
    if (it == windowsByWidget().end() || it->second != window || !detail::isLive(window)) return;
    forget(window);
    delete window;
  });
  return window;
}

// Direct children only, and only those that have a handle. The result is a copy, so DestroyWindow
// can change the tables while walking it.
std::vector<HWND> childrenOf(HWND window) {
  std::vector<HWND> children;
  if (!window->widget) return children;
  for (QObject* object : window->widget->children()) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) continue;
    auto it = windowsByWidget().find(widget);
    if (it != windowsByWidget().end()) children.push_back(it->second);
  }
  return children;
}

std::string classLabel(LPCWSTR name) { return detail::narrow(name); }

}  // namespace

namespace detail {

bool isLive(HWND window) { return window && liveWindows().count(window) > 0; }

void closePopups() {
  while (QWidget* popup = QApplication::activePopupWidget()) {
    popup->close();
    // Without this check a popup that ignores close() would keep the loop running forever.
    if (QApplication::activePopupWidget() == popup) break;  // one that refuses to close stays
  }
}

// Posting only queues, so no procedure runs here and the set being walked cannot change in this
// thread. The result tells whether any window was addressed.
bool postToTopLevelWindows(UINT message, WPARAM wparam, LPARAM lparam) {
  bool any = false;
  for (HWND window : liveWindows()) {
    if (!window->owned || !window->topLevel || window->destroying) continue;
    PostMessageW(window, message, wparam, lparam);
    any = true;
  }
  return any;
}

// The common way into a window procedure for sent, dispatched and Qt-born messages. A dead handle
// gives 0, which also covers messages whose window went away while they were queued.
LRESULT callProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!isLive(window)) return 0;
  WNDPROC procedure = window->procedure;
  if (!procedure) return DefWindowProcW(window, message, wparam, lparam);
  // A depth above 0 tells DestroyWindow that this window's procedure is still on the stack, so
  // that the widget is deleted later and not at once.
  ++window->dispatchDepth;
  const LRESULT result = procedure(window, message, wparam, lparam);
  // The procedure may have destroyed the window, in which case its memory is already freed.
  if (isLive(window)) --window->dispatchDepth;
  return result;
}

}  // namespace detail

// Finds the handle of a widget or makes one on first request. Such a handle is not marked as owned
// and gets no procedure, so its messages go to DefWindowProcW and its widget stays with whoever
// made it.
HWND windowForWidget(QWidget* widget) {
  if (!widget) return nullptr;
  auto it = windowsByWidget().find(widget);
  if (it != windowsByWidget().end()) return it->second;
  auto* window = new TvWin32Window;
  window->widget = widget;
  window->topLevel = widget->isWindow();
  window->style = window->topLevel ? WS_OVERLAPPEDWINDOW : WS_CHILD | WS_VISIBLE;
  return track(window);
}

QWidget* widgetForWindow(HWND window) { return detail::isLive(window) ? window->widget.data() : nullptr; }

// A monitor handle is the QScreen's address. It is compared with the current screens before use,
// so the handle of an unplugged screen gives null.
QScreen* screenForMonitor(HMONITOR monitor) {
  auto* screen = reinterpret_cast<QScreen*>(monitor);
  const auto screens = QGuiApplication::screens();
  return screens.contains(screen) ? screen : nullptr;
}

HMONITOR monitorForScreen(QScreen* screen) { return reinterpret_cast<HMONITOR>(screen); }

// A test override comes before the value Qt reports; an unknown monitor counts as 96.
UINT dpiForMonitor(HMONITOR monitor) {
  QScreen* screen = screenForMonitor(monitor);
  if (!screen) return 96;
  auto it = dpiOverrides().find(screen);
  if (it != dpiOverrides().end()) return it->second;
  // Geometry here is in Qt's device-independent pixels, which Qt has already scaled by the device pixel
  // ratio: only what is left of the screen's DPI beyond that is for the program to apply.
  const double dpi = screen->logicalDotsPerInch();
  return dpi > 0 ? static_cast<UINT>(std::lround(dpi)) : 96;
}

namespace testing {

void setScreenDpi(QScreen* screen, UINT dpi) {
  // Recorded before the messages go out, so a procedure that asks for the monitor's DPI while
  // handling WM_DPICHANGED gets the new value.
  dpiOverrides()[screen] = dpi;
  for (HWND window : topLevelWindows()) {
    if (window->widget && window->widget->screen() == screen) sendDpiChanged(window, dpi);
  }
}

void clearScreenDpi() { dpiOverrides().clear(); }

bool isClassRegistered(const std::u16string& className) { return classes().count(classKey(className.c_str())) > 0; }

// Leaves out children, handles that only wrap someone else's widget, and windows already being
// destroyed.
std::vector<HWND> topLevelWindows() {
  std::vector<HWND> windows;
  for (HWND window : liveWindows()) {
    if (window->owned && window->topLevel && !window->destroying) windows.push_back(window);
  }
  return windows;
}

bool hasPendingMessages() {
  std::lock_guard guard(posted().lock);
  return !posted().messages.empty() || posted().quitPending;
}

void discardPendingMessages() {
  std::lock_guard guard(posted().lock);
  posted().messages.clear();
  // The old quitCode may stay, as it is read only when quitPending is set, and PostQuitMessage
  // sets both together.
  posted().quitPending = false;
}

void notifyColorizationChanged() {
  // Called directly and not posted, so the procedures have run by the time this returns.
  for (HWND window : topLevelWindows()) detail::callProcedure(window, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
}

std::optional<bool> darkTitleBar(HWND window) { return detail::isLive(window) ? window->darkTitleBar : std::nullopt; }

std::string themeVariant(HWND window) { return detail::isLive(window) ? window->themeVariant : std::string(); }

}  // namespace testing
}  // namespace tarnovella::win32

using namespace tarnovella::win32;
using tarnovella::win32::detail::isLive;
using tarnovella::win32::detail::log;

const QIcon& TvWin32Icon::icon() {
  // Loaded on first use and kept. An empty resource name gives a null QIcon, which is what icons
  // loaded without a module have.
  if (!loaded) loaded = resource.isEmpty() ? QIcon() : QIcon(resource);
  return *loaded;
}

extern "C" {

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
  if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string key = classKey(windowClass->lpszClassName);
  log("RegisterClassW(" + classLabel(windowClass->lpszClassName) + ")");
  if (classes().count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WindowClass entry;
  // Copies the caller's structure, including pointers into the caller's memory. The name is kept
  // as a string of its own, and both text pointers are cleared so that nothing reads them after
  // the caller has freed them.
  entry.definition = *windowClass;
  entry.name = windowClass->lpszClassName;
  entry.definition.lpszClassName = nullptr;
  entry.definition.lpszMenuName = nullptr;
  entry.icon = windowClass->hIcon;
  entry.cursor = windowClass->hCursor;
  classes()[key] = entry;
  // Any nonzero value means success to the caller. Windows numbers its string atoms from 0xC000 as
  // well.
  static ATOM nextAtom = 0xC000;
  return nextAtom++;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  log("UnregisterClassW(" + classLabel(className) + ")");
  const std::u16string key = classKey(className);
  auto it = classes().find(key);
  if (it == classes().end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  for (HWND window : liveWindows()) {
    // A window that is being destroyed still counts until forget has removed it, so a class cannot
    // be unregistered from within its last window's WM_DESTROY.
    if (window->owned && classKey(window->className.c_str()) == key) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  }
  classes().erase(it);
  return TRUE;
}

// Builds the widget and its handle, then asks the procedure twice, with WM_NCCREATE and WM_CREATE,
// whether creation may go on. Null means failure or that the procedure destroyed the window
// meanwhile.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  log("CreateWindowExW(" + detail::narrow(windowName) + ", " + std::to_string(x) + ", " + std::to_string(y) + ", " +
      std::to_string(width) + ", " + std::to_string(height) + ")");
  auto found = classes().find(classKey(className));
  if (found == classes().end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return nullptr;
  }
  if (parent && !isLive(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  const WindowClass& windowClass = found->second;
  // Both are needed. A parent without WS_CHILD still gives a top-level window, and the parent then
  // appears only in the CREATESTRUCTW.
  const bool child = (style & WS_CHILD) && parent;

  auto* window = new TvWin32Window;
  window->owned = true;
  window->topLevel = !child;
  window->className = windowClass.name;
  window->procedure = windowClass.definition.lpfnWndProc;
  window->style = style;

  auto* widget = new QWidget(child ? parent->widget.data() : nullptr);
  window->widget = widget;
  // Closing must not free the widget behind the handle's back; DestroyWindow decides when it is
  // deleted.
  widget->setAttribute(Qt::WA_DeleteOnClose, false);
  // As on Windows, a default x makes y meaningless too, and a default width does the same to the
  // height. Both pairs become 0 here, and the procedure sees these zeros in CREATESTRUCTW.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) width = height = 0;
  if (window->topLevel) {
    widget->setWindowTitle(detail::toQString(windowName));
    window->pendingIcon = windowClass.icon;
    widget->move(x, y);
    widget->resize(std::max(width, 0), std::max(height, 0));
    // Chosen before the DPI is read, so that the window starts with the value of the screen it
    // will appear on.
    if (QScreen* screen = QGuiApplication::screenAt(QPoint(x, y))) widget->setScreen(screen);
    window->dpi = dpiForMonitor(monitorForScreen(widget->screen()));
  } else {
    widget->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
  }
  // The class's cursor counts only as present or absent, since LoadCursorW knows just the arrow.
  if (windowClass.cursor) widget->setCursor(Qt::ArrowCursor);
  // Has to come before the first message, because callProcedure ignores handles that are not
  // listed as live.
  track(window);

  auto* source = new MessageSource(window);
  // The widget owns the filter, so the two end together.
  source->setParent(widget);
  window->eventFilter = source;
  widget->installEventFilter(source);
  if (window->topLevel) {
    // Asking for the id forces the native window into being; before that, windowHandle() may be
    // null and there would be nothing to connect to below.
    widget->winId();
    placeTopLevel(widget, QPoint(x, y), QSize(std::max(width, 0), std::max(height, 0)));
    if (QWindow* handle = widget->windowHandle()) {
      QObject::connect(handle, &QWindow::screenChanged, source,
                       [source](QScreen* screen) { source->screenChanged(screen); });
    }
    tarnovella::win32::detail::watchRegistryFile();
  }

  CREATESTRUCTW create{};
  create.lpCreateParams = param;
  create.hInstance = instance;
  create.hMenu = menu;
  create.hwndParent = parent;
  create.cx = width;
  create.cy = height;
  create.x = x;
  create.y = y;
  create.style = static_cast<LONG>(style);
  create.lpszName = windowName;
  create.lpszClass = className;
  create.dwExStyle = exStyle;
  // Zero refuses the window. A procedure that passes this message to DefWindowProcW gets TRUE and
  // lets creation go on.
  if (!detail::callProcedure(window, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
    DestroyWindow(window);
    return nullptr;
  }
  if (!isLive(window)) return nullptr;
  // Here -1 is the refusal, and 0 means go on.
  if (detail::callProcedure(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(window);
    return nullptr;
  }
  if (!isLive(window)) return nullptr;
  // Comes last, so that the procedure has finished its WM_CREATE setup before the window is shown.
  if (style & WS_VISIBLE) ShowWindow(window, SW_SHOW);
  return window;
}

// Turns false as soon as destruction starts, while isLive stays true so that WM_DESTROY and
// WM_NCDESTROY can still be delivered.
BOOL IsWindow(HWND window) { return isLive(window) && !window->destroying; }

// Runs in a fixed order: hide, WM_DESTROY, the children, WM_NCDESTROY, then the handle and its
// widget. After each message the handle is checked again, because the procedure may have deleted
// the widget and with it the handle.
BOOL DestroyWindow(HWND window) {
  if (!isLive(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A procedure that calls DestroyWindow again from its WM_DESTROY handler ends here, without a
  // second round of messages.
  if (window->destroying) return TRUE;
  log("DestroyWindow");
  window->destroying = true;
  // A copy that outlives the handle and becomes null by itself if the widget is deleted along the
  // way.
  QPointer<QWidget> widget = window->widget;
  if (widget && window->owned) widget->hide();
  detail::callProcedure(window, WM_DESTROY, 0, 0);
  if (!isLive(window)) return TRUE;
  for (HWND child : childrenOf(window)) {
    if (child->owned) {
      DestroyWindow(child);
    } else {
      // Somebody else's widget (the engine's view) stays theirs to delete: only its handle ends here.
      if (child->widget) {
        child->widget->hide();
        // Detached from the parent widget, which would otherwise delete it along with its other
        // children.
        child->widget->setParent(nullptr);
      }
      forget(child);
      delete child;
    }
  }
  if (!isLive(window)) return TRUE;
  detail::callProcedure(window, WM_NCDESTROY, 0, 0);
  if (!isLive(window)) return TRUE;
  // Both values are read now because the handle is freed before they are needed.
  const bool busy = window->dispatchDepth > 0;
  const bool owned = window->owned;
  forget(window);
  delete window;
  if (widget && owned) {
    // A WM_CLOSE that reaches DefWindowProcW arrives here with depth 1: the procedure is still
    // running, so the widget waits for the event loop. At depth 0 it can go at once.
    if (busy)
      widget->deleteLater();
    else
      delete widget.data();
  }
  return TRUE;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(window); return 0;
    // Windows ends a program whose session ended; here its window goes, which ends a program that quits with it.
    case WM_ENDSESSION:
      // A zero wparam means that the session is not ending after all, so the window stays.
      if (wparam) DestroyWindow(window);
      return 0;
    default: return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  if (!isLive(window) || index != GWLP_USERDATA) {
    SetLastError(isLive(window) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const LONG_PTR previous = window->userData;
  window->userData = value;
  // The previous value may itself be 0, so a caller can tell success from failure only by the
  // cleared error.
  SetLastError(ERROR_SUCCESS);
  return previous;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  if (!isLive(window) || index != GWLP_USERDATA) {
    SetLastError(isLive(window) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return window->userData;
}

// Looks at the immediate parent widget only. Null is returned for a top-level window, and also
// when that parent has no handle.
HWND GetParent(HWND window) {
  if (!isLive(window) || !window->widget || window->topLevel) return nullptr;
  QWidget* parent = window->widget->parentWidget();
  auto it = windowsByWidget().find(parent);
  return it == windowsByWidget().end() ? nullptr : it->second;
}

HWND SetParent(HWND child, HWND newParent) {
  log("SetParent");
  if (!isLive(child) || (newParent && !isLive(newParent)) || !child->widget) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND previous = GetParent(child);
  QWidget* widget = child->widget;
  // Qt moves a widget to the origin of its new parent and hides it, so the geometry is saved here,
  // then restored, and the widget is shown again. When it is detached instead, it stays hidden.
  const QRect geometry = widget->geometry();
  widget->setParent(newParent ? newParent->widget.data() : nullptr);
  child->topLevel = newParent == nullptr;
  if (newParent) {
    widget->setGeometry(geometry);
    widget->show();
  }
  // Windows gives the desktop as the previous parent of a top-level window; there is no such handle here.
  return previous;
}

BOOL ShowWindow(HWND window, int command) {
  log("ShowWindow(" + std::to_string(command) + ")");
  if (!isLive(window) || !window->widget) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  QWidget* widget = window->widget;
  // The result is the visibility before the call, not success, as on Windows.
  const BOOL wasVisible = widget->isVisible() ? TRUE : FALSE;
  switch (command) {
    case SW_HIDE: widget->hide(); break;
    case SW_SHOWMINIMIZED: widget->showMinimized(); break;
    case SW_SHOWMAXIMIZED: widget->showMaximized(); break;
    // Every other command, SW_SHOW included, brings a top-level window back from minimized or
    // maximized and activates it.
    default:
      if (window->topLevel) {
        widget->showNormal();
        widget->activateWindow();
      } else {
        widget->show();
      }
      break;
  }
  sendSizeIfChanged(window);
  return wasVisible;
}

BOOL IsWindowVisible(HWND window) { return isLive(window) && window->widget && window->widget->isVisible(); }

BOOL SetWindowPos(HWND window, HWND, int x, int y, int width, int height, UINT flags) {
  log("SetWindowPos(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(width) + ", " +
      std::to_string(height) + ", " + std::to_string(flags) + ")");
  if (!isLive(window) || !window->widget) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  QWidget* widget = window->widget;
  if (window->topLevel) {
    // An empty optional leaves that part alone. The position in the z-order is ignored, and of the
    // flags only these two have an effect.
    placeTopLevel(widget, (flags & SWP_NOMOVE) ? std::nullopt : std::optional<QPoint>(QPoint(x, y)),
                  (flags & SWP_NOSIZE) ? std::nullopt : std::optional<QSize>(QSize(width, height)));
  } else {
    QRect geometry = widget->geometry();
    // moveTopLeft keeps the size, so move and resize can be left out independently of each other.
    if (!(flags & SWP_NOMOVE)) geometry.moveTopLeft(QPoint(x, y));
    if (!(flags & SWP_NOSIZE)) geometry.setSize(QSize(std::max(0, width), std::max(0, height)));
    widget->setGeometry(geometry);
  }
  sendSizeIfChanged(window);
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  log("MoveWindow(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(width) + ", " +
      std::to_string(height) + ")");
  if (!isLive(window) || !window->widget) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  QWidget* widget = window->widget;
  // A top-level size includes the frame, which placeTopLevel takes off; a child has none and is
  // set directly.
  if (window->topLevel) {
    placeTopLevel(widget, QPoint(x, y), QSize(width, height));
  } else {
    widget->setGeometry(x, y, std::max(0, width), std::max(0, height));
  }
  if (repaint) widget->update();
  sendSizeIfChanged(window);
  return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect) {
  if (!isLive(window) || !window->widget || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The widget's size leaves out the frame, so it is the client area, with its origin at 0, 0.
  const QSize size = window->widget->size();
  *rect = RECT{0, 0, size.width(), size.height()};
  return TRUE;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  if (!isLive(window) || !window->widget || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (window->topLevel) {
    *rect = rectOf(windowGeometry(window));
  } else {
    // A child's geometry is relative to its parent, but the caller expects screen coordinates.
    const QPoint origin = window->widget->mapToGlobal(QPoint(0, 0));
    *rect = rectOf(QRect(origin, window->widget->size()));
  }
  return TRUE;
}

HWND GetFocus(void) {
  QWidget* focused = QApplication::focusWidget();
  // Only the focused widget itself is looked up; if it has no handle, the answer is null even when
  // it lies inside a window that has one.
  auto it = windowsByWidget().find(focused);
  return it == windowsByWidget().end() ? nullptr : it->second;
}

HWND SetFocus(HWND window) {
  log("SetFocus");
  HWND previous = GetFocus();
  // A null window changes nothing and just reports the current focus.
  if (!window) return previous;
  if (!isLive(window) || !window->widget) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  window->widget->setFocus(Qt::OtherFocusReason);
  return previous;
}

// Off all screens, the flags decide: null, the primary screen, or for other values the nearest
// one.
HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  const QPoint position(point.x, point.y);
  if (QScreen* screen = QGuiApplication::screenAt(position)) return monitorForScreen(screen);
  if (flags == MONITOR_DEFAULTTONULL) return nullptr;
  if (flags == MONITOR_DEFAULTTOPRIMARY) return monitorForScreen(QGuiApplication::primaryScreen());
  QScreen* nearest = QGuiApplication::primaryScreen();
  long best = -1;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect geometry = screen->geometry();
    // The distance to the nearer edge, or 0 when the point lies within the screen's span. For a
    // screen from 0 to 1919 and x = 2000 the three values are -2000, 0 and 81, so dx is 81.
    const long dx = std::max({geometry.left() - point.x, 0, point.x - geometry.right()});
    const long dy = std::max({geometry.top() - point.y, 0, point.y - geometry.bottom()});
    const long distance = dx * dx + dy * dy;
    // best starts at -1 so that the first screen is taken; at equal distance the earlier one
    // stays. Squared distances are enough for comparing.
    if (best < 0 || distance < best) {
      best = distance;
      nearest = screen;
    }
  }
  return monitorForScreen(nearest);
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
  if (isLive(window) && window->widget && window->widget->screen()) return monitorForScreen(window->widget->screen());
  // Without a usable window, asking for the nearest monitor also gives the primary one.
  return flags == MONITOR_DEFAULTTONULL ? nullptr : monitorForScreen(QGuiApplication::primaryScreen());
}

// Takes the oldest message whatever window or range was asked for, and blocks while there is none.
// WM_QUIT comes when the queue is empty and is the one case that returns FALSE, which ends the
// usual loop.
BOOL GetMessageW(LPMSG message, HWND, UINT, UINT) {
  if (!message) return -1;
  for (;;) {
    {
      // The inner block releases the lock before the wait below; held during exec() it would block
      // whoever tries to post a message.
      std::lock_guard guard(posted().lock);
      if (!posted().messages.empty()) {
        *message = posted().messages.front();
        posted().messages.pop_front();
        return TRUE;
      }
      if (posted().quitPending) {
        // Cleared, so one PostQuitMessage ends one message loop.
        posted().quitPending = false;
        *message = MSG{};
        message->message = WM_QUIT;
        message->wParam = static_cast<WPARAM>(posted().quitCode);
        return FALSE;
      }
    }
    // A message posted after the check above wakes this loop: its wake-up event is handled inside exec().
    QEventLoop loop;
    // Qt events handled inside exec() may call GetMessageW again, so the outer loop is remembered
    // and put back afterwards.
    QEventLoop* const outer = std::exchange(waitingLoop, &loop);
    loop.exec();
    waitingLoop = outer;
    // A nested wait may have taken the wake-up meant for the outer one: let the outer look at the queue again.
    if (outer) outer->quit();
  }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* message) {
  // Messages posted without a window have no procedure to go to and are dropped here.
  if (!message || !message->hwnd) return 0;
  return detail::callProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

// Queues the message and returns at once, from any thread. The handle is not checked until
// dispatch, and whatever lparam points to must still exist then.
BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (window == HWND_BROADCAST) return detail::broadcast(message, wparam, lparam);
  {
    std::lock_guard guard(posted().lock);
    MSG entry{};
    entry.hwnd = window;
    entry.message = message;
    entry.wParam = wparam;
    entry.lParam = lparam;
    posted().messages.push_back(entry);
  }
  // Called after the lock is released, so that the woken thread does not have to wait for it.
  wake();
  return TRUE;
}

// Bypasses the queue: the procedure runs inside this call and its result is returned, ahead of
// messages posted earlier.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return detail::callProcedure(window, message, wparam, lparam);
}

void PostQuitMessage(int exitCode) {
  log("PostQuitMessage(" + std::to_string(exitCode) + ")");
  {
    std::lock_guard guard(posted().lock);
    // Calling this again before the quit is delivered only replaces the exit code.
    posted().quitPending = true;
    posted().quitCode = exitCode;
  }
  wake();
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR iconName) {
  // Shared icons, as the system's are: one per name, never destroyed, living as long as the process (a window
  // class may hold one up to the process's last moment, after static objects are gone).
  static auto& icons = *new std::map<std::string, std::unique_ptr<TvWin32Icon>>;
  std::string key;
  // A number passed as a pointer, as MAKEINTRESOURCE does, is turned into its decimal text, so 101
  // is looked up as "101"; it must not be read as a string.
  if (IS_INTRESOURCE(iconName))
    key = std::to_string(reinterpret_cast<UINT_PTR>(iconName));
  else
    key = detail::narrow(iconName);
  // Resources of the program are Qt resources under ":/tv_win32/icons/<name>" (the host's icon 101).
  const QString path = QStringLiteral(":/tv_win32/icons/%1").arg(QString::fromStdString(key));
  // The prefix keeps a program's icon and a system icon of the same name apart.
  const std::string cacheKey = (instance ? "module:" : "system:") + key;
  auto it = icons.find(cacheKey);
  if (it != icons.end()) return it->second.get();
  // Only a program's own icon can be missing. A system one has no resource behind it and still
  // gives a valid handle, whose icon is empty.
  if (instance && !QFile::exists(path)) {
    SetLastError(1813 /* ERROR_RESOURCE_TYPE_NOT_FOUND */);
    return nullptr;
  }
  auto icon = std::make_unique<TvWin32Icon>();
  if (instance) icon->resource = path;
  return (icons[cacheKey] = std::move(icon)).get();
}

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR) {
  // One shared object for all names, living as long as the process, so callers have nothing to
  // release.
  static TvWin32Icon arrow{QString(), std::nullopt, true};
  return &arrow;
}

}  // extern "C"
