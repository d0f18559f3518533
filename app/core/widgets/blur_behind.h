#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

namespace tarnovella {

// Blurs the page behind a dialog (the dialog's parent widget) while the dialog lives: made as the dialog's
// child, it takes the blur away with it. Nothing happens for a dialog without a parent page, or for a page
// that already carries an effect of its own (which stays as it is).
class BlurBehind final : public QObject {
 public:
  // sigma: the Gaussian blur's standard deviation in pixels.
  BlurBehind(QDialog* dialog, qreal sigma);
  ~BlurBehind() override;

 private:
  QPointer<QWidget> page_;
};

}  // namespace tarnovella
