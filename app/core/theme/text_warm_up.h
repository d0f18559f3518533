#pragma once

#include <functional>

namespace tarnovella {

// Makes ready at the start what the first screen to show text and icons would otherwise pay on the UI thread in
// one go: the font database (the system's font configuration and its list of fonts), read in a worker; then, on
// the UI thread, once the window has painted its first frame (AfterFirstPaint), one text style at a time, a few
// milliseconds apart (a font's engine and its glyphs belong to the thread that loads them): each size and weight of
// the shared text element and the icon font's usual sizes, loaded, shaped and drawn once off screen. Nothing is
// shown and nothing else changes.
class TextWarmUp final {
 public:
  TextWarmUp() = delete;

  // Starts it, once (a later call only adds its `done`); `done` runs on the UI thread when everything is ready,
  // at once when it is already. Call it on the UI thread once the GUI application exists.
  static void start(std::function<void()> done = {});
  static bool isDone();
};

}  // namespace tarnovella
