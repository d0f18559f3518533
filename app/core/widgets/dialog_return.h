#pragma once

class QDialog;
class QWidget;

namespace tarnovella {

// When `dialog` closes, the window below gets the keyboard and the pointer back:
// - it is the active window again, so the user's first click there takes effect (a click on a field gives it
//   the focus) instead of only waking the window;
// - the focus returns to the widget that had it when the dialog opened (or to the window);
// - widgets the pointer left while the dialog blocked the window hear that it left (a hovered card stops
//   being highlighted), and the widget under the pointer hears that it entered.
// Call it once, when the dialog is made; it ends with the dialog.
void returnToWindowOnClose(QDialog* dialog);

// The hover part of the above on its own, for `window` now: for a menu or anything else that took the pointer
// away without the window hearing it.
void resyncHover(QWidget* window);

}  // namespace tarnovella
