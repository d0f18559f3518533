#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>

namespace tarnovella {

// What the start has to do that need not come before the window's first frame (the network check, the text
// warm-up's steps) waits for that frame: once the start has named its window (watch), run() keeps the work until
// that window has painted its first frame, or until the limit has passed on the app's Clock, and then runs it on the
// UI thread, in the order given, a turn after that paint. With no window named (tests, a start without one) and
// once the frame is there, run() runs the work at once.
class AfterFirstPaint final {
 public:
  static constexpr std::chrono::milliseconds kLimit{3000};
  AfterFirstPaint() = delete;

  // Keeps the work given from now on until `window` (a top-level widget) has painted its first frame, or is gone.
  // Work an earlier watch still keeps runs at once.
  static void watch(QWidget* window, std::chrono::milliseconds limit = kLimit);
  static void run(std::function<void()> work);
  // Whether work given now waits (tests).
  static bool waiting();
};

}  // namespace tarnovella
