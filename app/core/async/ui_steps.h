#pragma once

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <functional>
#include <vector>

namespace tarnovella {

// Work of the UI thread cut into steps, one a turn, a few milliseconds apart, so that the window's own events and
// paints come between them:
//
//   steps_.add([this] { makeThis(); });
//   steps_.add([this] { makeThat(); });
//   steps_.start();          // the first step a gap from now
//   ...
//   steps_.finish();         // what is left, at once (someone needs the result now)
//
// The steps stop with `context` (no step runs once it is gone). Make and use it on the UI thread.
class UiSteps final {
 public:
  UiSteps(QObject* context, int gapMs) : context_(context), gapMs_(gapMs) {}

  void add(std::function<void()> step) { steps_.push_back(std::move(step)); }
  // `done` runs once, a gap after the last step (at once when there are none).
  void start(std::function<void()> done = {});
  // Takes every step left now; `done` still comes from the loop.
  void finish();
  bool isDone() const { return next_ >= steps_.size(); }

 private:
  void runNext();

  QPointer<QObject> context_;
  int gapMs_;
  std::vector<std::function<void()>> steps_;
  std::size_t next_ = 0;
  std::function<void()> done_;
};

}  // namespace tarnovella
