// The UI engine's inputs: made once at start, copied into the main window, handed to the engine when the
// window is created.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tarnovella {

using WideString = std::basic_string<WCHAR>;

struct EngineProject {
  // Names the folder beside the program that holds the assets folder, the ICU data and the application.
  explicit EngineProject(const WideString& dataFolder)
      : assetsPath(dataFolder + TEXT("\\app_assets")),
        icuDataPath(dataFolder + TEXT("\\icudtl.dat")),
        applicationLibraryPath(dataFolder + TEXT("\\app.so")) {}

  WideString assetsPath;
  WideString icuDataPath;
  WideString applicationLibraryPath;
  // Empty: the application library's default entry point.
  std::string entryPointName;
  std::vector<std::string> entryArguments;
  // Both 0: the engine's defaults.
  int engineOptionA = 0;
  int engineOptionB = 0;
};

}  // namespace tarnovella
