#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "tarnovella/engine/messenger.h"

namespace tarnovella {

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

// "AppLifecycleState.paused" and the like; nothing for any other text.
std::optional<AppLifecycleState> parseAppLifecycleState(const QString& text);

// Follows the application's life-cycle on the engine's channel: prints a line for each change, reports the
// running distribution uploads when paused, and disposes the services when the application is detached.
class AppLifecycleObserver final {
 public:
  static constexpr const char* kChannel = "tv/lifecycle";

  AppLifecycleObserver();

  // Listens on the messenger's life-cycle channel.
  void attach(const engine::Messenger& messenger);

  void didChangeAppLifecycleState(AppLifecycleState state);

  // Where the number of running uploads comes from (tests replace it).
  std::function<int()> activeUploadTasksCount;

 private:
  void pauseIntensiveOperations();
};

}  // namespace tarnovella
