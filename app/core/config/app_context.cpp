/*
 * Keeps what the engine hands over at start in function-local statics, and uses its two frame
 * calls to hold back the first frame. A hold defers once and allows at most once: release(), the
 * destructor and the time limit share one flag, and whichever comes first clears it.
 */
#include "core/config/app_context.h"

namespace tarnovella {
namespace {
engine::Messenger& storedMessenger() {
  static engine::Messenger messenger;
  return messenger;
}
quint64& generation() {
  static quint64 count = 0;
  return count;
}
QString& storedDataDir() {
  static QString dir;
  return dir;
}
struct FirstFrameCalls {
  std::function<void()> defer;
  std::function<void()> allow;
};
FirstFrameCalls& firstFrameCalls() {
  static FirstFrameCalls calls;
  return calls;
}
}  // namespace

void AppContext::setMessenger(engine::Messenger messenger) {
  storedMessenger() = std::move(messenger);
  // The count rises even when an equal messenger is set again, so listeners renew themselves then
  // too.
  ++generation();
}
quint64 AppContext::messengerGeneration() { return generation(); }
const engine::Messenger& AppContext::messenger() { return storedMessenger(); }
void AppContext::setDataDir(const QString& path) { storedDataDir() = path; }
QString AppContext::dataDir() { return storedDataDir(); }

void AppContext::setFirstFrameCalls(std::function<void()> defer, std::function<void()> allow) {
  firstFrameCalls() = FirstFrameCalls{std::move(defer), std::move(allow)};
}

FirstFrameHold::FirstFrameHold(std::chrono::milliseconds limit) {
  const FirstFrameCalls& calls = firstFrameCalls();
  // With either call absent nothing is deferred and held_ stays null, which turns release() into a
  // no-op.
  if (!calls.defer || !calls.allow) return;
  calls.defer();
  held_ = std::make_shared<bool>(true);
  // The callback owns copies of the flag and of the call instead of using this, so it does not
  // depend on the hold still being alive.
  timer_ = Clock::instance().callAfter(limit, [held = held_, allow = calls.allow] {
    if (!*held) return;
    *held = false;
    allow();
  });
}

FirstFrameHold::~FirstFrameHold() { release(); }

void FirstFrameHold::release() {
  // Makes a second release, or one after the limit has passed, do nothing.
  if (!held_ || !*held_) return;
  *held_ = false;
  Clock::instance().cancel(timer_);
  if (const std::function<void()>& allow = firstFrameCalls().allow) allow();
}

}  // namespace tarnovella
