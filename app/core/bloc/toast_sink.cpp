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

void ToastSink::show(const QString& text) {
  if (auto h = handler()) {  // a copy: the handler may replace itself
    h(text);
    return;
  }
  devLog(QStringLiteral("Toast: ") + text);
}

}  // namespace tarnovella
