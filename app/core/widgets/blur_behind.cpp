#include "core/widgets/blur_behind.h"

#include <QEvent>
#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPainter>

namespace tarnovella {
namespace {

// How dark the picture behind a dialog is made: black at this opacity over it.
constexpr int kDimAlpha = 110;

// The picture under the dialog. It swallows the pointer so that the blocked window below shows no hover.
class Barrier final : public QWidget {
 public:
  explicit Barrier(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("dialogBarrier"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }
  void setPicture(QPixmap picture) {
    picture_ = std::move(picture);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawPixmap(rect(), picture_);
  }

 private:
  QPixmap picture_;
};

}  // namespace

QImage BlurBehind::blurredAndDimmed(const QImage& picture, qreal sigma) {
  QImage out(picture.size(), QImage::Format_ARGB32_Premultiplied);
  out.setDevicePixelRatio(picture.devicePixelRatio());
  out.fill(Qt::black);
  {
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(picture));
    auto* blur = new QGraphicsBlurEffect;
    blur->setBlurRadius(sigma * 2);  // Qt's radius is about twice the Gaussian sigma
    blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
    item->setGraphicsEffect(blur);
    scene.addItem(item);
    const QRectF area(QPointF(0, 0), QSizeF(picture.size()) / picture.devicePixelRatio());
    QPainter painter(&out);
    scene.render(&painter, area, area);
  }
  QPainter painter(&out);
  painter.fillRect(QRectF(QPointF(0, 0), QSizeF(out.size()) / out.devicePixelRatio()), QColor(0, 0, 0, kDimAlpha));
  return out;
}

BlurBehind::BlurBehind(QDialog* dialog, qreal sigma) : QObject(dialog), sigma_(sigma) {
  QWidget* below = dialog->parentWidget();
  if (!below) return;
  window_ = below->window();
  auto* barrier = new Barrier(window_);
  barrier_ = barrier;
  paintPicture();
  barrier->setGeometry(window_->rect());
  barrier->raise();
  barrier->show();
  window_->installEventFilter(this);
  connect(dialog, &QDialog::finished, this, &BlurBehind::removeBarrier);
}

BlurBehind::~BlurBehind() { removeBarrier(); }

void BlurBehind::paintPicture() {
  if (!window_ || !barrier_) return;
  const bool shown = barrier_->isVisible();
  barrier_->hide();  // the picture is of the window, not of an earlier picture
  const QImage picture = window_->grab().toImage();
  static_cast<Barrier*>(barrier_.data())->setPicture(QPixmap::fromImage(blurredAndDimmed(picture, sigma_)));
  barrier_->setVisible(shown);
}

bool BlurBehind::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && barrier_ && event->type() == QEvent::Resize) {
    barrier_->setGeometry(window_->rect());
    paintPicture();
  }
  return QObject::eventFilter(watched, event);
}

void BlurBehind::removeBarrier() {
  if (window_) window_->removeEventFilter(this);
  if (barrier_) {
    barrier_->hide();
    barrier_->deleteLater();
  }
  barrier_ = nullptr;
}

}  // namespace tarnovella
