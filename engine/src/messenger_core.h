// The messenger behind both endpoints of one engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tv_messenger.h"

class QObject;

namespace tarnovella::engine {

class MessengerCore;

enum class Side : int { kPlatform = 0, kApplication = 1 };

}  // namespace tarnovella::engine

// One endpoint. Freed when its last reference goes; the core it shares then lives on as long as any
// endpoint does, so late calls from worker threads find a closed messenger rather than freed memory.
struct TvMessenger {
  std::atomic<int> references{1};
  std::shared_ptr<tarnovella::engine::MessengerCore> core;
  tarnovella::engine::Side side = tarnovella::engine::Side::kPlatform;
};

namespace tarnovella::engine {

// Every call may come from any thread; handlers and reply callbacks run on the thread of the dispatcher
// object (the GUI thread), from the event loop. All shared state is guarded by one lock, and no callback
// runs while it is held.
class MessengerCore : public std::enable_shared_from_this<MessengerCore> {
 public:
  // dispatcher lives on the GUI thread and must outlive the call to close().
  explicit MessengerCore(QObject* dispatcher);
  ~MessengerCore();

  static std::shared_ptr<MessengerCore> create(QObject* dispatcher);

  TvMessengerRef endpoint(Side side) const { return endpoints_[static_cast<int>(side)]; }
  bool isOpen() const;

  bool send(Side from, const char* channel, const uint8_t* data, size_t size, TvReplyCallback reply, void* userData);
  bool respond(TvResponseId id, const uint8_t* data, size_t size);
  void setHandler(Side side, const char* channel, TvMessageCallback callback, void* userData);
  bool hasHandler(Side side, const char* channel) const;

  // Hands a message to a handler on `to` at once, on the calling (GUI) thread, expecting no reply. For
  // notices that must arrive before the caller goes on, such as the engine's last life-cycle state.
  bool deliverNow(Side to, const char* channel, const uint8_t* data, size_t size);

  // Closes the messenger (GUI thread): queued messages are dropped, every reply still owed is given as the
  // empty reply, later calls give false. Releases the engine's references on both endpoints.
  void close();

 private:
  struct Handler {
    TvMessageCallback callback = nullptr;
    void* userData = nullptr;
  };
  struct PendingReply {
    TvReplyCallback callback = nullptr;
    void* userData = nullptr;
  };
  struct Item {
    bool isReply = false;
    Side to = Side::kPlatform;
    std::string channel;
    std::vector<uint8_t> data;
    TvResponseId id = 0;
    PendingReply reply;
  };

  void scheduleLocked();
  void drain();
  void dispatch(Item& item);

  mutable std::mutex mutex_;
  bool open_ = true;
  QObject* dispatcher_ = nullptr;  // cleared by close() before the engine deletes it
  std::map<std::string, Handler> handlers_[2];
  std::map<TvResponseId, PendingReply> pending_;
  TvResponseId nextId_ = 1;
  std::deque<Item> queue_;
  bool drainScheduled_ = false;
  TvMessengerRef endpoints_[2] = {nullptr, nullptr};
};

}  // namespace tarnovella::engine
