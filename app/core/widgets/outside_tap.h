#pragma once

#include <functional>

class QDialog;

namespace tarnovella {

// Makes `dialog` one that a press on the window below it closes (rejects), as long as `mayClose` (when given)
// allows it then. Such a dialog is not modal: a modal one leaves the window below blocked, and a blocked window
// never hears the press. What keeps the window below from acting on the press is the blurred barrier over it
// (core/widgets/blur_behind.h), which takes the pointer there. A press on another window (a file dialog or a
// progress dialog the dialog opened, or the dialog itself) does not close it, nor one while a modal dialog
// opened over it is up. Call it once, when the dialog is made.
void closeOnOutsideTap(QDialog* dialog, std::function<bool()> mayClose = {});

}  // namespace tarnovella
