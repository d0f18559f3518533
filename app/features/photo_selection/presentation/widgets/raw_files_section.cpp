/*
 * Shows the open folder of the raw tree as a grid of tiles, with import and delete buttons above
 * it, a sync bar below and a progress overlay during a sync. Clicks, drops and finished imports
 * become events that send() passes to the bloc; the bloc's states come back through render(),
 * which shows either the busy indicator or the data. The widgets are built in a fixed order, at
 * once or one part per buildNext() call, and all parts must exist before start() runs, because
 * render() touches widgets from the later ones. Many states arrive during a sync, so the tiles are
 * made again only when the folder's contents or the width class change.
 */
#include "features/photo_selection/presentation/widgets/raw_files_section.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <set>

#include "core/bloc/dev_log.h"
#include "core/bloc/text_form.h"
#include "core/services/app_functions.h"
#include "core/theme/material_icons.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/desktop_drop.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/unreadable_notice.h"
#include "core/widgets/wrap_layout.h"
#include "features/photo_selection/presentation/widgets/file_items.h"
#include "features/photo_selection/presentation/widgets/photo_selection_ui.h"
#include "features/photo_selection/presentation/widgets/sync_progress_overlay.h"
#include "features/photo_selection/presentation/widgets/unsync_all_dialog.h"

namespace tarnovella {
namespace {

namespace ui = photo_selection_ui;
using State = PhotoSelectionState;
using Event = PhotoSelectionEvent;

const QString kRoot = QStringLiteral("root");
constexpr int kFolderBarHeight = 48;
// With the folder bar and 2 px more, this gives the tree area its least height: 48 + 2 + 140 =
// 190.
constexpr int kLeastContentsHeight = 140;

QLabel* iconLabel(const QString& name, int size, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(MaterialIcons::pixmap(name, size, colour));
  label->setFixedSize(size, size);
  return label;
}

// The destructive look keeps ButtonLook's white text and has no border. Its tint is a darker red,
// darker(140) dividing the brightness by 1.4, so hovering darkens the button instead of lightening
// it.
ui::ButtonLook headerLook(bool destructive) {
  ui::ButtonLook look;
  if (destructive) {
    look.fill = ui::colours::destructive;
    look.tint = ui::colours::destructive.darker(140);
  } else {
    look.fill = QColor(255, 255, 255, 20);
    look.text = ui::colours::text;
    look.tint = ui::colours::accent;
    look.border = ui::colours::border;
  }
  look.height = 24;
  look.fontSize = 11;
  look.iconSize = 14;
  look.radius = 5;
  look.paddingX = 8;
  return look;
}

// Radius and padding stay at ButtonLook's defaults of 6 and 12. The sizes chosen here also feed
// the buttons' size hints, from which syncBarRowWidth() decides between one row and two.
ui::ButtonLook syncLook(bool primary, bool narrow) {
  ui::ButtonLook look;
  if (primary) {
    look.fill = ui::colours::accent;
    look.tint = Qt::white;
  } else {
    look.fill = QColor(255, 255, 255, 20);
    look.text = ui::colours::text;
    look.tint = ui::colours::accent;
    look.border = ui::colours::border;
  }
  look.height = narrow ? 28 : 32;
  look.fontSize = narrow ? 11 : 12;
  look.iconSize = narrow ? 14 : 16;
  return look;
}

// The buttons are first made with the wide look; applyWidth() replaces it when the width class
// changes.
ui::ButtonLook importLook(bool narrow) {
  ui::ButtonLook look;
  look.fill = ui::colours::accent;
  look.tint = Qt::white;
  look.height = narrow ? 36 : 40;
  look.fontSize = narrow ? 12 : 13;
  look.iconSize = narrow ? 16 : 18;
  look.radius = 8;
  look.paddingX = 16;
  return look;
}

}  // namespace

RawFilesSection::RawFilesSection(QWidget* parent) : RawFilesSection(parent, InSteps{}) { completeBuild(); }

// Builds only the header and the tree area with its busy indicator, so the section can take its
// place on the page before the costlier parts exist. The caller then has to call buildNext() until
// it returns false, or completeBuild().
RawFilesSection::RawFilesSection(QWidget* parent, InSteps) : QFrame(parent) {
  setObjectName(QStringLiteral("RawFilesSection"));
  // Its panel painted by itself: a sheet here would also take part in styling every widget inside.
  setContentsMargins(1, 1, 1, 1);
  // The order of the items matters: header, gap, tree area, gap and, from the last build part, the
  // sync bar. applyWidth() finds the two gaps by their indexes 1 and 3.
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(16, 16, 16, 16);
  column_->setSpacing(0);
  column_->addWidget(buildHeader());
  column_->addSpacing(16);

  treeArea_ = new QWidget(this);
  treeArea_->setObjectName(QStringLiteral("rawTreeArea"));
  treeStack_ = new QStackedLayout(treeArea_);
  busy_ = ui::busyIndicator(treeArea_);
  treeStack_->addWidget(busy_);
  // A row of tiles under the folder bar, at the least.
  treeArea_->setMinimumHeight(kFolderBarHeight + 2 + kLeastContentsHeight);
  column_->addWidget(treeArea_, 1);
  column_->addSpacing(8);
  delete_->hide();

  // The callbacks are held by the DesktopDrop singleton, outside this widget's lifetime, so they
  // reach the section through a guarded pointer and do nothing once it is gone.
  QPointer<RawFilesSection> self(this);
  DesktopDrop::instance().registerTarget(
      treeArea_, DropTargetCallbacks{.onEntered =
                                         [self] {
                                           if (self) self->send(Event::SetIsDropZoneEntered{true});
                                         },
                                     .onExited =
                                         [self] {
                                           if (self) self->send(Event::SetIsDropZoneEntered{false});
                                         },
                                     .onDropped =
                                         [self](std::vector<LocalObjectEntity> nodes) {
                                           // Also an empty result: the import's end takes the highlight away.
                                           if (self) self->send(Event::AddObjectsToRaw{std::move(nodes)});
                                         }});
}

// Builds one part per call and returns whether more are left. The order is fixed by what each part
// uses: the empty view goes into the stack made with the tree frame, the overlay needs that frame
// and its contents, and the width handling needs the buttons of all of them. A call after the last
// part changes nothing and returns false.
bool RawFilesSection::buildNext() {
  switch (partsBuilt_) {
    case 0: treeStack_->addWidget(buildTreeFrame()); break;
    case 1:
      // Shown until the first state says otherwise, as when the section is made at once.
      contentStack_->insertWidget(0, buildEmptyView());
      // The grid was the stack's first page, and inserting a page in front of it leaves the grid
      // current, so the empty view has to be chosen explicitly.
      contentStack_->setCurrentWidget(emptyView_);
      break;
    case 2:
      // Over the contents; over the folder bar as well when the contents are too short for its card.
      overlay_ = new SyncProgressOverlay(treeFrame_);
      overlay_->setOnStop([this] { send(Event::StopSync{}); });
      overlay_->hide();
      // The overlay lies in no layout, so it must be moved by hand whenever the contents change
      // size. The filter is installed after the overlay is created because eventFilter() uses it
      // without a check.
      contents_->installEventFilter(this);
      break;
    case 3:
      column_->addWidget(buildSyncBar());
      syncBar_->hide();
      // Comes last because applyWidth() restyles the import buttons and the sync buttons, reshapes
      // the grid and measures the sync bar.
      widthWatch_ = new ui::WindowWidthWatch(this, [this](int width) { applyWidth(width); });
      applyWidth(widthWatch_->width());
      break;
    default: return false;
  }
  return ++partsBuilt_ < kParts;
}

void RawFilesSection::completeBuild() {
  while (buildNext()) {
  }
}

// This body runs before QWidget deletes the children, so treeArea_ is still a live widget when it
// is unregistered.
RawFilesSection::~RawFilesSection() { DesktopDrop::instance().unregisterTarget(treeArea_); }

QWidget* RawFilesSection::buildHeader() {
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("rawHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(iconLabel(QStringLiteral("folder"), 18, ui::colours::accent, header));
  title_ = new NormalText(QStringLiteral("RAW FILES"), 14, 600, ui::colours::text, false, 1, header);
  // Holds the title at its full width, so that a narrow header makes the button group wrap instead
  // of squeezing the title. The width is that of the 14 px text and is not reduced when
  // applyWidth() sets 12 px.
  title_->setMinimumWidth(title_->sizeHint().width());
  row->addWidget(title_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  auto* group = new QWidget(header);
  auto* wrap = new WrapLayout(group, 6, 6);
  wrap->setAlignEnd(true);
  addFiles_ = ui::makeButton(QStringLiteral("Add Files"), QStringLiteral("upload"), headerLook(false), group);
  addFiles_->setObjectName(QStringLiteral("addFilesButton"));
  connect(addFiles_, &QPushButton::clicked, this, &RawFilesSection::importFiles);
  wrap->addWidget(addFiles_);
  addFolder_ =
      ui::makeButton(QStringLiteral("Add Folder"), QStringLiteral("create_new_folder"), headerLook(false), group);
  addFolder_->setObjectName(QStringLiteral("addFolderButton"));
  connect(addFolder_, &QPushButton::clicked, this, &RawFilesSection::importFolders);
  wrap->addWidget(addFolder_);
  delete_ = ui::makeButton(QStringLiteral("Delete"), QStringLiteral("delete"), headerLook(true), group);
  delete_->setObjectName(QStringLiteral("deleteButton"));
  // The ids are read at the click from the state rendered last, not captured when the button is
  // made. While a state without data is shown, nothing is sent. The two selection buttons of the
  // sync bar work the same way.
  connect(delete_, &QPushButton::clicked, this, [this] {
    if (const auto* data = shown_ ? shown_->as<State::Data>() : nullptr)
      send(Event::RemoveFilesFromRaw{data->selectedFileIds});
  });
  wrap->addWidget(delete_);
  auto* tag = new QLabel(QStringLiteral("Local"), group);
  tag->setObjectName(QStringLiteral("localTag"));
  tag->setStyleSheet(
      QStringLiteral("QLabel { color: #1ABC9C; background-color: rgba(26, 188, 156, 26); border-radius: 4px;"
                     "  padding: 2px 6px; font-size: 9px; font-weight: 600; }"));
  wrap->addWidget(tag);
  group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  row->addWidget(group, 0);
  return header;
}

QWidget* RawFilesSection::buildTreeFrame() {
  treeFrame_ = new QFrame(treeArea_);
  treeFrame_->setObjectName(QStringLiteral("rawTreeFrame"));
  applyTreeLook();
  auto* column = new QVBoxLayout(treeFrame_);
  column->setContentsMargins(2, 0, 2, 2);
  column->setSpacing(0);
  auto* bar = new QWidget(treeFrame_);
  bar->setObjectName(QStringLiteral("rawFolderBar"));
  bar->setFixedHeight(kFolderBarHeight);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(8);
  back_ = ui::folderBackButton(QStringLiteral("rawBackButton"), bar);
  connect(back_, &QToolButton::clicked, this, [this] { send(Event::backToParentRawFolder{}); });
  row->addWidget(back_);
  row->addWidget(iconLabel(QStringLiteral("folder_open"), 18, ui::colours::accent, bar));
  folderName_ = new NormalText(QString(), 14, 600, ui::colours::text, false, 1, bar);
  folderName_->setObjectName(QStringLiteral("rawFolderName"));
  row->addWidget(folderName_, 1, Qt::AlignVCenter);
  column->addWidget(bar);
  // Room for a long project folder path whole at the narrowest width.
  missingNotice_ = new WarningNotice(treeFrame_, 4);
  missingNotice_->setObjectName(QStringLiteral("missingNotice"));
  missingNotice_->setContentsMargins(12, 0, 12, 8);
  column->addWidget(missingNotice_);

  contents_ = new QWidget(treeFrame_);
  contents_->setObjectName(QStringLiteral("rawContents"));
  contentStack_ = new QStackedLayout(contents_);
  grid_ = new ui::TileGrid(contents_);
  grid_->setObjectName(QStringLiteral("rawGrid"));
  contentStack_->addWidget(grid_);
  column->addWidget(contents_, 1);
  return treeFrame_;
}

// The page renderTiles() chooses for a folder without children. Its two buttons lead to the same
// import methods as those in the header, so both ways end in the same event.
QWidget* RawFilesSection::buildEmptyView() {
  emptyView_ = new QWidget(contents_);
  emptyView_->setObjectName(QStringLiteral("rawEmptyView"));
  auto* column = new QVBoxLayout(emptyView_);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);
  column->addStretch(1);
  column->addWidget(iconLabel(QStringLiteral("cloud_upload"), 48, ui::colours::disabled, emptyView_), 0,
                    Qt::AlignHCenter);
  column->addWidget(new NormalText(QStringLiteral("No files yet"), 16, 600, ui::colours::text, true, 1, emptyView_));
  column->addWidget(new NormalText(QStringLiteral("Import files or folders to get started"), 12, QFont::Normal,
                                   ui::colours::secondary, true, {}, emptyView_));
  auto* buttons = new QWidget(emptyView_);
  auto* wrap = new WrapLayout(buttons, 12, 12);
  importFiles_ =
      ui::makeButton(QStringLiteral("Import Files"), QStringLiteral("insert_drive_file"), importLook(false), buttons);
  importFiles_->setObjectName(QStringLiteral("importFilesButton"));
  connect(importFiles_, &QPushButton::clicked, this, &RawFilesSection::importFiles);
  wrap->addWidget(importFiles_);
  importFolders_ =
      ui::makeButton(QStringLiteral("Import Folders"), QStringLiteral("folder"), importLook(false), buttons);
  importFolders_->setObjectName(QStringLiteral("importFoldersButton"));
  connect(importFolders_, &QPushButton::clicked, this, &RawFilesSection::importFolders);
  wrap->addWidget(importFolders_);
  auto* centre = new QHBoxLayout;
  centre->addStretch(1);
  centre->addWidget(buttons);
  centre->addStretch(1);
  column->addLayout(centre);
  auto* hint = new QHBoxLayout;
  hint->setSpacing(6);
  hint->addStretch(1);
  hint->addWidget(iconLabel(QStringLiteral("drag_indicator"), 16, ui::colours::disabled, emptyView_));
  hint->addWidget(new NormalText(QStringLiteral("Or drag and drop files here"), 11, QFont::Normal,
                                 ui::colours::disabled, false, 1, emptyView_));
  hint->addStretch(1);
  column->addLayout(hint);
  column->addStretch(1);
  return emptyView_;
}

// The buttons only send events; renderData() decides from each data state which of them are
// enabled, and render() hides the whole bar while there is no data.
QWidget* RawFilesSection::buildSyncBar() {
  syncBar_ = new QFrame(this);
  syncBar_->setObjectName(QStringLiteral("syncBar"));
  syncBar_->setStyleSheet(
      QStringLiteral("QFrame#syncBar { background-color: #1E1E1E; border: 1px solid #3A3A3A;"
                     "  border-radius: 8px; }"));
  syncGrid_ = new QGridLayout(syncBar_);
  syncGrid_->setContentsMargins(8, 8, 8, 8);
  syncGrid_->setSpacing(6);
  const auto add = [&](const QString& label, const QString& icon, const QString& name, bool primary) {
    QPushButton* button = ui::makeButton(label, icon, syncLook(primary, false), syncBar_);
    button->setObjectName(name);
    // Expanding lets each button fill its grid column, so the equal column stretches give buttons
    // of equal width.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
  };
  syncAll_ = add(QStringLiteral("Sync All"), QStringLiteral("sync"), QStringLiteral("syncAllButton"), true);
  syncSelected_ =
      add(QStringLiteral("Sync Selected"), QStringLiteral("cloud_upload"), QStringLiteral("syncSelectedButton"), false);
  unSyncSelected_ = add(QStringLiteral("UnSync Selected"), QStringLiteral("cloud_off"),
                        QStringLiteral("unSyncSelectedButton"), false);
  unSyncAll_ =
      add(QStringLiteral("UnSync All"), QStringLiteral("sync_disabled"), QStringLiteral("unSyncAllButton"), false);
  connect(syncAll_, &QPushButton::clicked, this, [this] { send(Event::SyncAllFiles{}); });
  connect(syncSelected_, &QPushButton::clicked, this, [this] {
    if (const auto* data = shown_ ? shown_->as<State::Data>() : nullptr)
      send(Event::SyncSelectedFiles{data->selectedFileIds});
  });
  connect(unSyncSelected_, &QPushButton::clicked, this, [this] {
    if (const auto* data = shown_ ? shown_->as<State::Data>() : nullptr)
      send(Event::UnSyncSelectedFiles{data->selectedFileIds});
  });
  // The customer's picks go with an UnSync All, for good: asked first when there are any.
  connect(unSyncAll_, &QPushButton::clicked, this, [this] {
    // UnSyncAllFiles is sent from the callback and not here, so the event waits for
    // confirmUnSyncAll() to call it.
    if (const auto* data = shown_ ? shown_->as<State::Data>() : nullptr)
      confirmUnSyncAll(this, *data->project.remoteFiles, [this] { send(Event::UnSyncAllFiles{}); });
  });
  // The grid is still empty at this point, so the count() test in arrangeSyncBar() lets this first
  // call through whatever syncTwoRows_ holds.
  arrangeSyncBar(false);
  return syncBar_;
}

// Places the four buttons in one row or in two rows of two, and returns early when they already
// stand that way, as this runs on every resize. The fourth button, index 3, goes to row 0, column
// 3 in one row, and to row 1, column 1 in two.
void RawFilesSection::arrangeSyncBar(bool twoRows) {
  // One row while the four whole labels fit, else two rows of two: never a button cut or left out of sight.
  if (syncGrid_->count() > 0 && twoRows == syncTwoRows_) return;
  syncTwoRows_ = twoRows;
  QPushButton* const buttons[] = {syncAll_, syncSelected_, unSyncSelected_, unSyncAll_};
  for (QPushButton* button : buttons) syncGrid_->removeWidget(button);
  for (int i = 0; i < 4; ++i) syncGrid_->addWidget(buttons[i], twoRows ? i / 2 : 0, twoRows ? i % 2 : i);
  // All four columns are set each time: after a change to two rows, columns 2 and 3 are empty, and
  // a stretch left on them would still take up half of the bar.
  for (int c = 0; c < 4; ++c) syncGrid_->setColumnStretch(c, c < (twoRows ? 2 : 4) ? 1 : 0);
}

// The width one row needs: margins of 8 + 8, three gaps of 6, so 34 px, plus the four size hints.
// Hints of 90, 110, 130 and 100 give 464. It uses hints and not current widths, so the answer does
// not depend on how the buttons are arranged now and the bar does not flip back and forth.
int RawFilesSection::syncBarRowWidth() const {
  int width = syncGrid_->contentsMargins().left() + syncGrid_->contentsMargins().right() + 3 * syncGrid_->spacing();
  for (const QPushButton* button : {syncAll_, syncSelected_, unSyncSelected_, unSyncAll_})
    width += button->sizeHint().width();
  return width;
}

// The selectors name the frame, so the border does not spread to frames inside it. Setting a sheet
// restyles everything below the frame, which is why the callers do it only when highlighted_
// changes.
void RawFilesSection::applyTreeLook() {
  treeFrame_->setStyleSheet(
      highlighted_ ? QStringLiteral("QFrame#rawTreeFrame { background-color: rgba(26, 188, 156, 13);"
                                    "  border: 2px solid #1ABC9C; border-radius: 8px; }")
                   : QStringLiteral("QFrame#rawTreeFrame { background-color: #1E1E1E; border: 1px solid #3A3A3A;"
                                    "  border-radius: 8px; }"));
}

void RawFilesSection::paintEvent(QPaintEvent*) {
  ui::RoundedFrame::paintPanel(this, ui::colours::card, ui::colours::border, 12);
}

void RawFilesSection::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // A resize can arrive between two build steps, when the sync bar does not exist yet; the last
  // step calls fitToWidth() itself through applyWidth().
  if (isBuilt()) fitToWidth();
}

// The sync bar is arranged first because its number of rows goes into the least height. With
// margins of 16, a section 496 px wide is compared at 464: a row of 464 stays in one line, a row
// of 465 breaks into two.
void RawFilesSection::fitToWidth() {
  arrangeSyncBar(syncBarRowWidth() > width() - column_->contentsMargins().left() - column_->contentsMargins().right());
  // The least height that shows the header, a row of tiles and the whole sync bar at this width: below it the
  // page scrolls instead of squeezing the tree.
  const int least = column_->minimumHeightForWidth(width());
  // The layout answers -1 when none of its items has a height that depends on the width, which the
  // first test rules out. The second keeps a resize that changes nothing from asking for a new
  // layout.
  if (least > 0 && least != minimumHeight()) setMinimumHeight(least);
}

void RawFilesSection::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  start();
}

// Runs at the first showing and not in the constructor, because the bloc is looked up from this
// widget's place among its parents. Later show events return at the flag, so there is one
// subscription. Without a bloc the section shows the initial state, which is the busy indicator.
void RawFilesSection::start() {
  if (started_) return;
  started_ = true;
  bloc_ = findBlocOrNull<PhotoSelectionBloc>(this);
  if (!bloc_) {
    render(State(State::Initial{}));
    return;
  }
  subscription_ = bloc_->listen(this, [this](const State& state) { render(state); });
  // Draws the state the bloc already has, so the section does not stay as built until the next
  // change.
  render(bloc_->state());
}

void RawFilesSection::send(PhotoSelectionEvent event) {
  // The holder offered above at the moment of sending.
  if (auto bloc = findBlocOrNull<PhotoSelectionBloc>(this)) bloc->add(std::move(event));
}

// The import may finish after the section has been deleted; the guarded pointer then drops its
// result. Otherwise the nodes take the same event as a drop.
void RawFilesSection::importFiles() {
  QPointer<RawFilesSection> self(this);
  auto sink = [self](std::vector<LocalObjectEntity> nodes) {
    if (self) self->send(Event::AddObjectsToRaw{std::move(nodes)});
  };
  AppFunctions::importFiles(this, std::move(sink));  // runs on by itself
}

void RawFilesSection::importFolders() {
  QPointer<RawFilesSection> self(this);
  auto sink = [self](std::vector<LocalObjectEntity> nodes) {
    if (self) self->send(Event::AddObjectsToRaw{std::move(nodes)});
  };
  AppFunctions::importFolders(this, std::move(sink));
}

bool RawFilesSection::showsBusyIndicator() const { return treeStack_->currentWidget() == busy_; }

QString RawFilesSection::folderName() const { return folderName_->text(); }

QString RawFilesSection::missingNotice() const { return missingNotice_->text(); }

int RawFilesSection::columns() const { return grid_->columns(); }

// Holds only the tiles made so far, so right after a large folder is opened it can be shorter than
// the folder. The cast relies on the maker in renderTiles() creating nothing but RawFileItem.
std::vector<RawFileItem*> RawFilesSection::tiles() const {
  std::vector<RawFileItem*> out;
  for (QWidget* tile : grid_->tiles()) out.push_back(static_cast<RawFileItem*>(tile));
  return out;
}

// Takes the width of the window, which sets the width class and the columns, whereas fitToWidth()
// works with the section's own width. Margins, gaps and the grid's shape are set on every call,
// fonts and button looks only when narrow turns to not narrow or back.
void RawFilesSection::applyWidth(int windowWidth) {
  windowWidth_ = windowWidth;
  const bool narrow = ui::isNarrow(windowWidth);
  const bool changed = narrow != narrow_;
  narrow_ = narrow;
  column_->setContentsMargins(narrow ? 12 : 16, narrow ? 12 : 16, narrow ? 12 : 16, narrow ? 12 : 16);
  if (QLayoutItem* gap = column_->itemAt(1); gap && gap->spacerItem())
    gap->spacerItem()->changeSize(0, narrow ? 12 : 16, QSizePolicy::Fixed, QSizePolicy::Fixed);
  if (QLayoutItem* gap = column_->itemAt(3); gap && gap->spacerItem())
    gap->spacerItem()->changeSize(0, narrow ? 6 : 8, QSizePolicy::Fixed, QSizePolicy::Fixed);
  // A spacer changed with changeSize() takes effect only after its layout is invalidated.
  column_->invalidate();
  if (changed) {
    title_->setFont([&] {
      QFont f = title_->font();
      f.setPixelSize(narrow ? 12 : 14);
      return f;
    }());
    ui::applyLook(syncAll_, QStringLiteral("sync"), syncLook(true, narrow));
    ui::applyLook(syncSelected_, QStringLiteral("cloud_upload"), syncLook(false, narrow));
    ui::applyLook(unSyncSelected_, QStringLiteral("cloud_off"), syncLook(false, narrow));
    ui::applyLook(unSyncAll_, QStringLiteral("sync_disabled"), syncLook(false, narrow));
    for (QPushButton* button : {syncAll_, syncSelected_, unSyncSelected_, unSyncAll_})
      button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ui::applyLook(importFiles_, QStringLiteral("insert_drive_file"), importLook(narrow));
    ui::applyLook(importFolders_, QStringLiteral("folder"), importLook(narrow));
  }
  // Set on every call because the columns also change within one width class: where a tile counts
  // as 200 px, 1500 px gives 7 columns and 1600 px gives 8.
  grid_->setShape(ui::gridColumnCount(windowWidth), narrow ? 6 : 8, narrow ? 0.75 : 0.85, 8);
  fitToWidth();
  // The tiles are made with the narrow flag, so the last state is drawn again. renderTiles()
  // compares tilesCompact_ with narrow_ and makes new tiles only if the class changed. The overlay
  // gets its own values back for the same reason.
  if (shown_) {
    if (const auto* data = shown_->as<State::Data>()) renderTiles(*data);
    overlay_->setValues(overlay_->values(), narrow_);
  }
}

// Keeps the state first, since the click handlers and applyWidth() read it later. A state without
// data leaves the tiles and their bookkeeping alone, so if the same folder comes back, its tiles
// are used again.
void RawFilesSection::render(const PhotoSelectionState& state) {
  shown_ = state;
  const auto* data = state.as<State::Data>();
  if (!data) {
    treeStack_->setCurrentWidget(busy_);
    delete_->hide();
    syncBar_->hide();
    overlay_->hide();
    // Such a state carries no drop flag, so the highlight is taken away here instead of staying on
    // the hidden frame.
    if (highlighted_) {
      highlighted_ = false;
      applyTreeLook();
    }
    return;
  }
  renderData(*data);
}

void RawFilesSection::renderData(const PhotoSelectionState::Data& data) {
  treeStack_->setCurrentWidget(treeFrame_);
  if (highlighted_ != data.isDropZoneEntered) {
    highlighted_ = data.isDropZoneEntered;
    applyTreeLook();
  }

  const std::optional<LocalObjectEntity>& folder = data.rawData;
  folderName_->setText(folder ? folder->name : QStringLiteral("Root Folder"));
  // The back button is hidden at the top, which is either no folder at all or the folder named
  // "root".
  back_->setVisible(folder && folder->name != kRoot);
  QString missing;
  // A missing project folder takes precedence over the count of missing files, so one notice is
  // shown at a time. With neither, the text is empty.
  if (data.missingProjectFolder) {
    missing = QStringLiteral("The folder of this project is missing: ") + *data.missingProjectFolder;
  } else if (data.missingFiles > 0) {
    missing = data.missingFiles == 1
                  ? QStringLiteral("1 file of this project is missing on this computer.")
                  : QStringLiteral("%1 files of this project are missing on this computer.").arg(data.missingFiles);
  }
  if (missing != missingNotice_->text()) missingNotice_->setText(missing);
  renderTiles(data);

  // The three sets once per state; every rule below reads them.
  const ui::SyncSets& sets = ui::syncSetsOf(*data.project.rawFiles, *data.project.remoteFiles);
  const std::set<QString> selection(data.selectedFileIds.begin(), data.selectedFileIds.end());
  // Progress alone also counts as busy, even when isLoading is false. This blocks the four sync
  // buttons; Delete depends on the selection alone.
  const bool busy = data.isLoading || data.progress.has_value();
  delete_->show();
  delete_->setEnabled(!selection.empty());
  syncBar_->show();
  // hasUnsynced() looks at the ids, not at the difference of the counts: with raw files a and b
  // and synced ids b and c, the counts are equal, yet a is not synced and the button is enabled.
  syncAll_->setEnabled(!busy && sets.hasUnsynced());
  syncSelected_->setEnabled(!busy && ui::hasUnsyncedUnderSelection(*data.project.rawFiles, selection, sets.synced));
  unSyncSelected_->setEnabled(!busy && ui::hasSyncedUnderSelection(*data.project.remoteFiles, selection));
  unSyncAll_->setEnabled(!busy && !sets.synced.empty());

  if (data.isLoading) {
    SyncProgressOverlay::Values values{
        .label = data.loadingLabel.value_or(QString()),
        .progress = data.progress,
        .estimatedTimeRemaining = data.estimatedTimeRemaining,
        .totalFilesToCompress = data.totalFilesToCompress,
        .compressedFiles = data.compressedFiles,
        .totalFilesToUpload = data.totalFilesToUpload,
        .uploadedFiles = data.uploadedFiles,
        .skippedFiles = data.skippedFiles,
        .currentFileBeingProcessed = data.currentFileBeingProcessed,
        .cloudOutage = data.cloudOutage,
    };
    // Shown anew, for a new run: its bars grow from 0, not from where the last run left them.
    if (overlay_->isHidden()) overlay_->restart();
    overlay_->setValues(values, narrow_);
    // Placing comes after setValues(), so that the overlay is measured with its new lines. While
    // it stays visible with the same shape it is not placed again here; a resize of the contents
    // is handled by eventFilter().
    if (overlay_->isHidden()) {
      overlay_->show();
      placeOverlay();
    } else if (overlay_->shape() != placedShape_) {
      placeOverlay();  // other lines: maybe another least height
    }
  } else {
    overlay_->hide();
  }
}

// Brings the grid to the folder of this state in one of two ways. If the faces and the width class
// are those shown, the existing tiles only get new disk findings or selection looks. Otherwise the
// whole set is replaced and its bookkeeping renewed.
void RawFilesSection::renderTiles(const PhotoSelectionState::Data& data) {
  const std::optional<LocalObjectEntity>& folder = data.rawData;
  static const std::vector<LocalObjectEntity> kNone;
  // The static empty list gives the reference something lasting to point to when there is no
  // folder or the folder has no list.
  const std::vector<LocalObjectEntity>& children = folder && folder->children ? *folder->children : kNone;
  contentStack_->setCurrentWidget(children.empty() ? emptyView_ : static_cast<QWidget*>(grid_));

  // A sync publishes several states per file and changes no tile: those states only move selection looks,
  // and only when the selection moved.
  if (tilesShown_ && tilesCompact_ == narrow_ && ui::facesMatch(shownFaces_, children)) {
    // A new look at the disk (after a reload, an import or a removal): the tiles show the files as found.
    if (!data.onDisk.isSameLookAs(tilesOnDisk_)) {
      // Kept in the member before the loop because the loop reaches only tiles already made; the
      // maker reads the same member for the ones still to come.
      tilesOnDisk_ = data.onDisk;
      for (QWidget* tile : grid_->tiles()) {
        auto* item = static_cast<RawFileItem*>(tile);
        item->setOnDisk(tilesOnDisk_.find(item->node().localFilePath));
      }
    }
    if (data.selectedFileIds.items() != tilesSelection_) {
      // The selection is kept twice: as a list, compared with the state's list to notice a change,
      // and as a set for a quick lookup per tile.
      tilesSelection_ = data.selectedFileIds.items();
      tilesSelected_ = std::set<QString>(tilesSelection_.begin(), tilesSelection_.end());
      for (QWidget* tile : grid_->tiles()) {
        auto* item = static_cast<RawFileItem*>(tile);
        item->setSelected(tilesSelected_.contains(item->node().id));
      }
    }
    return;
  }
  // The text form of a folder of thousands of nodes is made only for a reader.
  if (devLogOn()) devLog(QStringLiteral("Raw data: ") + (folder ? toText(*folder) : QStringLiteral("null")));
  // The maker runs later, by index, when the state it came from may be gone, so the children are
  // kept in a member. Every member the maker reads must be set before setTiles(), which may make
  // the first tiles at once.
  shownChildren_ = children;
  shownFaces_ = ui::tileFacesOf(children);
  tilesOnDisk_ = data.onDisk;
  tilesSelection_ = data.selectedFileIds.items();
  tilesSelected_ = std::set<QString>(tilesSelection_.begin(), tilesSelection_.end());
  tilesShown_ = true;
  tilesCompact_ = narrow_;
  // Tiles made later, in steps, take the selection shown by then.
  auto make = [this](int index, QWidget* parent) -> QWidget* {
    const LocalObjectEntity& child = shownChildren_[std::size_t(index)];
    auto* tile = new RawFileItem(tilesSelected_.contains(child.id), child, narrow_, parent);
    tile->setOnDisk(tilesOnDisk_.find(child.localFilePath));
    return tile;
  };
  // The count has to match shownChildren_, which the maker indexes without a check. The maker
  // holds a plain this because the grid is a child of the section and goes away with it.
  grid_->setTiles(int(shownChildren_.size()), std::move(make));
}

// Passes the event on to the base class, so the contents still handle their own resize.
bool RawFilesSection::eventFilter(QObject* watched, QEvent* event) {
  if (watched == contents_ && event->type() == QEvent::Resize) placeOverlay();
  return QFrame::eventFilter(watched, event);
}

// Covers the contents if the overlay's least height fits, else also the folder bar, by moving the
// top edge up to y = 1, just inside the frame. Contents at y 48 with a height of 140 and an
// overlay that needs 160 give a top of 1 and a height of 187. Both rectangles are in the tree
// frame's coordinates, as both widgets are its children.
void RawFilesSection::placeOverlay() {
  // Remembered so that renderData() can tell when the overlay shows other lines and has to be
  // placed again.
  placedShape_ = overlay_->shape();
  const QRect contents = contents_->geometry();
  const bool fits = overlay_->leastHeight(contents.width()) <= contents.height();
  overlay_->setGeometry(fits ? contents : contents.adjusted(0, -(contents.top() - 1), 0, 0));
  overlay_->raise();
}

}  // namespace tarnovella
