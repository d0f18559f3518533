#pragma once

// How long the UI thread goes without turning its event loop: a timer on it ticks every 10 ms, and the
// longest gap between two ticks is the worst stall a user would have felt (a frame not drawn, a click not
// answered). An idle loop shows about the interval itself, so print the gap beside an idle run's:
//
//   StallProbe idle;    idle.start();  ... spin the loop idle ... idle.stop();
//   StallProbe probe;   probe.start(); ... the work under test ... probe.stop();
//   probe.print("200 pictures", idle);
//
// Beside the gap it tells how much of the run the UI thread itself was busy: a long gap with little work of
// its own means the thread waited for a core, not that it did too much.
//
// Make it on the UI thread and keep that thread's event loop running between start() and stop().
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace tarnovella::bench {

class StallProbe final {
 public:
  explicit StallProbe(int intervalMs = 10) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  }

  void start() {
    longestMs_ = 0;
    ticks_ = 0;
    cpuStartNs_ = threadCpuNs();
    clock_.start();
    last_ = 0;
    timer_.start();
  }
  // Counts the gap up to now as well: a stall at the very end is still one.
  void stop() {
    tick();
    timer_.stop();
    wallMs_ = clock_.nsecsElapsed() / 1e6;
    cpuMs_ = double(threadCpuNs() - cpuStartNs_) / 1e6;
  }

  int intervalMs() const { return timer_.interval(); }
  // Milliseconds, the timer's own interval included.
  double longestGapMs() const { return longestMs_; }
  int ticks() const { return ticks_; }
  // How much of the run the UI thread spent on the processor: the rest it waited for events (or for a core).
  double busyShare() const { return wallMs_ > 0 ? cpuMs_ / wallMs_ : 0; }

  // "<label>  longest UI gap 12.3 ms (1.2x an idle loop's 10.2 ms), UI thread busy 3 %"
  void print(const char* label, const StallProbe& idle) const {
    const double anchor = std::max(idle.longestGapMs(), 0.001);
    std::printf("  %-44s longest UI gap %7.1f ms (%5.1fx an idle loop's %.1f ms), UI thread busy %3.0f %%\n", label,
                longestMs_, longestMs_ / anchor, idle.longestGapMs(), busyShare() * 100);
  }

 private:
  void tick() {
    const qint64 now = clock_.nsecsElapsed();
    longestMs_ = std::max(longestMs_, double(now - last_) / 1e6);
    last_ = now;
    ++ticks_;
  }

  static qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
  }

  QTimer timer_;
  QElapsedTimer clock_;
  qint64 cpuStartNs_ = 0;
  double wallMs_ = 0;
  double cpuMs_ = 0;
  qint64 last_ = 0;
  double longestMs_ = 0;
  int ticks_ = 0;
};

}  // namespace tarnovella::bench
