// The smallest application library: it keeps the application-side messenger that the engine hands over,
// so the workspace tests reach the cloud through the real engine and the host's cloud plug-ins.
#include "tv_app.h"
#include "tv_messenger.h"

namespace {
TvMessengerRef& appMessenger() {
  static TvMessengerRef ref = nullptr;
  return ref;
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void tarnovella_app_main(const TvAppContext* context) {
  if (appMessenger()) TvMessengerRelease(appMessenger());
  appMessenger() = TvMessengerAddRef(context->messenger);
}

__attribute__((visibility("default"))) TvMessengerRef workspace_test_app_messenger() { return appMessenger(); }

__attribute__((visibility("default"))) void workspace_test_app_reset() {
  if (appMessenger()) TvMessengerRelease(appMessenger());
  appMessenger() = nullptr;
}
}
