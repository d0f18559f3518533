#pragma once

#include "core/async/clock.h"
#include "core/async/sleep.h"
#include "core/async/stoppable.h"
#include "core/async/task_traits.h"
#include "core/async/timeout.h"
#include "core/async/wait.h"
#include "core/bloc/dev_log.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tarnovella {

namespace detail {
// Keeps the factory (and so the closure of a lambda coroutine) alive until the attempt's task ends: an
// attempt that timed out runs on after the routine itself has returned.
template <typename T, typename Keep>
QCoro::Task<T> holdWhileRunning(std::shared_ptr<Keep> keep, QCoro::Task<T> task) {
  (void)keep;
  if constexpr (std::is_void_v<T>) {
    co_await task;
  } else {
    co_return co_await task;
  }
}
// One attempt of a factory: with the attempt's stop token when it takes one.
template <typename F>
auto startAttempt(F& factory, const std::optional<Stoppable>& part) {
  if constexpr (std::is_invocable_v<F&, std::stop_token>) {
    return factory(part ? part->token() : std::stop_token());
  } else {
    return factory();
  }
}
}  // namespace detail

struct RetryOptions {
  int attempts = 3;
  std::chrono::milliseconds attemptTimeout = std::chrono::seconds(30);
  // The wait after failed attempt n is n times this, unless `waitAfter` is set.
  std::chrono::milliseconds waitStep = std::chrono::seconds(2);
  // The wait after failed attempt n (1-based), in place of n x waitStep.
  std::function<std::chrono::milliseconds(int attempt)> waitAfter = {};
  // An error whose text it accepts goes to the caller at once: no further attempt, no wait.
  std::function<bool(const QString& error)> stopWhen = {};
  // The log line of a failed attempt, in place of "<operation> failed (attempt <n>/<attempts>): <error>".
  std::function<QString(const QString& operation, int attempt, int attempts, const QString& error)> failedLine = {};
  // When set, logged before each wait between attempts.
  std::function<QString(const QString& operation, std::chrono::milliseconds wait)> retryLine = {};
  // The message of an attempt's time-out error; empty: "Timed out after <ms> ms".
  QString timeoutMessage = {};
  // When set, each attempt is a part of it (Stoppable::part): the factory is handed the attempt's stop token, an
  // attempt whose time runs out is asked to stop, and once this is stopped no further attempt begins (the last
  // error, or StoppedError, goes to the caller). The caller awaits the attempts' end through it.
  std::optional<Stoppable> stop = {};
};

// The state holders' time-out and retry routine. Up to 3 attempts, each a fresh call of `factory` (no
// arguments, gives a QCoro::Task<T>) awaited for at most 30 s. A value ends the routine at once (a Result
// holding a Failure is a value: it is not retried). A thrown error or a time-out fails the attempt: the
// developer-log line "<operation> failed (attempt <n>/3): <error>", then a wait of n x 2 s and the next
// attempt; after the last attempt the error is thrown on to the caller (TimeoutError for a time-out). An
// attempt that timed out is not cancelled: it runs on and its late result is dropped (the factory is kept
// alive until then), unless `options.stop` is given: then the factory takes the attempt's std::stop_token, and
// the attempt is asked to stop at its time-out. `options` changes the counts, the waits, the log lines and when
// to give up early.
//
// g++ 12: name a capturing lambda before the co_await; `co_await withRetry("Login", [a, b] {...})` destroys
// the closure twice. Write `auto op = [a, b] {...}; co_await withRetry("Login", std::move(op));`.
template <typename F>
QCoro::Task<FactoryValue<F>> withRetry(QString operationName, F factory, Clock& clock = Clock::instance(),
                                       RetryOptions options = {}) {
  using T = FactoryValue<F>;
  auto shared = std::make_shared<F>(std::move(factory));
  std::exception_ptr lastError;
  const int attempts = options.attempts < 1 ? 1 : options.attempts;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (options.stop && options.stop->stopRequested()) break;
    try {
      std::optional<Stoppable> part;
      if (options.stop) part = options.stop->part();
      auto attemptTask = detail::holdWhileRunning<T>(shared, detail::startAttempt(*shared, part));
      auto limited =
          timeoutOrThrow(std::move(attemptTask), options.attemptTimeout, clock, options.timeoutMessage, part);
      if constexpr (std::is_void_v<T>) {
        co_await limited;
        co_return;
      } else {
        auto value = co_await limited;
        co_return value;
      }
    } catch (...) {
      lastError = std::current_exception();
    }
    const QString error = errorText(lastError);
    devLog(options.failedLine
               ? options.failedLine(operationName, attempt, attempts, error)
               : operationName + QStringLiteral(" failed (attempt %1/%2): ").arg(attempt).arg(attempts) + error);
    if (options.stopWhen && options.stopWhen(error)) break;
    if (attempt < attempts) {
      const std::chrono::milliseconds wait =
          options.waitAfter ? options.waitAfter(attempt) : options.waitStep * attempt;
      if (options.retryLine) devLog(options.retryLine(operationName, wait));
      // A stop ends the wait at once: nothing is left waiting on the clock for a retry that will not come.
      if (options.stop) {
        auto pausing = sleepUnlessStopped(wait, options.stop->token(), clock);
        if (!co_await std::move(pausing)) break;
      } else {
        co_await sleep(wait, clock);
      }
    }
  }
  if (!lastError) throw StoppedError();
  std::rethrow_exception(lastError);
}

}  // namespace tarnovella
