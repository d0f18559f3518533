#include "tarnovella/cloud/fault_injector.h"

namespace tarnovella::cloud {

void FaultInjector::add(Rule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

void FaultInjector::failNext(std::string operation, int count, std::string code, std::string message) {
  Action a;
  a.kind = Action::Kind::Fail;
  if (message.empty()) message = "Injected failure (" + code + ") of " + operation;
  a.error = Error{std::move(code), std::move(message)};
  add(Rule{std::move(operation), count, a});
}

void FaultInjector::hangNext(std::string operation, int count) {
  Action a;
  a.kind = Action::Kind::Hang;
  add(Rule{std::move(operation), count, a});
}

void FaultInjector::slowNext(std::string operation, int count, int delayMs) {
  Action a;
  a.kind = Action::Kind::Slow;
  a.delayMs = delayMs;
  add(Rule{std::move(operation), count, a});
}

void FaultInjector::cutUploadsAfter(int64_t bytes, std::string code, int count) {
  Action a;
  a.kind = Action::Kind::Fail;
  a.afterBytes = bytes;
  a.error =
      Error{code, code == "retry-limit-exceeded" ? "Max retry time for operation exceeded, please try again."
                                                 : "The upload was cut after " + std::to_string(bytes) + " bytes."};
  add(Rule{"upload", count, a});
}

void FaultInjector::stallUploadsAfter(int64_t bytes, int count, int heartbeatMs) {
  Action a;
  a.kind = Action::Kind::Hang;
  a.afterBytes = bytes;
  a.heartbeatMs = heartbeatMs;
  add(Rule{"upload", count, a});
}

FaultInjector::Action FaultInjector::take(const std::string& operation) {
  std::lock_guard lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (it->operation != operation || it->remaining == 0) continue;
    Action a = it->action;
    if (it->remaining > 0 && --it->remaining == 0) rules_.erase(it);
    return a;
  }
  return {};
}

void FaultInjector::park(const void* owner, std::function<void()> resume) {
  std::lock_guard lock(mutex_);
  parked_.emplace_back(owner, std::move(resume));
}

void FaultInjector::dropParked(const void* owner) {
  std::vector<std::function<void()>> dropped;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  for (auto it = parked_.begin(); it != parked_.end();) {
    if (it->first == owner) {
      dropped.push_back(std::move(it->second));
      it = parked_.erase(it);
    } else {
      ++it;
    }
  }
}

void FaultInjector::releaseHung() {
  std::vector<std::pair<const void*, std::function<void()>>> resume;
  {
    std::lock_guard lock(mutex_);
    resume.swap(parked_);
    ++generation_;
  }
  for (auto& [owner, fn] : resume) fn();
}

void FaultInjector::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

uint64_t FaultInjector::releaseGeneration() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

}  // namespace tarnovella::cloud
