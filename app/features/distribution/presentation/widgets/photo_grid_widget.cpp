/*
 * Draws a scrolling gallery of square photo tiles and turns taps, long presses and delete clicks
 * into callbacks. The grid takes a photo list with the selected ids, works out which rows lie near
 * the visible part and keeps tile widgets for that band, reusing a tile whose key is still in it.
 * Each tile loads its thumbnail once it is visible and has a size, and asks again when a resize
 * crosses a size step. Gestures travel from the tile through its stored callbacks to the grid's
 * actions; a changed selection comes back through setPhotos(). Scrolling, resizing and new data
 * all end in layoutTiles(), which does not re-enter itself.
 */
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
const QColor kWarmRed(0xE5, 0x73, 0x73);

// Thumbnails are asked for in steps of this many pixels, so that a window being resized does not decode
// the same picture at every width it passes through.
constexpr int kBoxStep = 64;

// Rounds each side up to a multiple of kBoxStep, with one step as the minimum: 100 x 130 becomes
// 128 x 192.
QSize steppedBox(QSize size) {
  const auto up = [](int v) { return std::max(kBoxStep, (v + kBoxStep - 1) / kBoxStep * kBoxStep); };
  return QSize(up(size.width()), up(size.height()));
}

// The strip along a tile's bottom edge: translucent black fading upwards to nothing.
class InfoStrip final : public QWidget {
 public:
  // Mouse events pass through the strip to the tile beneath, so a tap on the name counts as a tap
  // on the tile.
  explicit InfoStrip(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The gradient runs from the bottom edge up, so stop 0 is the dark end behind the text.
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
  // Two lines: photos of one name in different folders often differ only at the end. Laid out in place():
  // a small tile keeps what fits of them.
  name_ = new NormalText(QString(), 10, QFont::Medium, Qt::white, false, 2, strip_);
  name_->setObjectName(QStringLiteral("photoName"));
  size_ = new NormalText(QString(), 9, QFont::Normal, QColor(255, 255, 255, 170), false, 1, strip_);
  size_->setObjectName(QStringLiteral("photoSize"));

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
  // The callback is looked up at the click, not when connecting, so one installed later by
  // setActions() takes effect.
  connect(delete_, &QToolButton::clicked, this, [this] {
    if (onDelete_) onDelete_();
  });
  // Comes last because setPhoto() writes to the labels and the delete button created above.
  setPhoto(std::move(photo), selected, selectionMode);
}

// Withdraws a pending long press, so that the clock keeps no timer for a tile that is gone.
PhotoItemWidget::~PhotoItemWidget() { cancelLongPress(); }

// Works for the first photo and for every later change. The loaded picture is dropped only when
// the thumbnail address differs, so a mere change of selection or name neither reloads nor
// flickers. The comparison has to come before photo_ is overwritten.
void PhotoItemWidget::setPhoto(DistributionPhoto photo, bool selected, bool selectionMode) {
  const bool newPicture = !hasPhoto_ || photo.thumbnailUrl != photo_.thumbnailUrl;
  hasPhoto_ = true;
  photo_ = std::move(photo);
  selected_ = selected;
  selectionMode_ = selectionMode;
  // Selection mode may begin while a press is being held; from then on that press counts as a tap,
  // so its timer must not fire.
  if (selectionMode_) cancelLongPress();
  name_->setText(nameText());
  size_->setText(sizeText());
  setToolTip(photo_.name + u'\n' + sizeText());
  delete_->setVisible(!selectionMode_);
  if (newPicture) {
    picture_ = {};
    // An invalid size equals no stepped box, so the next loadThumbnail() is sure to pass its check
    // for a repeated request.
    requestedBox_ = {};
    thumbnail_ = photo_.thumbnailUrl.isEmpty() ? Thumbnail::placeholder : Thumbnail::loading;
    // A tile not yet visible, such as one under construction, leaves the request to showEvent(),
    // when it has its geometry.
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
  // When a new size is requested for a picture already shown, the old one stays on screen until
  // the new one arrives, and no spinner appears.
  if (picture_.isNull()) {
    thumbnail_ = Thumbnail::loading;
    spinner_->show();
  }
  // The address is copied into both callbacks. A tile may be given another photo while the request
  // runs, and a result for the earlier address must not be drawn over the new one.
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
                                  // A failure at a new size keeps the picture already held; the
                                  // broken image sign appears only if there is none.
                                  if (picture_.isNull()) thumbnail_ = Thumbnail::failed;
                                  spinner_->hide();
                                  update();
                                }});
}

// Gives the button's place in a square of the given side, measured from its top left. A side of
// 100 gives the full 20 with an inset of 4, at x = 76. A side of 36 leaves room for 16: inset 3,
// size 13, x = 20, so the button ends at y = 16 while the centre is at 18.
QRect PhotoItemWidget::deleteButtonRect(int side) {
  // Its far corner stays 2 short of the centre: side / 2 - 2 is what the inset and the button may take.
  const int room = std::max(6, side / 2 - 2);
  const int inset = std::clamp(side / 12, 2, kDeleteInset);
  const int size = std::clamp(room - inset, 6, kDeleteSize);
  return QRect(side - inset - size, inset, size, size);
}

// Replaces the callbacks given to the constructor. The wrappers are never empty themselves, so the
// test for a missing action is made inside them. They may hold a plain this because the tile owns
// them.
void PhotoItemWidget::setActions(std::function<void(const DistributionPhoto&)> onOpen,
                                 std::function<void(const DistributionPhoto&)> onDelete,
                                 std::function<void(const DistributionPhoto&)> onSelect) {
  // Bound to the tile, not to a copy of the photo: a tile reused for a changed record acts on what it shows.
  onOpen_ = [this, onOpen = std::move(onOpen)] {
    if (onOpen) onOpen(photo_);
  };
  onDelete_ = [this, onDelete = std::move(onDelete)] {
    if (onDelete) onDelete(photo_);
  };
  onSelect_ = [this, onSelect = std::move(onSelect)] {
    if (onSelect) onSelect(photo_);
  };
}

// Positions the children for the current size. With a name line of 13 and a size line of 12, for
// example, a two-line name gets both lines and the size on a tile 100 high (room 44), both lines
// alone at 70 (room 29), and a single line at 60 (room 24).
void PhotoItemWidget::place() {
  spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
  // Along the bottom, at most half the tile: the name's two lines and the size where they fit, else the two
  // lines alone, else one line and the size, else the one line, else nothing (the tooltip still names the
  // photo and its size).
  constexpr int kSide = 6;
  constexpr int kEnd = 3;
  const int textWidth = std::max(1, width() - 2 * kSide);
  const int nameLine = int(std::ceil(name_->textStyle().lineHeight()));
  const int sizeLine = int(std::ceil(size_->textStyle().lineHeight()));
  const int room = height() / 2 - 2 * kEnd;
  // The number of lines the name needs at this width, held to one or two, so a short name does not
  // reserve a second line.
  const int nameLines = std::min(std::max(1, name_->heightForWidth(textWidth) / nameLine), 2);
  int names = 0;
  bool withSize = true;
  if (room >= nameLines * nameLine + sizeLine) {
    names = nameLines;
  } else if (room >= nameLines * nameLine) {
    names = nameLines;
    withSize = false;
  } else if (room >= nameLine + sizeLine) {
    names = 1;
  } else if (room >= nameLine) {
    names = 1;
    withSize = false;
  } else {
    withSize = false;
  }
  // The extra 4 lets the fade begin a little above the text.
  const int strip = names * nameLine + (withSize ? sizeLine : 0) + 2 * kEnd + (names > 0 ? 4 : 0);
  strip_->setVisible(names > 0 || withSize);
  strip_->setGeometry(0, height() - strip, width(), strip);
  name_->setVisible(names > 0);
  // The labels are children of the strip, so they are placed in its coordinates, counted up from
  // its bottom edge.
  name_->setGeometry(kSide, strip - kEnd - (withSize ? sizeLine : 0) - names * nameLine, textWidth, names * nameLine);
  size_->setVisible(withSize);
  size_->setGeometry(kSide, strip - kEnd - sizeLine, textWidth, sizeLine);
  const int side = std::min(width(), height());
  const QRect button = deleteButtonRect(side);
  // The style sheet is set again only when the size changes, which spares restyling at every
  // resize. The corner radius is part of it and must follow the size to keep the button round: a
  // width of 13 gives radius 6 and an icon of 9.
  if (delete_->size() != button.size()) {
    delete_->setFixedSize(button.size());
    const int icon = std::max(6, button.width() * 7 / 10);
    delete_->setIconSize(QSize(icon, icon));
    delete_->setStyleSheet(QStringLiteral("QToolButton { background-color: %1; border: none; border-radius: %2px; }"
                                          "QToolButton:hover { background-color: #EF5350; }")
                               .arg(kWarmRed.name())
                               .arg(button.width() / 2));
  }
  // deleteButtonRect() assumes a square; the difference between width and shorter side moves the
  // button to the real right edge.
  delete_->move(button.x() + width() - side, button.y());
  // Keeps the button above the strip and the spinner, where it can be seen and clicked.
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

// Paints from back to front: surface, picture or icon, selection veil with its tick, then the
// border. While a thumbnail loads, just the surface is drawn under the spinner.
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
    // The larger ratio wins, so both sides are covered. A 300 x 200 picture on a tile of 100 is
    // scaled by 0.5 to 150 x 100 and starts at x = -25.
    const qreal scale = std::max(width() / natural.width(), height() / natural.height());
    const QSizeF shown = natural * scale;
    const QRectF target((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The source rectangle is in the pixmap's own pixels and the target in logical ones, which
    // keeps high density pictures sharp.
    p.drawPixmap(target, picture_, QRectF(picture_.rect()));
  } else if (thumbnail_ == Thumbnail::placeholder || thumbnail_ == Thumbnail::failed) {
    const int side = std::clamp(std::min(width(), height()) / 3, 16, 48);
    const QString icon = thumbnail_ == Thumbnail::failed ? QStringLiteral("broken_image") : QStringLiteral("photo");
    const QPixmap glyph = MaterialIcons::pixmap(icon, side, AppColors::mutedText, devicePixelRatioF());
    // The icon sits a quarter of the strip's height above the middle, to look centred in the area
    // the strip leaves free.
    p.drawPixmap(QPoint((width() - side) / 2, (height() - strip_->height() / 2 - side) / 2), glyph);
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
  // Ends the clipping, so that the border is drawn whole; its inset of half the pen width keeps
  // the stroke inside the widget.
  p.restore();
  const qreal borderWidth = selected_ ? 2 : 1;
  const qreal inset = borderWidth / 2;
  p.setPen(QPen(selected_ ? AppColors::accent : AppColors::border, borderWidth));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kRadius, kRadius);
}

// An id of 0 means that no timer is pending, which makes repeated calls harmless.
void PhotoItemWidget::cancelLongPress() {
  if (longPress_) Clock::instance().cancel(longPress_);
  longPress_ = 0;
}

// Starts a gesture that ends either in the timer below or in mouseReleaseEvent(). Any earlier
// timer is cancelled first, so at most one is pending per tile.
void PhotoItemWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QFrame::mousePressEvent(event);
  pressed_ = true;
  longPressFired_ = false;
  cancelLongPress();
  if (selectionMode_) return;  // a long press in selection mode is a tap
  // The tile can be deleted before the time is up, for instance when scrolled out of the band, so
  // the callback holds a guarded pointer.
  QPointer<PhotoItemWidget> self(this);
  longPress_ = Clock::instance().callAfter(kLongPress, [self] {
    if (!self) return;
    // The timer is spent; clearing its id keeps cancelLongPress() from cancelling it afterwards.
    self->longPress_ = 0;
    if (!self->pressed_ || self->selectionMode_) return;
    // Set before the callback, which may switch selection mode on and update this very tile. The
    // release that follows must still know that the gesture is used up.
    self->longPressFired_ = true;
    if (self->onSelect_) self->onSelect_();
  });
}

void PhotoItemWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return QFrame::mouseReleaseEvent(event);
  pressed_ = false;
  cancelLongPress();
  // The long press has already selected the photo. With selection mode now on, treating this
  // release as a tap would deselect it at once.
  if (longPressFired_) {
    longPressFired_ = false;
    return;
  }
  // Dragging off the tile before letting go abandons the tap.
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
  // The canvas gets its size from layoutTilesNow(), so the scroll area must not stretch it to the
  // viewport.
  scroll_->setWidgetResizable(false);
  scroll_->viewport()->setAutoFillBackground(false);
  // Created without a parent because setWidget() below takes ownership.
  canvas_ = new QWidget;
  canvas_->setObjectName(QStringLiteral("photoCanvas"));
  canvas_->setAutoFillBackground(false);
  scroll_->setWidget(canvas_);
  canvas_->setAutoFillBackground(false);  // setWidget turns it on; the card shows through
  column->addWidget(scroll_, 1);
  // Scrolling moves the band of existing tiles, so every change of the scroll value lays them out
  // again.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layoutTiles(); });
  scroll_->viewport()->installEventFilter(this);

  setPhotos(std::move(photos), std::move(selectedIds), selectionMode);
}

int PhotoGridWidget::columnsFor(int windowWidth) { return windowWidth < kNarrowWidth ? 6 : 16; }

int PhotoGridWidget::marginFor(int windowWidth) { return windowWidth < kNarrowWidth ? 8 : 12; }

// Until this widget is placed in a window, window() is the widget itself and its own width
// decides.
int PhotoGridWidget::columnCount() const { return columnsFor(window()->width()); }

bool PhotoGridWidget::showsEmptyView() const { return photos_.empty(); }

QWidget* PhotoGridWidget::selectionHeader() const { return !photos_.empty() && selectionMode_ ? header_ : nullptr; }

QString PhotoGridWidget::selectionHeaderText() const { return headerText_->text(); }

// Replaces the list and the selection together; tiles of photos still in the band are updated, not
// recreated. The header counts the ids as given, whether or not the list holds their photos.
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
  // Needed for an empty list too, since that is where the remaining tiles are discarded.
  layoutTiles();
}

// The unrounded side that fills the row exactly. A window and viewport of 1000 give 16 columns and
// margins of 12: (1000 - 24 - 60) / 16 = 57.25. The minimum of 1 keeps the row pitch positive, as
// layoutTilesNow() divides by it.
qreal PhotoGridWidget::tileSide() const {
  const int windowWidth = window()->width();
  const int columns = columnsFor(windowWidth);
  const int margin = marginFor(windowWidth);
  const int width = scroll_->viewport()->width();
  return std::max(1.0, (width - 2.0 * margin - (columns - 1) * kSpacing) / columns);
}

// Rounds the edges rather than the side, so that fractions do not add up along a row. With a side
// of 57.25 the first tile spans 12 to 69 and the second 73 to 131, so widths differ by a pixel,
// while the last still ends at 988, exactly 12 short of 1000.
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
  // A nested call returns at the check above and is not queued.
  laying_ = true;
  layoutTilesNow();
  laying_ = false;
}

// Sizes the canvas for the whole list, so that the scroll bar is right, but creates tiles just for
// the rows near the viewport. Existing tiles are taken from tiles_ into a new map; whatever is
// left behind has dropped out of the band.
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
  // Rounds up, so that a partly filled row counts: 33 photos in 16 columns make 3 rows.
  const int rows = (count + columns - 1) / columns;
  const int viewportWidth = scroll_->viewport()->width();
  // The last row has no gap below it, hence one spacing less.
  const int canvasHeight = 2 * margin + int(std::lround(rows * pitch - kSpacing));
  if (canvas_->size() != QSize(viewportWidth, canvasHeight)) canvas_->resize(viewportWidth, canvasHeight);

  const int top = scroll_->verticalScrollBar()->value();
  const int bottom = top + scroll_->viewport()->height();
  // The clamp covers both ends of the list. With a pitch of 61.25, a margin of 12, a scroll value
  // of 3000 and a viewport 600 high, rows 32 to 74 are built, which at 16 columns are photos 512
  // to 1199.
  const int firstRow = std::clamp(int(std::floor((top - kBuildBeyond - margin) / pitch)), 0, rows - 1);
  const int lastRow = std::clamp(int(std::floor((bottom + kBuildBeyond - margin) / pitch)), 0, rows - 1);
  const int first = firstRow * columns;
  const int last = std::min(count - 1, (lastRow + 1) * columns - 1);

  // Keys of the band: a photo's id, or (for an id seen twice) the id with its position.
  QHash<QString, QPointer<PhotoItemWidget>> kept;
  for (int i = first; i <= last; ++i) {
    const DistributionPhoto& photo = photos_[std::size_t(i)];
    QString key = photo.id;
    // A repeated id would otherwise claim the first one's tile. The null character separates id
    // and position, and the first occurrence in the band keeps the plain id that tile() looks up.
    if (kept.contains(key)) key += QChar(0) + QString::number(i);
    QPointer<PhotoItemWidget> tile = tiles_.take(key);
    const bool selected = selected_.contains(photo.id);
    if (tile) {
      tile->setPhoto(photo, selected, selectionMode_);
    } else {
      tile = new PhotoItemWidget(photo, selected, selectionMode_, {}, {}, {}, canvas_);
      // The actions are read from the grid at the moment of the gesture. The tiles sit on the
      // grid's canvas, so the captured this outlives them.
      tile->setActions(
          [this](const DistributionPhoto& shown) {
            if (actions_.open) actions_.open(shown);
          },
          [this](const DistributionPhoto& shown) {
            if (actions_.remove) actions_.remove(shown.id);
          },
          [this](const DistributionPhoto& shown) {
            if (actions_.select) actions_.select(shown.id);
          });
    }
    // Geometry goes before show(), so that a new tile's showEvent() requests the thumbnail for its
    // final size.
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
  // The hash has no order of its own; sorting by row, then by column, restores the order of the
  // list.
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
  // The events are merely observed; returning false lets the window and the viewport handle them
  // as usual.
  return false;
}

}  // namespace tarnovella
