#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tarnovella::cloud {

// Whether a remote service answers, as the calls of one store find it. An outage begins with the first try
// that got no answer (or an answer that says to try again) since the service last answered, and ends with
// the next answer to any call.
struct ServiceCondition {
  std::string service;  // "database" or "files"
  bool answering = true;
  int failedTries = 0;       // tries without an answer since the service last answered
  int64_t outageMs = 0;      // how long ago the first of them failed
  int64_t nextTryInMs = -1;  // when the latest of them is tried again, from now; -1: it was given up
  int64_t budgetMs = 0;      // how long calls keep trying through an outage before they give up
  std::string error;         // the reason of the latest

  bool operator==(const ServiceCondition&) const = default;
};

// One service's outages, shared by every call of its store. The calls of an outage share its retry budget:
// a call that begins while the service does not answer has only what is left of the outage's time, so that
// no call tries on long after the first one gave up. Thread-safe; listeners hear each change in order, on the
// thread that made it.
class ServiceHealth {
 public:
  using Listener = std::function<void(const ServiceCondition&)>;

  ServiceHealth(std::string service, int64_t budgetMs);

  // A try of a call failed without an answer; the call tries again after `waitMs`, or gives up (-1).
  void failedTry(const std::string& error, int64_t waitMs);
  // The service answered a call (whatever the answer).
  void answered();

  // Where the retry budget of a call begun at `startedMs` (steady milliseconds) starts: at the outage's start
  // when the service has not answered since before the call began.
  int64_t budgetStart(int64_t startedMs) const;
  ServiceCondition condition() const;

  int listen(Listener listener);
  void unlisten(int id);

  // Milliseconds on the steady clock that budgets are measured on.
  static int64_t nowMs();

 private:
  void tell();

  const std::string service_;
  const int64_t budgetMs_;
  mutable std::mutex mutex_;
  bool answering_ = true;
  int failedTries_ = 0;
  int64_t outageStartMs_ = 0;
  int64_t nextTryAtMs_ = -1;
  std::string error_;
  std::mutex tellMutex_;  // held while listeners hear a change, so that they hear changes in order
  std::map<int, Listener> listeners_;
  int nextListener_ = 0;
};

}  // namespace tarnovella::cloud
