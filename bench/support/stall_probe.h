#pragma once

// How long the UI thread goes without turning its event loop: a timer on it ticks every 10 ms, and the
// longest gap between two ticks is the worst stall a user would have felt (a frame not drawn, a click not
// answered). An idle loop shows about the interval itself, so print the gap beside an idle run's:
//
//   StallProbe idle;    idle.start();  ... spin the loop idle ... idle.stop();
//   StallProbe probe;   probe.start(); ... the work under test ... probe.stop();
//   probe.print("200 pictures", idle);
//
// Beside the gap it tells how much of the run the UI thread itself was busy, and how much of the worst gap it
// spent on the processor: a long gap with little work of its own means the thread waited for a core (a
// machine busy with other programs), not that it did too much. longestBusyMs() is the most the UI thread
// itself worked between two ticks, the figure that does not depend on the machine's load. The ticks of over
// 16 ms of work are listed under the line, each with when it ended, so that a stall can be put to its phase,
// and with how much of its work the kernel did for the thread and how many pages it faulted in: a tick heavy with
// the kernel's time is memory being found or mapped, not the program's own code.
//
// Make it on the UI thread and keep that thread's event loop running between start() and stop().
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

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
    longestGapBusyMs_ = 0;
    longestBusyMs_ = 0;
    longestBusyAtMs_ = 0;
    lastWorkAtMs_ = 0;
    busyTicks_ = 0;
    heavy_.clear();
    heavyWindows_.clear();
    longestBusyWindow_.reset();
    ticks_ = 0;
    cpuStartNs_ = threadCpuNs();
    lastCpuNs_ = cpuStartNs_;
    lastUsage_ = threadUsage();
    startUsage_ = lastUsage_;
    clock_.start();
    last_ = 0;
    lastMonotonicNs_ = monotonicNs();
    timer_.start();
  }
  // Counts the gap up to now as well: a stall at the very end is still one.
  void stop() {
    tick();
    timer_.stop();
    wallMs_ = clock_.nsecsElapsed() / 1e6;
    cpuMs_ = double(threadCpuNs() - cpuStartNs_) / 1e6;
    const Usage usage = threadUsage();
    kernelMs_ = usage.kernelMs - startUsage_.kernelMs;
    faults_ = usage.faults - startUsage_.faults;
  }

  int intervalMs() const { return timer_.interval(); }
  // Milliseconds, the timer's own interval included.
  double longestGapMs() const { return longestMs_; }
  // The UI thread's own processor time within the longest gap.
  double longestGapBusyMs() const { return longestGapBusyMs_; }
  // The most processor time the UI thread spent between two ticks.
  double longestBusyMs() const { return longestBusyMs_; }
  int ticks() const { return ticks_; }
  // When, since start(), the last tick of over `kSettledMs` of work ended: how long the work under test went on
  // making the UI thread work (a screen opened has settled by then).
  double lastWorkAtMs() const { return lastWorkAtMs_; }
  static constexpr double kSettledMs = 2;
  // The ticks of over 16 ms of work (the heaviest one when none was), each as (from, to) on the monotonic
  // clock in nanoseconds with its work in ms: what a trace of the events can be put beside.
  std::vector<std::tuple<qint64, qint64, double>> heavyWindows() const {
    if (heavyWindows_.empty() && longestBusyWindow_) return {*longestBusyWindow_};
    return heavyWindows_;
  }
  // How much of the run the UI thread spent on the processor: the rest it waited for events (or for a core).
  double busyShare() const { return wallMs_ > 0 ? cpuMs_ / wallMs_ : 0; }

  // The clocks the probe reads, in nanoseconds: the UI thread's processor time, and the monotonic clock its
  // heavy ticks are placed on.
  static qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
  }
  static qint64 monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
  }

  // "<label>  longest UI gap 12.3 ms (1.2x an idle loop's 10.2 ms; 0.4 ms of it working), most work between
  //  ticks 2.1 ms (at 0.3 s of 6.1 s; 0 gaps of over 16 ms of work), UI thread busy 3 % (20 ms of it in the kernel,
  //  310 pages faulted in)"
  void print(const char* label, const StallProbe& idle) const {
    const double anchor = std::max(idle.longestGapMs(), 0.001);
    std::printf(
        "  %-40s longest UI gap %7.1f ms (%5.1fx an idle loop's %.1f ms; %.1f ms of it working), most work between "
        "ticks %6.1f ms (at %.1f s of %.1f s; %d gaps of over 16 ms of work), UI thread busy %3.0f %% (%.0f ms of it "
        "in "
        "the kernel, %ld pages faulted in)\n",
        label, longestMs_, longestMs_ / anchor, idle.longestGapMs(), longestGapBusyMs_, longestBusyMs_,
        longestBusyAtMs_ / 1e3, wallMs_ / 1e3, busyTicks_, busyShare() * 100, kernelMs_, faults_);
    if (heavy_.empty()) return;
    std::printf("  %-40s ticks of over 16 ms of work (at s: ms, of it in the kernel, pages faulted in):", "");
    for (const Heavy& tick : heavy_)
      std::printf(" %.2f: %.1f (%.1f, %ld)", tick.atMs / 1e3, tick.busyMs, tick.kernelMs, tick.faults);
    std::printf("\n");
  }

 private:
  // The thread's kernel time and page faults so far.
  struct Usage {
    double kernelMs = 0;
    long faults = 0;
  };
  static Usage threadUsage() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return Usage{double(usage.ru_stime.tv_sec) * 1e3 + double(usage.ru_stime.tv_usec) / 1e3,
                 usage.ru_minflt + usage.ru_majflt};
  }

  void tick() {
    const qint64 now = clock_.nsecsElapsed();
    const qint64 cpu = threadCpuNs();
    const Usage usage = threadUsage();
    const qint64 monotonic = monotonicNs();
    const double gapMs = double(now - last_) / 1e6;
    const double busyMs = double(cpu - lastCpuNs_) / 1e6;
    if (gapMs > longestMs_) {
      longestMs_ = gapMs;
      longestGapBusyMs_ = busyMs;
    }
    if (busyMs > longestBusyMs_) {
      longestBusyMs_ = busyMs;
      longestBusyAtMs_ = double(now) / 1e6;
      longestBusyWindow_.emplace(lastMonotonicNs_, monotonic, busyMs);
    }
    if (busyMs > kSettledMs) lastWorkAtMs_ = double(now) / 1e6;
    if (busyMs > 16) {
      ++busyTicks_;
      if (heavy_.size() < kHeavyListed) {
        heavy_.push_back(
            Heavy{double(now) / 1e6, busyMs, usage.kernelMs - lastUsage_.kernelMs, usage.faults - lastUsage_.faults});
        heavyWindows_.emplace_back(lastMonotonicNs_, monotonic, busyMs);
      }
    }
    last_ = now;
    lastMonotonicNs_ = monotonic;
    lastCpuNs_ = cpu;
    lastUsage_ = usage;
    ++ticks_;
  }

  static constexpr std::size_t kHeavyListed = 12;

  QTimer timer_;
  QElapsedTimer clock_;
  qint64 cpuStartNs_ = 0;
  qint64 lastCpuNs_ = 0;
  double wallMs_ = 0;
  double cpuMs_ = 0;
  double kernelMs_ = 0;
  long faults_ = 0;
  qint64 last_ = 0;
  double longestMs_ = 0;
  double longestGapBusyMs_ = 0;
  double longestBusyMs_ = 0;
  double longestBusyAtMs_ = 0;
  double lastWorkAtMs_ = 0;
  int busyTicks_ = 0;
  struct Heavy {
    double atMs;  // when it ended
    double busyMs;
    double kernelMs;
    long faults;
  };
  std::vector<Heavy> heavy_;  // the first few
  Usage lastUsage_;
  Usage startUsage_;
  std::vector<std::tuple<qint64, qint64, double>> heavyWindows_;
  std::optional<std::tuple<qint64, qint64, double>> longestBusyWindow_;
  qint64 lastMonotonicNs_ = 0;
  int ticks_ = 0;
};

}  // namespace tarnovella::bench
