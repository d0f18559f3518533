// The smallest application library for the channel tests: it keeps the application-side messenger that
// the engine hands over, so the tests can drive the cloud clients through the real engine.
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

// Borrowed: the endpoint of the last start, or null.
__attribute__((visibility("default"))) TvMessengerRef cloud_test_app_messenger() { return appMessenger(); }

__attribute__((visibility("default"))) void cloud_test_app_reset() {
  if (appMessenger()) TvMessengerRelease(appMessenger());
  appMessenger() = nullptr;
}
}
