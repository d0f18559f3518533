#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

namespace tarnovella {

// A floating snack bar at the bottom centre of a window: one at a time, a new one replaces the old.
class SnackBar final : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kDisplayMs = 4000;

  SnackBar(const QString& message, const QColor& background, QWidget* window);
  QString message() const { return message_; }
  QColor background() const { return background_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();

  QString message_;
  QColor background_;
};

namespace SnackBars {
// Red, with the message: a request that failed.
SnackBar* showFailure(QWidget* context, const QString& message);
// Orange, "<field>: <message>": a field that did not pass its check.
SnackBar* showValidationError(QWidget* context, const QString& field, const QString& message);
// Green: a request that succeeded.
SnackBar* showSuccess(QWidget* context, const QString& message);
// In a colour of the caller's choice (a screen with its own palette for failures).
SnackBar* show(QWidget* context, const QString& message, const QColor& colour);
// The snack bar shown now over the window of context, or null.
SnackBar* current(QWidget* context);
}  // namespace SnackBars

}  // namespace tarnovella
