#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tarnovella/cloud/error.h"

namespace tarnovella::cloud {

// Makes backend calls fail, hang or slow down on purpose, so that the retry, time-out and error paths of
// their callers run against the real stand-in. Operation names: document store "get", "query", "set",
// "update", "delete", "commit", "transaction"; object store "upload", "downloadUrl", "metadata", "delete",
// "listAll", and "sweep" (the clearing after the open of what a crash left; hang only). A rule can also name a path
// prefix, so that one project's calls fail while another's go on. Thread-safe; shared between stores and the tests that
// steer them.
class FaultInjector {
 public:
  static constexpr int kAlways = -1;

  // The calls a rule applies to: those of `operation` (empty: of every operation) that touch a path under
  // `pathPrefix` (empty: any path, or none). Prefixes match whole segments: "users/u1/projects/p1" covers
  // "users/u1/projects/p1/raw/a.jpg" and the document "users/u1/projects/p1", not ".../p10". A batch is
  // covered when one of its writes is; queries by their collection; transactions (whose paths are not known
  // before they run) only by rules without a prefix.
  struct Match {
    std::string operation;
    std::string pathPrefix;

    Match(const char* operation) : operation(operation) {}
    Match(std::string operation, std::string pathPrefix = {})
        : operation(std::move(operation)), pathPrefix(std::move(pathPrefix)) {}
    // Every operation on the paths under `prefix`.
    static Match under(std::string prefix) { return Match(std::string(), std::move(prefix)); }

    bool covers(const std::string& operation, const std::vector<std::string>& paths) const;
  };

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

  // The next `count` matching calls fail with `code` (and `message`, or a default text).
  void failNext(Match match, int count, std::string code, std::string message = {});
  // The next `count` matching calls never answer until releaseHung() (uploads: never start, but can be
  // canceled).
  void hangNext(Match match, int count);
  // The next `count` matching calls are held back by `delayMs` (uploads: every chunk is).
  void slowNext(Match match, int count, int delayMs);
  // The next `count` uploads (under `pathPrefix`, when given) end in the error `code` once `bytes` bytes
  // are written.
  void cutUploadsAfter(int64_t bytes, std::string code, int count = 1, std::string pathPrefix = {});
  // The next `count` uploads (under `pathPrefix`, when given) stop moving at `bytes` until releaseHung() or
  // cancel, repeating their last progress event every `heartbeatMs` meanwhile (0: silent).
  void stallUploadsAfter(int64_t bytes, int count = 1, int heartbeatMs = 0, std::string pathPrefix = {});

  // Where slow calls wait. Unless one is set, the stores hold them back on their own workers in real time (a
  // slow upload at every chunk). A test that runs in virtual time sets `delayer`, which must call `resume`
  // once, after `delayMs` of its own time, from any thread; a slow upload then waits once, before it begins.
  using Delayer = std::function<void(int delayMs, std::function<void()> resume)>;
  void setDelayer(Delayer delayer);
  // Hands `resume` to the delayer; false (and nothing done) when none is set.
  bool delay(int delayMs, std::function<void()> resume);
  bool hasDelayer() const;

  // Lets every hung call go on as if nothing had happened; later hangs wait for the next release.
  void releaseHung();
  // How many calls are hung now (a test waits for its call to get there before acting meanwhile).
  size_t hungCalls() const;
  void clear();

  // Called by the stores: the action for this call of `operation` on `paths` (consumes one count of the
  // first rule that covers it).
  Action take(const std::string& operation, const std::vector<std::string>& paths = {});

  // Hung calls park their continuation here, keyed by their owner so that a store going away drops its own.
  void park(const void* owner, std::function<void()> resume);
  void dropParked(const void* owner);
  // Changes on every releaseHung(); stalled uploads watch it.
  uint64_t releaseGeneration() const;

 private:
  struct Rule {
    Match match;
    int remaining;
    Action action;
  };
  void add(Rule rule);

  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::shared_ptr<Delayer> delayer_;
  std::vector<std::pair<const void*, std::function<void()>>> parked_;
  uint64_t generation_ = 0;
};

}  // namespace tarnovella::cloud
