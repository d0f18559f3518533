#pragma once

#include <functional>
#include <memory>
#include <utility>

class QObject;

namespace tarnovella {

namespace detail {
// One listener's place in a state holder's list; the holder and the handles share it.
struct ListenerSlotBase {
  virtual ~ListenerSlotBase() = default;
  virtual void drop() = 0;  // releases the callback (and what it captured)
  bool active = true;
};
}  // namespace detail

// Handle of a listener: cancel() ends it (idempotent). Copies share the listener. Letting the handle go
// does NOT end the listener; use ScopedSubscription, or listen with an owner, for that.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::weak_ptr<detail::ListenerSlotBase> slot) : slot_(std::move(slot)) {}

  void cancel() {
    if (auto slot = slot_.lock()) {
      slot->active = false;
      slot->drop();
    }
  }
  // False once cancelled, once its owner is gone, or once the state holder closed or was destroyed.
  bool isActive() const {
    auto slot = slot_.lock();
    return slot && slot->active;
  }

 private:
  std::weak_ptr<detail::ListenerSlotBase> slot_;
};

// Ends its listener when it goes out of scope. Move-only.
class ScopedSubscription {
 public:
  ScopedSubscription() = default;
  ScopedSubscription(Subscription s) : s_(std::move(s)) {}
  ~ScopedSubscription() { s_.cancel(); }
  ScopedSubscription(ScopedSubscription&& o) noexcept : s_(std::exchange(o.s_, Subscription())) {}
  ScopedSubscription& operator=(ScopedSubscription&& o) noexcept {
    if (this != &o) {
      s_.cancel();
      s_ = std::exchange(o.s_, Subscription());
    }
    return *this;
  }
  ScopedSubscription(const ScopedSubscription&) = delete;
  ScopedSubscription& operator=(const ScopedSubscription&) = delete;

  void cancel() { s_.cancel(); }
  bool isActive() const { return s_.isActive(); }

 private:
  Subscription s_;
};

}  // namespace tarnovella
