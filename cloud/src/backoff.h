#pragma once

#include <algorithm>
#include <optional>
#include <random>

namespace tarnovella::cloud {

// The waits of one retry loop of the remote stores: the first step is `initialMs`, each next one `multiplier`
// times the one before, no step longer than `maxMs`. Jitter spreads the retries of many clients apart: a wait is
// its step times a random factor from `1 - shrinkBy` to 1, plus from 0 to `addUpToMs`.
class Backoff {
 public:
  struct Rule {
    double initialMs = 1'000;
    double multiplier = 2;
    double maxMs = 64'000;
    double shrinkBy = 0;
    int addUpToMs = 0;
  };

  Backoff() : Backoff(Rule{}) {}
  explicit Backoff(Rule rule) : rule_(rule), stepMs_(std::min(rule.initialMs, rule.maxMs)) {
    if (rule_.shrinkBy > 0 || rule_.addUpToMs > 0) random_.emplace(std::random_device{}());
  }

  // The wait before the next try, in ms; the step after it grows.
  int next() {
    double wait = stepMs_;
    if (rule_.shrinkBy > 0) wait *= std::uniform_real_distribution<double>(1 - rule_.shrinkBy, 1)(*random_);
    int ms = static_cast<int>(wait);
    if (rule_.addUpToMs > 0) ms += std::uniform_int_distribution<int>(0, rule_.addUpToMs)(*random_);
    stepMs_ = std::min(stepMs_ * rule_.multiplier, rule_.maxMs);
    return ms;
  }

 private:
  Rule rule_;
  double stepMs_;
  std::optional<std::mt19937> random_;
};

}  // namespace tarnovella::cloud
