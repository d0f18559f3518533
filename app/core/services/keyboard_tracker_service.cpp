#include "core/services/keyboard_tracker_service.h"

#include <QGuiApplication>

namespace tarnovella {

bool KeyboardTrackerService::isShiftKeyPressed() {
  // The live keyboard state, not the modifiers of the last event delivered.
  return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

}  // namespace tarnovella
