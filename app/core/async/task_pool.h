#pragma once

#include "core/async/completer.h"
#include "core/async/task_traits.h"

#include <QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tarnovella {

// The error of a task whose pool was destroyed before the task's turn came.
class TaskPoolClosed : public std::runtime_error {
 public:
  TaskPoolClosed() : std::runtime_error("The task pool was closed before the task started") {}
};

// A bounded first-in first-out task pool: at most maxConcurrent tasks run at once, and tasks start in the
// order they were handed in. A factory is called only when its task's turn comes, so the work does not
// start early. There is no cancellation, priority or bound on the queue; a pool of maximum 0 never starts
// anything. Use on the UI thread only.
//
// run() starts the task at once when a place is free. When a task ends, its place goes to the next task
// before the ended task's caller goes on, so that the pool's bound stays busy while callers do their own work
// with the result; a task that ends while it is being started hands its place on from the event loop (a
// queued call) instead, so long runs of tasks that end at once do not nest on the stack.
//
// Destroying the pool ends the tasks still queued with TaskPoolClosed, at once (their factories are never
// called): a caller awaiting one goes on with that error, and no awaiting task stays suspended for ever.
// Running tasks go on.
class TaskPool {
 public:
  explicit TaskPool(int maxConcurrent);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues factory (no arguments, gives a QCoro::Task<T>) and gives a task for its value or error. The
  // returned task need not be kept: the work runs anyway. (g++ 12: name a capturing lambda before
  // `co_await pool.run(...)`; a closure written inside the co_await expression is destroyed twice.)
  template <typename F>
  QCoro::Task<FactoryValue<F>> run(F factory) {
    using T = FactoryValue<F>;
    Completer<T> done;
    enqueue(
        [factory = std::move(factory), done](std::function<void()> release) mutable {
          return runJob<T>(std::move(factory), done, std::move(release));
        },
        [done](std::exception_ptr error) mutable { done.completeError(std::move(error)); });
    if constexpr (std::is_void_v<T>) {
      co_await done;
    } else {
      co_return co_await done;
    }
  }

  // Like run(), for work whose end nobody awaits; its error is dropped.
  template <typename F>
  void add(F factory) {
    (void)run(std::move(factory));
  }

  // Finishes when nothing runs and nothing is queued (at once when the pool is idle); fails with
  // TaskPoolClosed when the pool is destroyed first.
  QCoro::Task<> drain();

  int maxConcurrent() const;
  int running() const;
  int queued() const;
  bool isIdle() const { return running() == 0 && queued() == 0; }

 private:
  template <typename T, typename F>
  static QCoro::Task<> runJob(F factory, Completer<T> done, std::function<void()> release) {
    std::optional<ValueOf<T>> value;
    std::exception_ptr error;
    try {
      auto task = factory();
      if constexpr (std::is_void_v<T>) {
        co_await task;
        value.emplace();
      } else {
        value.emplace(co_await task);
      }
    } catch (...) {
      // An error thrown at once by the factory counts like a failed task.
      error = std::current_exception();
    }
    release();
    if (error) {
      done.completeError(error);
    } else if constexpr (std::is_void_v<T>) {
      done.complete();
    } else {
      done.complete(std::move(*value));
    }
  }

  void enqueue(std::function<QCoro::Task<>(std::function<void()> release)> job,
               std::function<void(std::exception_ptr)> abandon);

  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace tarnovella
