// Hears every developer-log line (core/bloc/dev_log.h) the moment the UI thread writes it, while it lives: a test
// can look at the state of what wrote it right then, which a capture read afterwards cannot. Lines written on other
// threads are left out. The lines are not printed meanwhile.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace tarnovella::testing {

class DevLogWatch {
 public:
  explicit DevLogWatch(std::function<void(const QString& line)> hear);
  ~DevLogWatch();
  DevLogWatch(const DevLogWatch&) = delete;
  DevLogWatch& operator=(const DevLogWatch&) = delete;

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

  std::function<void(const QString& line)> hear_;
  QtMessageHandler previous_ = nullptr;
  bool wasOn_ = false;
};

}  // namespace tarnovella::testing
