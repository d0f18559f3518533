#include "core/widgets/toggle_switch.h"

#include <QPainter>

#include "core/theme/app_theme.h"

namespace tarnovella {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track(1, 3, width() - 2, height() - 6);
  QColor trackColour = isChecked() ? AppColors::accent : AppColors::border;
  if (isChecked()) trackColour.setAlpha(120);
  p.setPen(Qt::NoPen);
  p.setBrush(trackColour);
  p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  const qreal d = height() - 2;
  const qreal x = isChecked() ? width() - d - 1 : 1;
  p.setBrush(isChecked() ? AppColors::accent : AppColors::secondaryText);
  p.drawEllipse(QRectF(x, 1, d, d));
}

}  // namespace tarnovella
