// The one answer, for the whole process, to "does any work run off the UI thread's queue?": every thread pool,
// network thread and store worker says here how much work it has running or queued. A test's virtual time moves
// only when none has any (tests/support/virtual_time.h), so that a step at work in real time never meets its own
// time-out early.
//
// Header-only, so that every layer may use it; its one state is an inline function's static, which the toolchain
// keeps once per process however many libraries include it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarnovella {

class WorkRegistry final {
 public:
  WorkRegistry() = delete;

  // A source of work (a pool, a thread, a store's workers) while this lives: `count` gives how many pieces of its
  // work run or wait to run now. It is asked under the registry's lock, from any thread: it answers at once and
  // adds or removes no source.
  class Source {
   public:
    Source() = default;
    Source(std::string name, std::function<int()> count) {
      std::lock_guard lock(state().mutex);
      id_ = ++state().lastId;
      state().sources.emplace(id_, Entry{std::move(name), std::move(count)});
    }
    ~Source() { reset(); }
    Source(Source&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    Source& operator=(Source&& other) noexcept {
      if (this != &other) {
        reset();
        id_ = std::exchange(other.id_, 0);
      }
      return *this;
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    void reset() {
      if (!id_) return;
      std::lock_guard lock(state().mutex);
      state().sources.erase(std::exchange(id_, 0));
    }

   private:
    std::uint64_t id_ = 0;
  };

  // One piece of the named source's work that waits on purpose while this lives, and so does not count as running:
  // a download that a test's server holds back to see it run out of time. The cloud stand-in's own hung calls
  // never count in the first place.
  class Held {
   public:
    explicit Held(std::string name) : name_(std::move(name)) {
      std::lock_guard lock(state().mutex);
      ++state().held[name_];
    }
    ~Held() {
      std::lock_guard lock(state().mutex);
      if (--state().held[name_] == 0) state().held.erase(name_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    std::string name_;
  };

  // The names of the sources with work running or queued now, each once; empty when nothing runs.
  static std::vector<std::string> running() {
    std::lock_guard lock(state().mutex);
    std::map<std::string, int> counts;
    for (const auto& [id, entry] : state().sources) counts[entry.name] += entry.count();
    for (const auto& [name, held] : state().held) counts[name] -= held;
    std::vector<std::string> names;
    for (const auto& [name, count] : counts)
      if (count > 0) names.push_back(name);
    return names;
  }
  static bool anyRunning() { return !running().empty(); }

 private:
  struct Entry {
    std::string name;
    std::function<int()> count;
  };
  struct State {
    std::mutex mutex;
    std::uint64_t lastId = 0;
    std::map<std::uint64_t, Entry> sources;
    std::map<std::string, int> held;
  };
  // Never destroyed: sources that go at the process's end (static pools) still find it.
  static State& state() {
    static State* instance = new State;
    return *instance;
  }
};

}  // namespace tarnovella
