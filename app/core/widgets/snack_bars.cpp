/*
 * Builds, places and retires the message bar of a window. The helpers for failures, validation
 * errors and successes all go through show, which finds the window of the context, dismisses the
 * bar that current reports there and creates a new one as a direct child of the window. The bar
 * places itself while it is constructed, and again when the window, its area or the page changes.
 * The timer, the action and a replacement all end it through dismiss.
 */
#include "core/widgets/snack_bars.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>

#include "core/theme/app_theme.h"
#include "core/widgets/message_area.h"
#include "core/widgets/message_details.h"
#include "core/widgets/message_placement.h"
#include "core/widgets/normal_text.h"

namespace tarnovella {
namespace {

constexpr int kMargin = 16;
constexpr int kMaxWidth = 560;

QWidget* hostOf(QWidget* context) { return context ? context->window() : nullptr; }

}  // namespace

SnackBar::SnackBar(const QString& message, const QColor& background, QWidget* window,
                   std::chrono::milliseconds duration, std::optional<SnackBarAction> action, QWidget* area,
                   QStringList details)
    : QFrame(window),
      message_(message),
      details_(std::move(details)),
      background_(background),
      duration_(duration),
      area_(area),
      clock_(&Clock::instance()) {
  setObjectName(QStringLiteral("snackBar"));
  setAttribute(Qt::WA_StyledBackground);
  markAsMessage(this);
  setStyleSheet(QStringLiteral("QFrame#snackBar { background-color: %1; border-radius: 8px; }").arg(background.name()));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 12, 12);
  const QColor textColour = readableTextOn(background);
  text_ = new NormalText(message, 14, QFont::Medium, textColour, false, kMessageLines, this);
  text_->setObjectName(QStringLiteral("snackBarText"));
  row->addWidget(text_, 1, Qt::AlignVCenter);
  // Styled on each button itself: screens restyle the bar's frame with sheets of their own.
  const auto barButton = [&](const QString& label, const char* name) {
    auto* button = new QPushButton(label, this);
    button->setObjectName(QString::fromLatin1(name));
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; font-weight: 600; background: transparent; border: none;"
                       " padding: 6px 10px; }"
                       "QPushButton:hover { background: rgba(128, 128, 128, 60); border-radius: 6px; }")
            .arg(textColour.name()));
    row->addWidget(button, 0, Qt::AlignVCenter);
    return button;
  };
  detailsButton_ = barButton(QStringLiteral("Details"), "snackBarDetails");
  detailsButton_->setVisible(!details_.isEmpty());
  connect(detailsButton_, &QPushButton::clicked, this, [this] { showMessageDetails(this, message_, details_); });
  if (action) {
    actionButton_ = barButton(action->label, "snackBarAction");
    connect(actionButton_, &QPushButton::clicked, this, [this, onPressed = std::move(action->onPressed)] {
      // Dismissed first, so a snack bar shown by the callback no longer finds this one as the
      // current bar. The deferred deletion keeps the callback alive while it runs.
      dismiss();
      if (onPressed) onPressed();
    });
  }
  window->installEventFilter(this);
  if (area_) area_->installEventFilter(this);
  // A page that changes under it (a dialog's view switched, a list filled) has it placed again.
  watch_ = new PageChangeWatch(
      window, [this] { place(); }, this);
  place();
  QPointer<SnackBar> self(this);
  closeTimer_ = clock_->callAfter(duration, [self] {
    if (self) {
      // Cleared before dismissing, so the destructor does not cancel a timer that has already
      // fired.
      self->closeTimer_ = 0;
      self->dismiss();
    }
  });
}

SnackBar::~SnackBar() {
  // A test's clock may have ended since the timer was set; one that is still in use is alive.
  if (closeTimer_ && clock_ == &Clock::instance()) clock_->cancel(closeTimer_);
}

// Hiding takes effect at once, so current skips the bar from here on. Deletion waits for the event
// loop because this can run inside a click handler of the bar's own button.
void SnackBar::dismiss() {
  hide();
  deleteLater();
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
  const bool moved = event->type() == QEvent::Resize || event->type() == QEvent::Move;
  // A move of the window needs no new place, as the bar sits in the window's coordinates; a move
  // of the area inside the window does. Returning false lets the event go on to its receiver.
  if ((watched == parentWidget() && event->type() == QEvent::Resize) || (watched == area_ && moved)) place();
  return false;
}

void SnackBar::place() {
  QWidget* host = parentWidget();
  const QRect room =
      area_ && area_->isVisible() ? QRect(area_->mapTo(host, QPoint(0, 0)), area_->size()) : host->rect();
  // A room 400 wide gives a bar of 368, one of 1000 gives the cap of 560, and one under 192 gives
  // the floor of 160. At 368, the side margins of 16 and 12 leave 340 for the text and buttons.
  const int width = std::min(kMaxWidth, std::max(160, room.width() - 2 * kMargin));
  // The text's width in a bar of that width: the margins and the buttons shown beside it aside.
  const QMargins margins = layout()->contentsMargins();
  int textWidth = width - margins.left() - margins.right();
  if (actionButton_) textWidth -= actionButton_->sizeHint().width() + layout()->spacing();
  // The width of the Details button is taken off even while it is hidden. The answer therefore
  // does not depend on the button's present state, and showing it cannot flip the decision at the
  // next placement.
  const bool offered = !details_.isEmpty() ||
                       text_->isCut(std::max(1, textWidth - detailsButton_->sizeHint().width() - layout()->spacing()));
  // Asked relative to the bar, because the first placement runs before the bar itself is shown.
  if (offered != detailsButton_->isVisibleTo(this)) detailsButton_->setVisible(offered);
  // Measured after the Details button is settled, since that button narrows the text and may add
  // lines.
  const int height = std::max(sizeHint().height(), heightForWidth(width));
  // The bar leaves itself out, or it would avoid its own present position.
  const QList<QRect> taken = messageAreas(host, [this](const QWidget* message) { return message != this; });
  setGeometry(
      placeMessage(room, QSize(width, height), MessageCorner::bottomCentre, controlAreas(host), taken, kMargin));
}

namespace SnackBars {

SnackBar* show(QWidget* context, const QString& message, const QColor& colour, milliseconds duration,
               std::optional<SnackBarAction> action, const QStringList& details) {
  QWidget* host = hostOf(context);
  if (!host) return nullptr;
  // The old bar must be hidden before the new one is constructed, because the constructor already
  // looks for a place clear of the messages shown.
  if (SnackBar* old = current(context)) old->dismiss();
  auto* bar = new SnackBar(message, colour, host, duration, std::move(action), messageAreaOf(context), details);
  bar->show();
  bar->raise();
  return bar;
}

SnackBar* showFailure(QWidget* context, const QString& message, milliseconds duration) {
  return show(context, message, AppColors::snackFailure, duration);
}

SnackBar* showValidationError(QWidget* context, const QString& field, const QString& message, milliseconds duration) {
  return show(context, field + QStringLiteral(": ") + message, AppColors::snackValidation, duration);
}

SnackBar* showSuccess(QWidget* context, const QString& message, milliseconds duration) {
  return show(context, message, AppColors::snackSuccess, duration);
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
