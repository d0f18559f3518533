#pragma once

#include <QString>

#include "tarnovella/engine/messenger.h"

namespace tarnovella {

// What the engine handed to the application at start: its messenger endpoint and the data folder that
// app.so was loaded from. Set once by the entry; tests set their own.
class AppContext final {
 public:
  static void setMessenger(engine::Messenger messenger);
  // An empty messenger until the entry has run.
  static const engine::Messenger& messenger();

  static void setDataDir(const QString& path);
  // The folder of app.so (the program's "data" folder); empty when unknown.
  static QString dataDir();
};

}  // namespace tarnovella
