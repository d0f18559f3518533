#include "core/widgets/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>

namespace tarnovella {

void WheelGuard::install(QApplication& app) {
  if (app.findChild<WheelGuard*>(QString(), Qt::FindDirectChildrenOnly)) return;
  app.installEventFilter(new WheelGuard(&app));
}

bool WheelGuard::covers(const QObject* widget) {
  if (qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)) return true;
  return qobject_cast<const QAbstractSlider*>(widget) && !qobject_cast<const QScrollBar*>(widget);
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Polish && covers(watched)) {
    // Drop-downs and spin boxes take the focus from a wheel turned over them; then they would take the wheel.
    auto* widget = static_cast<QWidget*>(watched);
    if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
  } else if (event->type() == QEvent::Wheel && covers(watched) && !static_cast<QWidget*>(watched)->hasFocus()) {
    // Not taken here: Qt hands the wheel on to the parents, up to the scrolling page.
    event->ignore();
    return true;
  }
  return false;
}

}  // namespace tarnovella
