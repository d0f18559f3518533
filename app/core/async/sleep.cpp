#include "core/async/sleep.h"

#include "core/async/completer.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>

namespace tarnovella {

namespace {
struct SleepAwaiter {
  Clock& clock;
  std::chrono::milliseconds delay;
  bool await_ready() const noexcept { return false; }  // even a zero delay yields to the event loop
  void await_suspend(std::coroutine_handle<> h) {
    clock.callAfter(delay, [h] { h.resume(); });
  }
  void await_resume() const noexcept {}
};

struct TurnAwaiter {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    // A posted call: the loop runs the events already waiting, and the timers due, before it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
  }
  void await_resume() const noexcept {}
};
}  // namespace

QCoro::Task<> sleep(std::chrono::milliseconds delay, Clock& clock) {
  SleepAwaiter awaiter{clock, delay};  // named: g++ 12 destroys braced temporaries inside co_await twice
  co_await awaiter;
}

QCoro::Task<bool> sleepUnlessStopped(std::chrono::milliseconds delay, std::stop_token stop, Clock& clock) {
  if (stop.stop_requested()) co_return false;
  Completer<bool> woken;
  const Clock::TimerId timer = clock.callAfter(delay, [woken]() mutable { woken.complete(true); });
  bool slept = false;
  {
    // Completed from a posted call: the stop may be asked on any thread, and whoever asks it goes on first.
    const std::stop_callback wake(stop, [woken] {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [woken]() mutable { woken.complete(false); }, Qt::QueuedConnection);
    });
    slept = co_await woken;
  }
  clock.cancel(timer);
  co_return slept;
}

QCoro::Task<> nextTurn() {
  TurnAwaiter awaiter;
  co_await awaiter;
}

}  // namespace tarnovella
