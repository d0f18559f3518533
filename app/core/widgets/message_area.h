#pragma once

class QWidget;

namespace tarnovella {

// The part of a window in which snack bars and toasts appear, instead of over the whole window: a page whose
// edges hold navigation (a bar of tabs below, a header with buttons above) marks the part between them, so
// that a message never covers a control the user may want while it shows.
void setMessageArea(QWidget* area);
// The nearest marked widget at or above `widget`, or null.
QWidget* messageAreaOf(const QWidget* widget);
// A shown marked widget below `root`, or null.
QWidget* shownMessageAreaIn(const QWidget* root);

}  // namespace tarnovella
