// Shared state of the Windows layer. GUI thread only, except where a lock says otherwise.
#pragma once

#include <windows.h>

#include <QIcon>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

struct TvWin32Window {
  QPointer<QWidget> widget;
  // Handles are reused like Windows handles: the widget's end must only ever end its own handle.
  QMetaObject::Connection widgetGone;
  // Made by CreateWindowExW (ours to delete) or a wrapper of somebody else's widget.
  bool owned = false;
  bool topLevel = false;
  bool destroying = false;
  std::u16string className;
  WNDPROC procedure = nullptr;
  LONG_PTR userData = 0;
  DWORD style = 0;
  int dispatchDepth = 0;
  std::optional<QSize> reportedSize;
  UINT dpi = 96;
  std::optional<bool> darkTitleBar;
  std::string themeVariant;
  QObject* eventFilter = nullptr;
  // Its class's icon, given to the top-level window once it has painted its first frame: reading it (and the
  // picture plug-in Qt loads for it) would otherwise hold that frame back.
  TvWin32Icon* pendingIcon = nullptr;
};

struct TvWin32Module {
  void* library = nullptr;
  bool builtIn = false;
  std::string name;
};

struct TvWin32Icon {
  // A program's icon resource (a Qt resource path), read the first time a window shows it; none for the system's.
  QString resource;
  std::optional<QIcon> loaded;
  bool cursor = false;

  const QIcon& icon();
};

namespace tarnovella::win32::detail {

bool isLive(HWND window);
// Posts the message to every top-level window the program made; false when there is none.
bool postToTopLevelWindows(UINT message, WPARAM wparam, LPARAM lparam);
// Ends the application's pop-up menus. A pop-up runs a loop of its own, inside which the program's loop takes
// none of its posted messages: a close or the end of the session would wait for the menu to go. Windows ends a
// window's menus when the window closes or the session ends.
void closePopups();
// PostMessageW to HWND_BROADCAST: this program's top-level windows, and the other programs that registered the
// message (programs.cpp).
BOOL broadcast(UINT message, WPARAM wparam, LPARAM lparam);
LRESULT callProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void log(const std::string& line);
// Window class names and registry keys compare without regard to ASCII case, as on Windows.
std::u16string foldCase(std::u16string text);
std::string narrow(LPCWSTR text);
QString toQString(LPCWSTR text);
HMODULE mainModule();
// The console output file ("CONOUT$"), when the process has a console.
std::optional<std::string> consoleOutputPath();
void watchRegistryFile();

}  // namespace tarnovella::win32::detail
