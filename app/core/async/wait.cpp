/*
 * Turns a caught error into text, and runs a nested event loop that polls a condition up to a
 * real-time limit.
 */
#include "core/async/wait.h"

#include "core/async/timeout.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <exception>

namespace tarnovella {

QString errorText(const std::exception_ptr& error) {
  if (!error) {
    return {};
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

void spinEventLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds realLimit) {
  QDeadlineTimer deadline(realLimit.count());
  QTimer wake;  // WaitForMoreEvents may otherwise sleep past the deadline
  // Each tick is an event, so the condition and the deadline are checked again about every 10 ms.
  wake.start(10);
  // The condition is tested before the deadline, so one that already holds returns even with a
  // limit of 0.
  while (!done()) {
    if (deadline.hasExpired()) {
      throw TimeoutError(QStringLiteral("Still waiting after %1 ms of real time").arg(realLimit.count()));
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

}  // namespace tarnovella
