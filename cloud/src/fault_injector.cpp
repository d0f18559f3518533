/*
 * Keeps a mutex-guarded list of fault rules and the calls held back by them. A call asks take()
 * for its fate and gets the first rule that covers its operation and paths, or the default action
 * when none does. Calls told to hang are parked with their owner until releaseHung() runs them or
 * dropParked() discards them. Callbacks run only after the mutex is released, because they may
 * come back into the injector.
 */
#include "tarnovella/cloud/fault_injector.h"

#include <string_view>

namespace tarnovella::cloud {

namespace {

std::string_view trimSlashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Expects `prefix` already trimmed, and matches whole segments: "users/a" covers "/users/a/" and
// "users/a/b" but not "users/ab".
bool isUnder(std::string_view path, std::string_view prefix) {
  path = trimSlashes(path);
  if (!path.starts_with(prefix)) return false;
  return path.size() == prefix.size() || prefix.empty() || path[prefix.size()] == '/';
}

}  // namespace

bool FaultInjector::Match::covers(const std::string& op, const std::vector<std::string>& paths) const {
  if (!operation.empty() && operation != op) return false;
  // An empty prefix also covers a call that names no path, while "/" trims to nothing and still
  // needs at least one path.
  if (pathPrefix.empty()) return true;
  const std::string_view prefix = trimSlashes(pathPrefix);
  for (const auto& path : paths) {
    if (isUnder(path, prefix)) return true;
  }
  return false;
}

void FaultInjector::add(Rule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

void FaultInjector::failNext(Match match, int count, std::string code, std::string message) {
  Action a;
  a.kind = Action::Kind::Fail;
  if (message.empty()) {
    message = "Injected failure (" + code + ") of " + (match.operation.empty() ? "a call" : match.operation);
    if (!match.pathPrefix.empty()) message += " under " + match.pathPrefix;
  }
  a.error = Error{std::move(code), std::move(message)};
  add(Rule{std::move(match), count, a});
}

void FaultInjector::hangNext(Match match, int count) {
  Action a;
  a.kind = Action::Kind::Hang;
  add(Rule{std::move(match), count, a});
}

void FaultInjector::slowNext(Match match, int count, int delayMs) {
  Action a;
  a.kind = Action::Kind::Slow;
  a.delayMs = delayMs;
  add(Rule{std::move(match), count, a});
}

// `code` is copied into the error, not moved, since the same expression compares it to choose the
// text.
void FaultInjector::cutUploadsAfter(int64_t bytes, std::string code, int count, std::string pathPrefix) {
  Action a;
  a.kind = Action::Kind::Fail;
  a.afterBytes = bytes;
  a.error =
      Error{code, code == "retry-limit-exceeded" ? "Max retry time for operation exceeded, please try again."
                                                 : "The upload was cut after " + std::to_string(bytes) + " bytes."};
  add(Rule{Match("upload", std::move(pathPrefix)), count, a});
}

void FaultInjector::stallUploadsAfter(int64_t bytes, int count, int heartbeatMs, std::string pathPrefix) {
  Action a;
  a.kind = Action::Kind::Hang;
  a.afterBytes = bytes;
  a.heartbeatMs = heartbeatMs;
  add(Rule{Match("upload", std::move(pathPrefix)), count, a});
}

// Rules are tried in the order they were added, and one call uses up one count of a single rule. A
// negative count is never lowered, so such a rule lasts until clear().
FaultInjector::Action FaultInjector::take(const std::string& operation, const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (it->remaining == 0 || !it->match.covers(operation, paths)) continue;
    // Copied first, since erasing the rule below invalidates `it`.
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

// `dropped` is declared before the lock, so it is destroyed after the unlock.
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

size_t FaultInjector::hungCalls() const {
  std::lock_guard lock(mutex_);
  return parked_.size();
}

// The list is swapped out whole, so a resumed call that parks again waits for the next release
// instead of running in this loop.
void FaultInjector::releaseHung() {
  std::vector<std::pair<const void*, std::function<void()>>> resume;
  {
    std::lock_guard lock(mutex_);
    resume.swap(parked_);
    ++generation_;
  }
  for (auto& [owner, fn] : resume) fn();
}

// Parked calls and the delayer stay as they are.
void FaultInjector::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

void FaultInjector::setDelayer(Delayer delayer) {
  std::lock_guard lock(mutex_);
  // Shared, so that delay() can finish calling a delayer that is replaced meanwhile.
  delayer_ = delayer ? std::make_shared<Delayer>(std::move(delayer)) : nullptr;
}

bool FaultInjector::delay(int delayMs, std::function<void()> resume) {
  std::shared_ptr<Delayer> delayer;
  {
    std::lock_guard lock(mutex_);
    delayer = delayer_;
  }
  // False leaves the waiting to the caller, and `resume` has not run.
  if (!delayer) return false;
  (*delayer)(delayMs, std::move(resume));  // outside the lock: it may call back into the rules
  return true;
}

bool FaultInjector::hasDelayer() const {
  std::lock_guard lock(mutex_);
  return bool(delayer_);
}

uint64_t FaultInjector::releaseGeneration() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

}  // namespace tarnovella::cloud
