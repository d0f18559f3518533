/*
 * Runs posted jobs on a fixed set of threads, earliest due time first. One mutex guards the queue,
 * the running count and the stop flag; workers sleep on the condition variable and look at all of
 * them afresh after each wake-up. Jobs run with the mutex released, so a job may post another or
 * ask whether the pool is idle.
 */
#include "worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace tarnovella::cloud {

WorkerPool::WorkerPool(int threads, std::string name) : name_(std::move(name)) {
  registered_ = WorkRegistry::Source(name_, [this] {
    std::lock_guard lock(mutex_);
    return int(jobs_.size()) + running_;
  });
  for (int i = 0; i < std::max(1, threads); ++i) {
    threads_.emplace_back([this] { run(); });
    // Linux allows thread names of 15 characters plus the terminator and refuses longer ones.
    pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
  }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::post(std::function<void()> job, int delayMs) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push(Job{std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, delayMs)), seq_++,
                   std::move(job)});
  }
  cv_.notify_one();
}

void WorkerPool::stop() {
  // Dropped jobs are destroyed when this function returns, outside the lock, since destroying
  // their captures may run code that calls back into the pool.
  std::priority_queue<Job, std::vector<Job>, std::greater<>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    dropped.swap(jobs_);
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable() && t.get_id() != std::this_thread::get_id())
      t.join();
    else if (t.joinable())
      t.detach();
  threads_.clear();
}

bool WorkerPool::onWorkerThread() const {
  for (const auto& t : threads_)
    if (t.get_id() == std::this_thread::get_id()) return true;
  return false;
}

bool WorkerPool::idle() const {
  std::lock_guard lock(mutex_);
  return jobs_.empty() && running_ == 0;
}

void WorkerPool::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (stopping_) return;
    if (jobs_.empty()) {
      cv_.wait(lock);
      continue;
    }
    const auto due = jobs_.top().due;
    if (due > std::chrono::steady_clock::now()) {
      cv_.wait_until(lock, due);
      continue;
    }
    // top() gives const access only. Moving out fn leaves due and seq intact, which pop still
    // compares.
    auto fn = std::move(const_cast<Job&>(jobs_.top()).fn);
    jobs_.pop();
    ++running_;
    lock.unlock();
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: a job failed: %s\n", name_.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "%s: a job failed\n", name_.c_str());
    }
    // Releases the captures while the job still counts as running and the lock is free.
    fn = nullptr;
    lock.lock();
    --running_;
  }
}

}  // namespace tarnovella::cloud
