#include "core/widgets/toast_overlay.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/message_area.h"

Q_LOGGING_CATEGORY(lcToast, "tarnovella.toast", QtWarningMsg)

namespace tarnovella {
namespace {

QList<ToastOverlay*>& liveOverlays() {
  static QList<ToastOverlay*> overlays;
  return overlays;
}

}  // namespace

Toast::Toast(const QString& title, int displayMs, QWidget* parent) : QFrame(parent), title_(title) {
  setObjectName(QStringLiteral("toast"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      QStringLiteral("QFrame#toast { background-color: #2A2A2A; border: 1px solid #3A3A3A;"
                     " border-radius: 8px; }"
                     "QToolButton { border: none; padding: 2px; border-radius: 4px; }"
                     "QToolButton:hover { background-color: #3A3A3A; }"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 8, 10);
  row->setSpacing(10);
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("toastIcon"));
  icon->setPixmap(MaterialIcons::pixmap(QStringLiteral("notifications_none"), 20, AppColors::accent));
  icon->setFixedSize(20, 20);
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* text = new NormalText(title, 14, QFont::Medium, AppColors::mainText, false, 4, this);
  text->setObjectName(QStringLiteral("toastTitle"));
  row->addWidget(text, 1);
  closeButton_ = new QToolButton(this);
  closeButton_->setIcon(MaterialIcons::icon(QStringLiteral("close"), 16, AppColors::secondaryText));
  closeButton_->setIconSize(QSize(16, 16));
  closeButton_->setToolTip(QStringLiteral("Close"));
  closeButton_->setCursor(Qt::PointingHandCursor);
  row->addWidget(closeButton_, 0, Qt::AlignTop);
  connect(closeButton_, &QToolButton::clicked, this, &Toast::dismiss);

  closeTimer_ = new QTimer(this);
  closeTimer_->setSingleShot(true);
  closeTimer_->setInterval(displayMs);
  connect(closeTimer_, &QTimer::timeout, this, &Toast::dismiss);
  closeTimer_->start();
}

void Toast::dismiss() {
  if (dismissed_) return;
  dismissed_ = true;
  closeTimer_->stop();
  hide();
  Q_EMIT closed(this);
  deleteLater();
}

ToastOverlay::ToastOverlay(QWidget* child, QWidget* parent) : QWidget(parent) {
  liveOverlays().push_back(this);
  if (child) setChild(child);
}

ToastOverlay::~ToastOverlay() { liveOverlays().removeAll(this); }

void ToastOverlay::setChild(QWidget* child) {
  if (child_ == child) return;
  if (child_) child_->deleteLater();
  child_ = child;
  if (child_) {
    child_->setParent(this);
    child_->setGeometry(rect());
    child_->show();
    child_->lower();
  }
}

Toast* ToastOverlay::showToast(const QString& title) {
  auto* toast = new Toast(title, kDisplayMs, this);
  toasts_.push_back(toast);
  connect(toast, &Toast::closed, this, [this](Toast* closed) {
    toasts_.removeAll(closed);
    relayout();
  });
  toast->show();
  relayout();
  Q_EMIT toastShown(title);
  return toast;
}

QList<Toast*> ToastOverlay::toasts() const {
  QList<Toast*> open;
  for (const auto& toast : toasts_) {
    if (toast && toast->isVisibleTo(this)) open.push_back(toast);
  }
  return open;
}

QStringList ToastOverlay::toastTitles() const {
  QStringList titles;
  for (Toast* toast : toasts()) titles << toast->title();
  return titles;
}

ToastOverlay* ToastOverlay::current() { return liveOverlays().isEmpty() ? nullptr : liveOverlays().back(); }

void ToastOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (child_) child_->setGeometry(rect());
  relayout();
}

bool ToastOverlay::event(QEvent* event) {
  // A page that raises its own children must not end up above the toasts.
  if (event->type() == QEvent::ChildAdded) {
    QTimer::singleShot(0, this, [this] {
      for (const auto& toast : toasts_) {
        if (toast) toast->raise();
      }
    });
  }
  return QWidget::event(event);
}

void ToastOverlay::relayout() {
  // At the top end of the message area of the page shown, when it has one (core/widgets/message_area.h).
  QWidget* area = shownMessageAreaIn(this);
  const QRect room = area ? QRect(area->mapTo(this, QPoint(0, 0)), area->size()) : rect();
  const int width = std::min(kToastWidth, std::max(120, room.width() - 2 * kMargin));
  int y = room.top() + kMargin;
  for (const auto& toast : toasts_) {
    if (!toast || !toast->isVisibleTo(this)) continue;
    const int height = std::max(toast->sizeHint().height(), toast->heightForWidth(width));
    // Top end for left-to-right text.
    const int x =
        layoutDirection() == Qt::RightToLeft ? room.left() + kMargin : room.left() + room.width() - kMargin - width;
    toast->setGeometry(x, y, width, height);
    toast->raise();
    y += height + kSpacing;
  }
}

void showToastMessage(const QString& text) {
  if (ToastOverlay* overlay = ToastOverlay::current()) {
    overlay->showToast(text);
    return;
  }
  qCDebug(lcToast).noquote() << "toast without a screen:" << text;
}

}  // namespace tarnovella
