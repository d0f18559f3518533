#include "core/widgets/toast_overlay.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/message_area.h"
#include "core/widgets/message_details.h"
#include "core/widgets/message_placement.h"
#include "core/widgets/normal_text.h"

Q_LOGGING_CATEGORY(lcToast, "tarnovella.toast", QtWarningMsg)

namespace tarnovella {
namespace {

QList<ToastOverlay*>& liveOverlays() {
  static QList<ToastOverlay*> overlays;
  return overlays;
}

}  // namespace

Toast::Toast(const QString& title, QStringList details, int displayMs, QWidget* parent)
    : QFrame(parent), title_(title), details_(std::move(details)), displayMs_(displayMs) {
  setObjectName(QStringLiteral("toast"));
  setAttribute(Qt::WA_StyledBackground);
  markAsMessage(this);
  setStyleSheet(
      QStringLiteral("QFrame#toast { background-color: #2A2A2A; border: 1px solid #3A3A3A;"
                     " border-radius: 8px; }"
                     "QToolButton { border: none; padding: 2px; border-radius: 4px; }"
                     "QToolButton:hover { background-color: #3A3A3A; }"
                     "QPushButton#toastDetails { color: #1ABC9C; background: transparent; border: none;"
                     " padding: 2px 0px; font-weight: 600; text-align: left; }"
                     "QPushButton#toastDetails:hover { text-decoration: underline; }"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 8, 10);
  row->setSpacing(10);
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("toastIcon"));
  icon->setPixmap(MaterialIcons::pixmap(QStringLiteral("notifications_none"), 20, AppColors::accent));
  icon->setFixedSize(20, 20);
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  text_ = new NormalText(title, 14, QFont::Medium, AppColors::mainText, false, kTitleLines, this);
  text_->setObjectName(QStringLiteral("toastTitle"));
  column->addWidget(text_);
  detailsButton_ = new QPushButton(QStringLiteral("Details"), this);
  detailsButton_->setObjectName(QStringLiteral("toastDetails"));
  detailsButton_->setCursor(Qt::PointingHandCursor);
  detailsButton_->setFlat(true);
  detailsButton_->setVisible(!details_.isEmpty());
  connect(detailsButton_, &QPushButton::clicked, this, [this] { showMessageDetails(this, title_, details_); });
  column->addWidget(detailsButton_, 0, Qt::AlignLeft);
  row->addLayout(column, 1);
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

void Toast::fitTo(int width) {
  const QMargins outer = layout()->contentsMargins();
  // The title's width in a toast of that width: the icon, the close button and the spaces between them aside.
  const int textWidth = width - outer.left() - outer.right() - 20 - closeButton_->sizeHint().width() - 2 * 10;
  const bool offered = !details_.isEmpty() || text_->isCut(std::max(1, textWidth));
  if (offered == detailsButton_->isVisibleTo(this)) return;
  detailsButton_->setVisible(offered);
  // One with more to read stays twice as long: time to reach its Details (a running time starts again).
  closeTimer_->setInterval(offered ? 2 * displayMs_ : displayMs_);
}

void Toast::enterEvent(QEnterEvent* event) {
  // Being read: it stays while the pointer is on it.
  closeTimer_->stop();
  QFrame::enterEvent(event);
}

void Toast::leaveEvent(QEvent* event) {
  if (!dismissed_) closeTimer_->start();
  QFrame::leaveEvent(event);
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

Toast* ToastOverlay::showToast(const QString& title, const QStringList& details) {
  auto* toast = new Toast(title, details, kDisplayMs, this);
  toasts_.push_back(toast);
  connect(toast, &Toast::closed, this, [this](Toast* closed) {
    toasts_.removeAll(closed);
    if (toasts().isEmpty() && watch_) watch_->deleteLater();
    relayout();
  });
  // While toasts are up, a page that changes under them (another route, a panel shown) has them placed again.
  if (!watch_)
    watch_ = new PageChangeWatch(
        window(), [this] { relayout(); }, this);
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
  // At the top end of the message area of the page shown, when it has one (core/widgets/message_area.h), where
  // they cover no control of it, nor a snack bar.
  QWidget* area = shownMessageAreaIn(this);
  const QRect room = area ? QRect(area->mapTo(this, QPoint(0, 0)), area->size()) : rect();
  const int width = std::min(kToastWidth, std::max(120, room.width() - 2 * kMargin));
  const QList<QRect> controls = controlAreas(this);
  QList<QRect> taken = messageAreas(this, [](const QWidget* message) { return !qobject_cast<const Toast*>(message); });
  for (const auto& toast : toasts_) {
    if (!toast || !toast->isVisibleTo(this)) continue;
    toast->fitTo(width);
    const int height = std::max(toast->sizeHint().height(), toast->heightForWidth(width));
    const QRect spot = placeMessage(room, QSize(width, height), MessageCorner::topEnd, controls, taken, kMargin,
                                    kSpacing, layoutDirection() == Qt::RightToLeft);
    toast->setGeometry(spot);
    toast->raise();
    taken << spot;
  }
}

void showToastMessage(const QString& text, const QStringList& details) {
  if (ToastOverlay* overlay = ToastOverlay::current()) {
    overlay->showToast(text, details);
    return;
  }
  qCDebug(lcToast).noquote() << "toast without a screen:" << text;
}

}  // namespace tarnovella
