// Test seams of the Windows layer. Everything here runs on the GUI thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QScreen;

namespace tarnovella::win32::testing {

// DPI of one screen as the monitor calls report it; a change sends WM_DPICHANGED to the top-level windows on
// that screen, with their rectangle scaled by the change as the suggested one.
void setScreenDpi(QScreen* screen, UINT dpi);
void clearScreenDpi();

// Registry values in memory, over the per-user registry file (QStandardPaths' generic config folder,
// "tarnovella/win32-registry.json"). A value that is neither a DWORD nor a text is stored as raw bytes.
struct RegistryBytes {
  std::vector<uint8_t> bytes;
};
using RegistryValue = std::variant<uint32_t, std::u16string, RegistryBytes>;
void setRegistryValue(const std::u16string& key, const std::u16string& name, const RegistryValue& value);
void removeRegistryValue(const std::u16string& key, const std::u16string& name);
void resetRegistry();
// The path of the per-user registry file.
std::string registryFilePath();

// The raw UTF-16 command line that GetCommandLineW gives (so unpaired surrogates can be tested).
void setCommandLine(const std::u16string& commandLine);

// Console state: whether there is a parent console to attach to, whether a console can be allocated, and the
// file that stands for the console's output ("CONOUT$").
struct ConsoleState {
  bool parentConsole = false;
  bool canAllocate = false;
  std::string outputPath;
};
void setConsoleState(const ConsoleState& state);
void resetConsoleState();
bool consoleAttached();
bool consoleAllocated();

// Whether this process may take its test set-up from the environment (the URL launcher's log, read by the
// plug-in). Only the test program's entry (corbelline-testing, built by the tests) and the in-process
// tests turn it on: the shipped corbelline never does, so no variable of its environment changes what it does.
void allowTestHooks();
bool testHooksAllowed();

// Overrides the debugger detection (TracerPid); nullopt goes back to the real answer.
void setDebuggerPresent(std::optional<bool> present);

// COM initialisations of the calling thread still in force.
int comInitializationCount();

// The dark-title-bar attribute (20) as last set on the window, if ever.
std::optional<bool> darkTitleBar(HWND window);
// The _GTK_THEME_VARIANT given to the X11 window manager ("dark"/"light"), empty when none was given.
std::string themeVariant(HWND window);

bool isClassRegistered(const std::u16string& className);
// Top-level windows made by CreateWindowExW that are still alive.
std::vector<HWND> topLevelWindows();
// Messages posted and not yet taken by GetMessageW, quit included.
bool hasPendingMessages();
// Drops posted messages and a pending quit, so that one test's leftovers do not reach the next.
void discardPendingMessages();
// Sends WM_DWMCOLORIZATIONCOLORCHANGED to every top-level window, as Windows does when colours change.
void notifyColorizationChanged();

// Called with each window SetForegroundWindow brings forward.
void setForegroundObserver(std::function<void(HWND)> observer);
// Answers MessageBoxW in place of a dialog: given the caption and the text, gives the button pressed.
void setMessageBoxAnswer(std::function<int(const std::u16string& caption, const std::u16string& text)> answer);

// Calls with visible effects, one line each, e.g. "CreateWindowExW(Tarnovella, 10, 10, 1280, 720)".
std::vector<std::string> callLog();
void clearCallLog();

}  // namespace tarnovella::win32::testing
