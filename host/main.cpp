// The program's start: console, COM, the engine's inputs, the main window and the message loop.
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <shellapi.h>

#include "engine_project.h"
#include "host_window.h"
#include "single_instance.h"
#include "tv_engine.h"

namespace {

// A console of the program's own, for a debugging session that started without one.
void OpenDebugConsole() {
  if (AllocConsole() == 0) return;
  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio();
  TvResyncOutputStreams();
}

// Never fails: text that is not valid UTF-16 (an unpaired surrogate) gives the empty text.
std::string WideToUtf8(const WCHAR* text) {
  if (text == nullptr) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (size == 0 || size == 1) return std::string();
  const int length = static_cast<int>(std::char_traits<WCHAR>::length(text));
  std::string utf8(static_cast<size_t>(size - 1), '\0');
  const int converted =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, utf8.data(), size - 1, nullptr, nullptr);
  if (converted == 0) return std::string();
  return utf8;
}

// The command-line arguments as UTF-8, without the program name.
std::vector<std::string> CollectArguments() {
  int count = 0;
  WCHAR** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return std::vector<std::string>();
  std::vector<std::string> result;
  for (int i = 1; i < count; ++i) result.push_back(WideToUtf8(arguments[i]));
  LocalFree(arguments);
  return result;
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  // Started from a command prompt: print there. Under a debugger without one: open a console.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) OpenDebugConsole();

  // One copy per data folder: a second start hands over to the running copy before it opens anything.
  tarnovella::SingleInstance instance;
  if (!instance.Take()) {
    instance.HandOverToTheRunningCopy();
    return EXIT_SUCCESS;
  }

  // Entered before any window or engine exists, for the system dialogs and plug-ins that use COM.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  tarnovella::EngineProject project(TEXT("data"));
  project.entryArguments = CollectArguments();

  tarnovella::HostWindow window(project);
  const tarnovella::Win32Window::Point origin{10, 10};
  const tarnovella::Win32Window::Size size{1280, 720};
  if (!window.Open(TEXT("Tarnovella"), origin, size)) return EXIT_FAILURE;
  window.SetQuitWhenClosed(true);
  window.ComeForwardOn(instance.ForwardMessage());

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  CoUninitialize();
  return EXIT_SUCCESS;
}
