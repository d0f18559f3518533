#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tarnovella/cloud/error.h"

namespace tarnovella::cloud {

// Makes backend calls fail, hang or slow down on purpose, so that the retry, time-out and error paths of
// their callers run against the real stand-in. Operation names: document store "get", "query", "set",
// "update", "delete", "commit", "transaction"; object store "upload", "downloadUrl", "metadata", "delete",
// "listAll". Thread-safe; shared between stores and the tests that steer them.
class FaultInjector {
 public:
  static constexpr int kAlways = -1;

  struct Action {
    enum class Kind { None, Fail, Hang, Slow };
    Kind kind = Kind::None;
    Error error;
    int delayMs = 0;
    // Uploads only: end in error after this many bytes (Fail), or stop moving there until released (Hang).
    std::optional<int64_t> afterBytes;
    // Uploads stopped by a stall repeat their last progress event this often (0: never), as a stalled
    // transfer of the real client keeps reporting the same byte count.
    int heartbeatMs = 0;
  };

  // The next `count` calls of `operation` fail with `code` (and `message`, or a default text).
  void failNext(std::string operation, int count, std::string code, std::string message = {});
  // The next `count` calls never answer until releaseHung() (uploads: never start, but can be canceled).
  void hangNext(std::string operation, int count);
  // The next `count` calls are held back by `delayMs` (uploads: every chunk is).
  void slowNext(std::string operation, int count, int delayMs);
  // The next `count` uploads end in the error `code` once `bytes` bytes are written.
  void cutUploadsAfter(int64_t bytes, std::string code, int count = 1);
  // The next `count` uploads stop moving at `bytes` until releaseHung() or cancel, repeating their last
  // progress event every `heartbeatMs` meanwhile (0: silent).
  void stallUploadsAfter(int64_t bytes, int count = 1, int heartbeatMs = 0);

  // Lets every hung call go on as if nothing had happened; later hangs wait for the next release.
  void releaseHung();
  void clear();

  // Called by the stores: the action for this call of `operation` (consumes one count of the first rule).
  Action take(const std::string& operation);

  // Hung calls park their continuation here, keyed by their owner so that a store going away drops its own.
  void park(const void* owner, std::function<void()> resume);
  void dropParked(const void* owner);
  // Changes on every releaseHung(); stalled uploads watch it.
  uint64_t releaseGeneration() const;

 private:
  struct Rule {
    std::string operation;
    int remaining;
    Action action;
  };
  void add(Rule rule);

  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::vector<std::pair<const void*, std::function<void()>>> parked_;
  uint64_t generation_ = 0;
};

}  // namespace tarnovella::cloud
