/*
 * Shows one photo on a black page, either pushed onto a Navigator or laid over the window it was
 * opened from. The page builds its children once in the constructor and positions them by hand in
 * place(), which runs again after a resize. The image request waits for the first show event,
 * because the decode size depends on the page's size and pixel ratio. The loader's callbacks then
 * move the page from loading to shown or failed. The picture view keeps its own zoom and a pan
 * measured from the centred position, and zooming, dragging and resizing end in keepInView(),
 * which limits that pan.
 */
#include "features/distribution/presentation/widgets/photo_preview_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "core/bloc/text_form.h"
#include "core/routes/router.h"
#include "core/services/network_image_loader.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/spinner.h"

namespace tarnovella {
namespace {

constexpr int kBarHeight = 72;
constexpr int kControlSize = 40;

QToolButton* roundControl(const QString& icon, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(MaterialIcons::icon(icon, 22, Qt::white));
  button->setIconSize(QSize(22, 22));
  button->setFixedSize(kControlSize, kControlSize);
  button->setCursor(Qt::PointingHandCursor);
  // Half the fixed side as radius turns the square button into a circle: 40 gives 20px.
  button->setStyleSheet(QStringLiteral("QToolButton { background-color: rgba(0, 0, 0, 150);"
                                       " border: 1px solid rgba(255, 255, 255, 40);"
                                       " border-radius: %1px; }"
                                       "QToolButton:hover { background-color: rgba(255, 255, 255, 40); }")
                            .arg(kControlSize / 2));
  return button;
}

// A band over the picture that fades from translucent black at `solidEdge` to nothing at the other side.
class FadeBand final : public QWidget {
 public:
  FadeBand(Qt::Edge solidEdge, QWidget* parent) : QWidget(parent), edge_(solidEdge) {
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The gradient starts at the solid edge in both cases: a top band 72 high runs from y 0 to 72,
    // a bottom band of the same height from 72 to 0.
    QLinearGradient fade(0, edge_ == Qt::TopEdge ? 0 : height(), 0, edge_ == Qt::TopEdge ? height() : 0);
    fade.setColorAt(0, QColor(0, 0, 0, 180));
    fade.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(rect(), fade);
  }

 private:
  Qt::Edge edge_;
};

// The text of a metadata entry as the dimensions line shows it; a missing or null entry reads "Unknown".
QString entryText(const CloudMap& metadata, const char* key) {
  const CloudValue* value = metadata.lookup(CloudValue(key));
  if (!value || value->isNull()) return QStringLiteral("Unknown");
  // The stored type is not fixed, so each readable one is tried in turn; a value of none of these
  // types ends at "Unknown" too.
  if (auto integer = value->asInteger()) return QString::number(*integer);
  if (const auto* text = value->asString()) return QString::fromStdString(*text);
  if (const auto* real = value->getIf<double>()) return toText(*real);
  if (const auto* flag = value->getIf<bool>()) return *flag ? QStringLiteral("true") : QStringLiteral("false");
  return QStringLiteral("Unknown");
}

}  // namespace

// --- ZoomableImageView ---

ZoomableImageView::ZoomableImageView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("previewImage"));
  // Without tracking, Qt sends move events only while a button is held, which is all a drag needs.
  setMouseTracking(false);
}

// Zoom and pan are reset so that nothing carries over from an earlier picture; a zero pan is
// within the limits at any size.
void ZoomableImageView::setPicture(const QPixmap& picture) {
  picture_ = picture;
  zoom_ = kMinZoom;
  pan_ = {};
  update();
}

// Scales by the tighter side, then applies zoom and pan. In an 800 by 600 view a 1600 by 900
// picture gets fit min(0.5, 0.667) = 0.5; at zoom 2 it is drawn 1600 by 900 with its corner at
// (-400, -150) plus the pan. The fit is not capped at 1, so a small picture is enlarged.
QRectF ZoomableImageView::pictureRect() const {
  if (picture_.isNull() || width() <= 0 || height() <= 0) return {};
  const QSizeF natural = picture_.deviceIndependentSize();
  const qreal fit = std::min(width() / natural.width(), height() / natural.height());
  const QSizeF shown = natural * fit * zoom_;
  const QPointF topLeft = QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2) + pan_;
  return QRectF(topLeft, shown);
}

// A picture smaller than the view stays centred on that side; a larger one may not leave a gap at an edge.
void ZoomableImageView::keepInView() {
  if (picture_.isNull()) return;
  const QRectF r = pictureRect().translated(-pan_);
  // The overhang on one side is how far the picture may move: 1600 wide in an 800 view allows 400
  // either way, while 700 wide gives 0 and forces the pan back to the centre.
  const qreal spareX = std::max(0.0, (r.width() - width()) / 2);
  const qreal spareY = std::max(0.0, (r.height() - height()) / 2);
  pan_.setX(std::clamp(pan_.x(), -spareX, spareX));
  pan_.setY(std::clamp(pan_.y(), -spareY, spareY));
}

void ZoomableImageView::zoomBy(qreal factor, QPointF anchor) {
  if (picture_.isNull()) return;
  const qreal next = std::clamp(zoom_ * factor, kMinZoom, kMaxZoom);
  if (next == zoom_) return;
  // The point of the picture under the anchor stays under it: the offset from the centre scales with the zoom.
  const QPointF centre(width() / 2.0, height() / 2.0);
  // The picture's centre lies at the view's centre plus the pan, so this is the anchor's distance
  // from the picture's own centre.
  const QPointF fromCentre = anchor - centre - pan_;
  // Going from zoom 1 to 2 with the anchor 100 right of the picture's centre, the pan changes by
  // 100 - 200 = -100. The old zoom is needed here, so zoom_ is assigned afterwards.
  pan_ += fromCentre - fromCentre * (next / zoom_);
  zoom_ = next;
  keepInView();
  update();
}

void ZoomableImageView::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawPixmap(pictureRect(), picture_, QRectF(picture_.rect()));
}

void ZoomableImageView::wheelEvent(QWheelEvent* event) {
  // One notch (120) zooms by a quarter.
  const qreal notches = event->angleDelta().y() / 120.0;
  // The exponent may be fractional, so small touchpad steps zoom smoothly: a delta of 60 gives a
  // factor of about 1.118, and a full notch down gives 0.8, which undoes one notch up.
  if (notches != 0) zoomBy(std::pow(1.25, notches), event->position());
  // Accepted even without vertical movement, so the wheel does not go on to a widget behind the
  // view.
  event->accept();
}

void ZoomableImageView::mousePressEvent(QMouseEvent* event) {
  // A value in dragFrom_ also marks that a drag is running; moves without one are ignored.
  if (event->button() == Qt::LeftButton) dragFrom_ = event->position();
}

void ZoomableImageView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragFrom_) return;
  pan_ += event->position() - *dragFrom_;
  // Moving the start along makes each event add only its own step; keeping the press point would
  // add the whole distance again at each move.
  dragFrom_ = event->position();
  keepInView();
  update();
}

void ZoomableImageView::mouseReleaseEvent(QMouseEvent*) { dragFrom_.reset(); }

// The pan limits come from the view's size, so they have to be applied again when it changes.
void ZoomableImageView::resizeEvent(QResizeEvent*) { keepInView(); }

// --- PhotoPreviewWidget ---

PhotoPreviewWidget::PhotoPreviewWidget(DistributionPhoto photo, std::function<void()> onDownload, QWidget* parent)
    : QWidget(parent), photo_(std::move(photo)), onDownload_(std::move(onDownload)) {
  setObjectName(QStringLiteral("PhotoPreviewWidget"));
  // Tells Qt not to erase the background first. This holds only as long as paintEvent() fills the
  // whole rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);

  image_ = new ZoomableImageView(this);
  spinner_ = new Spinner(48, 4, Qt::white, this);

  failure_ = new QWidget(this);
  failure_->setObjectName(QStringLiteral("previewFailure"));
  auto* failureColumn = new QVBoxLayout(failure_);
  failureColumn->setSpacing(12);
  auto* brokenIcon = new QLabel(failure_);
  brokenIcon->setPixmap(MaterialIcons::pixmap(QStringLiteral("broken_image"), 80, AppColors::mutedText));
  failureColumn->addWidget(brokenIcon, 0, Qt::AlignHCenter);
  failureColumn->addWidget(new NormalText(QStringLiteral("Failed to load image"), 16, QFont::Medium,
                                          AppColors::secondaryText, true, 1, failure_));
  failure_->hide();

  topBar_ = new FadeBand(Qt::TopEdge, this);
  auto* top = new QHBoxLayout(topBar_);
  top->setContentsMargins(16, 12, 16, 12);
  close_ = roundControl(QStringLiteral("close"), QStringLiteral("previewClose"), topBar_);
  download_ = roundControl(QStringLiteral("download"), QStringLiteral("previewDownload"), topBar_);
  top->addWidget(close_, 0, Qt::AlignTop);
  top->addStretch();
  top->addWidget(download_, 0, Qt::AlignTop);
  connect(close_, &QToolButton::clicked, this, &PhotoPreviewWidget::close);
  // An empty action is allowed; the button then does nothing.
  connect(download_, &QToolButton::clicked, this, [this] {
    if (onDownload_) onDownload_();
  });

  bottomPanel_ = new FadeBand(Qt::BottomEdge, this);
  auto* bottom = new QVBoxLayout(bottomPanel_);
  bottom->setContentsMargins(20, 28, 20, 20);
  bottom->setSpacing(6);
  bottom->addStretch();
  // infoLines_ is filled by hand beside the labels, so a line added to the panel must be added
  // here in the same order.
  infoLines_ << photo_.name;
  auto* name = new NormalText(photo_.name, 18, QFont::DemiBold, Qt::white, false, 2, bottomPanel_);
  name->setObjectName(QStringLiteral("previewName"));
  bottom->addWidget(name);
  auto* facts = new QHBoxLayout;
  facts->setSpacing(16);
  const QString size = formatFileSize(photo_.size);
  facts->addWidget(new NormalText(size, 13, QFont::Normal, AppColors::secondaryText, false, 1, bottomPanel_));
  facts->addWidget(
      new NormalText(photo_.mimeType, 13, QFont::Normal, AppColors::secondaryText, false, 1, bottomPanel_));
  facts->addStretch();
  bottom->addLayout(facts);
  infoLines_ << size << photo_.mimeType;
  const QString dimensions = dimensionsText(photo_);
  if (!dimensions.isEmpty()) {
    bottom->addWidget(new NormalText(dimensions, 13, QFont::Normal, AppColors::secondaryText, false, 1, bottomPanel_));
    infoLines_ << dimensions;
  }
  // Comes last because it uses the image, spinner, failure box and both bands, which must exist by
  // then.
  place();
}

PhotoPreviewWidget* PhotoPreviewWidget::open(QWidget* context, DistributionPhoto photo,
                                             std::function<void()> onDownload) {
  auto* page = new PhotoPreviewWidget(std::move(photo), std::move(onDownload));
  // The search starts at context itself, so a Navigator passed in is used directly. context must
  // not be null, since the fallback below dereferences it.
  for (QWidget* w = context; w; w = w->parentWidget()) {
    if (auto* stack = qobject_cast<Navigator*>(w)) {
      stack->push(page, QStringLiteral("photo-preview"), nullptr);
      return page;
    }
  }
  QWidget* window = context->window();
  // setParent() leaves a widget hidden, so show() has to follow. The geometry is set before that
  // because showing starts the load, which reads the page's size.
  page->setParent(window);
  page->setGeometry(window->rect());
  page->show();
  page->raise();
  // Lets eventFilter() see the window's resizes; Qt drops the filter when the page is destroyed.
  window->installEventFilter(page);
  return page;
}

void PhotoPreviewWidget::close() {
  // pop() is not told which page to remove, so it is called only when this one is on top.
  if (auto* stack = qobject_cast<Navigator*>(parentWidget()); stack && stack->top() == this) {
    stack->pop();
    return;
  }
  hide();
  // close() can run inside the click signal of the page's own button, so deletion waits for the
  // event loop.
  deleteLater();
}

QString PhotoPreviewWidget::formatFileSize(qint64 bytes) {
  // The unit is chosen from the raw byte count before rounding: 1048575 is still below the limit
  // and reads "1024.0KB", while 1048576 reads "1.0MB".
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral("B");
  if (bytes < 1024 * 1024) return QString::number(bytes / 1024.0, 'f', 1) + QStringLiteral("KB");
  return QString::number(bytes / (1024.0 * 1024.0), 'f', 1) + QStringLiteral("MB");
}

QString PhotoPreviewWidget::dimensionsText(const DistributionPhoto& photo) {
  const CloudMap& metadata = photo.metadata.get();
  if (metadata.empty()) return {};
  return QStringLiteral("Dimensions: ") + entryText(metadata, "width") + QStringLiteral(" × ") +
         entryText(metadata, "height");
}

std::optional<qreal> PhotoPreviewWidget::loadedFraction() const { return spinner_->fraction(); }

QStringList PhotoPreviewWidget::infoLines() const { return infoLines_; }

void PhotoPreviewWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A page that is hidden and shown again gets another show event; the flag keeps it from
  // requesting the picture twice.
  if (!loadStarted_) load();
}

void PhotoPreviewWidget::load() {
  loadStarted_ = true;
  // The picture fitted to the screen the page is on, at its pixel ratio: zooming in shows it sharper than
  // the page, never the whole stored photo decoded on the UI thread's behalf.
  const qreal ratio = devicePixelRatioF();
  // An 800 by 600 page at pixel ratio 2 is raised to 1920 by 1080 and then multiplied by 2 and 2,
  // giving 7680 by 4320. The last factor is the reserve for zooming in.
  const QSize box = (size().expandedTo(QSize(1920, 1080)) * ratio * 2);
  NetworkImageLoader::load(photo_.url, box, ImageFit::contain, this,
                           {.done =
                                [this](const QPixmap& picture) {
                                  imageState_ = ImageState::shown;
                                  image_->setPicture(picture);
                                  spinner_->hide();
                                },
                            .failed =
                                [this](const QString&) {
                                  imageState_ = ImageState::failed;
                                  spinner_->hide();
                                  failure_->show();
                                  place();
                                },
                            .progress =
                                [this](qint64 received, qint64 total) {
                                  // A total of zero or less counts as unknown, which also avoids
                                  // dividing by zero. 512 of 2048 bytes gives 0.25, and receiving
                                  // more than announced stays at 1.
                                  if (total > 0)
                                    spinner_->setFraction(std::clamp(qreal(received) / qreal(total), 0.0, 1.0));
                                  else
                                    spinner_->setFraction(std::nullopt);
                                }});
}

void PhotoPreviewWidget::place() {
  image_->setGeometry(rect());
  spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
  const QSize failureSize = failure_->sizeHint().expandedTo(QSize(240, 0));
  failure_->setGeometry((width() - failureSize.width()) / 2, (height() - failureSize.height()) / 2, failureSize.width(),
                        failureSize.height());
  topBar_->setGeometry(0, 0, width(), kBarHeight);
  // The panel grows with its text, as when the name takes two lines, but is at least 110 high.
  const int panelHeight = std::max(bottomPanel_->sizeHint().height(), 110);
  bottomPanel_->setGeometry(0, height() - panelHeight, width(), panelHeight);
  // The image fills the whole page, so the bands must be above it to be seen and to get their
  // clicks.
  topBar_->raise();
  bottomPanel_->raise();
}

void PhotoPreviewWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
}

void PhotoPreviewWidget::resizeEvent(QResizeEvent*) { place(); }

bool PhotoPreviewWidget::eventFilter(QObject* watched, QEvent* event) {
  // Returning false below lets the window go on handling its own event.
  if (event->type() == QEvent::Resize && watched == parentWidget()) setGeometry(parentWidget()->rect());
  return false;
}

}  // namespace tarnovella
