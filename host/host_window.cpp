#include "host_window.h"

#include "host_plugins.h"

namespace tarnovella {

HostWindow::HostWindow(const EngineProject& project) : project(project) {}

HostWindow::~HostWindow() { viewController.reset(); }

bool HostWindow::OnCreated() {
  if (!Win32Window::OnCreated()) return false;

  const RECT frame = GetClientBounds();

  viewController = std::make_unique<EngineViewController>(frame.right - frame.left, frame.bottom - frame.top, project);
  if (!viewController->engine() || !viewController->view()) return false;

  RegisterHostPlugins(viewController->engine());
  EmbedContent(TvViewGetHWND(viewController->view()));

  // Shown only once there is something to show: no empty window flashes up before the first frame.
  TvEngineSetNextFrameCallback(
      viewController->engine(), [](void* window) { static_cast<HostWindow*>(window)->Reveal(); }, this);

  // The first frame may already have been drawn before the callback was set.
  viewController->ForceRedraw();
  return true;
}

void HostWindow::OnTeardown() {
  if (viewController) {
    std::unique_ptr<EngineViewController> ending = std::move(viewController);
    ending.reset();
  }
  Win32Window::OnTeardown();
}

LRESULT HostWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (viewController) {
    if (std::optional<LRESULT> result = viewController->HandleTopLevelWindowProc(window, message, wparam, lparam)) {
      return *result;
    }
  }

  switch (message) {
    case WM_FONTCHANGE:
      if (viewController) TvEngineReloadSystemFonts(viewController->engine());
      break;
  }

  return Win32Window::HandleMessage(window, message, wparam, lparam);
}

}  // namespace tarnovella
