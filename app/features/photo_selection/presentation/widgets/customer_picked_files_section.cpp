/*
 * Draws the panel of files a customer picked: a header, an area with a busy sign, an empty message
 * or a folder of tiles, and a group of action buttons. It is built at once or part by part through
 * buildNext. On first show, start() finds the PhotoSelectionBloc and subscribes; its states go to
 * render(), which picks the view and hands the children to renderTiles. The window's width takes
 * another path, through applyWidth, which restyles the parts and renews the tiles when the compact
 * look changes, while fitActions arranges the buttons by the room they have.
 */
#include "features/photo_selection/presentation/widgets/customer_picked_files_section.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "core/theme/material_icons.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/normal_text.h"
#include "features/photo_selection/presentation/widgets/add_to_album_dialog.h"
#include "features/photo_selection/presentation/widgets/add_to_distribution_dialog.h"
#include "features/photo_selection/presentation/widgets/export_setup_dialog.h"
#include "features/photo_selection/presentation/widgets/file_items.h"
#include "features/photo_selection/presentation/widgets/photo_selection_ui.h"

namespace tarnovella {
namespace {

// After the raw side's first drawing of a record: a timer's step, which comes after the window's repaint (a queued
// call would come before it, in the same turn).
constexpr int kFirstRecordGapMs = 5;

namespace ui = photo_selection_ui;
using State = PhotoSelectionState;
using Event = PhotoSelectionEvent;

constexpr int kFolderBarHeight = 40;
constexpr int kLeastContentsHeight = 140;

QLabel* iconLabel(const QString& name, int size, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(MaterialIcons::pixmap(name, size, colour));
  label->setFixedSize(size, size);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// An icon in a small box tinted with its colour.
QWidget* tintedIcon(const QString& name, int size, const QColor& colour, int padding, QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName(QStringLiteral("tintedIcon"));
  // The id selector keeps the tint to the box. A plain QFrame rule would also reach the icon
  // inside, because QLabel is a QFrame.
  box->setStyleSheet(QStringLiteral("QFrame#tintedIcon { background-color: %1; border-radius: 8px; }")
                         .arg(ui::cssColour(ui::withAlpha(colour, 0.15))));
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(padding, padding, padding, padding);
  layout->addWidget(iconLabel(name, size, colour, box));
  return box;
}

}  // namespace

QColor CustomerPickedFilesSection::exportColour() { return ui::colours::synced; }
QColor CustomerPickedFilesSection::albumColour() { return QColor(0x00, 0x96, 0x88); }
QColor CustomerPickedFilesSection::distributionColour() { return ui::colours::unsynced; }

// Builds every part before it returns. With InSteps only the header is there, and the caller has
// to use buildNext or completeBuild for the rest.
CustomerPickedFilesSection::CustomerPickedFilesSection(QWidget* parent)
    : CustomerPickedFilesSection(parent, InSteps{}) {
  completeBuild();
}

CustomerPickedFilesSection::CustomerPickedFilesSection(QWidget* parent, InSteps) : QFrame(parent) {
  setObjectName(QStringLiteral("CustomerPickedFilesSection"));
  // Its panel painted by itself: a sheet here would also take part in styling every widget inside.
  setContentsMargins(1, 1, 1, 1);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(16, 16, 16, 16);
  column_->setSpacing(12);
  column_->addWidget(buildHeader());
}

// Builds the next part and tells whether more are left. The button row of step 1 has to exist
// before step 2 adds to it, and the width step comes last because applyWidth reaches into the
// title, the tree area and the buttons. Past the last case a call builds nothing and gives false.
bool CustomerPickedFilesSection::buildNext() {
  switch (partsBuilt_) {
    case 0: column_->addWidget(buildTreeArea(), 1); break;
    case 1: buildActions(); break;
    case 2: {
      // The hand-over of the picks: always enabled, whatever the state; each dialog copes with one without data.
      auto* album =
          makeActionButton(QStringLiteral("Add to Digital Album"), QStringLiteral("photo_library"), albumColour());
      album->setObjectName(QStringLiteral("addToDigitalAlbumButton"));
      connect(album, &QPushButton::clicked, this, [this] { showAddToAlbumDialog(this); });
      addActionButton(album);
      auto* distribution =
          makeActionButton(QStringLiteral("Add to Distribution"), QStringLiteral("share"), distributionColour());
      distribution->setObjectName(QStringLiteral("addToDistributionButton"));
      connect(distribution, &QPushButton::clicked, this, [this] { showAddToDistributionDialog(this); });
      addActionButton(distribution);
      break;
    }
    case 3:
      widthWatch_ = new ui::WindowWidthWatch(this, [this](int width) { applyWidth(width); });
      applyWidth(widthWatch_->width());
      // A state without data shows the busy indicator until start() draws the bloc's own.
      render(State(State::Initial{}));
      break;
    default: return false;
  }
  return ++partsBuilt_ < kParts;
}

void CustomerPickedFilesSection::completeBuild() {
  while (buildNext()) {
  }
}

void CustomerPickedFilesSection::buildActions() {
  auto* actions = new QWidget(this);
  actions->setObjectName(QStringLiteral("cpActions"));
  actions->installEventFilter(this);
  actionGrid_ = new QGridLayout(actions);
  actionGrid_->setContentsMargins(0, 0, 0, 0);
  actionGrid_->setSpacing(8);
  export_ = makeActionButton(QStringLiteral("Export Selected Files"), QStringLiteral("download"), exportColour());
  export_->setObjectName(QStringLiteral("exportSelectedFilesButton"));
  connect(export_, &QPushButton::clicked, this, &CustomerPickedFilesSection::openExportDialog);
  // Export goes in first, and fitActions counts on that: index 0 gets the double width or the row
  // of its own. The button enters the grid only when fitActions first places it.
  actions_.push_back({export_, QStringLiteral("download")});
  column_->addWidget(actions);
}

QWidget* CustomerPickedFilesSection::buildHeader() {
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("cpHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(tintedIcon(QStringLiteral("check_circle"), 16, ui::colours::synced, 4, header));
  title_ = new NormalText(QStringLiteral("CUSTOMER PICKED"), 14, 600, ui::colours::text, false, 1, header);
  // Measured at the wide size of 14, so it also covers the 12 that applyWidth sets in narrow
  // windows.
  title_->setMinimumWidth(title_->sizeHint().width());
  row->addWidget(title_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  auto* badge = new QLabel(QStringLiteral("Remote"), header);
  badge->setObjectName(QStringLiteral("remoteTag"));
  badge->setStyleSheet(
      QStringLiteral("QLabel { color: #4CAF50; background-color: rgba(76, 175, 80, 26); border-radius: 4px;"
                     "  padding: 2px 6px; font-size: 9px; font-weight: 600; }"));
  row->addWidget(badge);
  return header;
}

QWidget* CustomerPickedFilesSection::buildTreeArea() {
  auto* area = new QWidget(this);
  area->setObjectName(QStringLiteral("cpTreeArea"));
  treeStack_ = new QStackedLayout(area);
  busy_ = ui::busyIndicator(area);
  treeStack_->addWidget(busy_);

  emptyView_ = new QWidget(area);
  emptyView_->setObjectName(QStringLiteral("cpEmptyView"));
  auto* empty = new QVBoxLayout(emptyView_);
  empty->setSpacing(10);
  empty->addStretch(1);
  emptyIconBox_ = tintedIcon(QStringLiteral("people"), 40, ui::colours::synced, 16, emptyView_);
  empty->addWidget(emptyIconBox_, 0, Qt::AlignHCenter);
  emptyTitle_ =
      new NormalText(QStringLiteral("No customer selections yet"), 18, 600, ui::colours::text, true, {}, emptyView_);
  empty->addWidget(emptyTitle_);
  emptyLine_ = new NormalText(QStringLiteral("Customer selected files will appear here once they make their choices"),
                              14, QFont::Normal, ui::colours::secondary, true, {}, emptyView_);
  empty->addWidget(emptyLine_);
  empty->addStretch(1);
  treeStack_->addWidget(emptyView_);

  folderView_ = new QWidget(area);
  auto* column = new QVBoxLayout(folderView_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new QWidget(folderView_);
  bar->setObjectName(QStringLiteral("cpFolderBar"));
  bar->setFixedHeight(kFolderBarHeight);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  back_ = ui::folderBackButton(QStringLiteral("cpBackButton"), bar);
  connect(back_, &QToolButton::clicked, this, [this] { send(Event::backToParentCpFolder{}); });
  row->addWidget(back_);
  // A widget instead of layout spacing, so that render can hide the gap along with the back button
  // at the root.
  backGap_ = new QWidget(bar);
  backGap_->setFixedWidth(8);
  row->addWidget(backGap_);
  row->addWidget(iconLabel(QStringLiteral("folder_open"), 18, ui::colours::synced, bar));
  row->addSpacing(8);
  folderName_ = new NormalText(QString(), 14, 600, ui::colours::text, false, 1, bar);
  folderName_->setObjectName(QStringLiteral("cpFolderName"));
  row->addWidget(folderName_, 1, Qt::AlignVCenter);
  column->addWidget(bar);
  grid_ = new ui::TileGrid(folderView_);
  grid_->setObjectName(QStringLiteral("cpGrid"));
  column->addWidget(grid_, 1);
  treeStack_->addWidget(folderView_);
  // A row of tiles under the folder bar, at the least.
  area->setMinimumHeight(kFolderBarHeight + kLeastContentsHeight);
  return area;
}

QPushButton* CustomerPickedFilesSection::makeActionButton(const QString& label, const QString& icon,
                                                          const QColor& colour) {
  auto* button = new ui::LabelFitButton(label, this);
  // Kept on the button itself: actionLook reads the colour back at every restyle, and
  // addActionButton reads the icon name.
  button->setProperty("actionColour", colour);
  button->setProperty("actionIcon", icon);
  styleAction({button, icon});
  return button;
}

void CustomerPickedFilesSection::addActionButton(QPushButton* button) {
  button->setParent(actionGrid_->parentWidget());
  actions_.push_back({button, button->property("actionIcon").toString()});
  styleAction(actions_.back());
  // setParent above hid the button, as it does with any widget.
  button->show();
  // Forgets the arrangement, since fitActions places buttons only when it changes and would
  // otherwise leave this one out of the grid if the outcome stayed the same.
  arrangement_.reset();
  fitActions();
}

QList<QPushButton*> CustomerPickedFilesSection::actionButtons() const {
  QList<QPushButton*> out;
  for (const Action& action : actions_) out << action.button;
  return out;
}

// Worked out from narrow_ on each call, so fitActions measures labels with the same look that
// styleAction applies. A button without a valid colour property gets the accent colour.
ui::ButtonLook CustomerPickedFilesSection::actionLook(const QPushButton* button) const {
  ui::ButtonLook look;
  look.fill = button->property("actionColour").value<QColor>();
  if (!look.fill.isValid()) look.fill = ui::colours::accent;
  look.tint = Qt::white;
  look.height = narrow_ ? 40 : 44;
  look.fontSize = narrow_ ? 11 : 12;
  look.iconSize = narrow_ ? 14 : 16;
  look.radius = 8;
  return look;
}

void CustomerPickedFilesSection::styleAction(const Action& action) {
  const ui::ButtonLook look = actionLook(action.button);
  ui::applyLook(action.button, action.icon, look);
  action.button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Drops the minimum that a row arrangement set for the former look; fitActions sets it again.
  action.button->setMinimumWidth(0);
  if (auto* fitting = qobject_cast<ui::LabelFitButton*>(action.button)) fitting->setLook(look);
}

void CustomerPickedFilesSection::fitActions() {
  // Narrow windows stack the buttons. Otherwise they stand in one row (export twice as wide as each other one)
  // while every whole label fits there; else export takes a row of its own over the others; and when even
  // those do not fit side by side, they stack. A label is never cut while an arrangement has room for it.
  QWidget* row = actionGrid_->parentWidget();
  // A row that has no width yet is judged by its size hint.
  const int width = row->width() > 0 ? row->width() : row->sizeHint().width();
  const int gap = actionGrid_->spacing();
  std::vector<int> full;
  for (const Action& action : actions_) {
    const auto* fitting = qobject_cast<const ui::LabelFitButton*>(action.button);
    full.push_back(fitting ? fitting->fullWidth(actionLook(action.button)) : action.button->sizeHint().width());
  }
  const int others = int(actions_.size()) - 1;
  // For example, with a gap of 8 and full widths 180, 160 and 150, one row needs 490 + 16 = 506.
  // At width 600 it fits. At 400 each of the two others has (400 - 8) / 2 = 196, so export goes
  // above them. At 300 they have 146, less than 160, and all three are stacked.
  int inRow = gap * others;
  for (int w : full) inRow += w;
  int below = others > 0 ? (width - gap * (others - 1)) / others : width;
  bool othersFit = true;
  for (int i = 1; i <= others; ++i) othersFit = othersFit && full[std::size_t(i)] <= below;
  Arrangement arrangement = Arrangement::stacked;
  if (!narrow_) {
    if (inRow <= width) {
      arrangement = Arrangement::row;
    } else if (othersFit && full[0] <= width) {
      arrangement = Arrangement::exportAbove;
    }
  }
  if (arrangement_ != arrangement) {
    arrangement_ = arrangement;
    for (const Action& action : actions_) actionGrid_->removeWidget(action.button);
    // Stretch factors belong to the columns and outlive the removed buttons, so the old ones are
    // cleared first. Columns 0 to 7 are covered, which does for up to eight buttons in a row.
    for (int c = 0; c < 8; ++c) actionGrid_->setColumnStretch(c, 0);
    for (std::size_t i = 0; i < actions_.size(); ++i) {
      QPushButton* button = actions_[i].button;
      const int n = int(i);
      switch (arrangement) {
        case Arrangement::row: actionGrid_->addWidget(button, 0, n); break;
        case Arrangement::exportAbove:
          if (n == 0) {
            actionGrid_->addWidget(button, 0, 0, 1, std::max(1, others));
          } else {
            actionGrid_->addWidget(button, 1, n - 1);
          }
          break;
        case Arrangement::stacked: actionGrid_->addWidget(button, n, 0); break;
      }
    }
    if (arrangement == Arrangement::row) {
      for (int c = 0; c <= others; ++c) actionGrid_->setColumnStretch(c, c == 0 ? 2 : 1);
    } else if (arrangement == Arrangement::exportAbove) {
      for (int c = 0; c < others; ++c) actionGrid_->setColumnStretch(c, 1);
    }
  }
  // In a row each keeps its whole label (export takes more only from what is left).
  for (std::size_t i = 0; i < actions_.size(); ++i)
    actions_[i].button->setMinimumWidth(arrangement == Arrangement::row ? full[i] : 0);
}

void CustomerPickedFilesSection::paintEvent(QPaintEvent*) {
  ui::RoundedFrame::paintPanel(this, ui::colours::card, ui::colours::border, 12);
}

void CustomerPickedFilesSection::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // A resize can come between build steps, when the buttons may not exist yet.
  if (!isBuilt()) return;
  // Comes before the measuring, because the least height depends on how many rows the buttons
  // take.
  fitActions();
  // The least height that shows the header, a row of tiles and every action at this width: below it the page
  // scrolls instead of squeezing the tree.
  const int least = column_->minimumHeightForWidth(width());
  if (least > 0 && least != minimumHeight()) setMinimumHeight(least);
}

// Turns the window's width, not the section's own, into the narrow or wide look. Margins and the
// grid's shape are set on every call, fonts and icons only when the look changes.
void CustomerPickedFilesSection::applyWidth(int windowWidth) {
  windowWidth_ = windowWidth;
  const bool narrow = ui::isNarrow(windowWidth);
  const bool changed = narrow != narrow_;
  narrow_ = narrow;
  const int inner = narrow ? 12 : 16;
  column_->setContentsMargins(inner, inner, inner, inner);
  // styled_ lets the first call through even when narrow_ already had the right value.
  if (changed || !styled_) {
    styled_ = true;
    QFont f = title_->font();
    f.setPixelSize(narrow ? 12 : 14);
    title_->setFont(f);
    for (const Action& action : actions_) styleAction(action);
    // The box holds a single label, its icon, so the first one found is the right one.
    if (auto* icon = emptyIconBox_->findChild<QLabel*>()) {
      const int size = narrow ? 32 : 40;
      icon->setPixmap(MaterialIcons::pixmap(QStringLiteral("people"), size, ui::colours::synced));
      icon->setFixedSize(size, size);
    }
    QFont t = emptyTitle_->font();
    t.setPixelSize(narrow ? 16 : 18);
    emptyTitle_->setFont(t);
    QFont l = emptyLine_->font();
    l.setPixelSize(narrow ? 12 : 14);
    emptyLine_->setFont(l);
  }
  // Follows the restyling, as the label widths depend on the new font size.
  fitActions();
  grid_->setShape(ui::gridColumnCount(windowWidth), narrow ? 6 : 8, narrow ? 0.75 : 0.85, narrow ? 8 : 12);
  // A tile takes its compactness when it is made, so a change of look needs new tiles for the same
  // children.
  if (tilesShown_ && tilesCompact_ != narrow_) renderTiles(shownChildren_, true);
}

bool CustomerPickedFilesSection::actionsStacked() const { return arrangement_ == Arrangement::stacked; }

void CustomerPickedFilesSection::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  start();
}

// Takes effect once, at the first show. started_ is set before the lookup, so a section shown
// without a bloc does not search again at a later show and is left without a subscription.
void CustomerPickedFilesSection::start() {
  if (started_) return;
  started_ = true;
  bloc_ = findBlocOrNull<PhotoSelectionBloc>(this);
  if (!bloc_) return;
  subscription_ = bloc_->listen(this, [this](const State& state) {
    if (drawPending_) return;  // the step to come draws the latest state
    if (!drewRecord_ && state.as<State::Data>()) {
      // A record's first state is drawn a step later, once the window has drawn the raw side's: both sections
      // drawing a record for the first time (parts shown, laid out and painted for the first time) came to more
      // than a frame's time in one turn.
      drawPending_ = true;
      QTimer::singleShot(kFirstRecordGapMs, this, [this] {
        drawPending_ = false;
        // Reads the bloc's state at this moment, because states that came during the wait were
        // skipped.
        if (bloc_) render(bloc_->state());
      });
      return;
    }
    render(state);
  });
  // Draws the state that is already there, without waiting for a change. If it holds data,
  // drewRecord_ is set by this call and the listener no longer delays a drawing.
  render(bloc_->state());
}

void CustomerPickedFilesSection::send(PhotoSelectionEvent event) {
  // The bloc is looked up anew for each event, and the event is dropped when there is none.
  if (auto bloc = findBlocOrNull<PhotoSelectionBloc>(this)) bloc->add(std::move(event));
}

bool CustomerPickedFilesSection::showsBusyIndicator() const { return treeStack_->currentWidget() == busy_; }

QString CustomerPickedFilesSection::folderName() const { return folderName_->text(); }

int CustomerPickedFilesSection::columns() const { return grid_->columns(); }

std::vector<CustomerPickedItem*> CustomerPickedFilesSection::tiles() const {
  std::vector<CustomerPickedItem*> out;
  // The cast holds because renderTiles fills the grid with CustomerPickedItem widgets alone.
  for (QWidget* tile : grid_->tiles()) out.push_back(static_cast<CustomerPickedItem*>(tile));
  return out;
}

// Shows the busy view for a state without data, the empty view for data without children and the
// folder view for the rest. The busy view leaves the tiles in place, so the same folder coming
// back needs no new ones.
void CustomerPickedFilesSection::render(const PhotoSelectionState& state) {
  const auto* data = state.as<State::Data>();
  if (!data) {
    treeStack_->setCurrentWidget(busy_);
    return;
  }
  drewRecord_ = true;
  static const std::vector<LocalObjectEntity> kNone;
  const std::vector<LocalObjectEntity>& children =
      data->cpData && data->cpData->children ? *data->cpData->children : kNone;
  if (children.empty()) {
    treeStack_->setCurrentWidget(emptyView_);
    // Clears the tiles and their faces, so the next folder is compared with nothing instead of
    // with the folder before.
    renderTiles({}, false);
    return;
  }
  treeStack_->setCurrentWidget(folderView_);
  const bool atRoot = data->cpData->name == QStringLiteral("root");
  back_->setVisible(!atRoot);
  backGap_->setVisible(!atRoot);
  folderName_->setText(data->cpData->name);
  // Has to come before renderTiles: tiles that stay are told here, and new ones read tilesOnDisk_
  // as they are made.
  if (!data->onDisk.isSameLookAs(tilesOnDisk_)) {
    // A new look at the disk: the tiles show the files as found.
    tilesOnDisk_ = data->onDisk;
    for (CustomerPickedItem* tile : tiles()) tile->setOnDisk(tilesOnDisk_.find(tile->node().localFilePath));
  }
  renderTiles(children, false);
}

// Replaces the tiles unless the compact look and the children's faces are both unchanged, which
// spares a rebuild on states that touch neither. force skips that comparison.
void CustomerPickedFilesSection::renderTiles(const std::vector<LocalObjectEntity>& children, bool force) {
  if (!force && tilesShown_ && tilesCompact_ == narrow_ && ui::facesMatch(shownFaces_, children)) return;
  // When applyWidth calls this, children is shownChildren_ itself, and the assignment leaves it as
  // it was.
  shownChildren_ = children;
  shownFaces_ = ui::tileFacesOf(children);
  tilesShown_ = true;
  tilesCompact_ = narrow_;
  // Reads the children from the member by index when called, so shownChildren_ has to be filled
  // before setTiles and keep its order.
  auto make = [this](int index, QWidget* parent) -> QWidget* {
    const LocalObjectEntity& child = shownChildren_[std::size_t(index)];
    auto* tile = new CustomerPickedItem(false, child.toEntity(), narrow_, parent);
    tile->setOnDisk(tilesOnDisk_.find(child.localFilePath));
    return tile;
  };
  grid_->setTiles(int(shownChildren_.size()), std::move(make));
}

void CustomerPickedFilesSection::openExportDialog() {
  auto* dialog = new ExportSetupDialog(this);
  dialog->open();
}

bool CustomerPickedFilesSection::eventFilter(QObject* watched, QEvent* event) {
  // The button row can change width while the section does not, as when applyWidth sets other
  // margins. The event goes on to the base class either way.
  if (event->type() == QEvent::Resize && watched == actionGrid_->parentWidget()) fitActions();
  return QFrame::eventFilter(watched, event);
}

}  // namespace tarnovella
