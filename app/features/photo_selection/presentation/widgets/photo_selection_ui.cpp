#include "features/photo_selection/presentation/widgets/photo_selection_ui.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/theme/material_icons.h"
#include "core/widgets/list_page_parts.h"
#include "core/utils/hash.h"

namespace tarnovella::photo_selection_ui {

WidthClass widthClassOf(int windowWidth) {
  if (windowWidth < 768) return WidthClass::narrow;
  if (windowWidth < 1024) return WidthClass::medium;
  return WidthClass::wide;
}

int gridColumnCount(int windowWidth) {
  const double w = windowWidth;
  double tile = 200;
  switch (widthClassOf(windowWidth)) {
    case WidthClass::narrow: tile = (w - 48) / 2; break;
    case WidthClass::medium: tile = (w - 80) / 3; break;
    case WidthClass::wide: break;
  }
  if (tile <= 0) return 1;
  return std::clamp(int(std::floor(w / tile)), 1, 8);
}

namespace {

// The ids of R, in tree order.
template <typename Visit>
void forEachRawId(const std::vector<LocalObjectEntity>& nodes, const Visit& visit) {
  for (const LocalObjectEntity& node : nodes) {
    if (node.isFolder() && node.children) {
      forEachRawId(*node.children, visit);
    } else {
      visit(node.id);
    }
  }
}

bool hasAddress(const RemoteObjectEntity& node) { return node.url && !node.url->isEmpty(); }

// The ids of S, in tree order.
template <typename Visit>
void forEachSyncedId(const std::vector<RemoteObjectEntity>& nodes, const Visit& visit) {
  for (const RemoteObjectEntity& node : nodes) {
    if (node.type == QStringLiteral("folder") && node.children) {
      forEachSyncedId(*node.children, visit);
    } else if (hasAddress(node)) {
      visit(node.id);
    }
  }
}

// One id's part of a signature: the text it points at, not the text itself. The kept sets hold on to every id
// that went into their signature, so none of those texts is freed and no other text can take its place: the same
// pointer and length is the same id. An equal id in a text of its own only costs making the sets again.
std::size_t idMark(const QString& id) {
  return hashCombine(std::hash<const void*>{}(id.constData()), std::size_t(id.size()));
}

// What R and S are made of, in one number: the same trees give the same, a changed id, address or order
// another one (but for a chance of one in 2^64).
std::size_t signatureOf(const std::vector<LocalObjectEntity>& rawFiles,
                        const std::vector<RemoteObjectEntity>& remoteFiles) {
  std::size_t raw = 0;
  std::size_t synced = 0;
  forEachRawId(rawFiles, [&](const QString& id) { raw = hashCombine(raw, idMark(id)); });
  forEachSyncedId(remoteFiles, [&](const QString& id) { synced = hashCombine(synced, idMark(id)); });
  return hashCombine(raw, synced);
}

bool unsyncedUnder(const LocalObjectEntity& node, const std::set<QString>& selection, const QSet<QString>& synced,
                   bool ancestorSelected) {
  const bool selected = ancestorSelected || selection.contains(node.id);
  if (node.isFolder() && node.children) {
    return std::ranges::any_of(*node.children, [&](const LocalObjectEntity& child) {
      return unsyncedUnder(child, selection, synced, selected);
    });
  }
  return selected && !synced.contains(node.id);
}

bool syncedUnder(const RemoteObjectEntity& node, const std::set<QString>& selection, bool ancestorSelected) {
  const bool selected = ancestorSelected || selection.contains(node.id);
  if (node.type == QStringLiteral("folder") && node.children) {
    return std::ranges::any_of(
        *node.children, [&](const RemoteObjectEntity& child) { return syncedUnder(child, selection, selected); });
  }
  return selected && hasAddress(node);
}

}  // namespace

const SyncSets& syncSetsOf(const std::vector<LocalObjectEntity>& rawFiles,
                           const std::vector<RemoteObjectEntity>& remoteFiles) {
  // Every state of a sync asks, from the page and from the raw section, several times a file, while the trees
  // change about once a second: the sets are made again only when a walk that only hashes finds other files.
  static std::optional<std::size_t> keptSignature;
  static SyncSets kept;
  static std::vector<QString> keptIds;  // every id of the signature, held (see idMark)
  const std::size_t signature = signatureOf(rawFiles, remoteFiles);
  if (keptSignature == signature) return kept;
  SyncSets sets;
  std::vector<QString> ids;
  forEachRawId(rawFiles, [&](const QString& id) {
    sets.raw.insert(id);
    ids.push_back(id);
  });
  forEachSyncedId(remoteFiles, [&](const QString& id) {
    sets.synced.insert(id);
    ids.push_back(id);
  });
  sets.rawNotSynced =
      int(std::ranges::count_if(sets.raw, [&](const QString& id) { return !sets.synced.contains(id); }));
  kept = std::move(sets);
  keptIds = std::move(ids);
  keptSignature = signature;
  return kept;
}

bool hasUnsyncedUnderSelection(const std::vector<LocalObjectEntity>& rawFiles, const std::set<QString>& selection,
                               const QSet<QString>& synced) {
  if (selection.empty()) return false;
  return std::ranges::any_of(
      rawFiles, [&](const LocalObjectEntity& node) { return unsyncedUnder(node, selection, synced, false); });
}

bool hasSyncedUnderSelection(const std::vector<RemoteObjectEntity>& remoteFiles, const std::set<QString>& selection) {
  if (selection.empty()) return false;
  return std::ranges::any_of(remoteFiles,
                             [&](const RemoteObjectEntity& node) { return syncedUnder(node, selection, false); });
}

std::vector<TileFace> tileFacesOf(const std::vector<LocalObjectEntity>& nodes) {
  std::vector<TileFace> faces;
  faces.reserve(nodes.size());
  for (const LocalObjectEntity& node : nodes) {
    faces.push_back(TileFace{node.id, node.name, node.type, node.localFilePath, node.size,
                             node.children ? node.children->size() : 0});
  }
  return faces;
}

bool facesMatch(const std::vector<TileFace>& faces, const std::vector<LocalObjectEntity>& nodes) {
  if (faces.size() != nodes.size()) return false;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const TileFace& face = faces[i];
    const LocalObjectEntity& node = nodes[i];
    if (face.id != node.id || face.name != node.name || face.type != node.type ||
        face.localFilePath != node.localFilePath || face.size != node.size ||
        face.items != (node.children ? node.children->size() : 0))
      return false;
  }
  return true;
}

QString badgeText(const LocalObjectEntity& node, const std::optional<OnDisk>& found) {
  if (found && found->isMissing()) return QStringLiteral("Missing");
  if (node.isFolder()) {
    const std::size_t count = node.children ? node.children->size() : 0;
    return QString::number(count) + QStringLiteral(" items");
  }
  const double size = found && found->kind == OnDisk::Kind::file ? double(found->stamp.size) : node.size;
  return QString::number(std::llround(size / 1024.0)) + QStringLiteral(" KB");
}

bool showsThumbnail(const QString& type) {
  const QString lower = type.toLower();
  return lower == QStringLiteral(".jpg") || lower == QStringLiteral(".jpeg") || lower == QStringLiteral(".png");
}

// --- the window's width ---

WindowWidthWatch::WindowWidthWatch(QWidget* watched, std::function<void(int)> changed)
    : QObject(watched), watched_(watched), changed_(std::move(changed)) {
  watched_->installEventFilter(this);
  follow();
}

int WindowWidthWatch::width() const { return watched_->window()->width(); }

void WindowWidthWatch::follow() {
  QWidget* window = watched_->window();
  if (window == window_) return;
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  if (window_ && window_ != watched_) window_->installEventFilter(this);
}

bool WindowWidthWatch::eventFilter(QObject* object, QEvent* event) {
  const QEvent::Type type = event->type();
  if (object == watched_ && (type == QEvent::ParentChange || type == QEvent::Show)) follow();
  if ((object == window_ && type == QEvent::Resize) || (object == watched_ && type == QEvent::Show)) {
    const int now = width();
    if (now != lastWidth_) {
      lastWidth_ = now;
      changed_(now);
    }
  }
  return false;
}

// --- the grid ---

TileGrid::TileGrid(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("tileScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(false);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  canvas_ = new QWidget;
  canvas_->setObjectName(QStringLiteral("tileCanvas"));
  canvas_->setAttribute(Qt::WA_NoSystemBackground);
  scroll_->setWidget(canvas_);
  scroll_->viewport()->setAutoFillBackground(false);
  canvas_->setAutoFillBackground(false);
  layout->addWidget(scroll_);
  // The viewport narrows when the scroll bar comes: the columns follow it.
  scroll_->viewport()->installEventFilter(this);
}

bool TileGrid::eventFilter(QObject* object, QEvent* event) {
  if (object == scroll_->viewport() && event->type() == QEvent::Resize) relayout();
  return false;
}

void TileGrid::setShape(int columns, int spacing, qreal ratio, int margin) {
  if (columns == columns_ && spacing == spacing_ && ratio == ratio_ && margin == margin_) return;
  columns_ = std::max(1, columns);
  spacing_ = spacing;
  ratio_ = ratio;
  margin_ = margin;
  relayout();
}

void TileGrid::setTiles(int count, Maker make) {
  const bool tilesShown = made_ > 0;
  ++generation_;
  stepQueued_ = false;
  for (QWidget* old : slots_) delete old;
  count_ = std::max(0, count);
  slots_.assign(std::size_t(count_), nullptr);
  made_ = 0;
  nextInOrder_ = 0;
  madeInOrder_.clear();
  madeChanged_ = false;
  make_ = std::move(make);
  relayout();
  if (tilesShown) {
    // Tiles in the place of tiles: those in view at once, so that the window never shows the grid empty between.
    makeStep(tilesAtOnce());
    makeRestInSteps();
    return;
  }
  // The first tiles of a grid that shows none (a page that opens, a folder after an empty one): its frame is drawn
  // first (the folder bar, the page's counts, the grid at its whole height) and the tiles in view come in the step
  // after it. Made at once, they and that frame's other work were one turn of more than a frame's time.
  makeRestInSteps(tilesAtOnce());
}

const std::vector<QWidget*>& TileGrid::tiles() const {
  if (madeChanged_) {
    madeInOrder_.clear();
    madeInOrder_.reserve(std::size_t(made_));
    for (QWidget* tile : slots_)
      if (tile) madeInOrder_.push_back(tile);
    madeChanged_ = false;
  }
  return madeInOrder_;
}

QWidget* TileGrid::tileAt(int index) const {
  return index >= 0 && index < count_ ? slots_[std::size_t(index)] : nullptr;
}

int TileGrid::tilesAtOnce() const {
  const int rows = int(std::ceil(scroll_->viewport()->height() / std::max(1.0, tileHeight_ + spacing_))) + 1;
  return columns_ * std::max(2, rows);
}

void TileGrid::make(int index) {
  QWidget* tile = make_(index, canvas_);
  if (tile->parentWidget() != canvas_) tile->setParent(canvas_);
  slots_[std::size_t(index)] = tile;
  ++made_;
  madeChanged_ = true;
  place(index);
  tile->show();
}

void TileGrid::makeStep(int most) {
  // A few milliseconds of making at a time, so that the window's own events and paints come between the steps.
  constexpr qint64 kStepNs = 3'000'000;
  if (!isVisible()) return;
  QElapsedTimer step;
  step.start();
  int madeNow = 0;
  const auto more = [&] { return madeNow < most && (madeNow == 0 || step.nsecsElapsed() < kStepNs); };
  // The rows in view, and one more below, first.
  const qreal row = std::max(1.0, tileHeight_ + spacing_);
  const int top = scroll_->verticalScrollBar()->value();
  const int firstRow = std::max(0, int(std::floor((top - margin_) / row)));
  const int lastRow = int(std::ceil((top + scroll_->viewport()->height() - margin_) / row));
  const int from = std::min(count_, firstRow * columns_);
  const int to = std::min(count_, (lastRow + 1) * columns_);
  for (int i = from; i < to && more(); ++i)
    if (!slots_[std::size_t(i)]) {
      make(i);
      ++madeNow;
    }
  while (nextInOrder_ < count_ && more()) {
    if (!slots_[std::size_t(nextInOrder_)]) {
      make(nextInOrder_);
      ++madeNow;
    }
    ++nextInOrder_;
  }
  while (nextInOrder_ < count_ && slots_[std::size_t(nextInOrder_)]) ++nextInOrder_;
}

// Between two steps: time for the window to draw the tiles of the last one before the next is made.
constexpr int kRestStepGapMs = 5;

void TileGrid::makeRestInSteps(int most) {
  if (allTilesMade() || stepQueued_ || !isVisible()) return;
  stepQueued_ = true;
  // A timer, not a queued call: a queued call would come before the window's repaint, in the same turn.
  QTimer::singleShot(kRestStepGapMs, this, [this, most, generation = generation_] {
    if (generation != generation_) return;
    stepQueued_ = false;
    makeStep(most);
    makeRestInSteps();
  });
}

void TileGrid::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  makeRestInSteps();
}

void TileGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void TileGrid::place(int index) const {
  const int row = index / columns_;
  const int column = index % columns_;
  const int x = margin_ + int(std::round(column * (tileWidth_ + spacing_)));
  const int y = margin_ + int(std::round(row * (tileHeight_ + spacing_)));
  slots_[std::size_t(index)]->setGeometry(x, y, int(std::round(tileWidth_)), int(std::round(tileHeight_)));
}

void TileGrid::relayout() {
  const int available = std::max(1, scroll_->viewport()->width());
  const int inner = std::max(1, available - 2 * margin_);
  tileWidth_ = std::max(1.0, qreal(inner - spacing_ * (columns_ - 1)) / columns_);
  tileHeight_ = tileWidth_ / ratio_;
  // The height of every tile, made or still to come.
  const int rows = (count_ + columns_ - 1) / columns_;
  for (int i = 0; i < count_; ++i)
    if (slots_[std::size_t(i)]) place(i);
  const int height = rows == 0 ? 0 : 2 * margin_ + int(std::ceil(rows * tileHeight_ + (rows - 1) * spacing_));
  canvas_->resize(available, std::max(height, 1));
}

// --- small parts ---

QToolButton* folderBackButton(const QString& objectName, QWidget* parent) {
  auto* back = new QToolButton(parent);
  back->setObjectName(objectName);
  back->setIcon(MaterialIcons::icon(QStringLiteral("arrow_back"), 18, colours::text));
  back->setIconSize(QSize(18, 18));
  back->setMinimumSize(32, 32);
  back->setToolTip(QStringLiteral("Back"));
  back->setCursor(Qt::PointingHandCursor);
  back->setStyleSheet(
      QStringLiteral("QToolButton { background: transparent; border: none; border-radius: 6px; }"
                     "QToolButton:hover { background: rgba(255, 255, 255, 26); }"));
  return back;
}

RoundedFrame::RoundedFrame(QColor fill, QColor border, qreal radius, QWidget* parent)
    : QFrame(parent), fill_(fill), border_(border), radius_(radius) {
  setContentsMargins(1, 1, 1, 1);
}

void RoundedFrame::paintPanel(QWidget* widget, const QColor& fill, const QColor& border, qreal radius) {
  QPainter painter(widget);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(fill);
  if (border.alpha() > 0) {
    painter.setPen(QPen(border, 1));
    painter.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
  } else {
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(widget->rect()), radius, radius);
  }
}

void RoundedFrame::paintEvent(QPaintEvent*) { paintPanel(this, fill_, border_, radius_); }

QWidget* busyIndicator(QWidget* parent) {
  auto* holder = new QWidget(parent);
  holder->setObjectName(QStringLiteral("busyIndicator"));
  auto* layout = new QVBoxLayout(holder);
  layout->addWidget(busyBar(holder, 120, QColor(0x3A, 0x3A, 0x3A)), 0, Qt::AlignCenter);
  return holder;
}

QColor withAlpha(QColor colour, qreal alpha) {
  colour.setAlphaF(float(alpha));
  return colour;
}

QString cssColour(const QColor& colour) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(colour.red())
      .arg(colour.green())
      .arg(colour.blue())
      .arg(colour.alpha());
}

namespace {

// `over` laid over `under` at the fraction, as one opaque colour (style sheets draw one fill per state).
QColor blend(const QColor& under, const QColor& over, qreal fraction) {
  const qreal a = over.alphaF() * fraction;
  const qreal underAlpha = under.alphaF();
  const qreal outAlpha = a + underAlpha * (1 - a);
  if (outAlpha <= 0) return QColor(0, 0, 0, 0);
  const auto mix = [&](qreal o, qreal u) { return (o * a + u * underAlpha * (1 - a)) / outAlpha; };
  QColor out;
  out.setRgbF(float(mix(over.redF(), under.redF())), float(mix(over.greenF(), under.greenF())),
              float(mix(over.blueF(), under.blueF())), float(outAlpha));
  return out;
}

}  // namespace

void applyLook(QPushButton* button, const QString& icon, const ButtonLook& look) {
  // Polished first: a later polish would put the theme's least button size back over the height set here.
  button->ensurePolished();
  const QString border = look.border ? QStringLiteral("1px solid ") + cssColour(*look.border) : QStringLiteral("none");
  const QString sheet =
      QStringLiteral(
          "QPushButton { background-color: %1; color: %2; border: %3; border-radius: %4px;"
          "  padding: 0 %5px; font-size: %6px; font-weight: 600; }"
          "QPushButton:hover { background-color: %7; }"
          "QPushButton:pressed { background-color: %8; }"
          "QPushButton:disabled { background-color: rgba(138, 138, 138, 20); color: #8A8A8A;"
          "  border: 1px solid rgba(138, 138, 138, 40); }")
          .arg(cssColour(look.fill), cssColour(look.text), border)
          .arg(look.radius)
          .arg(look.paddingX)
          .arg(look.fontSize)
          .arg(cssColour(blend(look.fill, look.tint, 0.10)), cssColour(blend(look.fill, look.tint, 0.20)));
  // Setting a sheet polishes the button again, even the same one.
  if (button->styleSheet() != sheet) button->setStyleSheet(sheet);
  if (!icon.isEmpty()) {
    // The disabled mode of the helper's icon fades it; the grey of a disabled button's text is close to it.
    button->setIcon(MaterialIcons::icon(icon, look.iconSize, look.text));
    button->setIconSize(QSize(look.iconSize, look.iconSize));
  }
  button->setFixedHeight(look.height);
  button->setCursor(Qt::PointingHandCursor);
}

LabelFitButton::LabelFitButton(const QString& label, QWidget* parent) : QPushButton(label, parent), label_(label) {}

int LabelFitButton::fullWidth(const ButtonLook& look) const {
  QFont font = this->font();
  font.setPixelSize(look.fontSize);
  font.setWeight(QFont::DemiBold);
  const int icon = this->icon().isNull() ? 0 : look.iconSize + 4;
  return int(std::ceil(QFontMetricsF(font).horizontalAdvance(label_))) + icon + 2 * look.paddingX + 2;
}

void LabelFitButton::setLook(const ButtonLook& look) {
  paddingX_ = look.paddingX;
  fit();
}

QSize LabelFitButton::sizeHint() const {
  const QSize shown = QPushButton::sizeHint();
  const QFontMetrics metrics(font());
  return shown + QSize(std::max(0, metrics.horizontalAdvance(label_) - metrics.horizontalAdvance(text())), 0);
}

void LabelFitButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  fit();
}

void LabelFitButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit();
}

void LabelFitButton::fit() {
  // The room the style leaves the text: the padding on both sides, the icon and its gap.
  const int icon = this->icon().isNull() ? 0 : iconSize().width() + 4;
  const qreal room = width() - icon - 2 * paddingX_;
  const QFontMetricsF metrics(font());
  const QString shown = metrics.horizontalAdvance(label_) <= room + 0.5
                            ? label_
                            : metrics.elidedText(label_, Qt::ElideRight, std::max<qreal>(0, room));
  if (text() != shown) setText(shown);
  setToolTip(shown == label_ ? QString() : label_);
}

QPushButton* makeButton(const QString& label, const QString& icon, const ButtonLook& look, QWidget* parent) {
  auto* button = new QPushButton(label, parent);
  applyLook(button, icon, look);
  return button;
}

}  // namespace tarnovella::photo_selection_ui
