#pragma once

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <functional>
#include <vector>

namespace tarnovella {

// Work of the UI thread cut into steps, one a turn, so that the window's own events and paints come between them.
// The gap after a step starts once the paints and layouts that the step asked for are done, so that a step never
// comes right after the paint of the one before:
//
//   steps_.add([this] { makeThis(); });
//   steps_.add([this] { makeThat(); });
//   steps_.addWhile([this] { return makeNextPart(); });   // a turn each until it returns false
//   steps_.start();          // the first step a gap from now
//   ...
//   steps_.finish();         // what is left, at once (someone needs the result now)
//
// The steps stop with `context` (no step runs once it is gone). Make and use it on the UI thread.
class UiSteps final {
 public:
  UiSteps(QObject* context, int gapMs) : context_(context), gapMs_(gapMs) {}
  ~UiSteps();
  UiSteps(const UiSteps&) = delete;
  UiSteps& operator=(const UiSteps&) = delete;

  void add(std::function<void()> step) {
    steps_.push_back([step = std::move(step)] {
      step();
      return false;
    });
  }
  // A step taken again, a turn at a time, for as long as it returns true (more of it is left).
  void addWhile(std::function<bool()> step) { steps_.push_back(std::move(step)); }
  // `done` runs once, a gap after the last step (at once when there are none).
  void start(std::function<void()> done = {});
  // Takes every step left now; `done` still comes from the loop.
  void finish();
  bool isDone() const { return next_ >= steps_.size(); }

 private:
  void runNext();

  QPointer<QObject> context_;
  QPointer<QObject> relay_;  // a child of the context: what comes after a step's paints
  int gapMs_;
  std::vector<std::function<bool()>> steps_;  // true: take this one again
  std::size_t next_ = 0;
  std::function<void()> done_;
};

}  // namespace tarnovella
