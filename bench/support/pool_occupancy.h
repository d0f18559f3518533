#pragma once

// How busy a thread pool's workers were while some work ran, sampled every millisecond from a thread of its
// own: the pool's bound measured during the work's own time. A pool of n threads that is busy all of the
// time does n workers' worth of work; a share of 0.9 means a tenth of its capacity waited for work to be
// handed to it. Split into tenths of the time, so that a gap can be put to the start, the middle or the end.
//
//   bench::PoolOccupancy busy(WorkerPools::compression(), 3);
//   busy.start(); ... the work ... busy.stop();
//   busy.share();  busy.tenths();
#include <QThreadPool>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tarnovella::bench {

class PoolOccupancy final {
 public:
  PoolOccupancy(QThreadPool& pool, int threads) : pool_(pool), threads_(std::max(1, threads)) {}
  ~PoolOccupancy() { stop(); }

  void start() {
    samples_.clear();
    running_ = true;
    sampler_ = std::thread([this] {
      // Behind the workers it watches, so that its own wake-ups take nothing from them.
      setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
      while (running_) {
        samples_.push_back(std::min(pool_.activeThreadCount(), threads_));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void stop() {
    running_ = false;
    if (sampler_.joinable()) sampler_.join();
  }

  // The mean share of the pool's threads at work, 0..1.
  double share() const { return share(0, samples_.size()); }
  // The same for each tenth of the time.
  std::vector<double> tenths() const {
    std::vector<double> parts;
    for (std::size_t i = 0; i < 10; ++i)
      parts.push_back(share(samples_.size() * i / 10, samples_.size() * (i + 1) / 10));
    return parts;
  }

 private:
  double share(std::size_t from, std::size_t to) const {
    if (to <= from) return 0;
    double busy = 0;
    for (std::size_t i = from; i < to; ++i) busy += samples_[i];
    return busy / double(to - from) / threads_;
  }

  QThreadPool& pool_;
  const int threads_;
  std::atomic<bool> running_ = false;
  std::thread sampler_;
  std::vector<int> samples_;
};

}  // namespace tarnovella::bench
