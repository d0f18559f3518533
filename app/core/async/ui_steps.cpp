#include "core/async/ui_steps.h"

#include <QTimer>

#include <utility>

namespace tarnovella {

void UiSteps::start(std::function<void()> done) {
  done_ = std::move(done);
  if (!context_) return;
  QTimer::singleShot(gapMs_, context_, [this] { runNext(); });
}

void UiSteps::finish() {
  while (!isDone()) steps_[next_++]();
}

void UiSteps::runNext() {
  if (isDone()) {
    steps_.clear();
    next_ = 0;
    if (std::function<void()> done = std::exchange(done_, {})) done();
    return;
  }
  steps_[next_++]();
  if (context_) QTimer::singleShot(gapMs_, context_, [this] { runNext(); });
}

}  // namespace tarnovella
