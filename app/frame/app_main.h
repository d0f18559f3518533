#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include <qcoro/qcorotask.h>

#include "core/config/cloud_options.h"
#include "tarnovella/engine/messenger.h"

namespace tarnovella {

struct AppStartOptions {
  // The engine's view; the root screen (or the start-up error page) goes into it.
  QWidget* rootView = nullptr;
  engine::Messenger messenger;
  // The folder of app.so, where the build writes cloud_options.json.
  QString dataDir;
  // The engine's hold on its first frame (none when the engine has none).
  std::function<void()> deferFirstFrame;
  std::function<void()> allowFirstFrame;
  // The cloud app initialisation (tests replace it).
  std::function<QCoro::Task<void>(CloudProjectOptions)> initializeCloudApp;
};

// The start-up sequence: the UI binding, the cloud app, the service registrations, the network monitor
// (not waited for), the life-cycle observer and the root screen. When the cloud app cannot be initialised,
// nothing is registered and the view shows the error instead of the root screen.
QCoro::Task<void> runApplication(AppStartOptions options);

}  // namespace tarnovella
