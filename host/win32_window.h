// A top-level window of a class registered once per process: DPI-scaled placement, the dark title bar of the
// user's theme, messages routed to the object, and one child window that fills the client area.
#pragma once

#include <windows.h>

#include <string>

namespace tarnovella {

class Win32Window {
 public:
  struct Point {
    unsigned int x;
    unsigned int y;
  };
  struct Size {
    unsigned int width;
    unsigned int height;
  };

  Win32Window();
  virtual ~Win32Window();

  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Origin and size are in units of 96 DPI; they are scaled by the DPI of the monitor nearest the origin.
  bool Open(const std::basic_string<WCHAR>& title, const Point& origin, const Size& size);
  // Shows the window; true when ShowWindow reports it was visible before.
  bool Reveal();
  // Runs OnTeardown, destroys the native window, and unregisters the class when no window object is left.
  void Teardown();
  // Makes the child the client area's content.
  void EmbedContent(HWND content);
  HWND GetHandle() const;
  void SetQuitWhenClosed(bool quitWhenClosed);
  // A registered message that brings the window forward (restored when minimized): another copy of the
  // program sends it. 0: none.
  void ComeForwardOn(UINT message);
  RECT GetClientBounds() const;

  static void ApplyTitleBarTheme(HWND window);
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // Window objects alive in the process.
  static int LiveWindowCount();

 protected:
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // Gives false to refuse the new window.
  virtual bool OnCreated();
  // Runs before the native window goes away.
  virtual void OnTeardown();

 private:
  static Win32Window* FromHandle(HWND window);

  bool quitWhenClosed = false;
  UINT forwardMessage = 0;
  HWND windowHandle = nullptr;
  HWND childContent = nullptr;
};

}  // namespace tarnovella
