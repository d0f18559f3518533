#include "core/widgets/text_field.h"

#include <QEasingCurve>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"

namespace tarnovella {

namespace {
constexpr int kInset = 16;  // text inset at both ends
constexpr int kIconSize = 20;
constexpr int kIconGap = 12;  // between the icon and the text
constexpr int kRestingSize = 14;
constexpr int kFloatingSize = 12;
constexpr int kGapPadding = 4;  // the outline stops this far before and after the floating label
constexpr int kMoveMs = 150;
}  // namespace

TextField::TextField(const QString& label, const QString& hint, const QString& icon, QWidget* parent)
    : QLineEdit(parent), label_(label), hint_(hint), icon_(icon) {
  // The outline and the label are drawn here, so the sheet's frame for fields is switched off.
  setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 0px; }"));
  setAttribute(Qt::WA_MacShowFocusRect, false);
  setAccessibleName(label);
  move_.setDuration(kMoveMs);
  move_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&move_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    position_ = value.toReal();
    showHintIfFloated();
    update();
  });
  connect(this, &QLineEdit::textChanged, this, [this] {
    // A text put into a field no one is typing in shows from its start, as one the user has left does.
    if (!hasFocus()) setCursorPosition(0);
    updateFloating();
  });
  updateMargins();
  updateFloating();
}

void TextField::setErrorText(const QString& message) {
  if (error_ == message) return;
  error_ = message;
  updateMargins();
  updateGeometry();
  update();
}

QSize TextField::sizeHint() const {
  const QSize base = QLineEdit::sizeHint();
  return {std::max(base.width(), 200), kLabelSpace + kBoxHeight + (error_.isEmpty() ? 0 : kErrorSpace)};
}

QSize TextField::minimumSizeHint() const { return {textStart() + kInset + 40, sizeHint().height()}; }

QRectF TextField::boxRect() const { return QRectF(0.5, kLabelSpace + 0.5, width() - 1.0, kBoxHeight - 1.0); }

int TextField::textStart() const { return icon_.isEmpty() ? kInset : 12 + kIconSize + kIconGap; }

void TextField::updateMargins() {
  // The text sits in the middle of the outline, whatever shows above or below it.
  setTextMargins(textStart(), kLabelSpace, kInset, error_.isEmpty() ? 0 : kErrorSpace);
}

void TextField::updateFloating() {
  const bool floating = hasFocus() || !text().isEmpty();
  if (floating == floating_) return;
  floating_ = floating;
  move_.stop();
  const qreal target = floating ? 1.0 : 0.0;
  if (!isVisible()) {
    position_ = target;
    showHintIfFloated();
    update();
    return;
  }
  showHintIfFloated();
  move_.setStartValue(position_);
  move_.setEndValue(target);
  move_.start();
}

void TextField::showHintIfFloated() {
  // The hint would sit where the resting label is drawn: it shows only once the label has floated away.
  const QString shown = floating_ && position_ >= 1.0 ? hint_ : QString();
  if (placeholderText() != shown) setPlaceholderText(shown);
}

void TextField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  updateFloating();
}

void TextField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // A field the user has left shows the start of its text: a long name cut at its end reads better than its
  // last words alone. Focus that only steps aside (to another window or a menu) comes back to the same place.
  const Qt::FocusReason reason = event->reason();
  if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && reason != Qt::MenuBarFocusReason) {
    setCursorPosition(0);
  }
  updateFloating();
}

void TextField::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) update();
}

void TextField::paintEvent(QPaintEvent* event) {
  QLineEdit::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = boxRect();
  const bool failed = !error_.isEmpty();
  const bool focused = hasFocus();

  // The label, between its resting place (inside, at the text's start, full size) and its floating place
  // (centred on the outline's top edge, smaller).
  QFont labelFont = font();
  labelFont.setPixelSize(qRound(kRestingSize + (kFloatingSize - kRestingSize) * position_));
  const QFontMetricsF metrics(labelFont);
  const qreal restingX = textStart();
  const qreal floatingX = 12 + kGapPadding;
  const qreal x = restingX + (floatingX - restingX) * position_;
  const qreal restingCentre = box.center().y();
  const qreal floatingCentre = box.top();
  const qreal centre = restingCentre + (floatingCentre - restingCentre) * position_;
  const QRectF labelRect(x, centre - metrics.height() / 2, metrics.horizontalAdvance(label_), metrics.height());

  // The outline, with a gap where the floating label crosses it.
  QRegion clip(rect());
  if (position_ > 0 && !label_.isEmpty()) {
    const QRectF gap = labelRect.adjusted(-kGapPadding * position_, 0, kGapPadding * position_, 0);
    clip = clip.subtracted(QRegion(gap.toAlignedRect()));
  }
  painter.save();
  painter.setClipRegion(clip);
  const QColor outline = failed ? AppColors::error : focused ? AppColors::accent : AppColors::border;
  const qreal thickness = focused ? 2.0 : 1.0;
  painter.setPen(QPen(outline, thickness));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(
      box.adjusted(thickness / 2 - 0.5, thickness / 2 - 0.5, 0.5 - thickness / 2, 0.5 - thickness / 2), 8, 8);
  painter.restore();

  if (!icon_.isEmpty()) {
    const QPixmap icon = MaterialIcons::pixmap(icon_, kIconSize, AppColors::secondaryText);
    painter.drawPixmap(QPointF(12, box.center().y() - kIconSize / 2.0), icon);
  }
  if (!label_.isEmpty()) {
    painter.setFont(labelFont);
    painter.setPen(failed ? AppColors::error : AppColors::secondaryText);
    painter.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter, label_);
  }
  if (failed) {
    QFont errorFont = font();
    errorFont.setPixelSize(12);
    painter.setFont(errorFont);
    painter.setPen(AppColors::error);
    const QRectF line(kInset, box.bottom() + 4, width() - 2 * kInset, kErrorSpace - 4);
    painter.drawText(line, Qt::AlignLeft | Qt::AlignTop,
                     QFontMetricsF(errorFont).elidedText(error_, Qt::ElideRight, line.width()));
  }
}

}  // namespace tarnovella
