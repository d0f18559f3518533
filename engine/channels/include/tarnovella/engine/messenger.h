// A C++ handle on one endpoint of the engine's messenger.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tv_messenger.h"

namespace tarnovella::engine {

class Responder;

// Holds a reference on the endpoint, so copies may be handed to worker threads: once the engine is gone,
// sends simply give false.
class Messenger {
 public:
  // Called on the GUI thread with the reply's bytes; an empty span means no handler or the engine went away.
  using BinaryReplyHandler = std::function<void(std::span<const uint8_t> reply)>;
  // Called on the GUI thread for each message of a channel.
  using MessageHandler = std::function<void(std::span<const uint8_t> message, Responder responder)>;

  Messenger() = default;
  // Takes a reference of its own; the caller keeps its own reference, if any.
  explicit Messenger(TvMessengerRef ref);
  Messenger(const Messenger& other);
  Messenger(Messenger&& other) noexcept;
  Messenger& operator=(Messenger other) noexcept;
  ~Messenger();

  TvMessengerRef ref() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  bool isAvailable() const;

  // Any thread. The bytes are copied before the call returns.
  bool send(std::string_view channel, std::span<const uint8_t> message) const;
  // Any thread. When this gives false the reply handler is never called.
  bool sendWithReply(std::string_view channel, std::span<const uint8_t> message, BinaryReplyHandler reply) const;
  // GUI thread. An empty handler removes the channel's handler. The handler stays registered after this
  // Messenger (and any channel object) is gone.
  void setMessageHandler(std::string_view channel, MessageHandler handler) const;

 private:
  TvMessengerRef ref_ = nullptr;
};

// The right to answer one message, shared by its copies; any thread. The first answer wins (the engine warns
// about the others). When the last copy goes away unanswered, the fallback answer is sent, so a requester
// never waits forever: an empty reply unless a fallback was set.
class Responder {
 public:
  Responder() = default;
  Responder(Messenger messenger, TvResponseId id);

  bool expectsReply() const;
  bool respond(std::span<const uint8_t> data) const;
  void setFallback(std::vector<uint8_t> fallback) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarnovella::engine
