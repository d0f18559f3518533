/*
 * Draws the file and folder tiles of the photo-selection grids and the dialog that previews a
 * picture. A tile divides itself into picture, name and badge when resized, keeps its wrapped
 * lines until they go stale, and asks for its thumbnail when it is painted; cards and picture
 * corners come from a store shared between tiles. A change of selection starts a fade that step()
 * carries on by timer, with a repaint at each step. Clicks end in tapped() and doubleTapped(),
 * which send events to the state holder or open the preview, while the tile's own selected flag
 * changes only through setSelected().
 */
#include "features/photo_selection/presentation/widgets/file_items.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QHash>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <functional>

#include "core/services/keyboard_tracker_service.h"
#include "core/services/local_image_loader.h"
#include "core/theme/material_icons.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/blur_behind.h"
#include "core/widgets/dialog_return.h"
#include "core/widgets/normal_text.h"
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"
#include "features/photo_selection/presentation/widgets/photo_selection_ui.h"

namespace tarnovella {
namespace {

using namespace std::chrono_literals;
namespace ui = photo_selection_ui;

constexpr int kLookMs = 150;
// The loader gets this one box whatever the tile's size, so a resized grid needs no new
// thumbnails; paintPicture() scales the picture to its area.
const QSize kThumbnailBox(80, 60);
// A node whose file or folder is not on disk.
const QColor kMissingColour = photo_selection_ui::colours::destructive;

QString missingText() { return QStringLiteral("Its file is missing"); }

// Blends each channel in a straight line, alpha included: 0.2 and 0.6 at t 0.25 give 0.3. It does
// not clamp t, so callers have to keep it between 0 and 1.
QColor mix(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(
      float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
      float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// The unselected and the selected look, between which a tile moves.
const QColor kPlainBackground = ui::colours::card;
const QColor kSelectedBackground = mix(ui::colours::card, ui::colours::accent, 0.15);
const QColor kPlainBorder = ui::colours::border;
const QColor kSelectedBorder = ui::colours::accent;

// A tile's look between plain (0) and selected (1), in steps fine enough for its fade.
constexpr int kLookSteps = 64;
// The card within the tile (the room around it is for the selected glow), and the corners of its picture.
constexpr qreal kCardInset = 3;
constexpr qreal kCardRadius = 8;
constexpr qreal kPictureRadius = 6;

QColor cardFill(int lookStep) { return mix(kPlainBackground, kSelectedBackground, qreal(lookStep) / kLookSteps); }

// Pictures drawn once and shared by every tile that shows them: a grid paints dozens of equal cards at a time.
// Kept per size, look and pixel ratio; a window of new sizes starts the store again.
QPixmap& sharedPicture(quint64 key, QSize size, qreal dpr, const std::function<void(QPainter&)>& draw) {
  // The reference handed out points into this hash, and a later call may clear or regrow it. Draw
  // the picture at once and do not hold on to the reference. There is no lock, so this belongs to
  // the GUI thread.
  static QHash<quint64, QPixmap> pictures;
  if (auto found = pictures.find(key); found != pictures.end()) return *found;
  // Emptying the whole store at 128 pictures bounds its memory without tracking use. A fade alone
  // can ask for many: steps 0 to 64 allow 65 different cards for one tile size.
  if (pictures.size() >= 128) pictures.clear();
  // The pixmap is made in device pixels and then told its ratio, so draw() can work in the tile's
  // own units. At ratio 2 a tile of 100 x 80 gets 200 x 160 pixels.
  QPixmap picture(size * dpr);
  picture.setDevicePixelRatio(dpr);
  picture.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is copied into the store, since a pixmap
    // should not be copied while it is being painted.
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
  }
  return *pictures.insert(key, picture);
}

// Packs the fields side by side: kind from bit 60, width from 40, height from 24, look step from
// 16 and the ratio in hundredths below that, so 1.5 becomes 150. Whatever a drawing depends on has
// to be in the key, or tiles would share a wrong picture; a new input needs bits of its own.
quint64 pictureKey(int kind, QSize size, int lookStep, qreal dpr) {
  return (quint64(kind) << 60) | (quint64(size.width() & 0xFFFF) << 40) | (quint64(size.height() & 0xFFFF) << 24) |
         (quint64(lookStep & 0xFF) << 16) | quint64(qRound(dpr * 100) & 0xFFFF);
}

// The card of a tile of `size`: its glow when selected, its fill and its border.
const QPixmap& cardPicture(QSize size, int lookStep, qreal dpr) {
  return sharedPicture(pictureKey(0, size, lookStep, dpr), size, dpr, [&](QPainter& painter) {
    const qreal look = qreal(lookStep) / kLookSteps;
    const QRectF card = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(kCardInset, kCardInset, -kCardInset, -kCardInset);
    const qreal radius = kCardRadius;
    if (look > 0) {
      // Drawn from the widest ring inwards, so the layers add up towards the card: at full look
      // their alphas are about 0.033, 0.067 and 0.10. Each ring sits one unit lower than the card,
      // like a soft shadow.
      for (int i = 3; i >= 1; --i) {
        QColor glow = ui::colours::accent;
        glow.setAlphaF(float(0.10 * look * (4 - i) / 3.0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawRoundedRect(card.adjusted(-i, -i + 1, i, i + 1), radius + i, radius + i);
      }
    }
    painter.setBrush(cardFill(lookStep));
    // The border changes colour and thickens together with the look, from 0.5 when plain to 1.5
    // when selected.
    painter.setPen(QPen(mix(kPlainBorder, kSelectedBorder, look), 0.5 + look));
    painter.drawRoundedRect(card, radius, radius);
  });
}

// The four corners outside a rounded picture area of `size`, in the card's fill.
const QPixmap& roundingCorners(QSize size, int lookStep, qreal dpr) {
  return sharedPicture(pictureKey(1, size, lookStep, dpr), size, dpr, [&](QPainter& painter) {
    QPainterPath corners;
    // With odd-even filling the rounded shape cancels the rectangle where they overlap, so only
    // the four corners between them are painted.
    corners.setFillRule(Qt::OddEvenFill);
    const QRectF area(QPointF(0, 0), QSizeF(size));
    corners.addRect(area);
    corners.addRoundedRect(area, kPictureRadius, kPictureRadius);
    painter.fillPath(corners, cardFill(lookStep));
  });
}

// The holder is searched for from the widget at each send, so tiles keep no reference to it. Where
// none is found the event is dropped.
void send(const QWidget* from, PhotoSelectionEvent event) {
  if (auto bloc = findBlocOrNull<PhotoSelectionBloc>(from)) bloc->add(std::move(event));
}

}  // namespace

// --- the preview dialog ---

class ImagePreviewDialog::Body final : public QWidget {
 public:
  explicit Body(ImagePreviewDialog* dialog) : QWidget(dialog), dialog_(dialog) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (dialog_->picture_.isNull()) {
      const int side = 48;
      const bool missing = dialog_->saysMissing();
      // Missing wins over failed, and failed over the plain icon, which stands for a picture still
      // on its way.
      const QString icon = missing            ? QStringLiteral("hide_image")
                           : dialog_->failed_ ? QStringLiteral("broken_image")
                                              : QStringLiteral("image");
      const QPixmap glyph = MaterialIcons::pixmap(icon, side, missing ? kMissingColour : ui::colours::disabled);
      painter.drawPixmap(QRect((width() - side) / 2, (height() - side) / 2, side, side), glyph);
      if (missing) {
        const TextStyle style = getNormalTextStyle(13, 500);
        // Starts 8 below the centred icon and has room for two lines. In a body 300 high that is
        // (300 + 48) / 2 + 8 = 182.
        const QRect line(8, (height() + side) / 2 + 8, width() - 16, int(std::ceil(style.lineHeight())) * 2);
        paintTextLines(painter, layoutTextLines(missingText(), style.font, line.width(), 2), style, line, true,
                       ui::colours::secondary);
      }
      return;
    }
    // The size is taken without the pixel ratio and fitted into the body with its proportions
    // kept, enlarged if need be. A picture of 600 x 300 in a body of 400 x 400 is shown at 400 x
    // 200, starting 100 from the top.
    const QSize shown = dialog_->picture_.deviceIndependentSize().toSize().scaled(size(), Qt::KeepAspectRatio);
    const QRect target((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height());
    QPainterPath clip;
    clip.addRoundedRect(target, 8, 8);
    painter.setClipPath(clip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, dialog_->picture_);
  }
  void resizeEvent(QResizeEvent*) override {
    // The load waits for a real size, because the picture is asked for at the body's size. It
    // happens once: later resizes only rescale what arrived. A missing file is not asked for at
    // all.
    if (!dialog_->requested_ && width() > 1 && height() > 1 && !dialog_->saysMissing()) {
      dialog_->requested_ = true;
      const qreal ratio = devicePixelRatioF();
      // The dialog can be closed and deleted before the loader answers, so both callbacks check
      // this guard before they touch it.
      QPointer<ImagePreviewDialog> dialog(dialog_);
      // A stamp already found for a file is passed on; otherwise the disk is asked now, so that
      // the loader gets a stamp either way.
      const std::optional<OnDisk>& found = dialog_->found_;
      LocalImageLoader::load(
          dialog_->node_.localFilePath,
          found && found->kind == OnDisk::Kind::file ? found->stamp : OnDisk::at(dialog_->node_.localFilePath).stamp,
          (QSizeF(size()) * ratio).toSize(), ImageFit::contain, dialog_,
          {.done =
               [dialog, ratio](const QPixmap& picture) {
                 if (!dialog) return;
                 dialog->picture_ = picture;
                 // The box was asked for in device pixels, 600 x 400 for a body of 300 x 200 at
                 // ratio 2. Setting the same ratio here brings the picture back to the body's
                 // units when it is painted.
                 dialog->picture_.setDevicePixelRatio(ratio);
                 dialog->body_->update();
               },
           .failed =
               [dialog](const QString&) {
                 if (!dialog) return;
                 dialog->failed_ = true;
                 dialog->body_->update();
               }});
    }
  }

 private:
  ImagePreviewDialog* dialog_;
};

// The dialog is parented to the tile's window and not to the tile, so a grid that deletes the tile
// does not take the open preview with it.
ImagePreviewDialog::ImagePreviewDialog(const LocalObjectEntity& node, const QColor& iconColour, QWidget* parent,
                                       std::optional<OnDisk> found)
    : QDialog(parent ? parent->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint),
      node_(node),
      found_(std::move(found)) {
  setObjectName(QStringLiteral("ImagePreviewDialog"));
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(true);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      QStringLiteral("QDialog#ImagePreviewDialog { background-color: #2A2A2A; border: 1px solid #3A3A3A;"
                     "  border-radius: 12px; }"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 12);
  column->setSpacing(0);
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("previewHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 10, 8, 10);
  row->setSpacing(8);
  auto* icon = new QLabel(header);
  icon->setPixmap(MaterialIcons::pixmap(QStringLiteral("image"), 20, iconColour));
  row->addWidget(icon);
  auto* title = new NormalText(node.name, 14, 600, ui::colours::text, false, 1, header);
  title->setObjectName(QStringLiteral("previewName"));
  row->addWidget(title, 1, Qt::AlignVCenter);
  close_ = new QToolButton(header);
  close_->setObjectName(QStringLiteral("previewClose"));
  close_->setIcon(MaterialIcons::icon(QStringLiteral("close"), 20, ui::colours::secondary));
  close_->setIconSize(QSize(20, 20));
  close_->setToolTip(QStringLiteral("Close"));
  close_->setCursor(Qt::PointingHandCursor);
  close_->setStyleSheet(
      QStringLiteral("QToolButton { background: transparent; border: none; padding: 4px; }"
                     "QToolButton:hover { background: rgba(255, 255, 255, 26); border-radius: 6px; }"));
  connect(close_, &QToolButton::clicked, this, &QDialog::close);
  row->addWidget(close_);
  // The dimmed window behind it, as behind the screen's other dialogs.
  if (parentWidget()) new BlurBehind(this, 4);
  column->addWidget(header);
  body_ = new Body(this);
  body_->setObjectName(QStringLiteral("previewBody"));
  auto* bodyHolder = new QHBoxLayout;
  bodyHolder->setContentsMargins(12, 0, 12, 0);
  bodyHolder->addWidget(body_);
  column->addLayout(bodyHolder, 1);
  returnToWindowOnClose(this);
}

QSize ImagePreviewDialog::pictureBox() const { return body_->size(); }

void ImagePreviewDialog::place() {
  QWidget* window = parentWidget();
  if (!window) {
    resize(700, 500);
    return;
  }
  // At most 700 wide and three quarters of the window high, 16 from its sides and 32 from top and bottom.
  const int width = std::max(120, std::min(700, window->width() - 32));
  // The smaller of the two limits counts: a window 800 high gives 600 by the three quarters, one
  // 200 high gives 136 by the margins. Neither side goes below 120.
  const int height = std::max(120, std::min(int(window->height() * 0.75), window->height() - 64));
  resize(width, height);
  const QPoint topLeft = window->mapToGlobal(QPoint((window->width() - width) / 2, (window->height() - height) / 2));
  move(topLeft);
}

void ImagePreviewDialog::open() {
  // Sized before it is shown, so the body asks for its picture at the final size.
  place();
  QDialog::open();
}

// --- tiles ---

FileTile::FileTile(const LocalObjectEntity& node, bool compact, const QColor& folderColour, QWidget* parent)
    : QWidget(parent), node_(node), compact_(compact), folderColour_(folderColour) {
  setObjectName(QStringLiteral("fileTile"));
  setAttribute(Qt::WA_Hover);
  // Folders are sorted out first, so the type is consulted only for other nodes. Anything without
  // a thumbnail gets the document icon.
  if (node.isFolder()) {
    picture_ = Picture::folder;
  } else if (ui::showsThumbnail(node.type)) {
    picture_ = Picture::thumbnail;
  } else {
    picture_ = Picture::document;
  }
  nameText_ = node.name;
  badgeText_ = ui::badgeText(node);
  nameStyle_ = getNormalTextStyle(compact ? 10 : 11, 500);
  badgeStyle_ = getNormalTextStyle(compact ? 8 : 9, 500);
  setAccessibleName(nameText_);
  setAccessibleDescription(badgeText_);
  setCursor(Qt::PointingHandCursor);
}

FileTile::~FileTile() {
  // During a fade a next step is waiting at the clock; it is called off with the tile.
  if (animation_) Clock::instance().cancel(animation_);
}

void FileTile::setBaseToolTip(const QString& text) {
  // The plain text is kept apart from the tip shown, so setOnDisk() can build the tip again when
  // the node goes missing or returns, without adding the missing line twice.
  baseToolTip_ = text;
  const QString missing = node_.isFolder() ? QStringLiteral("Its folder is missing") : missingText();
  setToolTip(showsMissing() ? text + u'\n' + missing + QStringLiteral(": ") + node_.localFilePath : text);
}

void FileTile::setOnDisk(const std::optional<OnDisk>& found) {
  // The same finding again costs no layout and no repaint.
  if (found == onDisk_) return;
  // Going from unknown to found, or back, counts as other content, as does a new stamp or kind.
  // Any other difference renews only the badge and the tip and keeps the thumbnail.
  const bool otherContent = !onDisk_ || !found || onDisk_->stamp != found->stamp || onDisk_->kind != found->kind;
  onDisk_ = found;
  if (otherContent) {
    // Another content under the same name: its own picture, asked for when the tile is drawn.
    thumbnail_ = QPixmap();
    thumbnailRequested_ = false;
  }
  badgeText_ = ui::badgeText(node_, onDisk_);
  badgeLines_.reset();
  setAccessibleDescription(badgeText_);
  setBaseToolTip(baseToolTip_);
  update();
}

QStringList FileTile::nameLines() const {
  QStringList lines;
  for (const TextLine& line : nameLayout()) lines << line.text;
  return lines;
}

// Wrapped on first use and then kept, to at most two lines or as many as fit the height. The
// result depends on nameRect_, so code that changes the rectangle has to drop nameLines_ too, as
// resizeEvent() does.
const QList<TextLine>& FileTile::nameLayout() const {
  if (!nameLines_) {
    nameLines_ =
        layoutTextLines(nameText_, nameStyle_.font, nameRect_.width(), fittingLines(nameStyle_, nameRect_.height(), 2));
  }
  return *nameLines_;
}

const QList<TextLine>& FileTile::badgeLayout() const {
  // Dropped by resizeEvent() for the new width and by setOnDisk() for the new text.
  if (!badgeLines_) badgeLines_ = layoutTextLines(badgeText_, badgeStyle_.font, badgeRect_.width(), 1);
  return *badgeLines_;
}

void FileTile::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Laid out now, while the grid makes its tiles a few at a time, rather than all in the first paint of a
  // screenful of them.
  (void)nameLayout();
  if (badgeShown_) (void)badgeLayout();
}

void FileTile::setSelectedLook(bool selected) {
  const qreal target = selected ? 1 : 0;
  // Nothing to do when the tile is already on its way to this look or resting at it.
  if (target == lookTarget_ && (animation_ || look_ == target)) return;
  lookTarget_ = target;
  // The fade begins at the look shown now, so a change in mid fade turns round without a jump:
  // from 0.4 back to plain it runs from 0.4 to 0 over the full 150 ms.
  lookFrom_ = look_;
  lookStartMs_ = Clock::instance().nowMs();
  if (!isVisible()) {
    // Nothing to watch: the tile shows the look at once.
    look_ = target;
    update();
    return;
  }
  // A step already waiting will read the new start and target when it fires; calling step() as
  // well would set a second chain of timers going.
  if (!animation_) step();
}

void FileTile::step() {
  // The timer that led here has fired, so its id is cleared first: elsewhere a value other than
  // zero means that a step is still waiting.
  animation_ = 0;
  // Progress comes from the time passed and not from a count of steps, so late timers do not
  // stretch the fade. After 75 ms it is at 0.5, and the clamp lands it exactly on the target.
  const qreal t = std::clamp(qreal(Clock::instance().nowMs() - lookStartMs_) / kLookMs, 0.0, 1.0);
  look_ = lookFrom_ + (lookTarget_ - lookFrom_) * t;
  update();
  if (t >= 1.0) return;
  QPointer<FileTile> self(this);
  animation_ = Clock::instance().callAfter(16ms, [self] {
    if (self) self->step();
  });
}

void FileTile::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int pad = compact_ ? 4 : 6;
  const int badgeHeight = int(std::ceil(badgeStyle_.lineHeight()));
  const int nameLine = int(std::ceil(nameStyle_.lineHeight()));
  // The upper three fifths for the picture, less what two lines of the name and the badge need, so that
  // files of one name in different folders can be told apart (down to half the tile for the picture).
  const int twoLines = 2 * nameLine + badgeHeight + pad + 4;
  // With a name line of 16, a badge of 13 and a pad of 6, the texts need 55. A tile 160 high keeps
  // its three fifths, 96. One 120 high gives way from 72 to 65 and still fits two lines of name.
  // At 100 the half wins with 50, which leaves 29 for the name, so one line.
  pictureBottom_ = std::max(height() / 2, std::min(height() * 3 / 5, height() - twoLines));
  const int top = pictureBottom_;
  const int textHeight = height() - top;
  const int nameHeight = std::max(0, textHeight - badgeHeight - pad - 2);
  const int textWidth = std::max(0, width() - 2 * pad - 4);
  // A tile too small for a line of its name and the badge keeps one whole line of the name and leaves the badge
  // out, rather than cutting the name through its letters.
  badgeShown_ = nameHeight >= nameLine;
  if (badgeShown_) {
    nameRect_ = QRect(pad + 2, top + 2, textWidth, nameHeight);
    badgeRect_ = QRect(pad + 2, height() - pad - badgeHeight, textWidth, badgeHeight);
  } else {
    // The single line sits at the tile's bottom edge less the pad, but does not start above the
    // end of the picture.
    nameRect_ = QRect(pad + 2, std::max(top, height() - pad - nameLine), textWidth, nameLine);
    badgeRect_ = QRect();
  }
  nameLines_.reset();
  badgeLines_.reset();
}

void FileTile::requestThumbnail() {
  // This runs at every paint, so the flag, set before the load starts, holds it to one request. A
  // load that fails leaves the plain placeholder and is not repeated until setOnDisk() reports
  // other content.
  if (thumbnailRequested_ || picture_ != Picture::thumbnail || showsMissing()) return;
  thumbnailRequested_ = true;
  // One decode per file content at the tiles' size, kept by the loader: redraws during a sync decode nothing
  // again, and a file found retouched since is decoded anew.
  QPointer<FileTile> self(this);
  PictureCallbacks callbacks{.done =
                                 [self](const QPixmap& picture) {
                                   if (!self) return;
                                   self->thumbnail_ = picture;
                                   self->update();
                                 },
                             .failed = nullptr};
  // A known stamp goes along with the request, so a changed file is told apart from its older
  // picture under the same path.
  if (onDisk_ && onDisk_->kind == OnDisk::Kind::file) {
    LocalImageLoader::load(node_.localFilePath, onDisk_->stamp, kThumbnailBox, ImageFit::cover, this,
                           std::move(callbacks));
  } else {
    LocalImageLoader::load(node_.localFilePath, kThumbnailBox, ImageFit::cover, this, std::move(callbacks));
  }
}

void FileTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const qreal inset = kCardInset;
  const QRectF card = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  const qreal dpr = devicePixelRatioF();
  // Rounded to a whole step so that the store finds a match: a look of 0.5 is step 32. Unrounded
  // looks would need a new card for almost every frame.
  const int lookStep = qRound(look_ * kLookSteps);
  painter.drawPixmap(0, 0, cardPicture(size(), lookStep, dpr));
  painter.setRenderHint(QPainter::Antialiasing);

  const qreal pad = compact_ ? 4 : 6;
  // The area starts at inset plus pad from the top and its height takes both off again, so it ends
  // exactly at pictureBottom_, where the text part begins.
  const QRectF area(card.left() + pad, card.top() + pad, card.width() - 2 * pad, pictureBottom_ - pad - inset);
  const int iconSize = compact_ ? 32 : 40;
  const auto drawIcon = [&](const QString& name, const QColor& colour) {
    const QRectF box(area.center().x() - iconSize / 2.0, area.center().y() - iconSize / 2.0, iconSize, iconSize);
    painter.drawPixmap(box.toRect(), MaterialIcons::pixmap(name, iconSize, colour, devicePixelRatioF()));
  };
  if (showsMissing()) {
    // Nothing on disk to show: the place of its picture says so.
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::withAlpha(kMissingColour, 0.08));
    painter.drawRoundedRect(area, kPictureRadius, kPictureRadius);
    drawIcon(picture_ == Picture::folder ? QStringLiteral("folder_off") : QStringLiteral("hide_image"), kMissingColour);
  } else {
    paintPicture(painter, area, lookStep, dpr, drawIcon);
  }

  paintTextLines(painter, nameLayout(), nameStyle_, nameRect_, true,
                 mix(ui::colours::secondary, ui::colours::text, look_));
  if (badgeShown_) {
    paintTextLines(painter, badgeLayout(), badgeStyle_, badgeRect_, true,
                   showsMissing() ? kMissingColour : mix(ui::colours::disabled, ui::colours::accent, look_));
  }
}

void FileTile::paintPicture(QPainter& painter, const QRectF& area, int lookStep, qreal dpr,
                            const std::function<void(const QString&, const QColor&)>& drawIcon) {
  switch (picture_) {
    case Picture::thumbnail: {
      // Asked for from within the paint, so tiles that are never drawn load nothing.
      requestThumbnail();
      if (thumbnail_.isNull()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::colours::page);
        painter.drawRoundedRect(area, kPictureRadius, kPictureRadius);
        break;
      }
      {
        // Cover: the picture fills the area, the overhang is cut (only the part of it inside the area is drawn).
        const QSizeF source = QSizeF(thumbnail_.size()) / thumbnail_.devicePixelRatio();
        // The larger ratio wins, so both sides are covered. For a picture of 80 x 60 in an area of
        // 120 x 60 the scale is 1.5, the visible part is 80 x 40, and 10 are cut off at the top
        // and at the bottom.
        const qreal scale = std::max(area.width() / source.width(), area.height() / source.height());
        const QSizeF shown = area.size() / scale;
        // The source rectangle counts in the pixmap's own pixels, so the ratio divided out above
        // is multiplied back in.
        const QRectF from(QPointF((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2) *
                              thumbnail_.devicePixelRatio(),
                          shown * thumbnail_.devicePixelRatio());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(area, thumbnail_, from);
      }
      // Rounded by corners in the card's colour over it, rather than clipped to a rounded path each paint.
      painter.drawPixmap(area.topLeft(), roundingCorners(area.size().toSize(), lookStep, dpr));
      break;
    }
    case Picture::folder: {
      const qreal side = std::min(area.width(), area.height());
      const QRectF square(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
      painter.setPen(Qt::NoPen);
      painter.setBrush(ui::withAlpha(folderColour_, 0.10));
      painter.drawRoundedRect(square, 8, 8);
      drawIcon(QStringLiteral("folder"), folderColour_);
      break;
    }
    case Picture::document: drawIcon(QStringLiteral("description"), ui::colours::disabled); break;
  }
}

void FileTile::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  // The tap counts on release and only inside the tile, so a press can be taken back by dragging
  // off it.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tapped();
}

// Qt delivers a double click between two releases, so tapped() has run once before this and can
// run again after it.
void FileTile::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) doubleTapped();
}

void FileTile::openPreview(const QColor& iconColour) {
  // The preview gets what the tile knows of the disk, so both agree on whether the file is
  // missing. No pointer is kept, since the dialog deletes itself when closed.
  auto* dialog = new ImagePreviewDialog(node_, iconColour, this, onDisk_);
  dialog->open();
}

RawFileItem::RawFileItem(bool isSelected, const LocalObjectEntity& item, bool compact, QWidget* parent)
    : FileTile(item, compact, ui::colours::accent, parent), isSelected_(isSelected) {
  setObjectName(QStringLiteral("RawFileItem"));
  // The whole name first: the tile may have had to cut it.
  setBaseToolTip(item.name + QStringLiteral("\nDouble click to open"));
  // The tile is not visible yet, so it takes on this look at once and a selected tile does not
  // fade in when the grid is made.
  setSelectedLook(isSelected);
}

void RawFileItem::setSelected(bool selected) {
  if (selected == isSelected_) return;
  isSelected_ = selected;
  setSelectedLook(selected);
}

// Only sends the request; the tile's look stays as it is until setSelected() is called. Shift is
// read at the moment of release and decides which event goes out, each with this one id.
void RawFileItem::tapped() {
  ReadOnlyList<QString> ids(std::vector<QString>{node().id});
  if (KeyboardTrackerService::isShiftKeyPressed()) {
    send(this, PhotoSelectionEvent::AddtoSelectedRawFiles{ids});
  } else {
    send(this, PhotoSelectionEvent::SelectRawFiles{ids});
  }
}

void RawFileItem::doubleTapped() {
  if (node().isFolder()) {
    send(this, PhotoSelectionEvent::OpenRawFolder{node().id});
  } else {
    openPreview(ui::colours::secondary);
  }
}

CustomerPickedItem::CustomerPickedItem(bool, const LocalObjectEntity& item, bool compact, QWidget* parent)
    : FileTile(item, compact, ui::colours::synced, parent) {
  setObjectName(QStringLiteral("CustomerPickedItem"));
  setBaseToolTip(item.name);
}

// A folder goes to the holder as an event for the picked tree, while a file opens its preview from
// here without the holder being told. The preview's icon takes the colour that this side's folders
// have.
void CustomerPickedItem::doubleTapped() {
  if (node().isFolder()) {
    send(this, PhotoSelectionEvent::OpenCpFolder{node().id});
  } else {
    openPreview(ui::colours::synced);
  }
}

}  // namespace tarnovella
