// The main window: embeds the UI engine's view, offers every message to the engine first, and shows itself
// when the engine presents its first frame.
#pragma once

#include <windows.h>

#include <memory>

#include "engine_project.h"
#include "engine_view_controller.h"
#include "win32_window.h"

namespace tarnovella {

class HostWindow final : public Win32Window {
 public:
  explicit HostWindow(const EngineProject& project);
  ~HostWindow() override;

  // The engine's view controller while the window lives (for tests and diagnostics).
  EngineViewController* ViewController() const { return viewController.get(); }

 protected:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  bool OnCreated() override;
  void OnTeardown() override;

 private:
  EngineProject project;
  std::unique_ptr<EngineViewController> viewController;
};

}  // namespace tarnovella
