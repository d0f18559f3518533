/*
 * Implements monotonic time and wall time, each behind a replaceable global pointer whose null
 * value means the real system clock. SystemClock gives each pending call its own QTimer, while
 * VirtualClock keeps calls in a sorted map and runs them from advance(), delivering posted Qt
 * events in between. The scoped helpers swap the global pointer and put the former one back, so
 * nested scopes must end in reverse order.
 */
#include "core/async/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <unordered_map>

namespace tarnovella {

namespace {
Clock* g_installed = nullptr;
}  // namespace

Clock& Clock::instance() {
  if (g_installed) {
    return *g_installed;
  }
  // Never destroyed: its timers must not outlive the application object at exit or unload.
  static SystemClock* systemClock = new SystemClock;
  return *systemClock;
}

void Clock::install(Clock* clock) { g_installed = clock; }

Clock* Clock::installed() { return g_installed; }

struct SystemClock::Impl {
  QElapsedTimer elapsed;
  QObject context;  // timers die with the clock
  std::unordered_map<TimerId, QTimer*> timers;
  TimerId nextId = 1;
};

SystemClock::SystemClock() : d(std::make_unique<Impl>()) { d->elapsed.start(); }

SystemClock::~SystemClock() = default;

qint64 SystemClock::nowMs() const { return d->elapsed.elapsed(); }

Clock::TimerId SystemClock::callAfter(std::chrono::milliseconds delay, std::function<void()> callback) {
  const TimerId id = d->nextId++;
  auto* timer = new QTimer(&d->context);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, callback = std::move(callback)]() {
    // The id is forgotten before the callback runs, so a callback that cancels its own id finds
    // nothing. Deletion is deferred because the timer is still emitting its signal here.
    d->timers.erase(id);
    timer->deleteLater();
    callback();
  });
  d->timers.emplace(id, timer);
  timer->start(std::max<qint64>(0, delay.count()));
  return id;
}

void SystemClock::cancel(TimerId id) {
  auto it = d->timers.find(id);
  if (it == d->timers.end()) {
    return;
  }
  // Stopping at once matters because deleteLater() leaves the timer alive until the event loop
  // gets to it.
  it->second->stop();
  it->second->deleteLater();
  d->timers.erase(it);
}

Clock::TimerId VirtualClock::callAfter(std::chrono::milliseconds delay, std::function<void()> callback) {
  const TimerId id = nextId_++;
  // Negative delays count as zero. The id breaks ties: at time 0, two delays of 10 give keys {10,
  // 1} and {10, 2}, which fire in that order.
  const Key key{now_ + std::max<qint64>(0, delay.count()), id};
  timers_.emplace(key, std::move(callback));
  keys_.emplace(id, key);
  return id;
}

void VirtualClock::cancel(TimerId id) {
  auto it = keys_.find(id);
  if (it == keys_.end()) {
    return;
  }
  timers_.erase(it->second);
  keys_.erase(it);
}

namespace {
void processPostedEvents() {
  if (QCoreApplication::instance()) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
}
}  // namespace

void VirtualClock::advance(std::chrono::milliseconds by) {
  const qint64 target = now_ + std::max<qint64>(0, by.count());
  processPostedEvents();
  // The first entry is looked up anew each round, since callbacks may set or cancel timers. When
  // advancing from 0 by 100, a timer at 30 that sets another for 50 later sees it fire at 80; one
  // set for 80 later is due at 110 and stays pending.
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    auto it = timers_.begin();
    now_ = std::max(now_, it->first.first);
    // The callback is moved out and both map entries are erased before the call, so it can change
    // the maps freely.
    auto callback = std::move(it->second);
    keys_.erase(it->first.second);
    timers_.erase(it);
    callback();
    processPostedEvents();
  }
  now_ = target;
  processPostedEvents();
}

std::chrono::milliseconds VirtualClock::runUntilIdle(std::chrono::milliseconds limit) {
  const qint64 start = now_;
  const qint64 end = now_ + limit.count();
  processPostedEvents();
  while (!timers_.empty() && timers_.begin()->first.first <= end) {
    // Steps exactly to the next due time, so time stops at the last timer fired, not at the limit.
    // From 0 with timers at 100 and 250, a limit of 200 returns 100.
    advance(std::chrono::milliseconds(timers_.begin()->first.first - now_));
  }
  return std::chrono::milliseconds(now_ - start);
}

std::optional<qint64> VirtualClock::nextDueMs() const {
  if (timers_.empty()) {
    return std::nullopt;
  }
  return timers_.begin()->first.first;
}

ScopedClock::ScopedClock(Clock& clock) : previous_(Clock::installed()) { Clock::install(&clock); }

ScopedClock::~ScopedClock() { Clock::install(previous_); }

namespace {

class SystemWallClock final : public WallClock {
 public:
  qint64 nowMicros() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

std::atomic<WallClock*> g_installedWallClock{nullptr};

}  // namespace

WallClock& WallClock::instance() {
  if (WallClock* clock = g_installedWallClock.load()) return *clock;
  // Initialisation of a local static is thread-safe, which matters as any thread may ask first.
  static SystemWallClock systemWallClock;
  return systemWallClock;
}

void WallClock::install(WallClock* clock) { g_installedWallClock = clock; }

WallClock* WallClock::installed() { return g_installedWallClock.load(); }

ScopedWallClock::ScopedWallClock(WallClock& clock) : previous_(WallClock::installed()) { WallClock::install(&clock); }

ScopedWallClock::~ScopedWallClock() { WallClock::install(previous_); }

}  // namespace tarnovella
