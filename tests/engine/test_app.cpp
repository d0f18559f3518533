// A tiny application library for the engine's loader tests: records what the engine hands it and what it
// hears on the life-cycle channel, and puts one dark label into the view.
#include <QLabel>
#include <QWidget>

#include <string>

#include "tarnovella/engine/messenger.h"
#include "tarnovella/engine/standard_codec.h"
#include "tv_app.h"

namespace {

std::string& log() {
  static std::string text;
  return text;
}

void*& rootView() {
  static void* view = nullptr;
  return view;
}

void*& heldEngine() {
  static void* engine = nullptr;
  return engine;
}

void (*&allowFirstFrame())(void*) {
  static void (*allow)(void*) = nullptr;
  return allow;
}

TvMessengerRef& appMessenger() {
  static TvMessengerRef ref = nullptr;
  return ref;
}

void start(const TvAppContext* context, const char* name) {
  std::string line =
      std::string(name) + " size_ok=" + (context->struct_size == sizeof(TvAppContext) ? "1" : "0") + " args=[";
  for (int i = 0; i < context->argument_count; ++i) {
    if (i) line += "|";
    line += context->arguments[i];
  }
  log() += line + "]\n";
  if (appMessenger()) TvMessengerRelease(appMessenger());
  appMessenger() = TvMessengerAddRef(context->messenger);
  rootView() = context->root_view;

  tarnovella::engine::Messenger messenger(context->messenger);
  messenger.setMessageHandler(TV_LIFECYCLE_CHANNEL,
                              [](std::span<const uint8_t> message, tarnovella::engine::Responder) {
                                auto value = tarnovella::engine::StandardCodec().decode(message);
                                const std::string* text = value ? value->asString() : nullptr;
                                log() += "lifecycle " + (text ? *text : std::string("?")) + "\n";
                              });

  // Made with the view as parent only: the engine puts it into the view's layout itself.
  auto* root = new QLabel(QStringLiteral("engine test app"), static_cast<QWidget*>(context->root_view));
  root->setAutoFillBackground(true);
  root->setStyleSheet(QStringLiteral("background: #202124; color: white;"));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void tarnovella_app_main(const TvAppContext* context) { start(context, "main"); }

__attribute__((visibility("default"))) void other_entry(const TvAppContext* context) { start(context, "other"); }

// Starts as the main entry, holding the first frame until engine_test_app_allow_first_frame.
__attribute__((visibility("default"))) void held_entry(const TvAppContext* context) {
  start(context, "held");
  heldEngine() = context->engine;
  allowFirstFrame() = context->allow_first_frame;
  context->defer_first_frame(context->engine);
}

__attribute__((visibility("default"))) void engine_test_app_allow_first_frame() {
  if (allowFirstFrame()) allowFirstFrame()(heldEngine());
}

__attribute__((visibility("default"))) const char* engine_test_app_log() { return log().c_str(); }

__attribute__((visibility("default"))) void engine_test_app_reset() { log().clear(); }

__attribute__((visibility("default"))) void* engine_test_app_root_view() { return rootView(); }

// The application-side endpoint of the last start (borrowed).
__attribute__((visibility("default"))) TvMessengerRef engine_test_app_messenger() { return appMessenger(); }

}  // extern "C"
