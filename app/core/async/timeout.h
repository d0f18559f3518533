#pragma once

#include "core/async/clock.h"
#include "core/async/completer.h"
#include "core/async/unit.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarnovella {

// The error of an attempt that ran out of time.
class TimeoutError : public std::runtime_error {
 public:
  explicit TimeoutError(const QString& message) : std::runtime_error(message.toStdString()) {}
  explicit TimeoutError(std::chrono::milliseconds limit);
};

namespace detail {
template <typename T>
QCoro::Task<> forwardInto(QCoro::Task<T> task, Completer<std::optional<ValueOf<T>>> done) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      done.complete(std::optional<Unit>(Unit{}));
    } else {
      auto value = co_await task;
      done.complete(std::optional<T>(std::move(value)));
    }
  } catch (...) {
    done.completeError(std::current_exception());  // ignored when the time-out came first
  }
}
template <typename V>
QCoro::Task<> completeOnStop(Completer<> stop, Completer<std::optional<V>> done) {
  co_await stop;
  done.complete(std::nullopt);  // ignored when the task came first
}
}  // namespace detail

// Waits for the task at most `limit`. Gives the task's value, or nullopt when the time ran out; an error
// the task throws in time is rethrown. A task that runs out of time is NOT cancelled: it runs on and its
// late value or error is dropped. (QCoro tasks start eagerly, so the task is already running.)
template <typename T>
QCoro::Task<std::optional<ValueOf<T>>> timeout(QCoro::Task<T> task, std::chrono::milliseconds limit,
                                               Clock& clock = Clock::instance()) {
  Completer<std::optional<ValueOf<T>>> done;
  const Clock::TimerId timer = clock.callAfter(limit, [done]() mutable { done.complete(std::nullopt); });
  (void)detail::forwardInto(std::move(task), done);  // detached: it finishes on its own
  std::optional<ValueOf<T>> result;
  std::exception_ptr error;
  try {
    result = co_await done;
  } catch (...) {
    error = std::current_exception();
  }
  clock.cancel(timer);
  if (error) {
    std::rethrow_exception(error);
  }
  co_return result;
}

// Waits for the task until `stop` completes: the task's value, or nullopt when `stop` came first. As with
// timeout(), the task is NOT cancelled: it runs on and its late value or error is dropped. Complete `stop`
// also when the work it ends is over, so that nothing stays waiting on it.
template <typename T>
QCoro::Task<std::optional<ValueOf<T>>> unlessStopped(QCoro::Task<T> task, Completer<> stop) {
  Completer<std::optional<ValueOf<T>>> done;
  (void)detail::forwardInto(std::move(task), done);  // detached: it finishes on its own
  (void)detail::completeOnStop(stop, done);
  co_return co_await done;
}

// Like timeout(), but running out of time throws TimeoutError (with `message` when given).
template <typename T>
QCoro::Task<T> timeoutOrThrow(QCoro::Task<T> task, std::chrono::milliseconds limit, Clock& clock = Clock::instance(),
                              QString message = {}) {
  auto result = co_await timeout(std::move(task), limit, clock);
  if (!result) {
    if (message.isEmpty()) {
      throw TimeoutError(limit);
    }
    throw TimeoutError(message);
  }
  if constexpr (!std::is_void_v<T>) {
    co_return std::move(*result);
  }
}

}  // namespace tarnovella
