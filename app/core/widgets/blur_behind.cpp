#include "core/widgets/blur_behind.h"

#include <QGraphicsBlurEffect>

namespace tarnovella {

BlurBehind::BlurBehind(QDialog* dialog, qreal sigma) : QObject(dialog) {
  QWidget* parent = dialog->parentWidget();
  if (!parent || parent->isWindow() || parent->graphicsEffect()) return;
  auto* blur = new QGraphicsBlurEffect(parent);
  blur->setBlurRadius(sigma * 2);  // Qt's radius is about twice the Gaussian sigma
  parent->setGraphicsEffect(blur);
  page_ = parent;
}

BlurBehind::~BlurBehind() {
  if (page_) page_->setGraphicsEffect(nullptr);
}

}  // namespace tarnovella
