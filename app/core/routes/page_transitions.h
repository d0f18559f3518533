#pragma once

#include <QEasingCurve>
#include <QPixmap>
#include <QPointF>
#include <QString>
#include <QVariantAnimation>

class QPainter;

namespace tarnovella {

// The cubic Bezier easing with control points (0.215, 0.61) and (0.355, 1.0).
QEasingCurve easeOutCubic();

// How a page enters (t from 0 to 1) and leaves (t from 1 to 0); t is the route's progress passed through the
// curve. The page being covered does not move.
struct PageTransition {
  enum class Kind { sharedAxisX, fadeThrough };

  Kind kind;
  QString name;
  int forwardMs;
  int backMs;
  QEasingCurve curve;

  qreal opacity(qreal t) const;
  // Horizontal offset of the page, to the right, for a page of the given width.
  qreal offsetX(qreal t, qreal width) const;
  // Scale about the page's centre.
  qreal scale(qreal t) const;

  // Draws the page's picture into area for the curved value t.
  void paint(QPainter& painter, const QPixmap& page, const QRectF& area, qreal t) const;
};

// A short horizontal slide with a fade: 260 ms forward, 300 ms back.
const PageTransition& sharedAxisX();
// A fade with a slight zoom: 220 ms forward, 300 ms back.
const PageTransition& fadeThrough();

// The route's own animation: a linear controller value from 0 to 1 going forward, 1 to 0 going back, over
// the transition's duration for that direction. curvedValue() is what the page is drawn with.
class PageTransitionAnimation final : public QVariantAnimation {
  Q_OBJECT

 public:
  PageTransitionAnimation(const PageTransition& transition, bool reverse, QObject* parent = nullptr);

  const PageTransition& transition() const { return transition_; }
  bool isReverse() const { return reverse_; }
  QEasingCurve curve() const { return transition_.curve; }
  qreal controllerValue() const;
  qreal curvedValue() const;

 private:
  const PageTransition& transition_;
  bool reverse_;
};

}  // namespace tarnovella
