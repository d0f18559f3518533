// The pointer as the window system drives it. Events go to the widget's window, which finds the widget under
// the point, tells the widgets the pointer left and entered, and delivers the press, release or wheel there;
// Qt gives the focus to a widget that takes it by the wheel and passes a wheel no widget takes on up through
// the parents. QTest's functions that take a widget send to that widget alone and skip all of this.
#pragma once

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace tarnovella::testing::pointer {

inline QWindow* windowOf(const QWidget* widget) { return widget->window()->windowHandle(); }
inline QPoint inWindow(const QWidget* widget, QPoint at) { return widget->mapTo(widget->window(), at); }

// Moves the pointer over `at` of widget (its middle when not given).
inline void moveTo(QWidget* widget, std::optional<QPoint> at = std::nullopt) {
  const QPoint point = at.value_or(widget->rect().center());
  QCursor::setPos(widget->mapToGlobal(point));
  QTest::mouseMove(windowOf(widget), inWindow(widget, point));
}

// Moves there, presses and releases the left button.
inline void click(QWidget* widget, std::optional<QPoint> at = std::nullopt) {
  const QPoint point = at.value_or(widget->rect().center());
  moveTo(widget, point);
  QTest::mousePress(windowOf(widget), Qt::LeftButton, Qt::NoModifier, inWindow(widget, point));
  QTest::mouseRelease(windowOf(widget), Qt::LeftButton, Qt::NoModifier, inWindow(widget, point));
}

// Moves there and double-clicks the left button.
inline void doubleClick(QWidget* widget, std::optional<QPoint> at = std::nullopt) {
  const QPoint point = at.value_or(widget->rect().center());
  moveTo(widget, point);
  QTest::mouseDClick(windowOf(widget), Qt::LeftButton, Qt::NoModifier, inWindow(widget, point));
}

// Presses a button that pops up a menu and clicks the menu's entry named text.
inline void chooseFromMenu(QWidget* menuButton, const QString& text) {
  QTimer::singleShot(0, [text] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* action : menu->actions()) {
      if (action->text() != text) continue;
      const QPoint at = menu->actionGeometry(action).center();
      QTest::mouseMove(menu, at);
      QTest::mouseClick(menu, Qt::LeftButton, {}, at);
    }
  });
  QTest::mousePress(menuButton, Qt::LeftButton);
}

// One notch of the wheel (120; negative turns it towards the user, scrolling down) over `at` of widget.
inline void wheel(QWidget* widget, int delta, std::optional<QPoint> at = std::nullopt) {
  const QPoint point = at.value_or(widget->rect().center());
  QWheelEvent event(inWindow(widget, point), widget->mapToGlobal(point), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // Straight to notify(), as QTest sends its keys: sendEvent() would mark it as sent by the program, and Qt passes
  // such a wheel to no parent.
  QSpontaneKeyEvent::setSpontaneous(&event);
  QCoreApplication::instance()->notify(windowOf(widget), &event);
}

}  // namespace tarnovella::testing::pointer
