#pragma once

#include <QString>

#include <optional>

#include "core/cloud/cloud_storage.h"

namespace tarnovella {

// Decides a photo upload's outcome from its task events, once: success, canceled, error, or a stall. It counts
// events, not time: an upload whose running events repeat one non-zero byte count six times after it was first
// seen is stuck, however fast the events come (the stores repeat the count about every 5 s while a transfer
// hangs). Running events at 0 bytes never count; paused events change nothing.
class UploadWatchdog final {
 public:
  enum class Verdict { success, canceled, error, stalled };
  struct Outcome {
    Verdict verdict = Verdict::success;
    // Empty for success: "Upload cancelled", "Upload error: " and the state, or the stall text.
    QString message;
  };

  static constexpr int kStallEvents = 6;

  // The outcome this event settles, if it is the first to settle one; later events give nothing.
  std::optional<Outcome> onEvent(const TaskSnapshot& event);

  bool settled() const { return settled_; }

  // How a task's state reads inside messages: "running", "success", …; an ended upload's state with its cause,
  // "error ([cloud_storage/quota-exceeded] …)".
  static QString stateText(const TaskSnapshot& snapshot);

 private:
  bool settled_ = false;
  qint64 lastBytes_ = 0;
  int unchanged_ = 0;
};

}  // namespace tarnovella
