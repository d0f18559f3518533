#include "core/config/app_context.h"

namespace tarnovella {
namespace {
engine::Messenger& storedMessenger() {
  static engine::Messenger messenger;
  return messenger;
}
QString& storedDataDir() {
  static QString dir;
  return dir;
}
}  // namespace

void AppContext::setMessenger(engine::Messenger messenger) { storedMessenger() = std::move(messenger); }
const engine::Messenger& AppContext::messenger() { return storedMessenger(); }
void AppContext::setDataDir(const QString& path) { storedDataDir() = path; }
QString AppContext::dataDir() { return storedDataDir(); }

}  // namespace tarnovella
