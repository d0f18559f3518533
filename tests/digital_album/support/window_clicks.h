// Mouse clicks as the window system delivers them: through the window's handle, so that a window blocked by a
// modal dialog never sees them and the widget under the point gets them, as with a real mouse. (QTest's
// clicks on a widget go to that widget directly, past any modal dialog.)
#pragma once

#include <QCoreApplication>
#include <QPoint>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace tarnovella::testing {

// A left click at `at` in `widget`'s coordinates (its middle when not given), in the window that holds it.
inline void clickThroughWindow(QWidget* widget, std::optional<QPoint> at = std::nullopt) {
  QWidget* top = widget->window();
  const QPoint inWindow = widget->mapTo(top, at.value_or(widget->rect().center()));
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, inWindow);
}

// Runs what the click queued: posted calls and deferred deletions.
inline void settleClicks() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace tarnovella::testing
