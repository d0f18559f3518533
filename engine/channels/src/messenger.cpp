#include "tarnovella/engine/messenger.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace tarnovella::engine {

namespace {

// The engine's C interface knows a callback and a pointer per channel, with no word when either is
// replaced. Handlers therefore live here, keyed by endpoint and channel, and are looked up on every
// message: a handler that replaces itself while running stays alive until it returns.
struct HandlerBox {
  Messenger::MessageHandler handler;
};

struct EndpointHandlers {
  Messenger messenger;  // keeps the key's endpoint from being freed and its address reused
  std::map<std::string, std::shared_ptr<HandlerBox>, std::less<>> channels;
};

class HandlerRegistry {
 public:
  static HandlerRegistry& instance() {
    // Never destroyed: handlers may still be looked up while other libraries unload at exit.
    static auto* registry = new HandlerRegistry();
    return *registry;
  }

  std::shared_ptr<HandlerBox> find(TvMessengerRef ref, std::string_view channel) {
    std::lock_guard lock(mutex_);
    auto endpoint = endpoints_.find(ref);
    if (endpoint == endpoints_.end()) return nullptr;
    auto it = endpoint->second.channels.find(channel);
    return it == endpoint->second.channels.end() ? nullptr : it->second;
  }

  // Gives back what it replaced, so that it is destroyed outside the lock.
  std::vector<EndpointHandlers> set(const Messenger& messenger, std::string_view channel,
                                    std::shared_ptr<HandlerBox> box, std::shared_ptr<HandlerBox>& previous) {
    std::lock_guard lock(mutex_);
    std::vector<EndpointHandlers> gone;
    // Endpoints of destroyed engines will never call again.
    for (auto it = endpoints_.begin(); it != endpoints_.end();) {
      if (it->first != messenger.ref() && !it->second.messenger.isAvailable()) {
        gone.push_back(std::move(it->second));
        it = endpoints_.erase(it);
      } else {
        ++it;
      }
    }
    auto& endpoint = endpoints_[messenger.ref()];
    if (!endpoint.messenger) endpoint.messenger = messenger;
    auto it = endpoint.channels.find(channel);
    if (it != endpoint.channels.end()) {
      previous = std::move(it->second);
      if (box) {
        it->second = std::move(box);
      } else {
        endpoint.channels.erase(it);
      }
    } else if (box) {
      endpoint.channels.emplace(std::string(channel), std::move(box));
    }
    return gone;
  }

 private:
  std::mutex mutex_;
  std::map<TvMessengerRef, EndpointHandlers> endpoints_;
};

char kHandlerTag;

void deliverMessage(TvMessengerRef ref, const TvMessage* message, void* /*user_data*/) {
  if (!message || !message->channel) return;
  auto box = HandlerRegistry::instance().find(ref, message->channel);
  Responder responder(Messenger(ref), message->response_id);
  if (!box || !box->handler) return;  // the responder's fallback answers with the empty reply
  box->handler(std::span<const uint8_t>(message->message, message->message_size), std::move(responder));
}

void deliverReply(const uint8_t* data, size_t size, void* user_data) {
  std::unique_ptr<Messenger::BinaryReplyHandler> handler(static_cast<Messenger::BinaryReplyHandler*>(user_data));
  if (handler && *handler) (*handler)(std::span<const uint8_t>(data, data ? size : 0));
}

}  // namespace

Messenger::Messenger(TvMessengerRef ref) : ref_(ref ? TvMessengerAddRef(ref) : nullptr) {}
Messenger::Messenger(const Messenger& other) : Messenger(other.ref_) {}
Messenger::Messenger(Messenger&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
Messenger& Messenger::operator=(Messenger other) noexcept {
  std::swap(ref_, other.ref_);
  return *this;
}
Messenger::~Messenger() {
  if (ref_) TvMessengerRelease(ref_);
}

bool Messenger::isAvailable() const { return ref_ && TvMessengerIsAvailable(ref_); }

bool Messenger::send(std::string_view channel, std::span<const uint8_t> message) const {
  if (!ref_) return false;
  const std::string name(channel);
  return TvMessengerSend(ref_, name.c_str(), message.data(), message.size());
}

bool Messenger::sendWithReply(std::string_view channel, std::span<const uint8_t> message,
                              BinaryReplyHandler reply) const {
  if (!ref_) return false;
  const std::string name(channel);
  auto* box = new BinaryReplyHandler(std::move(reply));
  if (TvMessengerSendWithReply(ref_, name.c_str(), message.data(), message.size(), &deliverReply, box)) return true;
  delete box;
  return false;
}

void Messenger::setMessageHandler(std::string_view channel, MessageHandler handler) const {
  if (!ref_) return;
  const std::string name(channel);
  std::shared_ptr<HandlerBox> box;
  if (handler) box = std::make_shared<HandlerBox>(HandlerBox{std::move(handler)});
  std::shared_ptr<HandlerBox> previous;
  const bool installing = box != nullptr;
  auto gone = HandlerRegistry::instance().set(*this, name, std::move(box), previous);
  TvMessengerSetCallback(ref_, name.c_str(), installing ? &deliverMessage : nullptr,
                         installing ? &kHandlerTag : nullptr);
}

struct Responder::State {
  Messenger messenger;
  TvResponseId id = 0;
  std::atomic<bool> answered{false};
  std::mutex fallbackMutex;
  std::vector<uint8_t> fallback;

  ~State() {
    if (id == 0 || answered.load()) return;
    TvMessengerSendResponse(messenger.ref(), id, fallback.empty() ? nullptr : fallback.data(), fallback.size());
  }
};

Responder::Responder(Messenger messenger, TvResponseId id) : state_(std::make_shared<State>()) {
  state_->messenger = std::move(messenger);
  state_->id = id;
}

bool Responder::expectsReply() const { return state_ && state_->id != 0; }

bool Responder::respond(std::span<const uint8_t> data) const {
  if (!state_ || state_->id == 0 || !state_->messenger) return false;
  state_->answered.store(true);
  // The engine itself refuses (and reports) a second answer.
  return TvMessengerSendResponse(state_->messenger.ref(), state_->id, data.empty() ? nullptr : data.data(),
                                 data.size());
}

void Responder::setFallback(std::vector<uint8_t> fallback) const {
  if (!state_) return;
  std::lock_guard lock(state_->fallbackMutex);
  state_->fallback = std::move(fallback);
}

}  // namespace tarnovella::engine
