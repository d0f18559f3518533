/*
 * Runs event streams over one message channel, for both ends. The producing end answers "listen"
 * and "cancel" method calls and gives its onListen callback an EventSink; the consuming end
 * installs a message handler, sends "listen" and returns an EventSubscription. Events travel as
 * success or error envelopes, and an empty message marks the end of the stream. Each end keeps
 * shared state with an active flag, so a sink or subscription held after its stream has stopped no
 * longer sends anything.
 */
#include "tarnovella/engine/event_channel.h"

#include "internal.h"

#include <atomic>

namespace tarnovella::engine {

// Shared by the sink and the StreamState of the handler that made it. Either can clear active, and
// it is atomic because they may do so from different threads.
struct EventSink::State {
  Messenger messenger;
  std::string channel;
  StandardCodec codec;
  std::atomic<bool> active{true};

  bool send(const std::vector<uint8_t>& message) const { return active.load() && messenger.send(channel, message); }
};

bool EventSink::success(const EncodableValue& event) const {
  return state_ && state_->send(encodeSuccessEnvelope(state_->codec, event));
}

bool EventSink::error(const std::string& code, const std::string& message, const EncodableValue& details) const {
  return state_ && state_->send(encodeErrorEnvelope(state_->codec, PlatformError{code, message, details}));
}

bool EventSink::endOfStream() const {
  // The exchange lets one caller win: a second call, or one after the listener cancelled, returns
  // false and sends no end marker.
  if (!state_ || !state_->active.exchange(false)) return false;
  // An event envelope has at least its list tag and count, so an empty message cannot be mistaken
  // for an event.
  return state_->messenger.send(state_->channel, {});
}

bool EventSink::isActive() const { return state_ && state_->active.load() && state_->messenger.isAvailable(); }

struct EventSubscription::State {
  Messenger messenger;
  std::string channel;
  StandardCodec codec;
  bool active = true;

  // Stops delivery on this side; gives whether it was still running.
  bool stop() {
    // Once stopped, the channel's handler is left alone: it may by now belong to a newer
    // subscription.
    if (!active) return false;
    active = false;
    messenger.setMessageHandler(channel, {});
    return true;
  }
};

void EventSubscription::cancel() {
  // After the end of the stream or a refused listen nothing is sent, since stop() has already run
  // and gives false.
  if (!state_ || !state_->stop()) return;
  state_->messenger.send(state_->channel, MethodChannel::encodeCall(state_->codec, MethodCall{"cancel", {}}));
}

bool EventSubscription::isActive() const { return state_ && state_->active; }

EventChannel::EventChannel(Messenger messenger, std::string name, StandardCodec codec)
    : messenger_(std::move(messenger)), name_(std::move(name)), codec_(codec) {}

namespace {

// A null current means that no listen is in force. The method handler's closure owns this object,
// so it lives as long as that handler.
struct StreamState {
  std::shared_ptr<EventSink::State> current;

  // The stream handler is gone (cleared or replaced): its sink must stop sending.
  ~StreamState() { deactivate(); }

  void deactivate() {
    if (current) current->active.store(false);
    current.reset();
  }
};

}  // namespace

void EventChannel::setStreamHandler(ListenHandler onListen, CancelHandler onCancel) const {
  auto stream = std::make_shared<StreamState>();
  MethodChannel methods(messenger_, name_, codec_);
  methods.setMethodCallHandler([messenger = messenger_, name = name_, codec = codec_, stream,
                                onListen = std::move(onListen),
                                onCancel = std::move(onCancel)](const MethodCall& call, Reply reply) {
    if (call.method == "listen") {
      // A listen without a cancel before it replaces the running stream: the old sink is turned
      // off first, then onCancel gets a null argument and its result is ignored.
      if (stream->current) {
        stream->deactivate();
        if (onCancel) onCancel(EncodableValue());
      }
      auto state = std::make_shared<EventSink::State>();
      state->messenger = messenger;
      state->channel = name;
      state->codec = codec;
      stream->current = state;
      // Events that onListen sends arrive before the answer to the listen; the listener's handler is in place
      // from before its request, so none is lost.
      std::optional<PlatformError> refused;
      if (onListen) {
        refused = onListen(call.arguments, EventSink(state));
      }
      if (refused) {
        // onListen may itself have led to another listen or a cancel; a newer stream in current
        // must survive this refusal.
        if (stream->current == state) stream->deactivate();
        reply.error(*refused);
      } else {
        reply.success();
      }
    } else if (call.method == "cancel") {
      // endOfStream clears only the sink's flag and leaves current set, so a cancel that follows
      // it still reaches onCancel.
      if (!stream->current) {
        reply.error("error", "No active stream to cancel.");
        return;
      }
      // The sink is off before onCancel runs, and stays off even if onCancel returns an error.
      stream->deactivate();
      std::optional<PlatformError> refused;
      if (onCancel) refused = onCancel(call.arguments);
      if (refused) {
        reply.error(*refused);
      } else {
        reply.success();
      }
    } else {
      reply.notImplemented();
    }
  });
}

// Releasing the handler destroys its StreamState, which turns the sink off; onCancel is not
// called.
void EventChannel::clearStreamHandler() const { messenger_.setMessageHandler(name_, {}); }

EventSubscription EventChannel::listen(const EncodableValue& arguments, EventHandler onEvent, ErrorHandler onError,
                                       DoneHandler onDone) const {
  auto state = std::make_shared<EventSubscription::State>();
  state->messenger = messenger_;
  state->channel = name_;
  state->codec = codec_;
  std::weak_ptr<EventSubscription::State> weak = state;
  auto handlers = std::make_shared<std::tuple<EventHandler, ErrorHandler, DoneHandler>>(
      std::move(onEvent), std::move(onError), std::move(onDone));

  messenger_.setMessageHandler(name_, [weak, handlers, codec = codec_, messenger = messenger_, name = name_](
                                          std::span<const uint8_t> message, Responder) {
    auto& [eventHandler, errorHandler, doneHandler] = *handlers;
    if (message.empty()) {
      // The handler is removed before doneHandler runs, so doneHandler can listen again on this
      // channel without losing the new handler.
      auto self = weak.lock();
      if (self) {
        self->stop();
      } else {
        messenger.setMessageHandler(name, {});
      }
      if (doneHandler) doneHandler();
      return;
    }
    ChannelResult event = decodeEnvelope(codec, message);
    // An error event does not end the stream. A message that cannot be decoded also arrives here
    // as an error.
    if (event) {
      if (eventHandler) eventHandler(*event);
    } else if (errorHandler) {
      errorHandler(event.error());
    }
  });

  auto call = MethodChannel::encodeCall(codec_, MethodCall{"listen", arguments});
  messenger_.sendWithReply(name_, call,
                           [weak, handlers, codec = codec_, messenger = messenger_](std::span<const uint8_t> reply) {
                             ChannelResult result = internal::decodeReply(messenger, codec, reply);
                             if (result) return;
                             // A refused listen ends the subscription: no events will come.
                             if (auto self = weak.lock()) self->stop();
                             auto& errorHandler = std::get<1>(*handlers);
                             if (errorHandler) errorHandler(result.error());
                           });
  return EventSubscription(state);
}

}  // namespace tarnovella::engine
