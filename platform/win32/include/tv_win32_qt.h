// The Windows layer's bridge to Qt, for the engine and the plug-ins: window handles of widgets made
// elsewhere (the engine's view), and monitors as Qt screens.
#pragma once

#include <windows.h>

class QScreen;
class QWidget;

namespace tarnovella::win32 {

// The handle of a widget that the Windows layer did not create; made once per widget and invalid once the
// widget is gone. Such a window has no window procedure: messages to it get DefWindowProcW.
HWND windowForWidget(QWidget* widget);
// The widget behind a live handle, else null.
QWidget* widgetForWindow(HWND window);

QScreen* screenForMonitor(HMONITOR monitor);
HMONITOR monitorForScreen(QScreen* screen);
// The monitor's DPI (96 at 100 %), honouring a test's setting for the screen.
UINT dpiForMonitor(HMONITOR monitor);

// Starts reading the system's font configuration on a thread of its own (once), as Windows has it ready for a
// program: the process entry calls it first, so that the first font the program asks for is at hand.
void readFontsAhead();
// Starts connecting to the session bus on a thread of its own (once, with the application object made), so that
// the accessibility bridge finds the connection made when the first page is built.
void connectSessionBusAhead();

}  // namespace tarnovella::win32
