#include "core/widgets/busy_indicator.h"

#include <QPainter>

#include <algorithm>

#include "core/theme/app_theme.h"

namespace tarnovella {

BusyIndicator::BusyIndicator(QWidget* parent, int diameter) : QWidget(parent), diameter_(diameter) {
  setFixedSize(sizeHint());
  timer.setInterval(16);
  connect(&timer, &QTimer::timeout, this, [this] {
    angle = (angle + 6) % 360;
    update();
  });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The pen thins with the ring, 4 px at the full 40.
  const qreal pen = std::max(2.0, diameter_ / 10.0);
  p.setPen(QPen(AppColors::accent, pen, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(QRectF(pen, pen, width() - 2 * pen, height() - 2 * pen), -angle * 16, 270 * 16);
}

void BusyIndicator::showEvent(QShowEvent*) { timer.start(); }
void BusyIndicator::hideEvent(QHideEvent*) { timer.stop(); }

}  // namespace tarnovella
