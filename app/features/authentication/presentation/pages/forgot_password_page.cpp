/*
 * Paints a placeholder in the middle of the page, worked out anew from the page's size at each
 * paint.
 */
#include "features/authentication/presentation/pages/forgot_password_page.h"

#include "core/theme/app_theme.h"

#include <QPainter>

namespace tarnovella {

ForgotPasswordPage::ForgotPasswordPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ForgotPasswordPage"));
}

void ForgotPasswordPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), AppColors::background);
  // A grey crossed rectangle, 400 x 400 unless the page is smaller.
  const int w = std::min(width(), 400);
  const int h = std::min(height(), 400);
  // On a page of 1000 x 600 the box starts at 300, 100.
  const QRectF box((width() - w) / 2.0, (height() - h) / 2.0, w, h);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x9E, 0x9E, 0x9E), 2));
  // Half of the pen's width of 2 falls on either side of the line, so the inset of 1 keeps the
  // stroke inside the box.
  p.drawRect(box.adjusted(1, 1, -1, -1));
  p.drawLine(box.topLeft(), box.bottomRight());
  p.drawLine(box.topRight(), box.bottomLeft());
}

}  // namespace tarnovella
