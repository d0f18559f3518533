#pragma once

#include <QString>

class QScrollArea;
class QWidget;

namespace tarnovella {

// A scroll area that draws nothing of its own: no frame, a transparent background (its viewport takes it too,
// so what lies under a transparent widget shows through), the widget kept as wide as the view, and no
// horizontal scroll bar. `extraSheet` is added to its style sheet, for the look of its scroll bar.
QScrollArea* transparentScrollArea(QWidget* parent, const QString& extraSheet = QString());

}  // namespace tarnovella
