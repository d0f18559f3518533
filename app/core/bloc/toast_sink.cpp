/*
 * Keeps one process-wide handler that install() swaps and show() calls, with the developer log as
 * fallback.
 */
#include "core/bloc/toast_sink.h"

#include "core/bloc/dev_log.h"

namespace tarnovella {

namespace {
ToastSink::Handler& handler() {
  static ToastSink::Handler h;
  return h;
}
}  // namespace

ToastSink::Handler ToastSink::install(Handler h) { return std::exchange(handler(), std::move(h)); }

ToastSink::Handler ToastSink::install(TextHandler h) {
  // Wrapped in the lambda below, an empty handler would count as installed and throw when called.
  if (!h) return install(Handler());
  return install(Handler([h = std::move(h)](const QString& text, const QStringList&) { h(text); }));
}

void ToastSink::show(const QString& text, const QStringList& details) {
  if (auto h = handler()) {  // a copy: the handler may replace itself
    h(text, details);
    return;
  }
  devLog(QStringLiteral("Toast: ") + text);
}

}  // namespace tarnovella
