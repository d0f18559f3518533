#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/bloc/subscription.h"

namespace tarnovella {

// A broadcast of one run's progress records to its dialog (and anyone else listening): a listener gets the
// records pushed after it started listening, none from before. Once closed it takes no more records and
// drops its listeners. UI thread only.
template <typename Record>
class ProgressChannel final {
 public:
  using Listener = std::function<void(const Record&)>;

  Subscription listen(Listener callback) {
    if (closed_) return {};
    auto slot = std::make_shared<Slot>();
    slot->callback = std::move(callback);
    slots_.push_back(slot);
    return Subscription(slot);
  }

  void push(const Record& record) {
    if (closed_) return;
    const auto slots = slots_;  // a listener may end listeners or close the channel
    for (const auto& slot : slots) {
      if (closed_) break;
      if (!slot->active || !slot->callback) continue;
      const auto callback = slot->callback;
      callback(record);
    }
    std::erase_if(slots_, [](const auto& slot) { return !slot->active; });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    for (const auto& slot : slots_) {
      slot->active = false;
      slot->drop();
    }
    slots_.clear();
  }
  bool isClosed() const { return closed_; }

 private:
  struct Slot final : detail::ListenerSlotBase {
    void drop() override { callback = nullptr; }
    Listener callback;
  };
  std::vector<std::shared_ptr<Slot>> slots_;
  bool closed_ = false;
};

}  // namespace tarnovella
