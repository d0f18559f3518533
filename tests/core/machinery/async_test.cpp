/*
 * Checks waiting, time limits, worker threads, bounded task pools and step queues, the tools that
 * the coroutines are built on. Tests about delays create a VirtualClock, start tasks that sleep on
 * it, and move time by hand with advance() or runUntilIdle(), so a limit of 30 s costs no real
 * waiting. A QCoro task runs at once up to its first suspension; watch() then holds its outcome,
 * which is read after isDone(). Tests that cross threads or need the event loop use
 * runUntilDone(), futures or processEvents() instead. Coroutine lambdas reach their captures
 * through the closure, so it must outlive each suspension after which they are used.
 */
#include "core/async/clock.h"
#include "core/async/completer.h"
#include "core/async/run_in_worker.h"
#include "core/async/sleep.h"
#include "core/async/task_pool.h"
#include "core/async/timeout.h"
#include "core/async/ui_steps.h"
#include "core/async/wait.h"
#include "core/async/worker_pools.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace tarnovella;

namespace {

// The clock is held by reference across the suspension, so it must outlive the task, even one
// whose awaiter has given up on it.
QCoro::Task<int> valueAfter(Clock& clock, std::chrono::milliseconds delay, int value) {
  co_await sleep(delay, clock);
  co_return value;
}

// The co_await makes this a coroutine though it returns no value: the exception is stored in the
// task and reaches whoever awaits it.
QCoro::Task<int> throwAfter(Clock& clock, std::chrono::milliseconds delay) {
  co_await sleep(delay, clock);
  throw std::runtime_error("boom");
}

}  // namespace

TEST(AsyncClock, VirtualTimersFireInDueOrderAndOnlyWhenDue) {
  VirtualClock clock;
  QStringList fired;
  clock.callAfter(300ms, [&] { fired << QStringLiteral("c@%1").arg(clock.nowMs()); });
  clock.callAfter(100ms, [&] {
    fired << QStringLiteral("a@%1").arg(clock.nowMs());
    // set from inside a firing, due within the same advance
    clock.callAfter(50ms, [&] { fired << QStringLiteral("b@%1").arg(clock.nowMs()); });
  });
  // Due at 200 ms, inside the second advance, so only the cancel() below keeps it out of the list.
  const auto dropped = clock.callAfter(200ms, [&] { fired << QStringLiteral("dropped"); });
  clock.callAfter(300ms, [&] { fired << QStringLiteral("d@%1").arg(clock.nowMs()); });
  clock.cancel(dropped);

  // One millisecond short of the earliest timer.
  clock.advance(99ms);
  EXPECT_TRUE(fired.empty());
  // 99 + 201 = 300 ms. On the way "a" fires at 100 and sets "b" for 100 + 50 = 150; "c" and "d"
  // share 300 and fire in the order they were set. Each callback reads its own due time from the
  // clock, not the end of the advance.
  clock.advance(201ms);
  EXPECT_EQ(fired, (QStringList{"a@100", "b@150", "c@300", "d@300"}));
  EXPECT_EQ(clock.nowMs(), 300);
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(AsyncClock, SleepRunsOnTheInstalledClock) {
  VirtualClock clock;
  ScopedClock scope(clock);
  // The closure is a temporary, gone after this statement while the coroutine still sleeps. That
  // works because it captures nothing.
  auto w = watch([]() -> QCoro::Task<qint64> {
    co_await sleep(2s);  // the installed clock
    co_return Clock::instance().nowMs();
  }());
  clock.advance(1999ms);
  EXPECT_FALSE(w.isDone());
  clock.advance(1ms);
  ASSERT_TRUE(w.isDone());
  EXPECT_EQ(w.value(), 2000);
}

TEST(AsyncClock, SystemClockSleepsInRealTime) {
  const auto before = Clock::instance().nowMs();
  runUntilDone(sleep(20ms));
  // Leaves one millisecond for rounding, since both readings are in whole milliseconds.
  EXPECT_GE(Clock::instance().nowMs() - before, 19);
}

TEST(AsyncCompleter, DeliversOnceToEveryAwaiter) {
  Completer<QString> done;
  auto a = watch(done.task());
  // The completer is passed by value, so the coroutine keeps its own copy while suspended;
  // completing the original must still wake it.
  auto b = watch([](Completer<QString> c) -> QCoro::Task<QString> { co_return co_await c; }(done));
  EXPECT_FALSE(a.isDone());
  EXPECT_TRUE(done.complete(QStringLiteral("reply")));
  // Only the first completion counts: later ones, value or error, return false and leave the first
  // reply in place.
  EXPECT_FALSE(done.complete(QStringLiteral("second reply")));
  EXPECT_FALSE(done.completeError(std::make_exception_ptr(std::runtime_error("late"))));
  ASSERT_TRUE(a.isDone());
  ASSERT_TRUE(b.isDone());
  EXPECT_EQ(a.value(), "reply");
  EXPECT_EQ(b.value(), "reply");
  // Awaiting after completion gives the value at once.
  auto c = watch(done.task());
  ASSERT_TRUE(c.isDone());
  EXPECT_EQ(c.value(), "reply");
}

TEST(AsyncCompleter, ErrorReachesTheAwaiterAndVoidWorks) {
  Completer<int> failing;
  auto w = watch(failing.task());
  failing.completeError(std::make_exception_ptr(std::runtime_error("channel closed")));
  ASSERT_TRUE(w.isDone());
  EXPECT_EQ(w.errorText(), "channel closed");

  Completer<> plain;
  auto v = watch(plain.task());
  EXPECT_FALSE(v.isDone());
  plain.complete();
  EXPECT_TRUE(v.isDone());
  EXPECT_FALSE(v.hasError());
}

TEST(AsyncTimeout, GivesTheValueInTimeAndNothingAfterTheLimit) {
  VirtualClock clock;
  auto fast = watch(timeout(valueAfter(clock, 10s, 7), 30s, clock));
  auto slow = watch(timeout(valueAfter(clock, 40s, 8), 30s, clock));
  clock.advance(10s);
  ASSERT_TRUE(fast.isDone());
  EXPECT_EQ(fast.value(), std::optional<int>(7));
  EXPECT_FALSE(slow.isDone());
  // Now at 10 + 20 = 30 s: the slow task's limit, 10 s before its own end.
  clock.advance(20s);
  ASSERT_TRUE(slow.isDone());
  EXPECT_EQ(slow.value(), std::nullopt);
  // The early finisher's time-out timer was dropped; only the slow task's own sleep is left.
  EXPECT_EQ(clock.pendingTimers(), 1);
  // The slow task ends unwatched, and nothing of it stays suspended.
  clock.advance(10s);
  EXPECT_EQ(clock.pendingTimers(), 0);
  EXPECT_EQ(slow.value(), std::nullopt);
}

TEST(AsyncTimeout, TimedOutTaskIsNotCancelledAndItsLateResultIsDropped) {
  VirtualClock clock;
  bool finished = false;
  // Kept in a named variable because the task uses its captures at 45 s, long after the time-out
  // has been reported.
  auto work = [&]() -> QCoro::Task<int> {
    co_await sleep(45s, clock);
    finished = true;
    co_return 1;
  };
  auto w = watch(timeoutOrThrow(work(), 30s, clock));
  clock.advance(30s);
  ASSERT_TRUE(w.isDone());
  EXPECT_EQ(w.errorText(), "Timed out after 30000 ms");
  EXPECT_FALSE(finished);
  clock.advance(15s);
  EXPECT_TRUE(finished);  // it ran on
}

TEST(AsyncTimeout, ErrorInTimeIsRethrownLateErrorIsDropped) {
  VirtualClock clock;
  auto early = watch(timeout(throwAfter(clock, 1s), 30s, clock));
  auto late = watch(timeout(throwAfter(clock, 40s), 30s, clock));
  clock.advance(1s);
  ASSERT_TRUE(early.isDone());
  EXPECT_EQ(early.errorText(), "boom");
  // At 61 s the late task has passed both its limit at 30 s and its throw at 40 s; the empty
  // result from the limit must stand.
  clock.advance(60s);
  ASSERT_TRUE(late.isDone());
  EXPECT_FALSE(late.hasError());
  EXPECT_EQ(late.value(), std::nullopt);
}

TEST(AsyncWorker, RunsOffTheUiThreadAndResumesOnIt) {
  QThread* ui = QThread::currentThread();
  QThread* workerThread = nullptr;
  auto task = [&]() -> QCoro::Task<std::pair<int, bool>> {
    // Written in the worker and read by the test only after the awaited task has ended, so the two
    // threads never touch it at the same time.
    const int sum = co_await runInWorker([&workerThread] {
      workerThread = QThread::currentThread();
      int s = 0;
      for (int i = 1; i <= 100; ++i) {
        s += i;
      }
      return s;
    });
    // Evaluated after the co_await, so it tells on which thread the coroutine was resumed.
    co_return std::pair{sum, QThread::currentThread() == QCoreApplication::instance()->thread()};
  };
  const auto [sum, onUi] = runUntilDone(task());
  EXPECT_EQ(sum, 5050);
  EXPECT_TRUE(onUi);
  EXPECT_NE(workerThread, ui);
  EXPECT_NE(workerThread, nullptr);
}

TEST(AsyncWorker, WorkerErrorArrivesAsThrown) {
  struct DiskFull : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  auto task = []() -> QCoro::Task<QString> {
    try {
      // Caught below by its own type, so the exception must cross the threads without being
      // reduced to a base class or a message.
      co_await runInWorker([] { throw DiskFull("disk full"); });
    } catch (const DiskFull& e) {
      co_return QString::fromUtf8(e.what());
    }
    co_return QString();
  };
  EXPECT_EQ(runUntilDone(task()), "disk full");
}

TEST(AsyncWorker, AValueLetGoOfInAWorkerIsFreedThereOnceAndNotByItsCaller) {
  // Tells the thread each copy is freed on; only the last owner's freeing counts.
  struct Freed {
    std::shared_ptr<std::promise<QThread*>> where;
    // With copying deleted, the value can only be moved along. A move empties the shared pointer,
    // so the destructors of moved-from objects do nothing and the promise is set once, by the last
    // owner; setting it twice would throw.
    Freed(const Freed&) = delete;
    Freed(Freed&&) = default;
    explicit Freed(std::shared_ptr<std::promise<QThread*>> w) : where(std::move(w)) {}
    ~Freed() {
      if (where) where->set_value(QThread::currentThread());
    }
  };
  auto where = std::make_shared<std::promise<QThread*>>();
  std::future<QThread*> freed = where->get_future();
  letGoInWorker(Freed(std::move(where)));
  ASSERT_EQ(freed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  QThread* thread = freed.get();
  EXPECT_NE(thread, QThread::currentThread());
  EXPECT_NE(thread, nullptr);
}

TEST(AsyncTaskPool, StartsInFifoOrderAndNeverExceedsItsBound) {
  for (int max : {1, 3}) {
    SCOPED_TRACE(max);
    VirtualClock clock;
    TaskPool pool(max);
    std::vector<int> started;
    std::vector<int> ended;
    int peak = 0;
    int now = 0;
    std::vector<TaskWatch<int>> results;
    for (int i = 0; i < 10; ++i) {
      // Later tasks are shorter, so a pool that let them jump the queue would end them first.
      const auto length = std::chrono::milliseconds(1000 - 50 * i);
      // i and length are captured by value because a queued task starts after its loop turn is
      // over. The body reads i again after the sleep, so the pool must keep the callable until its
      // task ends.
      results.push_back(watch(pool.run([&, i, length]() -> QCoro::Task<int> {
        started.push_back(i);
        peak = std::max(peak, ++now);
        co_await sleep(length, clock);
        --now;
        ended.push_back(i);
        co_return i * 10;
      })));
    }
    // No time has passed yet: run() itself starts tasks while places are free. With a bound of 3,
    // three run and 10 - 3 = 7 are queued.
    EXPECT_EQ(int(started.size()), max);  // the first ones start at once, the rest wait
    EXPECT_EQ(pool.running(), max);
    EXPECT_EQ(pool.queued(), 10 - max);
    auto drained = watch(pool.drain());
    clock.runUntilIdle();
    EXPECT_TRUE(drained.isDone());
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(peak, max);
    EXPECT_TRUE(pool.isIdle());
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(results[i].isDone());
      EXPECT_EQ(results[i].value(), i * 10);
    }
    // With three places the ends are out of order: tasks 0, 1 and 2 take 1000, 950 and 900 ms, so
    // 2 ends first. Only a bound of 1 makes both orders equal.
    if (max == 1) {
      EXPECT_EQ(ended, started);  // strictly one after another
    }
  }
}

TEST(AsyncTaskPool, AnEndedTaskHandsItsPlaceOnBeforeItsCallerGoesOn) {
  // The caller's own work with a result must not keep the pool's place idle.
  VirtualClock clock;
  TaskPool pool(1);
  bool secondStarted = false;
  bool secondStartedWhenTheFirstCallerWentOn = false;
  auto first = [&]() -> QCoro::Task<int> {
    co_await sleep(std::chrono::milliseconds(10), clock);
    co_return 1;
  };
  auto caller = [&]() -> QCoro::Task<> {
    auto running = pool.run(first);
    co_await std::move(running);
    // Takes a snapshot at the moment the caller resumes; checking secondStarted at the end of the
    // test would not show which came first.
    secondStartedWhenTheFirstCallerWentOn = secondStarted;
  };
  // The caller must go first: it takes the only place at once, so that the second task has to
  // queue behind it.
  auto waiting = watch(caller());
  auto second = watch(pool.run([&]() -> QCoro::Task<int> {
    secondStarted = true;
    co_return 2;
  }));
  clock.runUntilIdle();
  QCoreApplication::processEvents();
  ASSERT_TRUE(waiting.isDone());
  EXPECT_TRUE(secondStartedWhenTheFirstCallerWentOn);
  ASSERT_TRUE(second.isDone());
  EXPECT_EQ(second.value(), 2);
  EXPECT_TRUE(pool.isIdle());
}

TEST(AsyncTaskPool, ErrorFailsOnlyItsOwnTask) {
  TaskPool pool(1);
  // Without co_await or co_return this lambda is an ordinary function: the exception leaves the
  // call itself, before there is any task to hold it.
  auto bad = watch(pool.run([]() -> QCoro::Task<int> { throw std::runtime_error("at once"); }));
  auto badFactory = watch(pool.run([]() -> QCoro::Task<int> {
    throw std::runtime_error("factory");
    // Never reached, but it makes the lambda a coroutine, so here the exception is stored in the
    // returned task.
    co_return 0;
  }));
  // Runs only if both failures before it gave back the pool's single place.
  auto good = watch(pool.run([]() -> QCoro::Task<int> { co_return 5; }));
  runUntilDone(pool.drain());
  EXPECT_EQ(bad.errorText(), "at once");
  EXPECT_EQ(badFactory.errorText(), "factory");
  ASSERT_TRUE(good.isDone());
  EXPECT_EQ(good.value(), 5);
  EXPECT_EQ(pool.running(), 0);
}

TEST(AsyncTaskPool, ManyInstantTasksDoNotNestAndDrainAtOnceWhenIdle) {
  TaskPool pool(2);
  int count = 0;
  // Enough tasks to exhaust the stack if each one's end started the next by a nested call.
  for (int i = 0; i < 20000; ++i) {
    pool.add([&count]() -> QCoro::Task<> {
      ++count;
      co_return;
    });
  }
  runUntilDone(pool.drain());
  EXPECT_EQ(count, 20000);
  auto idle = watch(pool.drain());
  EXPECT_TRUE(idle.isDone());

  // A pool that never starts anything; when it goes, what was queued ends with its error, never run.
  bool ran = false;
  auto closed = std::make_unique<TaskPool>(0);
  closed->add([&ran]() -> QCoro::Task<> {
    ran = true;
    co_return;
  });
  auto queued = [&ran]() -> QCoro::Task<int> {
    ran = true;
    co_return 1;
  };
  auto waiting = watch(closed->run(std::move(queued)));
  auto draining = watch(closed->drain());
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  // The added task and the one given to run() both count; drain() takes no place in the queue.
  EXPECT_EQ(closed->queued(), 2);
  EXPECT_FALSE(waiting.isDone());
  // Destroying the pool must end both waiting tasks by itself, as no events are processed before
  // the checks.
  closed.reset();
  ASSERT_TRUE(waiting.isDone());
  EXPECT_EQ(waiting.errorText(), "The task pool was closed before the task started");
  ASSERT_TRUE(draining.isDone());
  EXPECT_EQ(draining.errorText(), "The task pool was closed before the task started");
  EXPECT_FALSE(ran);
}

// One step a turn, in order; finish() takes the rest at once, the end is told once; nothing runs once the
// context is gone.
TEST(AsyncUiSteps, OneStepATurnTheRestAtOnceOnAskAndNothingAfterTheContextIsGone) {
  QObject context;
  UiSteps steps(&context, 0);
  std::vector<int> ran;
  for (int i = 0; i < 4; ++i) steps.add([&ran, i] { ran.push_back(i); });
  int ends = 0;
  steps.start([&ends] { ++ends; });
  // start() runs no step itself; the first one waits for a turn of the event loop.
  EXPECT_TRUE(ran.empty());
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, (std::vector<int>{0}));
  steps.finish();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(steps.isDone());
  // The end may be told some turns after finish(), so this waits up to five; the loop after it
  // gives a second call the chance to show up.
  for (int i = 0; i < 5 && ends == 0; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(ends, 1);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(ran.size(), 4u);

  bool later = false;
  {
    auto gone = std::make_unique<QObject>();
    UiSteps orphaned(gone.get(), 0);
    orphaned.add([&later] { later = true; });
    orphaned.start();
    // The context goes after start() but before any turn, while the steps object still lives, so
    // the pending step must be dropped because of the context alone.
    gone.reset();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  EXPECT_FALSE(later);
}

namespace {
// Takes what is posted to it at the lowest priority, as a window takes its paint requests.
class LowPriorityRecorder final : public QObject {
 public:
  // Keeps a reference, so the log must outlive the recorder; the test declares it first.
  explicit LowPriorityRecorder(std::vector<std::string>& log) : log_(log) {}
  bool event(QEvent* event) override {
    // Matches the event type that the test posts; everything else keeps QObject's handling.
    if (event->type() != QEvent::User + 1) return QObject::event(event);
    log_.push_back("paint");
    return true;
  }

 private:
  std::vector<std::string>& log_;
};
}  // namespace

TEST(AsyncUiSteps, AStepTakenAgainWhileItHasMoreAndTheNextOnlyAfterWhatTheLastOnePostedAtLowPriority) {
  QObject context;
  UiSteps steps(&context, 0);
  std::vector<std::string> log;
  LowPriorityRecorder window(log);
  int parts = 0;
  steps.addWhile([&] {
    log.push_back("part " + std::to_string(++parts));
    // As a step that changes what is shown: the window's paint request waits at the lowest priority.
    QCoreApplication::postEvent(&window, new QEvent(QEvent::Type(QEvent::User + 1)), Qt::LowEventPriority);
    // True asks for another turn: parts 1 and 2 return true, part 3 false, so the step runs three
    // times.
    return parts < 3;
  });
  steps.add([&] { log.push_back("last"); });
  bool done = false;
  steps.start([&done] { done = true; });
  for (int i = 0; i < 50 && !done; ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(done);
  // A next step queued at normal priority would overtake the waiting paint event and put the parts
  // side by side.
  EXPECT_EQ(log, (std::vector<std::string>{"part 1", "paint", "part 2", "paint", "part 3", "paint", "last"}));

  // Asked for at once, a repeated step is taken to its end.
  UiSteps atOnce(&context, 0);
  int made = 0;
  // Returns true for 1, 2 and 3 and false at 4. finish() works without start() and without the
  // event loop.
  atOnce.addWhile([&made] { return ++made < 4; });
  atOnce.finish();
  EXPECT_EQ(made, 4);
  EXPECT_TRUE(atOnce.isDone());
}

// A pool thread is made by the caller of start() when none is idle: threads made ahead serve the first tasks the
// UI thread hands out, so that none of them is made there.
TEST(WorkerPoolsAhead, ThePoolsThreadsAreMadeOffTheCallerAndServeItsFirstTasks) {
  QThreadPool pool;
  pool.setMaxThreadCount(3);
  std::promise<void> made;
  std::future<void> ready = made.get_future();
  WorkerPools::startThreadsAhead(pool, [&made] { made.set_value(); });
  // Blocks without processing events, so the callback must not depend on this thread's event loop.
  ASSERT_EQ(ready.wait_for(10s), std::future_status::ready);

  // Three tasks at once, each waiting for the others, so that each needs a thread of its own.
  std::latch together(3);
  std::mutex mutex;
  std::set<QThread*> workers;
  std::set<QThread*> makers;
  for (int i = 0; i < 3; ++i) {
    pool.start([&] {
      // With fewer than three threads the latch would never open and waitForDone() would run into
      // its limit.
      together.arrive_and_wait();
      std::lock_guard lock(mutex);
      workers.insert(QThread::currentThread());
      // A QThread object belongs to the thread that created it, so its thread() tells who made the
      // worker.
      makers.insert(QThread::currentThread()->thread());
    });
  }
  // Once all tasks have ended, the sets can be read without the mutex.
  ASSERT_TRUE(pool.waitForDone(10000));
  EXPECT_EQ(workers.size(), 3u);
  EXPECT_FALSE(makers.contains(QThread::currentThread()));
}
