#pragma once

#include <QDialog>
#include <QObject>
#include <QPixmap>
#include <QPointer>

namespace tarnovella {

// While a dialog is up, the whole window under it is shown as a dimmed, blurred picture: a barrier over the
// window (menu bar included) that takes the pointer, so nothing under the dialog looks or acts alive. Made as
// the dialog's child; the picture goes when the dialog closes or ends. Nothing happens for a dialog without
// a window under it.
class BlurBehind final : public QObject {
 public:
  // sigma: the Gaussian blur's standard deviation in pixels.
  BlurBehind(QDialog* dialog, qreal sigma);
  ~BlurBehind() override;

  // The barrier drawn over the window, or null once the dialog is closed.
  QWidget* barrier() const { return barrier_; }
  // The window as it was when the dialog opened, blurred and dimmed.
  static QImage blurredAndDimmed(const QImage& picture, qreal sigma);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void paintPicture();
  void removeBarrier();

  qreal sigma_;
  QPointer<QWidget> window_;
  QPointer<QWidget> barrier_;
};

}  // namespace tarnovella
