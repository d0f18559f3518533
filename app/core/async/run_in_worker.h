#pragma once

#include "tv/handoff.h"
#include "core/async/worker_pools.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarnovella {

namespace detail {
template <typename F>
QCoro::Task<std::invoke_result_t<F>> runInWorkerImpl(F fn, QThreadPool* pool) {
  using R = std::invoke_result_t<F>;
  // The worker hands back the value or the exception itself, so the UI thread sees the original error
  // and not Qt's wrapper for foreign exceptions. Only the task itself and this outcome cross (tv/handoff.h):
  // the pool takes the task as a plain function, and the future only says that the outcome is there.
  struct Outcome {
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    std::exception_ptr error;
  };
  auto shared = std::make_shared<Outcome>();
  auto promise = std::make_shared<QPromise<void>>();
  QFuture<void> future = promise->future();
  promise->start();
  pool->start(std::function<void()>(handedOver([fn = std::move(fn), shared, promise]() mutable {
    Outcome& out = *shared;
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(fn);
        out.value = true;
      } else {
        out.value.emplace(std::invoke(fn));
      }
    } catch (...) {
      out.error = std::current_exception();
    }
    TV_HANDOFF_RELEASE(shared.get());
    promise->finish();
  })));
  co_await future;
  TV_HANDOFF_ACQUIRE(shared.get());
  Outcome& out = *shared;
  if (out.error) {
    std::rethrow_exception(out.error);
  }
  if constexpr (!std::is_void_v<R>) {
    co_return std::move(*out.value);
  }
}
}  // namespace detail

// Runs `fn` on a worker pool (WorkerPools::background() unless given) and resumes the awaiting task on the UI thread
// with its value. `fn` must take and give plain data only (paths, byte buffers, records): it must not touch application
// state or any QObject of the UI thread. An exception that `fn` throws is rethrown, as it was, in the awaiting task.
//
// g++ 12: do not write a capturing lambda inside the co_await expression (`co_await runInWorker([s] {...})`
// destroys the closure twice); name it first: `auto work = [s] {...}; co_await runInWorker(std::move(work));`
template <typename F>
QCoro::Task<std::invoke_result_t<F>> runInWorker(F fn, QThreadPool* pool = nullptr) {
  return detail::runInWorkerImpl<F>(std::move(fn), pool ? pool : &WorkerPools::background());
}

// Lets go of `value` on a worker of WorkerPools::background(), for a large structure the UI thread is done with and
// whose freeing would hold it up. Nothing waits for it, so nothing is left waiting when the loop ends first.
template <typename T>
void letGoInWorker(T value) {
  auto held = std::make_shared<T>(std::move(value));
  WorkerPools::background().start(
      std::function<void()>(handedOver([held = std::move(held)]() mutable { held.reset(); })));
}

}  // namespace tarnovella
