// A stream of events from the platform side to the application.
//
// The listener calls the method "listen" (with arguments) on the channel and ends the stream with "cancel".
// Events travel on the same channel name as messages of the form [value] or [code, message, details]; an
// empty message ends the stream.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "tarnovella/engine/messenger.h"
#include "tarnovella/engine/method_channel.h"
#include "tarnovella/engine/platform_error.h"
#include "tarnovella/engine/standard_codec.h"

namespace tarnovella::engine {

// Thread-safe and copyable. Inactive once the stream ended, was cancelled, or a new listen replaced it:
// events sent then go nowhere and the calls give false.
class EventSink {
 public:
  EventSink() = default;

  bool success(const EncodableValue& event) const;
  bool error(const std::string& code, const std::string& message = {}, const EncodableValue& details = {}) const;
  bool endOfStream() const;
  bool isActive() const;

  struct State;  // the channel's own

 private:
  friend class EventChannel;
  explicit EventSink(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The listener's handle; GUI thread. cancel() stops the events and tells the platform side.
class EventSubscription {
 public:
  EventSubscription() = default;
  void cancel();
  bool isActive() const;

 private:
  friend class EventChannel;
  struct State;
  explicit EventSubscription(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class EventChannel {
 public:
  // A returned error refuses the listen (or the cancel); the listener receives it as an error event.
  using ListenHandler = std::function<std::optional<PlatformError>(const EncodableValue& arguments, EventSink sink)>;
  using CancelHandler = std::function<std::optional<PlatformError>(const EncodableValue& arguments)>;
  using EventHandler = std::function<void(const EncodableValue& event)>;
  using ErrorHandler = std::function<void(const PlatformError& error)>;
  using DoneHandler = std::function<void()>;

  EventChannel(Messenger messenger, std::string name, StandardCodec codec = {});

  const std::string& name() const { return name_; }

  // Platform side, GUI thread. The handlers may also return nothing (void). A second "listen" cancels the
  // first stream before starting a new one.
  void setStreamHandler(ListenHandler onListen, CancelHandler onCancel = {}) const;
  template <typename Listen, typename Cancel = std::nullptr_t>
  requires std::is_void_v<std::invoke_result_t<Listen, const EncodableValue&, EventSink>>
  void setStreamHandler(Listen onListen, Cancel onCancel = nullptr) const;
  // Removes the stream handler; an active stream's sink becomes inactive.
  void clearStreamHandler() const;

  // Listener side, GUI thread.
  EventSubscription listen(const EncodableValue& arguments, EventHandler onEvent, ErrorHandler onError = {},
                           DoneHandler onDone = {}) const;

 private:
  Messenger messenger_;
  std::string name_;
  StandardCodec codec_;
};

template <typename Listen, typename Cancel>
requires std::is_void_v<std::invoke_result_t<Listen, const EncodableValue&, EventSink>>
void EventChannel::setStreamHandler(Listen onListen, Cancel onCancel) const {
  ListenHandler listen = [onListen = std::move(onListen)](const EncodableValue& args,
                                                          EventSink sink) -> std::optional<PlatformError> {
    onListen(args, std::move(sink));
    return std::nullopt;
  };
  CancelHandler cancel;
  if constexpr (!std::is_same_v<Cancel, std::nullptr_t>) {
    cancel = [onCancel = std::move(onCancel)](const EncodableValue& args) -> std::optional<PlatformError> {
      if constexpr (std::is_void_v<std::invoke_result_t<Cancel, const EncodableValue&>>) {
        onCancel(args);
        return std::nullopt;
      } else {
        return onCancel(args);
      }
    };
  }
  setStreamHandler(std::move(listen), std::move(cancel));
}

}  // namespace tarnovella::engine
