#pragma once

#include <QString>

namespace tarnovella {

// The outside addresses the application is built with. Each is a compiled default, set from one CMake cache
// variable in app/core/CMakeLists.txt, so a studio's build can point them elsewhere without code changes.
class AppConfig final {
 public:
  AppConfig() = delete;

  // The public web app's base address (https, no trailing slash).
  static QString webAppBaseUrl();
  // Base address + "/app/albums/" + the share code (the share's PIN), nothing escaped or added.
  static QString generateShareUrl(const QString& shareCode);
  // Base address of the placeholder pictures a new project starts with (no trailing slash); a picture's
  // address is this + "/200/300?random=" + a number.
  static QString placeholderImageBaseUrl();
  // The picture shown for a user who has none of their own.
  static QString defaultAvatarUrl();
};

}  // namespace tarnovella
