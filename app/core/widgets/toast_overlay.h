#pragma once

#include <QFrame>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QToolButton;
class QTimer;

namespace tarnovella {

// One toast: an outlined bell, the title and a close button that is always shown; closes itself after
// ToastOverlay::kDisplayMs.
class Toast final : public QFrame {
  Q_OBJECT

 public:
  explicit Toast(const QString& title, int displayMs, QWidget* parent = nullptr);
  QString title() const { return title_; }
  QToolButton* closeButton() const { return closeButton_; }
  QTimer* closeTimer() const { return closeTimer_; }

 Q_SIGNALS:
  void closed(Toast* toast);

 private:
  void dismiss();

  QString title_;
  QToolButton* closeButton_ = nullptr;
  QTimer* closeTimer_ = nullptr;
  bool dismissed_ = false;
};

// The one overlay of the application: holds the page tree as its child and stacks toasts at its top right,
// above everything else. Toasts can be shown from anywhere through showToast().
class ToastOverlay final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDisplayMs = 5000;
  static constexpr int kMargin = 16;
  static constexpr int kSpacing = 8;
  static constexpr int kToastWidth = 340;

  explicit ToastOverlay(QWidget* child = nullptr, QWidget* parent = nullptr);
  ~ToastOverlay() override;

  void setChild(QWidget* child);
  QWidget* child() const { return child_; }

  Toast* showToast(const QString& title);
  // The open toasts, top to bottom.
  QList<Toast*> toasts() const;
  QStringList toastTitles() const;

  // The overlay made last that is still alive, or null.
  static ToastOverlay* current();

 Q_SIGNALS:
  void toastShown(const QString& title);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void relayout();

  QPointer<QWidget> child_;
  QList<QPointer<Toast>> toasts_;
};

// Shows a toast through the application's overlay; without one (no screen yet) the text goes to the
// developer log only.
void showToastMessage(const QString& text);

}  // namespace tarnovella
