/*
 * Carries messages and replies between the two endpoints of one engine. send and respond copy the
 * bytes into a shared queue under the lock and post a drain to the dispatcher's event loop; drain
 * takes the items one by one and dispatch runs their callbacks unlocked. A request's id ties it to
 * its entry in pending_ until respond turns that entry into a queued reply. deliverNow skips the
 * queue, and close answers whatever is still owed.
 */
#include "messenger_core.h"

#include <QMetaObject>
#include <QObject>

#include <cstdio>

#include "tv/handoff.h"

namespace tarnovella::engine {

namespace {

Side other(Side side) { return side == Side::kPlatform ? Side::kApplication : Side::kPlatform; }

}  // namespace

MessengerCore::MessengerCore(QObject* dispatcher) : dispatcher_(dispatcher) {}

MessengerCore::~MessengerCore() = default;

// Core and endpoints hold each other: each endpoint owns a share of the core, and the core holds
// the reference each endpoint starts with. close() breaks this ring, so it must run before either
// can be freed.
std::shared_ptr<MessengerCore> MessengerCore::create(QObject* dispatcher) {
  auto core = std::make_shared<MessengerCore>(dispatcher);
  for (Side side : {Side::kPlatform, Side::kApplication}) {
    auto* endpoint = new TvMessenger();
    endpoint->core = core;
    endpoint->side = side;
    core->endpoints_[static_cast<int>(side)] = endpoint;
  }
  return core;
}

bool MessengerCore::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

// The caller holds mutex_. One posted drain serves everything queued before it starts, so further
// sends post nothing until drain clears the flag.
void MessengerCore::scheduleLocked() {
  if (drainScheduled_ || !dispatcher_) return;
  drainScheduled_ = true;
  std::weak_ptr<MessengerCore> weak = weak_from_this();
  // Usually from a worker thread: the queue itself is under the lock, only this call passes through Qt.
  QMetaObject::invokeMethod(dispatcher_, handedOver([weak] {
                              if (auto core = weak.lock()) core->drain();
                            }),
                            Qt::QueuedConnection);
}

bool MessengerCore::send(Side from, const char* channel, const uint8_t* data, size_t size, TvReplyCallback reply,
                         void* userData) {
  if (!channel || (size && !data)) return false;
  Item item;
  item.to = other(from);
  item.channel = channel;
  if (size) item.data.assign(data, data + size);
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  // Id 0 means that no reply is wanted, and real ids count up from 1: a request, a plain message
  // and another request get 1, 0 and 2.
  if (reply) {
    item.id = nextId_++;
    pending_.emplace(item.id, PendingReply{reply, userData});
  }
  queue_.push_back(std::move(item));
  scheduleLocked();
  return true;
}

bool MessengerCore::respond(TvResponseId id, const uint8_t* data, size_t size) {
  if (size && !data) return false;
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  auto it = pending_.find(id);
  if (it == pending_.end()) {
    // Ids below nextId_ were given out, so one missing from pending_ was already answered. With
    // nextId_ at 3, a second answer to 1 is reported, while 7 just gives false.
    if (id != 0 && id < nextId_) {
      std::fputs("Error: Response can be set only once. Ignoring duplicate response.\n", stderr);
      std::fflush(stderr);
    }
    return false;
  }
  Item item;
  item.isReply = true;
  item.id = id;
  item.reply = it->second;
  if (size) item.data.assign(data, data + size);
  pending_.erase(it);
  queue_.push_back(std::move(item));
  scheduleLocked();
  return true;
}

// A null callback removes the channel's handler. dispatch looks handlers up at delivery, so a
// change also affects messages already queued.
void MessengerCore::setHandler(Side side, const char* channel, TvMessageCallback callback, void* userData) {
  if (!channel) return;
  std::lock_guard lock(mutex_);
  if (!open_) return;
  auto& handlers = handlers_[static_cast<int>(side)];
  if (callback) {
    handlers[channel] = Handler{callback, userData};
  } else {
    handlers.erase(channel);
  }
}

bool MessengerCore::hasHandler(Side side, const char* channel) const {
  if (!channel) return false;
  std::lock_guard lock(mutex_);
  return open_ && handlers_[static_cast<int>(side)].contains(channel);
}

// Overtakes anything still queued. True means the messenger was open, not that a handler took the
// message.
bool MessengerCore::deliverNow(Side to, const char* channel, const uint8_t* data, size_t size) {
  Item item;
  item.to = to;
  item.channel = channel;
  if (size) item.data.assign(data, data + size);
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
  }
  dispatch(item);
  return true;
}

void MessengerCore::drain() {
  // Only what was queued before this pass: handlers that keep sending must not starve the event loop.
  size_t budget;
  {
    std::lock_guard lock(mutex_);
    // Cleared before the items are taken, so that a send from a handler posts the next drain. With
    // three items queued the budget is 3, and a fourth sent meanwhile waits for that pass.
    drainScheduled_ = false;
    budget = queue_.size();
  }
  while (budget-- > 0) {
    Item item;
    {
      std::lock_guard lock(mutex_);
      // Checked every round: a handler may have closed the messenger, or run a nested event loop
      // whose own drain emptied the queue.
      if (!open_ || queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    dispatch(item);
  }
}

void MessengerCore::dispatch(Item& item) {
  if (item.isReply) {
    item.reply.callback(item.data.empty() ? nullptr : item.data.data(), item.data.size(), item.reply.userData);
    return;
  }
  // Copied under the lock, so that the handler may replace itself, send or close while it runs.
  Handler handler;
  TvMessengerRef target = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    auto& handlers = handlers_[static_cast<int>(item.to)];
    auto it = handlers.find(item.channel);
    if (it != handlers.end()) handler = it->second;
    target = endpoints_[static_cast<int>(item.to)];
  }
  if (!handler.callback) {
    // Nobody listens: the requester gets the empty reply.
    if (item.id) respond(item.id, nullptr, 0);
    return;
  }
  // The target endpoint may lose the engine's reference inside the handler (the view controller destroyed
  // from a handler); keep it for the call.
  TvMessengerAddRef(target);
  // The message points into item, which does not outlive the delivery, so a handler must copy what
  // it needs later.
  TvMessage message{sizeof(TvMessage), item.channel.c_str(), item.data.empty() ? nullptr : item.data.data(),
                    item.data.size(), item.id};
  handler.callback(target, &message, handler.userData);
  TvMessengerRelease(target);
}

// The shared state is moved out under the lock and the callbacks run after it, since they may call
// back into the core.
void MessengerCore::close() {
  std::map<TvResponseId, PendingReply> owed;
  std::deque<Item> dropped;
  TvMessengerRef endpoints[2];
  {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    open_ = false;
    owed.swap(pending_);
    dropped.swap(queue_);
    handlers_[0].clear();
    handlers_[1].clear();
    dispatcher_ = nullptr;
    endpoints[0] = std::exchange(endpoints_[0], nullptr);
    endpoints[1] = std::exchange(endpoints_[1], nullptr);
  }
  // Each reply callback runs exactly once: a requester whose answer never came, or came too late to be
  // delivered, learns here that the engine went away.
  for (auto& item : dropped) {
    // Queued requests are skipped because their callbacks are still in pending_, now owed; queued
    // replies have already left it, so the two loops never share a callback.
    if (item.isReply) item.reply.callback(nullptr, 0, item.reply.userData);
  }
  for (auto& [id, reply] : owed) reply.callback(nullptr, 0, reply.userData);
  // The core may go with the last endpoint reference.
  auto keep = shared_from_this();
  TvMessengerRelease(endpoints[0]);
  TvMessengerRelease(endpoints[1]);
}

}  // namespace tarnovella::engine

using tarnovella::engine::Side;

extern "C" {

TvMessengerRef TvMessengerAddRef(TvMessengerRef messenger) {
  if (messenger) messenger->references.fetch_add(1, std::memory_order_relaxed);
  return messenger;
}

// The last release deletes the endpoint and drops its share of the core. acq_rel makes other
// threads' earlier use visible before the delete.
void TvMessengerRelease(TvMessengerRef messenger) {
  if (messenger && messenger->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete messenger;
}

bool TvMessengerIsAvailable(TvMessengerRef messenger) { return messenger && messenger->core->isOpen(); }

bool TvMessengerSend(TvMessengerRef messenger, const char* channel, const uint8_t* message, size_t message_size) {
  return messenger && messenger->core->send(messenger->side, channel, message, message_size, nullptr, nullptr);
}

bool TvMessengerSendWithReply(TvMessengerRef messenger, const char* channel, const uint8_t* message,
                              size_t message_size, TvReplyCallback reply, void* user_data) {
  return messenger && messenger->core->send(messenger->side, channel, message, message_size, reply, user_data);
}

bool TvMessengerSendResponse(TvMessengerRef messenger, TvResponseId response_id, const uint8_t* data,
                             size_t data_size) {
  // Both endpoints draw their ids from one counter, so the id alone finds the request and no side
  // is passed.
  return messenger && messenger->core->respond(response_id, data, data_size);
}

void TvMessengerSetCallback(TvMessengerRef messenger, const char* channel, TvMessageCallback callback,
                            void* user_data) {
  if (messenger) messenger->core->setHandler(messenger->side, channel, callback, user_data);
}

}  // extern "C"
