/*
 * Hands each log line to every live capture and then to the logging category, with one mutex
 * guarding the list of captures and the appends to them.
 */
#include "core/bloc/dev_log.h"

#include <QDebug>
#include <QMutex>

#include <vector>

namespace tarnovella {

Q_LOGGING_CATEGORY(lcDev, "tarnovella.dev", QtWarningMsg)

namespace {
// Worker threads may log too.
QMutex g_capturesLock;
std::vector<DevLogCapture*>& captures() {
  static std::vector<DevLogCapture*> list;
  return list;
}
}  // namespace

void devLog(const QString& line) {
  {
    QMutexLocker lock(&g_capturesLock);
    for (auto* c : captures()) {
      c->lines_ << line;
    }
  }
  qCDebug(lcDev).noquote() << line;
}

bool devLogOn() {
  if (lcDev().isDebugEnabled()) return true;
  QMutexLocker lock(&g_capturesLock);
  return !captures().empty();
}

DevLogCapture::DevLogCapture() {
  QMutexLocker lock(&g_capturesLock);
  captures().push_back(this);
}

DevLogCapture::~DevLogCapture() {
  // Waits for a devLog() that may still be appending to this capture, before lines_ is destroyed.
  QMutexLocker lock(&g_capturesLock);
  std::erase(captures(), this);
}

}  // namespace tarnovella
