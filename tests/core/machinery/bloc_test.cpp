/*
 * Drives a state holder from outside: events go in through add, a handler coroutine emits states,
 * and listeners write the text form of what reaches them into a list that is compared at the end.
 * Handlers that wait do so on a virtual clock, so nothing they do after a sleep happens until a
 * test advances that clock. Handlers that do not wait have already published when add returns,
 * which is why many checks need no step in between. The clock is declared before the holder in
 * each test that uses one, because the holder keeps a reference to it.
 */
#include "core/async/clock.h"
#include "core/async/sleep.h"
#include "core/bloc/bloc.h"
#include "core/bloc/union.h"

#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;
using namespace tarnovella;

namespace {

struct JobEvent {
  struct Run {
    QString id;
    int ms = 0;
    TV_CASE(Run, id, ms)
  };
  struct Set {
    int value = 0;
    TV_CASE(Set, value)
  };
  struct Fail {
    TV_CASE(Fail)
  };
  TV_UNION(JobEvent, Run, Set, Fail)
};

struct JobState {
  struct Idle {
    TV_CASE(Idle)
  };
  struct Working {
    QString id;
    TV_CASE(Working, id)
  };
  struct Done {
    QString id;
    TV_CASE(Done, id)
  };
  struct Value {
    int value = 0;
    TV_CASE(Value, value)
  };
  TV_UNION(JobState, Idle, Working, Done, Value)
};

class JobBloc final : public Bloc<JobEvent, JobState> {
 public:
  JobBloc(Clock& clock, bool* destroyed = nullptr) : Bloc(JobState::Idle{}), clock_(clock), destroyed_(destroyed) {}
  ~JobBloc() override {
    // The flag belongs to the test and outlives the holder, so it can still be read after the last
    // reference is gone. Tests that do not watch destruction leave it null.
    if (destroyed_) {
      *destroyed_ = true;
    }
  }
  // Counts runs of the close hook, so that a second close can be shown to run it no second time.
  int closes = 0;

 protected:
  // The event is taken by value and so lives in the coroutine frame across the sleep. Run emits
  // one state before the wait and one after it, Set emits without waiting, and Fail is the one
  // case left for the throw.
  QCoro::Task<> onEvent(JobEvent event) override {
    if (auto* run = event.as<JobEvent::Run>()) {
      const JobEvent::Run r = *run;
      emit(JobState::Working{r.id});
      co_await sleep(std::chrono::milliseconds(r.ms), clock_);
      emit(JobState::Done{r.id});
    } else if (auto* set = event.as<JobEvent::Set>()) {
      emit(JobState::Value{set->value});
    } else {
      throw std::runtime_error("handler broke");
    }
  }
  void onClose() override { ++closes; }

 private:
  Clock& clock_;
  bool* destroyed_;
};

// States without value equality, as a holder has whose states carry records it rebuilds at every step.
struct Snapshot {
  // With no operator== here, a holder of this type has no way to tell a repeat from a change.
  QString label;
};

// Publishes every state it emits; with comparable states too (then equal repeats reach the listeners as well).
template <typename State>
class EveryStateBloc final : public Bloc<int, State> {
 public:
  explicit EveryStateBloc(State initial, std::function<State(int)> make)
      : Bloc<int, State>(std::move(initial), typename Bloc<int, State>::PublishEveryState{}), make_(std::move(make)) {}

 protected:
  QCoro::Task<> onEvent(int n) override {
    // The base class depends on a template parameter, so emit is found only through this.
    this->emit(make_(n));
    co_return;
  }

 private:
  std::function<State(int)> make_;
};

struct Recorder {
  QStringList seen;
  // The callback keeps a pointer to this recorder, so the recorder must stay in place and alive as
  // long as a state can still be delivered.
  auto callback() {
    return [this](const JobState& s) { seen << s.toString(); };
  }
};

}  // namespace

TEST(Bloc, EventsInFlightInterleave) {
  VirtualClock clock;
  auto bloc = std::make_shared<JobBloc>(clock);
  Recorder r;
  bloc->listen(r.callback());
  bloc->add(JobEvent::Run{"a", 100});
  bloc->add(JobEvent::Run{"b", 50});  // does not wait for "a"
  EXPECT_EQ(bloc->eventsInFlight(), 2);
  // Both sleeps began at 0, so "b" is due at 50 and "a" at 100. One advance passes both in order
  // of due time, which leaves Done "a" as the last state.
  clock.advance(100ms);
  EXPECT_EQ(r.seen, (QStringList{"JobState.working(id: a)", "JobState.working(id: b)", "JobState.done(id: b)",
                                 "JobState.done(id: a)"}));
  EXPECT_EQ(bloc->state(), JobState(JobState::Done{"a"}));
  EXPECT_EQ(bloc->eventsInFlight(), 0);
}

TEST(Bloc, EqualStateIsNotPublished) {
  VirtualClock clock;
  auto bloc = std::make_shared<JobBloc>(clock);
  Recorder r;
  bloc->listen(r.callback());
  bloc->add(JobEvent::Set{1});
  // Equal to the state already held, so listeners hear nothing; of the four events only the first
  // 1 and the first 2 get through.
  bloc->add(JobEvent::Set{1});
  bloc->add(JobEvent::Set{2});
  bloc->add(JobEvent::Set{2});
  EXPECT_EQ(r.seen, (QStringList{"JobState.value(value: 1)", "JobState.value(value: 2)"}));
}

TEST(Bloc, HolderMadeToPublishEveryStateDeliversEqualRepeats) {
  auto plain = std::make_shared<EveryStateBloc<Snapshot>>(Snapshot{"initial"}, [](int) { return Snapshot{"same"}; });
  QStringList plainSeen;
  plain->listen([&](const Snapshot& s) { plainSeen << s.label; });
  auto comparable =
      std::make_shared<EveryStateBloc<JobState>>(JobState::Idle{}, [](int v) { return JobState(JobState::Value{v}); });
  Recorder comparableSeen;
  comparable->listen(comparableSeen.callback());
  for (int v : {1, 1, 2}) {
    plain->add(v);
    comparable->add(v);
  }
  // Only this holder gets a fourth event, hence four entries against three. The last 1 follows a
  // 2, so it is a real change and not a repeat.
  comparable->add(1);
  EXPECT_EQ(plainSeen, (QStringList{"same", "same", "same"}));
  EXPECT_EQ(comparableSeen.seen, (QStringList{"JobState.value(value: 1)", "JobState.value(value: 1)",
                                              "JobState.value(value: 2)", "JobState.value(value: 1)"}));
  EXPECT_EQ(plain->state().label, "same");
}

TEST(Bloc, SubscriptionsEndWithOwnerCancelOrScope) {
  VirtualClock clock;
  auto bloc = std::make_shared<JobBloc>(clock);
  Recorder byOwner, byHandle, byScope;
  // A raw pointer, because the test itself deletes the object to end the subscription tied to it.
  auto* screen = new QObject;
  const Subscription owned = bloc->listen(screen, byOwner.callback());
  Subscription handle = bloc->listen(byHandle.callback());
  {
    ScopedSubscription scoped = bloc->listen(byScope.callback());
    // Sent while all three subscriptions are active, so each recorder gets the 1. The scoped one
    // ends at the closing brace, before the other two.
    bloc->add(JobEvent::Set{1});
  }
  delete screen;
  EXPECT_FALSE(owned.isActive());
  handle.cancel();
  handle.cancel();  // idempotent
  bloc->add(JobEvent::Set{2});
  EXPECT_EQ(byOwner.seen, QStringList{"JobState.value(value: 1)"});
  EXPECT_EQ(byHandle.seen, QStringList{"JobState.value(value: 1)"});
  EXPECT_EQ(byScope.seen, QStringList{"JobState.value(value: 1)"});
}

TEST(Bloc, StateEmittedByAListenerIsDeliveredInOrder) {
  VirtualClock clock;
  auto bloc = std::make_shared<JobBloc>(clock);
  Recorder first, second;
  bloc->listen([&](const JobState& s) {
    first.seen << s.toString();
    // The guard ends the recursion: the nested delivery of 2 comes back to this listener and adds
    // nothing more.
    if (s == JobState(JobState::Value{1})) {
      bloc->add(JobEvent::Set{2});  // emits at once, inside this delivery
    }
  });
  bloc->listen(second.callback());
  // The first listener adds 2 before the second has heard of 1. Delivering the nested state on the
  // spot would give the second listener 2 and then 1.
  bloc->add(JobEvent::Set{1});
  const QStringList expected{"JobState.value(value: 1)", "JobState.value(value: 2)"};
  EXPECT_EQ(first.seen, expected);
  EXPECT_EQ(second.seen, expected);  // not 2 before 1
}

TEST(Bloc, CloseStopsEventsAndEmissionsOnce) {
  VirtualClock clock;
  auto bloc = std::make_shared<JobBloc>(clock);
  Recorder r;
  const Subscription s = bloc->listen(r.callback());
  bloc->add(JobEvent::Run{"a", 100});
  bloc->close();
  bloc->close();
  EXPECT_TRUE(bloc->isClosed());
  EXPECT_EQ(bloc->closes, 1);
  EXPECT_FALSE(s.isActive());
  // An event added after close is dropped: neither the recorded states nor the final state show a
  // 5.
  bloc->add(JobEvent::Set{5});
  clock.advance(100ms);  // the handler in flight ends without publishing
  EXPECT_EQ(r.seen, QStringList{"JobState.working(id: a)"});
  EXPECT_EQ(bloc->state(), JobState(JobState::Working{"a"}));
  // Listening on a closed holder is allowed but yields a subscription that is already inactive.
  EXPECT_FALSE(bloc->listen(r.callback()).isActive());
}

TEST(Bloc, HandlerKeepsItsHolderAliveAndErrorsStayInside) {
  VirtualClock clock;
  bool destroyed = false;
  auto bloc = std::make_shared<JobBloc>(clock, &destroyed);
  DevLogCapture log;
  bloc->add(JobEvent::Fail{});
  EXPECT_TRUE(log.contains("Unhandled error in a state holder's handler: handler broke"));
  // The throw came before any emit, so the state is still the initial one, and the Run below shows
  // that the holder goes on working.
  EXPECT_EQ(bloc->state(), JobState(JobState::Idle{}));

  bloc->add(JobEvent::Run{"a", 100});
  // Drops the test's only reference while the handler sleeps until 100 ms; from here just the
  // handler can keep the holder alive.
  bloc.reset();
  EXPECT_FALSE(destroyed);  // the running handler holds it
  clock.advance(100ms);
  EXPECT_TRUE(destroyed);
}
