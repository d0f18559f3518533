// The cloud stand-in in a test's virtual time. Slow calls wait on the test's clock, and the clock moves only
// while nothing else runs (no work in any pool, network thread or store worker of the process, as the work
// registry tells, and the event loop idle), then straight to its next timer: a call still at work in real time
// never meets its own time-out early, and a seeded sequence of calls, faults and time-outs comes out the same on
// every run.
#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

#include "core/async/clock.h"

namespace tarnovella::testing {

// How many events the test's application has delivered (real timer ticks left out).
quint64 deliveredEvents();

class VirtualTime {
 public:
  // Where the stand-in's slow calls (FaultInjector::slowNext) wait: on `clock` (once, before they begin), or in
  // real time in the stores' own workers (an upload at every chunk), which count as running meanwhile.
  // One made while another lives leaves them where that one put them.
  enum class SlowCalls { onTheClock, inRealTime };
  explicit VirtualTime(VirtualClock& clock, SlowCalls slowCalls = SlowCalls::onTheClock);
  ~VirtualTime();
  VirtualTime(const VirtualTime&) = delete;
  VirtualTime& operator=(const VirtualTime&) = delete;

  // Whether nothing runs but what waits on the clock; turns the loop (and fires what is due now) to know.
  bool quiet();
  // Turns the loop until `done`, moving the clock to its next timer whenever nothing else runs. False when
  // `done` still fails once nothing runs and no timer is left (a hung call waits for its release), after
  // `maxMoves` moves of the clock, or when something keeps running for `realLimit` (a broken test must not
  // hang the suite).
  bool runUntil(const std::function<bool()>& done, int maxMoves = 100000,
                std::chrono::milliseconds realLimit = std::chrono::seconds(60));
  // Lets `span` of virtual time pass as runUntil does (every timer due in it fires, each once nothing else runs)
  // and leaves the clock at its end. False when something keeps running for `realLimit`.
  bool runFor(std::chrono::milliseconds span, std::chrono::milliseconds realLimit = std::chrono::seconds(60));

 private:
  VirtualClock& clock_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarnovella::testing
