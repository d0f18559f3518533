// The wheel rule on a whole page: over every slider, spin box and drop-down the page shows, a turn of the
// wheel leaves the control's value as it was and scrolls the page around it, also over the control that has the
// focus a page or dialog gives (not the user's click or Tab).
#pragma once

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <vector>

#include "core/widgets/wheel_guard.h"
#include "support/pointer.h"

namespace tarnovella::testing {

// A control's value as text: a slider's position, a spin box's text, a drop-down's choice.
inline QString controlValue(const QWidget* control) {
  if (const auto* slider = qobject_cast<const QAbstractSlider*>(control)) return QString::number(slider->value());
  if (const auto* box = qobject_cast<const QComboBox*>(control)) {
    return QString::number(box->currentIndex()) + QLatin1Char(' ') + box->currentText();
  }
  if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(control)) return spin->text();
  return {};
}

struct WheelOverControl {
  QString control;  // its class and object name
  QString before;
  QString after;
  bool underPointer = false;  // the control itself was under the pointer when the wheel turned
  bool focused = false;       // it had the focus, as a page gives it, when the wheel turned
  bool couldScroll = false;   // the page around it had room to scroll that way
  bool scrolled = false;
};

// Brings each control the rule covers that the page shows into view, with room for its scroll area to move on,
// gives it the focus as a page or dialog would (no click, no Tab) and turns the wheel once over its middle: down,
// or up where the page is at its end. The focus goes only where the window is active.
inline std::vector<WheelOverControl> wheelOverEveryControl(QWidget* page) {
  std::vector<WheelOverControl> seen;
  for (QWidget* control : page->findChildren<QWidget*>()) {
    if (!WheelGuard::covers(control) || !control->isVisibleTo(page->window())) continue;
    QAbstractScrollArea* area = nullptr;
    for (QWidget* w = control->parentWidget(); w && !area; w = w->parentWidget()) {
      area = qobject_cast<QAbstractScrollArea*>(w);
    }
    if (auto* scroll = qobject_cast<QScrollArea*>(area)) scroll->ensureWidgetVisible(control, 0, 60);
    QCoreApplication::processEvents();
    if (control->visibleRegion().isEmpty()) continue;  // not on screen (a page turned away, say)
    control->setFocus(Qt::OtherFocusReason);
    QScrollBar* bar = area ? area->verticalScrollBar() : nullptr;
    const int top = bar ? bar->value() : 0;
    const bool atEnd = bar && top == bar->maximum();
    WheelOverControl turn;
    turn.control = QString::fromLatin1(control->metaObject()->className()) + QLatin1Char(' ') + control->objectName();
    turn.before = controlValue(control);
    turn.focused = control->hasFocus();
    const QPoint middle = control->rect().center();
    QWidget* hit = page->window()->childAt(pointer::inWindow(control, middle));
    turn.underPointer = hit && (hit == control || control->isAncestorOf(hit));
    turn.couldScroll = bar && bar->maximum() > bar->minimum();
    pointer::wheel(control, atEnd ? 120 : -120, middle);
    QCoreApplication::processEvents();
    turn.after = controlValue(control);
    turn.scrolled = bar && bar->value() != top;
    seen.push_back(turn);
  }
  return seen;
}

}  // namespace tarnovella::testing
