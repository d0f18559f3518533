// Hand-offs between threads that pass through Qt: a queued call (QMetaObject::invokeMethod, a queued signal), a
// task on a thread pool, a future's result. Qt is not built with ThreadSanitizer, so the lock that orders the
// sender's writes before the receiver's reads is invisible to it, and every such hand-off would be reported as
// a race. These say where the hand-off is, to ThreadSanitizer only; in any other build they are nothing.
//
// A race that does not pass through such a hand-off is a fault to fix (a lock, an atomic, or not sharing),
// never something to mark here.
#pragma once

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
// What the calling thread has done so far happens before whatever follows a TV_HANDOFF_ACQUIRE of `address`.
#define TV_HANDOFF_RELEASE(address) __tsan_release(const_cast<void*>(static_cast<const volatile void*>(address)))
#define TV_HANDOFF_ACQUIRE(address) __tsan_acquire(const_cast<void*>(static_cast<const volatile void*>(address)))
#else
#define TV_HANDOFF_RELEASE(address) static_cast<void>(address)
#define TV_HANDOFF_ACQUIRE(address) static_cast<void>(address)
#endif

namespace tarnovella {

// A callable for a queued call or a pool task: each copy or move hands the callable over at its new place
// once it is written there, and the call and the destruction take it over first, so what the sender wrote
// (the captures, and everything before) is seen as written before the receiver reads it, wherever Qt keeps
// the object in between:
//   QMetaObject::invokeMethod(context, handedOver([state] { ... }), Qt::QueuedConnection);
// It must be the object given to Qt itself, not something wrapped around it.
template <typename F>
class HandedOver {
 public:
  explicit HandedOver(F fn) : fn_(std::move(fn)) { TV_HANDOFF_RELEASE(this); }
  HandedOver(HandedOver&& other) noexcept(std::is_nothrow_move_constructible_v<F>)
      : fn_((TV_HANDOFF_ACQUIRE(&other), std::move(other.fn_))) {
    TV_HANDOFF_RELEASE(this);
  }
  HandedOver(const HandedOver& other) : fn_((TV_HANDOFF_ACQUIRE(&other), other.fn_)) { TV_HANDOFF_RELEASE(this); }
  HandedOver& operator=(const HandedOver&) = delete;
  HandedOver& operator=(HandedOver&&) = delete;
  ~HandedOver() { TV_HANDOFF_ACQUIRE(this); }

  template <typename... Args>
  decltype(auto) operator()(Args&&... args) {
    TV_HANDOFF_ACQUIRE(this);
    return fn_(std::forward<Args>(args)...);
  }
  template <typename... Args>
  decltype(auto) operator()(Args&&... args) const {
    TV_HANDOFF_ACQUIRE(this);
    return fn_(std::forward<Args>(args)...);
  }

 private:
  F fn_;
};

template <typename F>
HandedOver<std::decay_t<F>> handedOver(F&& fn) {
  return HandedOver<std::decay_t<F>>(std::forward<F>(fn));
}

}  // namespace tarnovella
