#pragma once

#include "core/async/clock.h"
#include "core/async/completer.h"
#include "core/async/stoppable.h"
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
// Whether a task's value is a result: a failure value (a Result holding its left side) is none.
template <typename V>
bool givesResult(const V& value) {
  if constexpr (requires { value.isLeft(); }) {
    return !value.isLeft();
  } else {
    return true;
  }
}

template <typename T>
QCoro::Task<> forwardInto(QCoro::Task<T> task, Completer<std::optional<ValueOf<T>>> done,
                          std::optional<Stoppable> stop = std::nullopt) {
  if (stop) stop->began();
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      if (stop) stop->ended(true);
      done.complete(std::optional<Unit>(Unit{}));
    } else {
      auto value = co_await task;
      if (stop) stop->ended(givesResult(value));
      done.complete(std::optional<T>(std::move(value)));
    }
  } catch (...) {
    if (stop) stop->ended(false);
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
// the task throws in time is rethrown. (QCoro tasks start eagerly, so the task is already running.)
//
// Without `stop`, a task that runs out of time is NOT cancelled: it runs on and its late value or error is
// dropped. With it (the Stoppable whose token the task's work was handed), the task is asked to stop when its
// time runs out, and `stop` tells when it has ended and whether it gave its value all the same (a failure value,
// a Result holding its left side, counts as none).
template <typename T>
QCoro::Task<std::optional<ValueOf<T>>> timeout(QCoro::Task<T> task, std::chrono::milliseconds limit,
                                               Clock& clock = Clock::instance(),
                                               std::optional<Stoppable> stop = std::nullopt) {
  Completer<std::optional<ValueOf<T>>> done;
  const Clock::TimerId timer = clock.callAfter(limit, [done, stop]() mutable {
    if (done.isCompleted()) return;
    // The caller hears of the time-out first, so that a stop that ends the task at once reads as the time-out.
    done.complete(std::nullopt);
    if (stop) stop->stop();
  });
  (void)detail::forwardInto(std::move(task), done, stop);  // detached: it finishes on its own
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
                              QString message = {}, std::optional<Stoppable> stop = std::nullopt) {
  auto result = co_await timeout(std::move(task), limit, clock, std::move(stop));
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
