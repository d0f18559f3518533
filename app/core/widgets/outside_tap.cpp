/*
 * Rejects a non-modal dialog when the mouse is pressed in its parent's window, through an event
 * filter on the whole application that lives as long as the dialog.
 */
#include "core/widgets/outside_tap.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>

namespace tarnovella {
namespace {

class OutsideTap final : public QObject {
 public:
  OutsideTap(QDialog* dialog, std::function<bool()> mayClose)
      : QObject(dialog), dialog_(dialog), mayClose_(std::move(mayClose)) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonPress || !dialog_->isVisible()) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    const QWidget* below = dialog_->parentWidget() ? dialog_->parentWidget()->window() : nullptr;
    if (!widget || !below || widget->window() != below) return false;
    const QWidget* modal = QApplication::activeModalWidget();
    if ((modal && modal != dialog_) || (mayClose_ && !mayClose_())) return false;
    // Queued, so that the dialog is rejected from the event loop and not in the middle of
    // delivering this press. Returning true then swallows the press, so the widget it was meant
    // for does not receive it.
    QMetaObject::invokeMethod(dialog_, &QDialog::reject, Qt::QueuedConnection);
    return true;
  }

 private:
  QDialog* dialog_;
  std::function<bool()> mayClose_;
};

}  // namespace

void closeOnOutsideTap(QDialog* dialog, std::function<bool()> mayClose) {
  dialog->setModal(false);
  new OutsideTap(dialog, std::move(mayClose));
}

}  // namespace tarnovella
