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
    virtual void drop() = 0; // releases the callback (and what it captured)
    bool active = true;
};
} // namespace detail

// Handle of a listener: cancel() ends it (idempotent). Copies share the listener. Letting the handle go
// does NOT end the listener; use ScopedSubscription, or listen with an owner, for that.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::weak_ptr<detail::ListenerSlotBase> slot) : m_slot(std::move(slot)) {}

    void cancel()
    {
        if (auto slot = m_slot.lock()) {
            slot->active = false;
            slot->drop();
        }
    }
    // False once cancelled, once its owner is gone, or once the state holder closed or was destroyed.
    bool isActive() const
    {
        auto slot = m_slot.lock();
        return slot && slot->active;
    }

private:
    std::weak_ptr<detail::ListenerSlotBase> m_slot;
};

// Ends its listener when it goes out of scope. Move-only.
class ScopedSubscription {
public:
    ScopedSubscription() = default;
    ScopedSubscription(Subscription s) : m_s(std::move(s)) {}
    ~ScopedSubscription() { m_s.cancel(); }
    ScopedSubscription(ScopedSubscription &&o) noexcept : m_s(std::exchange(o.m_s, Subscription())) {}
    ScopedSubscription &operator=(ScopedSubscription &&o) noexcept
    {
        if (this != &o) {
            m_s.cancel();
            m_s = std::exchange(o.m_s, Subscription());
        }
        return *this;
    }
    ScopedSubscription(const ScopedSubscription &) = delete;
    ScopedSubscription &operator=(const ScopedSubscription &) = delete;

    void cancel() { m_s.cancel(); }
    bool isActive() const { return m_s.isActive(); }

private:
    Subscription m_s;
};

} // namespace tarnovella
