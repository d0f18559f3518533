/*
 * Each task event either settles the outcome in the switch or, while running, goes on to the count
 * of repeated byte totals.
 */
#include "features/distribution/data/datasources/upload_watchdog.h"

namespace tarnovella {

std::optional<UploadWatchdog::Outcome> UploadWatchdog::onEvent(const TaskSnapshot& event) {
  if (settled_) return std::nullopt;
  switch (event.state) {
    case TaskState::Success: settled_ = true; return Outcome{Verdict::success, {}};
    case TaskState::Canceled: settled_ = true; return Outcome{Verdict::canceled, QStringLiteral("Upload cancelled")};
    case TaskState::Error:
      settled_ = true;
      return Outcome{Verdict::error, QStringLiteral("Upload error: ") + stateText(event)};
    case TaskState::Paused: return std::nullopt;
    case TaskState::Running: break;
  }
  // Any change restarts the count, even a drop. Paused events return earlier and leave it as it
  // is, so repeats before and after a pause add up.
  if (event.bytesTransferred != lastBytes_ || event.bytesTransferred == 0) {
    unchanged_ = 0;
    lastBytes_ = event.bytesTransferred;
    return std::nullopt;
  }
  // With 100 bytes first seen, the next six events at 100 raise the count from 1 to 6, and the
  // sixth settles the stall.
  if (++unchanged_ < kStallEvents) return std::nullopt;
  settled_ = true;
  return Outcome{Verdict::stalled, QStringLiteral("Upload stuck - no progress for 30 seconds")};
}

QString UploadWatchdog::stateText(const TaskSnapshot& snapshot) {
  QString text = taskStateName(snapshot.state);
  if (snapshot.error && (snapshot.state == TaskState::Error || snapshot.state == TaskState::Canceled)) {
    text += QStringLiteral(" (") + *snapshot.error + QLatin1Char(')');
  }
  return text;
}

}  // namespace tarnovella
