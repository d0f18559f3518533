// Owns the engine's view controller made from an EngineProject: the engine, its view and the application.
#pragma once

#include <windows.h>

#include <optional>

#include "engine_project.h"
#include "tv_engine.h"

namespace tarnovella {

class EngineViewController {
 public:
  // Creates the engine from the project, then the view controller of the given size that takes it over.
  // On failure the object stays, without a view.
  EngineViewController(int width, int height, const EngineProject& project);
  ~EngineViewController();

  EngineViewController(const EngineViewController&) = delete;
  EngineViewController& operator=(const EngineViewController&) = delete;

  TvEngineRef engine() const { return engineRef; }
  TvViewRef view() const { return viewRef; }
  // The engine's result when it handled the message.
  std::optional<LRESULT> HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void ForceRedraw();

 private:
  TvEngineRef engineRef = nullptr;
  TvViewControllerRef controller = nullptr;
  TvViewRef viewRef = nullptr;
};

}  // namespace tarnovella
