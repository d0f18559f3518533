#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "tv/work_registry.h"

namespace tarnovella::cloud {

// Threads of a store's own: jobs run first in, first out (a delayed job when its time has come). Stopping
// drops the jobs not yet started and waits for the running ones. Its jobs, queued or running, count as running
// work in the work registry under its name.
class WorkerPool {
 public:
  WorkerPool(int threads, std::string name);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> job, int delayMs = 0);
  void stop();
  bool onWorkerThread() const;
  // No job queued (a delayed one included) and none running.
  bool idle() const;

 private:
  struct Job {
    std::chrono::steady_clock::time_point due;
    uint64_t seq;
    std::function<void()> fn;
    bool operator>(const Job& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };
  void run();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::priority_queue<Job, std::vector<Job>, std::greater<>> jobs_;
  std::vector<std::thread> threads_;
  uint64_t seq_ = 0;
  int running_ = 0;
  bool stopping_ = false;
  std::string name_;
  WorkRegistry::Source registered_;  // last: it goes first
};

}  // namespace tarnovella::cloud
