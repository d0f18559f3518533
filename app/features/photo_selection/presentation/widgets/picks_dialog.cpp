#include "features/photo_selection/presentation/widgets/picks_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/blur_behind.h"
#include "core/widgets/dialog_return.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/spinner.h"

namespace tarnovella {
namespace {

constexpr const char* kDialogStyle =
    "QDialog { background-color: #2A2A2A; border: 1px solid #3A3A3A; border-radius: 14px; }"
    "QToolButton#closeButton { border: none; background: transparent; padding: 4px; }"
    "QToolButton#closeButton:hover { background-color: #3A3A3A; border-radius: 6px; }";

}  // namespace

PicksDialog::PicksDialog(const QString& objectName, bool closesOnOutsideTap, QWidget* parent)
    : QDialog(parent), closesOnOutsideTap_(closesOnOutsideTap) {
  setObjectName(objectName);
  setAttribute(Qt::WA_DeleteOnClose);
  setStyleSheet(QString::fromLatin1(kDialogStyle));
  setModal(true);
  if (parent) {
    new BlurBehind(this, 4);
    returnToWindowOnClose(this);
  }
  qApp->installEventFilter(this);
}

void PicksDialog::open() {
  show();
  raise();
  activateWindow();
}

bool PicksDialog::eventFilter(QObject* watched, QEvent* event) {
  if (closesOnOutsideTap_ && event->type() == QEvent::MouseButtonPress && isVisible()) {
    auto* widget = qobject_cast<QWidget*>(watched);
    const QWidget* below = parentWidget() ? parentWidget()->window() : nullptr;
    if (widget && below && widget->window() == below) {
      QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void PicksDialog::keyPressEvent(QKeyEvent* event) {
  // Escape is the keyboard's outside tap: a dialog that a tap does not close ignores it too.
  if (event->key() == Qt::Key_Escape && !closesOnOutsideTap_) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

QWidget* PicksDialog::makeHeader(const QString& icon, const QColor& iconColour, const QString& title, qreal titleSize,
                                 const QString& line, qreal lineSize, bool withClose, QToolButton** closeButton) {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* badge = new QLabel(header);
  badge->setFixedSize(36, 36);
  badge->setAlignment(Qt::AlignCenter);
  badge->setPixmap(MaterialIcons::pixmap(icon, 20, iconColour));
  badge->setStyleSheet(QStringLiteral("background-color: rgba(%1, %2, %3, 40); border-radius: 8px;")
                           .arg(iconColour.red())
                           .arg(iconColour.green())
                           .arg(iconColour.blue()));
  row->addWidget(badge, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* titleText = new NormalText(title, titleSize, QFont::DemiBold, AppColors::mainText, false, 1, header);
  titleText->setObjectName(QStringLiteral("title"));
  titles->addWidget(titleText);
  auto* lineText = new NormalText(line, lineSize, QFont::Normal, AppColors::secondaryText, false, 2, header);
  lineText->setObjectName(QStringLiteral("subtitle"));
  titles->addWidget(lineText);
  row->addLayout(titles, 1);
  if (withClose) {
    auto* close = new QToolButton(header);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setIcon(MaterialIcons::icon(QStringLiteral("close"), 20, AppColors::secondaryText));
    close->setIconSize(QSize(20, 20));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    row->addWidget(close, 0, Qt::AlignTop);
    if (closeButton) *closeButton = close;
  }
  return header;
}

// --- the ring ---

int wholePercent(int current, int total) {
  if (total < 1) return 0;
  return int(std::floor(double(current) / double(total) * 100.0));
}

PercentRing::PercentRing(int diameter, qreal stroke, const QColor& colour, QWidget* parent) : QWidget(parent) {
  setFixedSize(diameter, diameter);
  ring_ = new Spinner(diameter, stroke, colour, this);
  ring_->setFraction(0.0);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("percentage"));
  text_->setGeometry(rect());
  text_->setAlignment(Qt::AlignCenter);
  text_->setStyleSheet(
      QStringLiteral("QLabel { color: #E8E8E8; font-size: %1px; font-weight: 600; }").arg(std::max(10, diameter / 5)));
  setProgress(0, 0);
}

void PercentRing::setProgress(int current, int total) {
  ring_->setFraction(total < 1 ? 0.0 : std::clamp(double(current) / double(total), 0.0, 1.0));
  text_->setText(QString::number(wholePercent(current, total)) + u'%');
}

std::optional<qreal> PercentRing::fraction() const { return ring_->fraction(); }

QString PercentRing::centreText() const { return text_->text(); }

}  // namespace tarnovella
