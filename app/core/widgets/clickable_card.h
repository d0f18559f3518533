#pragma once

#include <QColor>
#include <QFrame>

#include <functional>

class QGraphicsDropShadowEffect;

namespace tarnovella {

// Runs action once the event being delivered now is over, from the event loop, unless context is gone by
// then. An action that replaces the page (a navigation, a list rebuilt from a new state) then never hides or
// deletes the widget whose event handler started it while Qt is still delivering that event.
void afterThisEvent(QObject* context, std::function<void()> action);

// A card of a list page that opens something on a click on its body and lights up under the pointer: a dark
// rounded box with a grey border, or, lit, a lighter one with the accent border and a drop shadow.
// - A click is a left press and release on the card; clicked() follows once the release is over (see
//   afterThisEvent), so whatever it opens replaces the page from the event loop.
// - hovered() tells when the pointer enters and leaves the card while it is on screen. Enter and leave that
//   arrive while the card is being hidden (its page replaced or covered: Qt walks its children then) are not
//   passed on: nothing restyles or rebuilds the card in the middle of that walk.
// - setHighlighted() only repaints: the shadow is the card's own for its whole life and is switched on and
//   off, and the box is painted, not styled, so the look can change at any moment.
class ClickableCard : public QFrame {
  Q_OBJECT

 public:
  // shadow: the colour of the lit card's drop shadow.
  explicit ClickableCard(const QColor& shadow, QWidget* parent = nullptr);
  ~ClickableCard() override;

  void setHighlighted(bool on);
  bool isHighlighted() const { return highlighted_; }

 Q_SIGNALS:
  void clicked();
  void hovered(bool inside);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QGraphicsDropShadowEffect* shadow_ = nullptr;
  bool highlighted_ = false;
  bool pressed_ = false;
};

}  // namespace tarnovella
