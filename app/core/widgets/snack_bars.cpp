#include "core/widgets/snack_bars.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QTimer>

#include "core/theme/app_theme.h"
#include "core/widgets/normal_text.h"

namespace tarnovella {
namespace {

constexpr int kMargin = 16;
constexpr int kMaxWidth = 560;

QWidget* hostOf(QWidget* context) { return context ? context->window() : nullptr; }

}  // namespace

SnackBar::SnackBar(const QString& message, const QColor& background, QWidget* window)
    : QFrame(window), message_(message), background_(background) {
  setObjectName(QStringLiteral("snackBar"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("QFrame#snackBar { background-color: %1; border-radius: 8px; }").arg(background.name()));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 16, 12);
  auto* text = new NormalText(message, 14, QFont::Medium, readableTextOn(background), false, 3, this);
  text->setObjectName(QStringLiteral("snackBarText"));
  row->addWidget(text);
  window->installEventFilter(this);
  place();
  QTimer::singleShot(kDisplayMs, this, [this] {
    hide();
    deleteLater();
  });
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return false;
}

void SnackBar::place() {
  QWidget* host = parentWidget();
  const int width = std::min(kMaxWidth, std::max(160, host->width() - 2 * kMargin));
  const int height = std::max(sizeHint().height(), heightForWidth(width));
  setGeometry((host->width() - width) / 2, host->height() - kMargin - height, width, height);
}

namespace SnackBars {

SnackBar* show(QWidget* context, const QString& message, const QColor& colour) {
  QWidget* host = hostOf(context);
  if (!host) return nullptr;
  if (SnackBar* old = current(context)) {
    old->hide();
    old->deleteLater();
  }
  auto* bar = new SnackBar(message, colour, host);
  bar->show();
  bar->raise();
  return bar;
}

SnackBar* showFailure(QWidget* context, const QString& message) {
  return show(context, message, AppColors::snackFailure);
}

SnackBar* showValidationError(QWidget* context, const QString& field, const QString& message) {
  return show(context, field + QStringLiteral(": ") + message, AppColors::snackValidation);
}

SnackBar* showSuccess(QWidget* context, const QString& message) {
  return show(context, message, AppColors::snackSuccess);
}

SnackBar* current(QWidget* context) {
  QWidget* host = hostOf(context);
  if (!host) return nullptr;
  for (SnackBar* bar : host->findChildren<SnackBar*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (bar->isVisibleTo(host)) return bar;
  }
  return nullptr;
}

}  // namespace SnackBars
}  // namespace tarnovella
