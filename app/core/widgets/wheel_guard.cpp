#include "core/widgets/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QScrollBar>

namespace tarnovella {

namespace {

// Set on a control while the user has chosen it: clicked it, or tabbed into it.
constexpr char kChosen[] = "tvWheelChosen";

// The covered control that a widget is or belongs to: a spin box's text field, the line of an editable
// drop-down, a slider itself.
QWidget* controlOf(QObject* object) {
  for (QObject* o = object; o && o->isWidgetType(); o = o->parent()) {
    if (WheelGuard::covers(o)) return static_cast<QWidget*>(o);
    if (static_cast<QWidget*>(o)->isWindow()) break;
  }
  return nullptr;
}

// Focus that returns to the widget a window had focused when it went to another window, a menu or a pop-up.
bool comesBack(Qt::FocusReason reason) {
  return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason || reason == Qt::MenuBarFocusReason;
}

bool chosenByTheUser(Qt::FocusReason reason) {
  return reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
         reason == Qt::ShortcutFocusReason;
}

bool takesWheel(const QWidget* control) { return control->hasFocus() && control->property(kChosen).toBool(); }

}  // namespace

void WheelGuard::install(QApplication& app) {
  if (app.findChild<WheelGuard*>(QString(), Qt::FindDirectChildrenOnly)) return;
  app.installEventFilter(new WheelGuard(&app));
}

bool WheelGuard::covers(const QObject* widget) {
  if (qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)) return true;
  return qobject_cast<const QAbstractSlider*>(widget) && !qobject_cast<const QScrollBar*>(widget);
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Polish:
      if (covers(watched)) {
        // Drop-downs and spin boxes take the focus from a wheel turned over them; then they would take the wheel.
        auto* widget = static_cast<QWidget*>(watched);
        if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
      }
      break;
    case QEvent::FocusIn: {
      // A spin box hands its focus on to its text field: the event comes to that.
      QWidget* control = controlOf(watched);
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      // Focus that comes back from another window, a menu or the control's own list finds the control as chosen
      // (or not) as it left it; a window's first focus on opening comes the same way and finds it not chosen. The
      // focus a page or a dialog gives a control otherwise is no choice of the user's either.
      if (control && !comesBack(reason)) control->setProperty(kChosen, chosenByTheUser(reason));
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      // A click on a control that already had the focus chooses it too.
      if (QWidget* control = controlOf(watched)) control->setProperty(kChosen, true);
      break;
    case QEvent::Wheel:
      if (covers(watched) && !takesWheel(static_cast<QWidget*>(watched))) {
        // Not taken here: Qt hands the wheel on to the parents, up to the scrolling page.
        event->ignore();
        return true;
      }
      break;
    default: break;
  }
  return false;
}

}  // namespace tarnovella
