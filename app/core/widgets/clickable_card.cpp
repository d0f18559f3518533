#include "core/widgets/clickable_card.h"

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace tarnovella {

namespace {

constexpr qreal kRadius = 12;
const QColor kBackground(0x24, 0x24, 0x24);
const QColor kLitBackground(0x26, 0x26, 0x26);
const QColor kBorder(0x3A, 0x3A, 0x3A);
const QColor kLitBorder(0x1A, 0xBC, 0x9C);

}  // namespace

void afterThisEvent(QObject* context, std::function<void()> action) {
  QMetaObject::invokeMethod(context, std::move(action), Qt::QueuedConnection);
}

ClickableCard::ClickableCard(const QColor& shadow, QWidget* parent) : QFrame(parent) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  shadow_ = new QGraphicsDropShadowEffect(this);
  shadow_->setBlurRadius(18);
  shadow_->setOffset(0, 4);
  shadow_->setColor(shadow);
  shadow_->setEnabled(false);
  setGraphicsEffect(shadow_);
}

ClickableCard::~ClickableCard() = default;

void ClickableCard::setHighlighted(bool on) {
  if (on == highlighted_) return;
  highlighted_ = on;
  shadow_->setEnabled(on);
  update();
}

void ClickableCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath outline;
  outline.addRoundedRect(box, kRadius, kRadius);
  painter.fillPath(outline, highlighted_ ? kLitBackground : kBackground);
  painter.setPen(QPen(highlighted_ ? kLitBorder : kBorder, 1));
  painter.drawPath(outline);
}

void ClickableCard::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = true;
  QFrame::mousePressEvent(event);
}

void ClickableCard::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  if (event->button() == Qt::LeftButton) pressed_ = false;
  QFrame::mouseReleaseEvent(event);
  if (!click) return;
  QPointer<ClickableCard> self(this);
  afterThisEvent(this, [self] {
    // Still on screen: a card whose page went away meanwhile opens nothing.
    if (self && self->isVisible()) Q_EMIT self->clicked();
  });
}

void ClickableCard::enterEvent(QEnterEvent* event) {
  QFrame::enterEvent(event);
  if (isVisible()) Q_EMIT hovered(true);
}

void ClickableCard::leaveEvent(QEvent* event) {
  QFrame::leaveEvent(event);
  if (isVisible()) Q_EMIT hovered(false);
}

}  // namespace tarnovella
