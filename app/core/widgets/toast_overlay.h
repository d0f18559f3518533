#pragma once

#include <QFrame>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QPushButton;
class QToolButton;
class QTimer;

namespace tarnovella {

class NormalText;
class PageChangeWatch;

// One toast: an outlined bell, the title (its first four lines) and a close button that is always shown; closes
// itself after ToastOverlay::kDisplayMs, a time that starts again once the pointer has left it. A toast whose
// title is cut, or that names only part of a list (`details`, the whole list), offers "Details": the whole
// message in a view of its own; it stays twice as long.
class Toast final : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kTitleLines = 4;

  Toast(const QString& title, QStringList details, int displayMs, QWidget* parent = nullptr);
  QString title() const { return title_; }
  QStringList details() const { return details_; }
  QToolButton* closeButton() const { return closeButton_; }
  QPushButton* detailsButton() const { return detailsButton_; }
  QTimer* closeTimer() const { return closeTimer_; }
  // Offers the details when the toast has a list of its own or its title is cut at that width.
  void fitTo(int width);

 Q_SIGNALS:
  void closed(Toast* toast);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void dismiss();

  QString title_;
  QStringList details_;
  NormalText* text_ = nullptr;
  QToolButton* closeButton_ = nullptr;
  QPushButton* detailsButton_ = nullptr;
  QTimer* closeTimer_ = nullptr;
  int displayMs_ = 0;
  bool dismissed_ = false;
};

// The one overlay of the application: holds the page tree as its child and stacks toasts at its top right,
// above everything else, each where it covers no control of the page (core/widgets/message_placement.h). Toasts
// can be shown from anywhere through showToast().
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

  Toast* showToast(const QString& title, const QStringList& details = {});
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
  QPointer<PageChangeWatch> watch_;  // while toasts are shown
};

// Shows a toast through the application's overlay; without one (no screen yet) the text goes to the
// developer log only.
void showToastMessage(const QString& text, const QStringList& details = {});

}  // namespace tarnovella
