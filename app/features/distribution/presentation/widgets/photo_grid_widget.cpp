#include "features/distribution/presentation/widgets/photo_grid_widget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/services/network_image_loader.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/spinner.h"
#include "features/distribution/presentation/widgets/photo_preview_widget.h"

namespace tarnovella {
namespace {

constexpr qreal kRadius = 6;
constexpr int kStripHeight = 38;
const QColor kWarmRed(0xE5, 0x73, 0x73);

// Thumbnails are asked for in steps of this many pixels, so that a window being resized does not decode
// the same picture at every width it passes through.
constexpr int kBoxStep = 64;

QSize steppedBox(QSize size) {
  const auto up = [](int v) { return std::max(kBoxStep, (v + kBoxStep - 1) / kBoxStep * kBoxStep); };
  return QSize(up(size.width()), up(size.height()));
}

// The strip along a tile's bottom edge: translucent black fading upwards to nothing.
class InfoStrip final : public QWidget {
 public:
  explicit InfoStrip(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient fade(0, height(), 0, 0);
    fade.setColorAt(0, QColor(0, 0, 0, 190));
    fade.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(rect(), fade);
  }
};

}  // namespace

// --- PhotoItemWidget ---

PhotoItemWidget::PhotoItemWidget(DistributionPhoto photo, bool selected, bool selectionMode,
                                 std::function<void()> onOpen, std::function<void()> onDelete,
                                 std::function<void()> onSelect, QWidget* parent)
    : QFrame(parent), onOpen_(std::move(onOpen)), onDelete_(std::move(onDelete)), onSelect_(std::move(onSelect)) {
  setObjectName(QStringLiteral("PhotoItemWidget"));
  setCursor(Qt::PointingHandCursor);
  spinner_ = new Spinner(18, 2, AppColors::accent, this);
  spinner_->hide();

  strip_ = new InfoStrip(this);
  auto* column = new QVBoxLayout(strip_);
  column->setContentsMargins(6, 4, 6, 4);
  column->setSpacing(0);
  column->addStretch();
  name_ = new NormalText(QString(), 10, QFont::Medium, Qt::white, false, 1, strip_);
  name_->setObjectName(QStringLiteral("photoName"));
  size_ = new NormalText(QString(), 9, QFont::Normal, QColor(255, 255, 255, 170), false, 1, strip_);
  size_->setObjectName(QStringLiteral("photoSize"));
  column->addWidget(name_);
  column->addWidget(size_);

  delete_ = new QToolButton(this);
  delete_->setObjectName(QStringLiteral("deleteButton"));
  delete_->setFixedSize(kDeleteSize, kDeleteSize);
  delete_->setIcon(MaterialIcons::icon(QStringLiteral("close"), 14, Qt::white));
  delete_->setIconSize(QSize(14, 14));
  delete_->setCursor(Qt::PointingHandCursor);
  delete_->setToolTip(QStringLiteral("Delete"));
  delete_->setStyleSheet(QStringLiteral("QToolButton { background-color: %1; border: none; border-radius: %2px; }"
                                        "QToolButton:hover { background-color: #EF5350; }")
                             .arg(kWarmRed.name())
                             .arg(kDeleteSize / 2));
  connect(delete_, &QToolButton::clicked, this, [this] {
    if (onDelete_) onDelete_();
  });
  setPhoto(std::move(photo), selected, selectionMode);
}

PhotoItemWidget::~PhotoItemWidget() { cancelLongPress(); }

void PhotoItemWidget::setPhoto(DistributionPhoto photo, bool selected, bool selectionMode) {
  const bool newPicture = !hasPhoto_ || photo.thumbnailUrl != photo_.thumbnailUrl;
  hasPhoto_ = true;
  photo_ = std::move(photo);
  selected_ = selected;
  selectionMode_ = selectionMode;
  if (selectionMode_) cancelLongPress();
  name_->setText(nameText());
  size_->setText(sizeText());
  delete_->setVisible(!selectionMode_);
  if (newPicture) {
    picture_ = {};
    requestedBox_ = {};
    thumbnail_ = photo_.thumbnailUrl.isEmpty() ? Thumbnail::placeholder : Thumbnail::loading;
    if (isVisible()) loadThumbnail();
  }
  update();
}

QString PhotoItemWidget::nameText() const { return photo_.name; }

QString PhotoItemWidget::sizeText() const { return PhotoPreviewWidget::formatFileSize(photo_.size); }

void PhotoItemWidget::loadThumbnail() {
  if (photo_.thumbnailUrl.isEmpty() || size().isEmpty()) {
    spinner_->hide();
    return;
  }
  const QSize box = steppedBox(size() * devicePixelRatioF());
  if (box == requestedBox_) return;
  if (thumbnail_ == Thumbnail::failed) return;  // a new address asks again
  requestedBox_ = box;
  if (picture_.isNull()) {
    thumbnail_ = Thumbnail::loading;
    spinner_->show();
  }
  const QString url = photo_.thumbnailUrl;
  NetworkImageLoader::load(url, box, ImageFit::cover, this,
                           {.done =
                                [this, url](const QPixmap& picture) {
                                  if (url != photo_.thumbnailUrl) return;
                                  picture_ = picture;
                                  thumbnail_ = Thumbnail::shown;
                                  spinner_->hide();
                                  update();
                                },
                            .failed =
                                [this, url](const QString&) {
                                  if (url != photo_.thumbnailUrl) return;
                                  if (picture_.isNull()) thumbnail_ = Thumbnail::failed;
                                  spinner_->hide();
                                  update();
                                }});
}

void PhotoItemWidget::place() {
  spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
  strip_->setGeometry(0, height() - kStripHeight, width(), kStripHeight);
  delete_->move(width() - kDeleteInset - kDeleteSize, kDeleteInset);
  delete_->raise();
}

void PhotoItemWidget::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  place();
  if (isVisible()) loadThumbnail();
}

void PhotoItemWidget::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  place();
  loadThumbnail();
}

void PhotoItemWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, kRadius, kRadius);
  p.save();
  p.setClipPath(shape);
  p.fillRect(rect(), AppColors::surface);
  if (thumbnail_ == Thumbnail::shown && !picture_.isNull()) {
    // Cover: the picture fills the tile, the overhang is cropped evenly on both sides.
    const QSizeF natural = picture_.deviceIndependentSize();
    const qreal scale = std::max(width() / natural.width(), height() / natural.height());
    const QSizeF shown = natural * scale;
    const QRectF target((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(target, picture_, QRectF(picture_.rect()));
  } else if (thumbnail_ == Thumbnail::placeholder || thumbnail_ == Thumbnail::failed) {
    const int side = std::clamp(std::min(width(), height()) / 3, 16, 48);
    const QString icon = thumbnail_ == Thumbnail::failed ? QStringLiteral("broken_image") : QStringLiteral("photo");
    const QPixmap glyph = MaterialIcons::pixmap(icon, side, AppColors::mutedText, devicePixelRatioF());
    p.drawPixmap(QPoint((width() - side) / 2, (height() - kStripHeight / 2 - side) / 2), glyph);
  }
  if (selected_) {
    QColor veil = AppColors::accent;
    veil.setAlphaF(0.3);
    p.fillRect(rect(), veil);
    const qreal disc = 26;
    const QRectF discRect((width() - disc) / 2, (height() - disc) / 2, disc, disc);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::accent);
    p.drawEllipse(discRect);
    const QPixmap tick = MaterialIcons::pixmap(QStringLiteral("check"), 18, Qt::white, devicePixelRatioF());
    p.drawPixmap(discRect.center() - QPointF(9, 9), tick);
  }
  p.restore();
  const qreal borderWidth = selected_ ? 2 : 1;
  const qreal inset = borderWidth / 2;
  p.setPen(QPen(selected_ ? AppColors::accent : AppColors::border, borderWidth));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kRadius, kRadius);
}

void PhotoItemWidget::cancelLongPress() {
  if (longPress_) Clock::instance().cancel(longPress_);
  longPress_ = 0;
}

void PhotoItemWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QFrame::mousePressEvent(event);
  pressed_ = true;
  longPressFired_ = false;
  cancelLongPress();
  if (selectionMode_) return;  // a long press in selection mode is a tap
  QPointer<PhotoItemWidget> self(this);
  longPress_ = Clock::instance().callAfter(kLongPress, [self] {
    if (!self) return;
    self->longPress_ = 0;
    if (!self->pressed_ || self->selectionMode_) return;
    self->longPressFired_ = true;
    if (self->onSelect_) self->onSelect_();
  });
}

void PhotoItemWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return QFrame::mouseReleaseEvent(event);
  pressed_ = false;
  cancelLongPress();
  if (longPressFired_) {
    longPressFired_ = false;
    return;
  }
  if (!rect().contains(event->position().toPoint())) return;
  if (selectionMode_) {
    if (onSelect_) onSelect_();
  } else if (onOpen_) {
    onOpen_();
  }
}

// --- PhotoGridWidget ---

PhotoGridWidget::PhotoGridWidget(SharedList<DistributionPhoto> photos, QStringList selectedIds, Actions actions,
                                 bool selectionMode, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("PhotoGridWidget"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  empty_ = new QWidget(this);
  empty_->setObjectName(QStringLiteral("emptyState"));
  auto* emptyColumn = new QVBoxLayout(empty_);
  emptyColumn->setSpacing(8);
  emptyColumn->addStretch();
  auto* emptyIcon = new QLabel(empty_);
  emptyIcon->setPixmap(MaterialIcons::pixmap(QStringLiteral("photo_library"), 64, AppColors::mutedText));
  emptyColumn->addWidget(emptyIcon, 0, Qt::AlignHCenter);
  emptyColumn->addWidget(
      new NormalText(QStringLiteral("No Photos Yet"), 18, QFont::DemiBold, AppColors::mainText, true, 1, empty_));
  emptyColumn->addWidget(new NormalText(QStringLiteral("Upload photos to get started"), 13, QFont::Normal,
                                        AppColors::secondaryText, true, 1, empty_));
  emptyColumn->addStretch();
  column->addWidget(empty_);

  header_ = new QWidget(this);
  header_->setObjectName(QStringLiteral("selectionHeader"));
  header_->setAttribute(Qt::WA_StyledBackground);
  header_->setStyleSheet(
      QStringLiteral("QWidget#selectionHeader { background-color: rgba(26, 188, 156, 30);"
                     " border-radius: 8px; }"));
  auto* headerRow = new QHBoxLayout(header_);
  headerRow->setContentsMargins(12, 8, 12, 8);
  headerRow->setSpacing(8);
  auto* check = new QLabel(header_);
  check->setPixmap(MaterialIcons::pixmap(QStringLiteral("check_circle"), 18, AppColors::accent));
  headerRow->addWidget(check);
  headerText_ = new NormalText(QString(), 13, QFont::DemiBold, AppColors::accent, false, 1, header_);
  headerText_->setObjectName(QStringLiteral("selectionCount"));
  headerRow->addWidget(headerText_, 1);
  headerRow->addWidget(new NormalText(QStringLiteral("Tap photos to select/deselect"), 12, QFont::Normal,
                                      AppColors::secondaryText, false, 1, header_));
  column->addWidget(header_);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("photoGrid"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(false);
  scroll_->viewport()->setAutoFillBackground(false);
  canvas_ = new QWidget;
  canvas_->setObjectName(QStringLiteral("photoCanvas"));
  canvas_->setAutoFillBackground(false);
  scroll_->setWidget(canvas_);
  canvas_->setAutoFillBackground(false);  // setWidget turns it on; the card shows through
  column->addWidget(scroll_, 1);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layoutTiles(); });
  scroll_->viewport()->installEventFilter(this);

  setPhotos(std::move(photos), std::move(selectedIds), selectionMode);
}

int PhotoGridWidget::columnsFor(int windowWidth) { return windowWidth < kNarrowWidth ? 6 : 16; }

int PhotoGridWidget::marginFor(int windowWidth) { return windowWidth < kNarrowWidth ? 8 : 12; }

int PhotoGridWidget::columnCount() const { return columnsFor(window()->width()); }

bool PhotoGridWidget::showsEmptyView() const { return photos_.empty(); }

QWidget* PhotoGridWidget::selectionHeader() const { return !photos_.empty() && selectionMode_ ? header_ : nullptr; }

QString PhotoGridWidget::selectionHeaderText() const { return headerText_->text(); }

void PhotoGridWidget::setPhotos(SharedList<DistributionPhoto> photos, QStringList selectedIds, bool selectionMode) {
  photos_ = std::move(photos);
  selectionMode_ = selectionMode;
  selectedCount_ = int(selectedIds.size());
  selected_ = QSet<QString>(selectedIds.begin(), selectedIds.end());
  headerText_->setText(QString::number(selectedCount_) + QStringLiteral(" photos selected"));
  rebuild();
}

void PhotoGridWidget::rebuild() {
  const bool none = photos_.empty();
  empty_->setVisible(none);
  header_->setVisible(!none && selectionMode_);
  scroll_->setVisible(!none);
  layoutTiles();
}

qreal PhotoGridWidget::tileSide() const {
  const int windowWidth = window()->width();
  const int columns = columnsFor(windowWidth);
  const int margin = marginFor(windowWidth);
  const int width = scroll_->viewport()->width();
  return std::max(1.0, (width - 2.0 * margin - (columns - 1) * kSpacing) / columns);
}

QRect PhotoGridWidget::tileRect(int index) const {
  const int windowWidth = window()->width();
  const int columns = columnsFor(windowWidth);
  const int margin = marginFor(windowWidth);
  const qreal side = tileSide();
  const qreal pitch = side + kSpacing;
  const int row = index / columns;
  const int col = index % columns;
  const int left = margin + int(std::lround(col * pitch));
  const int right = margin + int(std::lround(col * pitch + side));
  const int top = margin + int(std::lround(row * pitch));
  const int bottom = margin + int(std::lround(row * pitch + side));
  return QRect(left, top, right - left, bottom - top);
}

void PhotoGridWidget::layoutTiles() {
  // Resizing the canvas can show or hide the scroll bar, which resizes the viewport and calls back here.
  if (laying_) return;
  laying_ = true;
  layoutTilesNow();
  laying_ = false;
}

void PhotoGridWidget::layoutTilesNow() {
  const int count = int(photos_.size());
  if (count == 0) {
    for (auto& tile : tiles_)
      if (tile) {
        tile->hide();
        tile->deleteLater();
      }
    tiles_.clear();
    return;
  }
  const int windowWidth = window()->width();
  const int columns = columnsFor(windowWidth);
  const int margin = marginFor(windowWidth);
  const qreal pitch = tileSide() + kSpacing;
  const int rows = (count + columns - 1) / columns;
  const int viewportWidth = scroll_->viewport()->width();
  const int canvasHeight = 2 * margin + int(std::lround(rows * pitch - kSpacing));
  if (canvas_->size() != QSize(viewportWidth, canvasHeight)) canvas_->resize(viewportWidth, canvasHeight);

  const int top = scroll_->verticalScrollBar()->value();
  const int bottom = top + scroll_->viewport()->height();
  const int firstRow = std::clamp(int(std::floor((top - kBuildBeyond - margin) / pitch)), 0, rows - 1);
  const int lastRow = std::clamp(int(std::floor((bottom + kBuildBeyond - margin) / pitch)), 0, rows - 1);
  const int first = firstRow * columns;
  const int last = std::min(count - 1, (lastRow + 1) * columns - 1);

  // Keys of the band: a photo's id, or (for an id seen twice) the id with its position.
  QHash<QString, QPointer<PhotoItemWidget>> kept;
  for (int i = first; i <= last; ++i) {
    const DistributionPhoto& photo = photos_[std::size_t(i)];
    QString key = photo.id;
    if (kept.contains(key)) key += QChar(0) + QString::number(i);
    QPointer<PhotoItemWidget> tile = tiles_.take(key);
    const bool selected = selected_.contains(photo.id);
    if (tile) {
      tile->setPhoto(photo, selected, selectionMode_);
    } else {
      const QString id = photo.id;
      tile = new PhotoItemWidget(
          photo, selected, selectionMode_,
          [this, photo] {
            if (actions_.open) actions_.open(photo);
          },
          [this, id] {
            if (actions_.remove) actions_.remove(id);
          },
          [this, id] {
            if (actions_.select) actions_.select(id);
          },
          canvas_);
    }
    tile->setGeometry(tileRect(i));
    tile->show();
    kept.insert(key, tile);
  }
  // Tiles out of the band go; deleted later, since one of them may be the sender of this change.
  for (auto& tile : tiles_)
    if (tile) {
      tile->hide();
      tile->deleteLater();
    }
  tiles_ = std::move(kept);
}

QList<PhotoItemWidget*> PhotoGridWidget::tiles() const {
  QList<PhotoItemWidget*> out;
  for (const auto& tile : tiles_)
    if (tile) out << tile.data();
  std::sort(out.begin(), out.end(), [](PhotoItemWidget* a, PhotoItemWidget* b) {
    return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
  });
  return out;
}

PhotoItemWidget* PhotoGridWidget::tile(const QString& photoId) const { return tiles_.value(photoId).data(); }

void PhotoGridWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutTiles();
}

void PhotoGridWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The column count follows the window, which can change width without this widget changing its own.
  if (watchedWindow_ != window()) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = window();
    watchedWindow_->installEventFilter(this);
  }
  layoutTiles();
}

bool PhotoGridWidget::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && (watched == watchedWindow_ || watched == scroll_->viewport())) layoutTiles();
  return false;
}

}  // namespace tarnovella
