#pragma once

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

#include "core/async/clock.h"

class QPushButton;

namespace tarnovella {

class NormalText;
class PageChangeWatch;

// A button at the end of a snack bar: pressing it runs onPressed and closes the bar.
struct SnackBarAction {
  QString label;
  std::function<void()> onPressed;
};

// A floating snack bar at the bottom centre of a window (of the message area the screen that shows it lies in,
// when it lies in one: core/widgets/message_area.h), or the nearest place to it that covers no control of the
// page (core/widgets/message_placement.h): one at a time, a new one replaces the old. It shows the first three
// lines of its message; one that is cut, or that names only part of a list (`details`, the whole list), offers
// "Details", the whole message in a view of its own. It closes by itself when its time is up, timed on the clock
// seam (Clock), so tests drive it in virtual time.
class SnackBar final : public QFrame {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDefaultDuration{4000};
  static constexpr int kMessageLines = 3;

  SnackBar(const QString& message, const QColor& background, QWidget* window,
           std::chrono::milliseconds duration = kDefaultDuration, std::optional<SnackBarAction> action = {},
           QWidget* area = nullptr, QStringList details = {});
  ~SnackBar() override;

  QString message() const { return message_; }
  QStringList details() const { return details_; }
  QColor background() const { return background_; }
  std::chrono::milliseconds duration() const { return duration_; }
  // The action's button, or null for a bar without one.
  QPushButton* actionButton() const { return actionButton_; }
  // "Details", shown while the bar offers them.
  QPushButton* detailsButton() const { return detailsButton_; }
  // Hides the bar and lets it go (also what the end of its time and the action do).
  void dismiss();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();

  QString message_;
  QStringList details_;
  QColor background_;
  std::chrono::milliseconds duration_;
  NormalText* text_ = nullptr;
  QPushButton* actionButton_ = nullptr;
  QPushButton* detailsButton_ = nullptr;
  PageChangeWatch* watch_ = nullptr;
  QPointer<QWidget> area_;
  Clock* clock_;
  Clock::TimerId closeTimer_ = 0;
};

namespace SnackBars {
using std::chrono::milliseconds;
// Red, with the message: a request that failed.
SnackBar* showFailure(QWidget* context, const QString& message, milliseconds duration = SnackBar::kDefaultDuration);
// Orange, "<field>: <message>": a field that did not pass its check.
SnackBar* showValidationError(QWidget* context, const QString& field, const QString& message,
                              milliseconds duration = SnackBar::kDefaultDuration);
// Green: a request that succeeded.
SnackBar* showSuccess(QWidget* context, const QString& message, milliseconds duration = SnackBar::kDefaultDuration);
// In a colour of the caller's choice (a screen with its own palette for failures), for the given time, with an
// optional action button and the whole list the message names only in part.
SnackBar* show(QWidget* context, const QString& message, const QColor& colour,
               milliseconds duration = SnackBar::kDefaultDuration, std::optional<SnackBarAction> action = {},
               const QStringList& details = {});
// The snack bar shown now over the window of context, or null.
SnackBar* current(QWidget* context);
}  // namespace SnackBars

}  // namespace tarnovella
