#pragma once

#include "core/bloc/dev_log.h"
#include "core/bloc/subscription.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <concepts>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#if defined(emit)
#error "Bloc::emit needs QT_NO_KEYWORDS (Qt's 'emit' macro would swallow the call)"
#endif

namespace tarnovella {

QString blocErrorText(const std::exception_ptr& error);  // what() or a fixed text

// The base of every state holder: events in, immutable states out.
//
// - add(event) runs the handler onEvent(event) at once as a coroutine; it does not wait for the handlers
//   of earlier events, so several events can be in flight and their steps interleave.
// - emit(state) publishes only a state that differs from the current one, unless the holder was made with
//   PublishEveryState (for states without value equality, or whose equal repeats must reach listeners). Listeners are
//   called in the order of emission: a state emitted from inside a listener is delivered after the current delivery.
// - listen(owner, callback) ends by itself when the owner QObject is destroyed; listen(callback) ends by
//   Subscription::cancel(). Listeners get the states emitted after they started, not the current one.
// - close() (idempotent): no more events are taken, no more states are published, every listener ends.
//   Handlers in flight run on, but their emits are ignored.
//
// Make state holders with std::make_shared: while a handler is in flight it holds a reference, so the
// holder outlives its running handlers. (A holder not owned by a shared_ptr must outlive them itself.)
//
// onEvent takes its event by value: a coroutine's reference parameters would dangle after its first wait.
template <typename Event, typename State>
class Bloc : public std::enable_shared_from_this<Bloc<Event, State>> {
 public:
  using EventType = Event;
  using StateType = State;
  using Listener = std::function<void(const State&)>;

  explicit Bloc(State initial) requires std::equality_comparable<State> : state_(std::move(initial)) {}
  virtual ~Bloc() { dropListeners(); }
  Bloc(const Bloc&) = delete;
  Bloc& operator=(const Bloc&) = delete;

  const State& state() const { return state_; }
  bool isClosed() const { return closed_; }
  int eventsInFlight() const { return inFlight_; }

  void add(Event event) {
    if (closed_) {
      devLog(QStringLiteral("Event added after close was ignored"));
      return;
    }
    (void)runHandler(this->weak_from_this().lock(), std::move(event));
  }

  Subscription listen(Listener callback) {
    if (closed_) {
      return {};
    }
    auto slot = std::make_shared<Slot>(std::move(callback));
    listeners_.push_back(slot);
    return Subscription(slot);
  }

  // Ends when `owner` is destroyed (or earlier by cancel()).
  Subscription listen(const QObject* owner, Listener callback) {
    if (closed_ || !owner) {
      return {};
    }
    auto slot = std::make_shared<Slot>(std::move(callback));
    slot->owner = const_cast<QObject*>(owner);
    slot->ownerBound = true;
    std::weak_ptr<detail::ListenerSlotBase> weak = slot;
    QObject::connect(owner, &QObject::destroyed, [weak] {
      if (auto s = weak.lock()) {
        s->active = false;
        s->drop();
      }
    });
    listeners_.push_back(slot);
    return Subscription(slot);
  }

  void close() {
    if (closed_) {
      return;
    }
    closed_ = true;
    pending_.clear();
    dropListeners();
    onClose();
  }

 protected:
  // Every emitted state is published, equal to the current one or not; State needs no operator==.
  struct PublishEveryState {};
  Bloc(State initial, PublishEveryState) : state_(std::move(initial)), publishEveryState_(true) {}

  // The one handler of the whole event union (dispatch inside with when()).
  virtual QCoro::Task<> onEvent(Event event) = 0;

  // Releases what the state holder holds beyond its listeners (stream subscriptions, timers); once.
  virtual void onClose() {}

  // An error that escaped onEvent; the state stays as it was.
  virtual void onError(const std::exception_ptr& error) {
    devLog(QStringLiteral("Unhandled error in a state holder's handler: ") + blocErrorText(error));
  }

  void emit(State next) {
    if (closed_) {
      return;
    }
    if constexpr (std::equality_comparable<State>) {
      if (!publishEveryState_ && next == state_) {
        return;
      }
    }
    state_ = std::move(next);
    pending_.push_back(state_);
    if (delivering_) {
      return;  // the running delivery loop takes it next
    }
    delivering_ = true;
    while (!pending_.empty() && !closed_) {
      const State s = std::move(pending_.front());
      pending_.pop_front();
      auto listeners = listeners_;  // a listener may add or end listeners
      for (const auto& l : listeners) {
        if (!l->active) {
          continue;
        }
        if (l->ownerBound && !l->owner) {
          l->active = false;
          continue;
        }
        auto cb = l->callback;  // the callback may cancel itself
        if (cb) {
          cb(s);
        }
        if (closed_) {
          break;
        }
      }
    }
    delivering_ = false;
    std::erase_if(listeners_, [](const auto& l) { return !l->active; });
  }

 private:
  struct Slot final : detail::ListenerSlotBase {
    explicit Slot(Listener cb) : callback(std::move(cb)) {}
    void drop() override { callback = nullptr; }
    Listener callback;
    QPointer<QObject> owner;
    bool ownerBound = false;
  };

  QCoro::Task<> runHandler(std::shared_ptr<Bloc> keepAlive, Event event) {
    (void)keepAlive;  // holds the state holder while this handler runs
    ++inFlight_;
    try {
      auto handler = onEvent(std::move(event));
      co_await handler;
    } catch (...) {
      onError(std::current_exception());
    }
    --inFlight_;
  }

  void dropListeners() {
    for (const auto& l : listeners_) {
      l->active = false;
      l->drop();
    }
    listeners_.clear();
  }

  State state_;
  std::vector<std::shared_ptr<Slot>> listeners_;
  std::deque<State> pending_;
  bool delivering_ = false;
  bool closed_ = false;
  bool publishEveryState_ = false;
  int inFlight_ = 0;
};

}  // namespace tarnovella
