/*
 * Turns the progress of a route change into the look of a moving page. The animation runs a linear
 * value over the duration of its direction, curvedValue() passes it through the transition's
 * curve, and paint() derives fade, slide and zoom from the result. Both transitions are
 * function-local statics, so the references and pointers that animations and routes keep to them
 * stay valid while the program runs.
 */
#include "core/routes/page_transitions.h"

#include <QPainter>

namespace tarnovella {

QEasingCurve easeOutCubic() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1.0, 1.0));
  return curve;
}

// A painter's opacity lies between 0 and 1, so a curve that overshoots is cut here; offsetX() and
// scale() let it through.
qreal PageTransition::opacity(qreal t) const { return std::clamp<qreal>(t, 0.0, 1.0); }

qreal PageTransition::offsetX(qreal t, qreal width) const {
  // For a page 400 wide the offset is 0.08 * 400 = 32 at t = 0, 16 at t = 0.5 and 0 at t = 1.
  return kind == Kind::sharedAxisX ? 0.08 * (1.0 - t) * width : 0.0;
}

qreal PageTransition::scale(qreal t) const { return kind == Kind::fadeThrough ? 0.985 + 0.015 * t : 1.0; }

void PageTransition::paint(QPainter& painter, const QPixmap& page, const QRectF& area, qreal t) const {
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setOpacity(opacity(t));
  const qreal s = scale(t);
  const QPointF centre = area.center();
  painter.translate(centre.x() + offsetX(t, area.width()), centre.y());
  painter.scale(s, s);
  // Shifts the area's centre to the origin, so that the scale above works about the centre and not
  // about the top left corner.
  painter.translate(-centre.x(), -centre.y());
  painter.drawPixmap(area, page, QRectF(QPointF(0, 0), page.deviceIndependentSize()));
  painter.restore();
}

const PageTransition& sharedAxisX() {
  static const PageTransition transition{PageTransition::Kind::sharedAxisX, QStringLiteral("sharedAxisX"), 260, 300,
                                         easeOutCubic()};
  return transition;
}

const PageTransition& fadeThrough() {
  static const PageTransition transition{PageTransition::Kind::fadeThrough, QStringLiteral("fadeThrough"), 220, 300,
                                         easeOutCubic()};
  return transition;
}

PageTransitionAnimation::PageTransitionAnimation(const PageTransition& transition, bool reverse, QObject* parent)
    : QVariantAnimation(parent), transition_(transition), reverse_(reverse) {
  setDuration(reverse ? transition.backMs : transition.forwardMs);
  setStartValue(reverse ? 1.0 : 0.0);
  setEndValue(reverse ? 0.0 : 1.0);
  // The controller runs linearly; the curve is applied to its value, the same way in both directions.
  setEasingCurve(QEasingCurve::Linear);
}

qreal PageTransitionAnimation::controllerValue() const {
  const QVariant value = currentValue();
  return value.isValid() ? value.toReal() : (reverse_ ? 1.0 : 0.0);
}

qreal PageTransitionAnimation::curvedValue() const { return transition_.curve.valueForProgress(controllerValue()); }

}  // namespace tarnovella
