/*
 * Runs queued jobs up to a limit, with the state in a shared Core that running jobs reach only
 * through weak pointers, so they can outlive the pool. Enqueuing tries to start the front job; a
 * job's release callback frees its place and brings in the next, directly or through the event
 * loop. Drain waiters are completed when a job ends and leaves nothing queued or running.
 */
#include "core/async/task_pool.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tarnovella {

struct TaskPool::Core : std::enable_shared_from_this<TaskPool::Core> {
  using Job = std::function<QCoro::Task<>(std::function<void()> release)>;
  struct Queued {
    Job job;
    std::function<void(std::exception_ptr)> abandon;  // ends the task's caller with an error
  };
  int maxConcurrent = 0;
  // Counts places taken, from a job's start until its release, which comes before the job's
  // coroutine ends.
  int running = 0;
  bool starting = false;  // inside the start of a task
  std::deque<Queued> queue;
  std::vector<Completer<>> drainWaiters;

  void tryRunNext() {
    // With a maximum of 0 this holds even when nothing runs, so jobs stay queued.
    if (queue.empty() || running >= maxConcurrent) {
      return;
    }
    auto job = std::move(queue.front().job);
    queue.pop_front();
    ++running;
    // The old value is restored afterwards because a starting job may enqueue another, which nests
    // this call; the outer start must still be marked as such.
    const bool wasStarting = std::exchange(starting, true);
    (void)runJob(weak_from_this(), std::move(job));
    starting = wasStarting;
  }

  // A task has its result: its place is free.
  void release() {
    --running;
    if (starting) {
      scheduleNext();
    } else {
      tryRunNext();
    }
  }

  static QCoro::Task<> runJob(std::weak_ptr<Core> weak, Job job) {
    auto released = std::make_shared<bool>(false);
    auto release = [weak, released] {
      // Release happens twice, once by the job when its result is there and once below as a
      // fallback; the shared flag lets only the first lower the count.
      if (std::exchange(*released, true)) return;
      if (auto self = weak.lock()) self->release();
    };
    auto task = job(release);  // never throws: the job hands its error to its own completer
    co_await task;
    release();
    // Locked again after the await, as the pool may have been destroyed meanwhile.
    auto self = weak.lock();
    if (!self) {
      co_return;
    }
    // After the task's caller has gone on with the result.
    if (self->queue.empty() && self->running == 0) {
      auto waiters = std::exchange(self->drainWaiters, {});
      for (auto& w : waiters) {
        w.complete();
      }
    }
  }

  void scheduleNext() {
    if (queue.empty()) {
      return;
    }
    auto* app = QCoreApplication::instance();
    if (!app) {
      tryRunNext();
      return;
    }
    // After the current synchronous work, from the event loop.
    std::weak_ptr<Core> weak = weak_from_this();
    QMetaObject::invokeMethod(
        app,
        [weak] {
          if (auto self = weak.lock()) {
            self->tryRunNext();
          }
        },
        Qt::QueuedConnection);
  }
};

TaskPool::TaskPool(int maxConcurrent) : core_(std::make_shared<Core>()) { core_->maxConcurrent = maxConcurrent; }

TaskPool::~TaskPool() {
  // Both lists are emptied first because ending a task resumes its caller right here, inside the
  // destructor.
  auto queued = std::exchange(core_->queue, {});
  auto waiters = std::exchange(core_->drainWaiters, {});
  for (Core::Queued& task : queued) task.abandon(std::make_exception_ptr(TaskPoolClosed()));
  for (Completer<>& waiter : waiters) waiter.completeError(std::make_exception_ptr(TaskPoolClosed()));
}

void TaskPool::enqueue(std::function<QCoro::Task<>(std::function<void()> release)> job,
                       std::function<void(std::exception_ptr)> abandon) {
  core_->queue.push_back(Core::Queued{std::move(job), std::move(abandon)});
  core_->tryRunNext();
}

QCoro::Task<> TaskPool::drain() {
  if (isIdle()) {
    co_return;
  }
  Completer<> done;
  core_->drainWaiters.push_back(done);
  co_await done;
}

int TaskPool::maxConcurrent() const { return core_->maxConcurrent; }

int TaskPool::running() const { return core_->running; }

int TaskPool::queued() const { return int(core_->queue.size()); }

}  // namespace tarnovella
