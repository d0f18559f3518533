#include "core/widgets/spinner.h"

#include <QPainter>

#include <algorithm>

namespace tarnovella {

Spinner::Spinner(int diameter, qreal stroke, const QColor& colour, QWidget* parent)
    : QWidget(parent), stroke_(stroke), colour_(colour) {
  setFixedSize(diameter, diameter);
  setAttribute(Qt::WA_TranslucentBackground);
}

void Spinner::setFraction(std::optional<qreal> fraction) {
  fraction_ = fraction;
  update();
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal inset = stroke_ / 2 + 1;
  const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  QPen track(QColor(colour_.red(), colour_.green(), colour_.blue(), 50), stroke_);
  p.setPen(track);
  p.drawEllipse(box);
  QPen pen(colour_, stroke_);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  if (fraction_) {
    p.drawArc(box, 90 * 16, -int(std::clamp(*fraction_, 0.0, 1.0) * 360 * 16));
  } else {
    p.drawArc(box, -angle_ * 16, 100 * 16);
  }
}

void Spinner::showEvent(QShowEvent*) {
  if (!timer_) timer_ = startTimer(60);
}
void Spinner::hideEvent(QHideEvent*) {
  if (timer_) killTimer(timer_);
  timer_ = 0;
}
void Spinner::timerEvent(QTimerEvent*) {
  angle_ = (angle_ + 24) % 360;
  if (!fraction_) update();
}

}  // namespace tarnovella
