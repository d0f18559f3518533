/*
 * Tracks whether one remote service is answering and tells listeners about it. Requests report
 * their outcome through failedTry() and answered(), and condition() copies the state out.
 * tellMutex_ is held over a change and its telling, so listeners hear changes in order; mutex_ is
 * released before they are called.
 */
#include "tarnovella/cloud/service_health.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace tarnovella::cloud {

ServiceHealth::ServiceHealth(std::string service, int64_t budgetMs)
    : service_(std::move(service)), budgetMs_(budgetMs) {}

int64_t ServiceHealth::nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ServiceHealth::failedTry(const std::string& error, int64_t waitMs) {
  std::lock_guard tellLock(tellMutex_);
  {
    std::lock_guard lock(mutex_);
    const int64_t now = nowMs();
    // The first failure after an answer opens a new outage; later ones only add to its count.
    if (answering_) {
      answering_ = false;
      failedTries_ = 0;
      outageStartMs_ = now;
    }
    ++failedTries_;
    nextTryAtMs_ = waitMs < 0 ? -1 : now + waitMs;
    error_ = error;
  }
  tell();
}

void ServiceHealth::answered() {
  std::lock_guard tellLock(tellMutex_);
  {
    std::lock_guard lock(mutex_);
    // Listeners hear only the change back to answering, not each good answer.
    if (answering_) return;
    answering_ = true;
    failedTries_ = 0;
    nextTryAtMs_ = -1;
    error_.clear();
  }
  tell();
}

int64_t ServiceHealth::budgetStart(int64_t startedMs) const {
  std::lock_guard lock(mutex_);
  // If the service went out at 2000 and a caller's failures began at 5000, its budget counts from
  // 2000.
  return answering_ ? startedMs : std::min(startedMs, outageStartMs_);
}

ServiceCondition ServiceHealth::condition() const {
  std::lock_guard lock(mutex_);
  ServiceCondition c;
  c.service = service_;
  c.answering = answering_;
  c.budgetMs = budgetMs_;
  if (answering_) return c;
  const int64_t now = nowMs();
  c.failedTries = failedTries_;
  c.outageMs = now - outageStartMs_;
  c.nextTryInMs = nextTryAtMs_ < 0 ? -1 : std::max<int64_t>(0, nextTryAtMs_ - now);
  c.error = error_;
  return c;
}

int ServiceHealth::listen(Listener listener) {
  std::lock_guard tellLock(tellMutex_);
  listeners_.emplace(++nextListener_, std::move(listener));
  return nextListener_;
}

void ServiceHealth::unlisten(int id) {
  std::lock_guard tellLock(tellMutex_);
  listeners_.erase(id);
}

void ServiceHealth::tell() {
  const ServiceCondition now = condition();
  for (const auto& [id, listener] : listeners_) listener(now);
}

}  // namespace tarnovella::cloud
