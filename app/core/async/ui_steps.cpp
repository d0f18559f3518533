#include "core/async/ui_steps.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <utility>

namespace tarnovella {

namespace {

// Delivered after everything already posted at the lowest priority, where the window's paint and layout
// requests wait: what a step changed is drawn before its gap starts.
class AfterPosted final : public QObject {
 public:
  AfterPosted(QObject* parent, std::function<void()> then) : QObject(parent), then_(std::move(then)) {}

  static constexpr QEvent::Type kType = QEvent::User;

  bool event(QEvent* event) override {
    if (event->type() != kType) return QObject::event(event);
    then_();
    return true;
  }

 private:
  std::function<void()> then_;
};

}  // namespace

UiSteps::~UiSteps() { delete relay_.data(); }

void UiSteps::start(std::function<void()> done) {
  done_ = std::move(done);
  if (!context_) return;
  QTimer::singleShot(gapMs_, context_, [this] { runNext(); });
}

void UiSteps::finish() {
  while (!isDone())
    if (!steps_[next_]()) ++next_;
}

void UiSteps::runNext() {
  if (isDone()) {
    steps_.clear();
    next_ = 0;
    if (std::function<void()> done = std::exchange(done_, {})) done();
    return;
  }
  if (!steps_[next_]()) ++next_;
  if (!context_) return;
  if (!relay_) {
    relay_ = new AfterPosted(context_, [this] {
      if (context_) QTimer::singleShot(gapMs_, context_, [this] { runNext(); });
    });
  }
  QCoreApplication::postEvent(relay_, new QEvent(AfterPosted::kType), Qt::LowEventPriority);
}

}  // namespace tarnovella
