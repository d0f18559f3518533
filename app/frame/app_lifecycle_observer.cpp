/*
 * Turns life-cycle messages from the engine into log lines and, on detachment, into the disposal
 * of the services. attach() decodes each message, parseAppLifecycleState() maps its text to a
 * state and didChangeAppLifecycleState() acts on it. Messages that don't decode to a known state
 * are ignored.
 */
#include "frame/app_lifecycle_observer.h"

#include <exception>
#include <iostream>

#include "frame/container.h"
#include "features/distribution/data/datasources/distribution_remote_datasource.h"
#include "tarnovella/engine/standard_codec.h"

namespace tarnovella {
namespace {

// std::endl flushes each line, so it is written out even when the process ends soon after.
void printLine(const std::string& line) { std::cout << line << std::endl; }

// Nobody awaits this task, so an exception leaving it would go unnoticed; both handlers turn it
// into a log line instead.
QCoro::Task<void> disposeOnTermination() {
  try {
    co_await container::disposeServices();
  } catch (const std::exception& error) {
    printLine(std::string("Error disposing services on app termination: ") + error.what());
  } catch (...) {
    printLine("Error disposing services on app termination: unknown error");
  }
}

}  // namespace

// The whole text must match, prefix and case included: "paused" alone gives nothing.
std::optional<AppLifecycleState> parseAppLifecycleState(const QString& text) {
  static const std::pair<const char*, AppLifecycleState> states[] = {
      {"AppLifecycleState.resumed", AppLifecycleState::resumed},
      {"AppLifecycleState.inactive", AppLifecycleState::inactive},
      {"AppLifecycleState.hidden", AppLifecycleState::hidden},
      {"AppLifecycleState.paused", AppLifecycleState::paused},
      {"AppLifecycleState.detached", AppLifecycleState::detached},
  };
  for (const auto& [name, state] : states) {
    if (text == QLatin1String(name)) return state;
  }
  return std::nullopt;
}

// The default count is read from the datasource's list at each call, not stored here.
AppLifecycleObserver::AppLifecycleObserver()
    : activeUploadTasksCount([] { return int(DistributionRemoteDatasource::activeUploadTasks().size()); }) {}

void AppLifecycleObserver::attach(const engine::Messenger& messenger) {
  if (!messenger) return;
  // The handler keeps a bare this, so the observer must live as long as the handler is installed;
  // runApplication() uses a static one.
  messenger.setMessageHandler(kChannel, [this](std::span<const uint8_t> message, engine::Responder) {
    const auto value = engine::StandardCodec().decode(message);
    if (!value) return;
    const std::string* text = value->asString();
    if (!text) return;
    if (auto state = parseAppLifecycleState(QString::fromStdString(*text))) didChangeAppLifecycleState(*state);
  });
}

void AppLifecycleObserver::didChangeAppLifecycleState(AppLifecycleState state) {
  switch (state) {
    // Started and not waited for: the switch returns while the disposal may still be under way.
    case AppLifecycleState::detached: (void)disposeOnTermination(); break;
    case AppLifecycleState::resumed: printLine("📱 App resumed - resuming operations"); break;
    case AppLifecycleState::inactive: printLine("📱 App inactive - reducing resource usage"); break;
    case AppLifecycleState::hidden: printLine("📱 App hidden - keeping uploads active in background"); break;
    case AppLifecycleState::paused: pauseIntensiveOperations(); break;
  }
}

void AppLifecycleObserver::pauseIntensiveOperations() {
  // Nothing is paused: uploads go on while the window is hidden.
  printLine("📱 App paused - allowing uploads to continue in background");
  // The count comes from a replaceable function, so a failure in it is logged and doesn't reach
  // the message handler.
  try {
    printLine("Active upload tasks: " + std::to_string(activeUploadTasksCount()));
  } catch (const std::exception& error) {
    printLine(std::string("Could not check active upload tasks: ") + error.what());
  } catch (...) {
    printLine("Could not check active upload tasks: unknown error");
  }
}

}  // namespace tarnovella
