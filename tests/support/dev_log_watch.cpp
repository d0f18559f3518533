#include "support/dev_log_watch.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstring>

#include "core/bloc/dev_log.h"

namespace tarnovella::testing {

namespace {
// The category object itself is not const; its accessor only hands it out so.
QLoggingCategory& devCategory() { return const_cast<QLoggingCategory&>(lcDev()); }

// The live watch (read on the UI thread only) and the handler it replaced (read by every thread that logs).
DevLogWatch* g_watch = nullptr;
std::atomic<QtMessageHandler> g_previous{nullptr};
}  // namespace

DevLogWatch::DevLogWatch(std::function<void(const QString& line)> hear) : hear_(std::move(hear)) {
  Q_ASSERT(!g_watch);
  g_watch = this;
  wasOn_ = lcDev().isDebugEnabled();
  previous_ = qInstallMessageHandler(&DevLogWatch::handle);
  g_previous = previous_;
  devCategory().setEnabled(QtDebugMsg, true);
}

DevLogWatch::~DevLogWatch() {
  devCategory().setEnabled(QtDebugMsg, wasOn_);
  qInstallMessageHandler(previous_);
  g_watch = nullptr;
}

void DevLogWatch::handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const bool devLine = context.category && std::strcmp(context.category, lcDev().categoryName()) == 0;
  if (!devLine) {
    if (const QtMessageHandler previous = g_previous.load()) previous(type, context, message);
    return;
  }
  const QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread() && g_watch) g_watch->hear_(message);
}

}  // namespace tarnovella::testing
