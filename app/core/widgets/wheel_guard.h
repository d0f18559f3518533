#pragma once

#include <QObject>

class QApplication;
class QWidget;

namespace tarnovella {

// The mouse wheel scrolls the page under the pointer. A slider, spin box or drop-down takes the wheel only
// while it has the keyboard focus and the user gave it that focus, with a click or Tab: scrolling down a form
// changes none of its values on the way, nor does a wheel turned over the control a dialog focuses when it
// opens. The wheel does not give them the focus either. Installed once for the whole application by the theme
// (AppTheme::apply), so it holds on every page.
class WheelGuard final : public QObject {
  Q_OBJECT

 public:
  static void install(QApplication& app);
  // Whether widget is one of the controls the rule covers (scroll bars are not: the wheel is theirs).
  static bool covers(const QObject* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit WheelGuard(QObject* parent) : QObject(parent) {}
};

}  // namespace tarnovella
