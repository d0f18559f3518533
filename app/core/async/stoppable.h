#pragma once

#include "core/async/completer.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace tarnovella {

// The error of work that was stopped before it began.
class StoppedError : public std::runtime_error {
 public:
  StoppedError() : std::runtime_error("Stopped before it began") {}
};

// Work that its caller may stop before its end, and learn how it ended. The work is handed token() and ties it to
// what it starts, with a std::stop_callback: an upload task's cancel, a reply's abort, a transaction that then
// writes nothing. timeout() and withRetry, given one, ask the work whose time ran out to stop; whoever holds a copy
// can stop it sooner, await its end, and learn whether it gave its result all the same (its stop came too late:
// what it stored stays stored).
//
//   Stoppable attempts;
//   RetryOptions options;
//   options.stop = attempts;      // each attempt is a part(), handed its own token, stopped at its time-out
//   auto retrying = withRetry(QStringLiteral("Upload of a.jpg"), upload, Clock::instance(), options);
//   ...                           // attempts.stop() stops the one under way and starts no other
//   co_await attempts.untilEnded();
//   if (attempts.gaveResultAfterStop()) ...   // an attempt given up on stored its object after all
//
// Copies share one state. Use on the UI thread (the token may be read anywhere).
class Stoppable {
 public:
  Stoppable() : state_(std::make_shared<State>()) {}

  std::stop_token token() const { return state_->source.get_token(); }
  // Asks the work, and every part of it, to stop.
  void stop() const { state_->source.request_stop(); }
  bool stopRequested() const { return state_->source.stop_requested(); }

  // A part of this work (an attempt of a retry): stopped when this is (at once when it is already), and counted in
  // this one's end and result.
  Stoppable part() const {
    Stoppable part;
    part.state_->whole = state_;
    part.state_->followsWhole.emplace(token(), [weak = std::weak_ptr<State>(part.state_)] {
      if (const auto state = weak.lock()) state->source.request_stop();
    });
    return part;
  }

  // Said by whoever watches the work (timeout() does): it has begun, and it has ended, with its result (an address
  // of what it stored, a written record) or without.
  void began() const {
    for (State* s = state_.get(); s; s = s->whole.get()) ++s->underWay;
  }
  void ended(bool withResult) const {
    const bool late = withResult && stopRequested();
    std::vector<Completer<>> done;
    for (State* s = state_.get(); s; s = s->whole.get()) {
      if (late) s->resultAfterStop = true;
      if (--s->underWay == 0) {
        auto waiting = std::exchange(s->waiters, {});
        done.insert(done.end(), waiting.begin(), waiting.end());
      }
    }
    for (Completer<>& waiter : done) waiter.complete();
  }

  // Pieces of the work (this one, its parts) begun and not ended.
  int underWay() const { return state_->underWay; }
  bool hasEnded() const { return underWay() == 0; }
  // Finishes once nothing of the work is under way (at once when nothing is).
  QCoro::Task<> untilEnded() const {
    if (hasEnded()) co_return;
    Completer<> ended;
    state_->waiters.push_back(ended);
    co_await ended;
  }
  // Whether the work, or a part of it, gave its result although it had been asked to stop.
  bool gaveResultAfterStop() const { return state_->resultAfterStop; }

  bool operator==(const Stoppable& other) const { return state_ == other.state_; }

 private:
  struct State {
    std::stop_source source;
    std::shared_ptr<State> whole;  // the work this is a part of
    std::optional<std::stop_callback<std::function<void()>>> followsWhole;
    int underWay = 0;
    bool resultAfterStop = false;
    std::vector<Completer<>> waiters;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tarnovella
