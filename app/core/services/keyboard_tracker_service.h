#pragma once

namespace tarnovella {

class KeyboardTrackerService final {
 public:
  // True while either Shift key is held down.
  static bool isShiftKeyPressed();
};

}  // namespace tarnovella
