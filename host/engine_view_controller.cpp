/*
 * Turns an EngineProject into a running engine with a view, passes window messages and redraws to
 * it, and tears it down. The controller handle decides everything after construction: when
 * creation fails it stays null, and the message, redraw and teardown steps then do nothing.
 */
#include "engine_view_controller.h"

#include <iostream>
#include <string>
#include <vector>

namespace tarnovella {

EngineViewController::EngineViewController(int width, int height, const EngineProject& project) {
  // The pointers borrow the project's own strings, so the project must stay unchanged until the
  // engine has been created.
  std::vector<const char*> arguments;
  arguments.reserve(project.entryArguments.size());
  for (const std::string& argument : project.entryArguments) arguments.push_back(argument.c_str());

  TvEngineProperties properties{};
  properties.assets_path = project.assetsPath.c_str();
  properties.icu_data_path = project.icuDataPath.c_str();
  properties.app_library_path = project.applicationLibraryPath.c_str();
  properties.entry_point = project.entryPointName.c_str();
  properties.entry_argument_count = static_cast<int>(arguments.size());
  properties.entry_arguments = arguments.empty() ? nullptr : arguments.data();
  properties.option_a = project.engineOptionA;
  properties.option_b = project.engineOptionB;

  engineRef = TvEngineCreate(&properties);
  if (engineRef) controller = TvViewControllerCreate(width, height, engineRef);
  // Also reached when the engine itself was not created, since controller is then still null.
  if (!controller) {
    // The view controller took the engine with it when it failed.
    engineRef = nullptr;
    std::cerr << "Failed to create view controller." << std::endl;
    return;
  }
  engineRef = TvViewControllerGetEngine(controller);
  viewRef = TvViewControllerGetView(controller);
}

EngineViewController::~EngineViewController() {
  // The engine belongs to the controller and is not destroyed separately.
  if (controller) TvViewControllerDestroy(controller);
}

std::optional<LRESULT> EngineViewController::HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam,
                                                                      LPARAM lparam) {
  if (!controller) return std::nullopt;
  LRESULT result = 0;
  // A handled message may well have the result 0, which is returned as a value; only nullopt means
  // not handled.
  if (TvViewControllerHandleTopLevelWindowProc(controller, window, message, wparam, lparam, &result)) return result;
  return std::nullopt;
}

void EngineViewController::ForceRedraw() {
  if (controller) TvViewControllerForceRedraw(controller);
}

}  // namespace tarnovella
