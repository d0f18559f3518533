#pragma once

#include <QDateTime>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace tarnovella {

// Every wait of the application (sleeps, time-outs, retry back-offs, throttles) goes through a Clock, so
// that tests drive them in virtual time instead of waiting real seconds. Use clocks on the UI thread only.
class Clock {
 public:
  using TimerId = std::uint64_t;

  virtual ~Clock() = default;

  // Milliseconds on a monotonic scale; only differences mean anything.
  virtual qint64 nowMs() const = 0;

  // Runs the callback once, on the UI thread, after the delay. A delay of zero or less runs it at the
  // next turn of the clock, never inside this call.
  virtual TimerId callAfter(std::chrono::milliseconds delay, std::function<void()> callback) = 0;

  // Drops a timer that has not fired yet; an unknown or fired id is ignored.
  virtual void cancel(TimerId id) = 0;

  // The clock that code without an injected clock uses: the system clock unless a test installed one.
  static Clock& instance();
  // nullptr puts the system clock back. The caller keeps ownership.
  static void install(Clock* clock);
  // The installed clock, or nullptr when the system clock is in use.
  static Clock* installed();
};

// Real time on Qt's timers. Created on first use of Clock::instance(); lives on the UI thread.
class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;

  qint64 nowMs() const override;
  TimerId callAfter(std::chrono::milliseconds delay, std::function<void()> callback) override;
  void cancel(TimerId id) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

// Time that moves only when a test says so. Timers fire in order of their due time, and timers due at the
// same moment in the order they were set. Posted events (queued calls, deferred task starts) are processed
// before each firing and at the end of an advance, so work that a timer sets off runs as it would in a
// live event loop.
class VirtualClock final : public Clock {
 public:
  VirtualClock() = default;
  ~VirtualClock() override = default;

  qint64 nowMs() const override { return now_; }
  TimerId callAfter(std::chrono::milliseconds delay, std::function<void()> callback) override;
  void cancel(TimerId id) override;

  // Moves time forward by `by`, firing every timer that falls due on the way (including timers that the
  // fired callbacks set, when they fall due within the span).
  void advance(std::chrono::milliseconds by);
  // Fires only what is due now (delays of zero) and processes posted events.
  void flush() { advance(std::chrono::milliseconds(0)); }
  // Advances to each next timer until none is left or `limit` has passed; returns the time moved.
  std::chrono::milliseconds runUntilIdle(std::chrono::milliseconds limit = std::chrono::hours(24));

  int pendingTimers() const { return int(timers_.size()); }
  // Due time of the next timer, if any.
  std::optional<qint64> nextDueMs() const;

 private:
  using Key = std::pair<qint64, TimerId>;  // due time, then the order in which timers were set
  std::map<Key, std::function<void()>> timers_;
  std::map<TimerId, Key> keys_;
  qint64 now_ = 0;
  TimerId nextId_ = 1;
};

// Installs a clock for a scope (tests), restoring the one before.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

// The date and time of day, beside the monotonic Clock: what shows or stores "now" (relative dates, dates in
// records, stamps in names) reads it, so a test can fix the moment. Unlike Clock it may be read from any thread.
class WallClock {
 public:
  virtual ~WallClock() = default;

  // Microseconds since the Unix epoch.
  virtual qint64 nowMicros() const = 0;
  // The same as a local date and time (to the millisecond).
  QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMicros() / 1000); }

  // The system's wall clock unless a test installed one.
  static WallClock& instance();
  // nullptr puts the system's back. The caller keeps ownership.
  static void install(WallClock* clock);
  static WallClock* installed();
};

// A wall clock that shows the moment a test sets, and moves only when the test moves it.
class VirtualWallClock final : public WallClock {
 public:
  explicit VirtualWallClock(const QDateTime& start = QDateTime(QDate(2024, 1, 1), QTime(12, 0)))
      : micros_(start.toMSecsSinceEpoch() * 1000) {}

  qint64 nowMicros() const override { return micros_.load(); }
  void set(const QDateTime& time) { micros_ = time.toMSecsSinceEpoch() * 1000; }
  void setMicros(qint64 micros) { micros_ = micros; }
  void advance(std::chrono::microseconds by) { micros_ += by.count(); }

 private:
  std::atomic<qint64> micros_;
};

// Installs a wall clock for a scope (tests), restoring the one before.
class ScopedWallClock {
 public:
  explicit ScopedWallClock(WallClock& clock);
  ~ScopedWallClock();
  ScopedWallClock(const ScopedWallClock&) = delete;
  ScopedWallClock& operator=(const ScopedWallClock&) = delete;

 private:
  WallClock* previous_;
};

}  // namespace tarnovella
