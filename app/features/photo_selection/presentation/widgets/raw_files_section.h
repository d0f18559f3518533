#pragma once

#include <QFrame>
#include <QList>
#include <QPushButton>
#include <QToolButton>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/bloc/subscription.h"
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"
#include "features/photo_selection/presentation/widgets/photo_selection_ui.h"

class QStackedLayout;
class QBoxLayout;
class QGridLayout;

namespace tarnovella {

class NormalText;
class RawFileItem;
class WarningNotice;
class SyncProgressOverlay;
namespace photo_selection_ui {
class TileGrid;
class WindowWidthWatch;
}  // namespace photo_selection_ui

// The raw half of the photo-selection screen: the project's local tree, folder by folder, with import by
// picker or drop, Delete, the four sync operations and the progress overlay. It keeps no data: it draws the
// shared state holder's states and sends it events.
class RawFilesSection final : public QFrame {
  Q_OBJECT

 public:
  explicit RawFilesSection(QWidget* parent = nullptr);
  // Made a part at a time, for a screen that makes itself a step at a time: the frame and its header now, the
  // rest a part each buildNext() (which tells whether parts are left: the tree's frame, its empty view, the
  // progress overlay, the sync bar) or all of it in completeBuild(). Shown, drawn or asked for anything only once
  // built.
  struct InSteps {};
  RawFilesSection(QWidget* parent, InSteps);
  bool buildNext();
  void completeBuild();
  bool isBuilt() const { return partsBuilt_ == kParts; }
  ~RawFilesSection() override;

  QPushButton* addFilesButton() const { return addFiles_; }
  QPushButton* addFolderButton() const { return addFolder_; }
  QPushButton* deleteButton() const { return delete_; }
  QWidget* treeArea() const { return treeArea_; }
  bool showsBusyIndicator() const;
  bool isDropHighlighted() const { return highlighted_; }
  QToolButton* backButton() const { return back_; }
  QString folderName() const;
  // The line over the tiles that says what of the project is missing on disk; empty when nothing is.
  QString missingNotice() const;
  QWidget* emptyView() const { return emptyView_; }
  QPushButton* importFilesButton() const { return importFiles_; }
  QPushButton* importFoldersButton() const { return importFolders_; }
  photo_selection_ui::TileGrid* grid() const { return grid_; }
  std::vector<RawFileItem*> tiles() const;
  SyncProgressOverlay* overlay() const { return overlay_; }
  QWidget* syncBar() const { return syncBar_; }
  bool syncBarInTwoRows() const { return syncTwoRows_; }
  QPushButton* syncAllButton() const { return syncAll_; }
  QPushButton* syncSelectedButton() const { return syncSelected_; }
  QPushButton* unSyncSelectedButton() const { return unSyncSelected_; }
  QPushButton* unSyncAllButton() const { return unSyncAll_; }
  int columns() const;

  // Draws one state of the holder: every state it publishes comes here.
  void render(const PhotoSelectionState& state);

  // Follows the state holder offered above it and draws its state: when first shown, or before that by a screen
  // that shows it later.
  void start();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fitToWidth();
  void arrangeSyncBar(bool twoRows);
  int syncBarRowWidth() const;
  void send(PhotoSelectionEvent event);
  void renderData(const PhotoSelectionState::Data& data);
  void renderTiles(const PhotoSelectionState::Data& data);
  void applyWidth(int windowWidth);
  void importFiles();
  void importFolders();
  QWidget* buildHeader();
  QWidget* buildTreeFrame();
  QWidget* buildEmptyView();
  QWidget* buildSyncBar();
  void placeOverlay();
  void applyTreeLook();

  std::shared_ptr<PhotoSelectionBloc> bloc_;
  ScopedSubscription subscription_;
  static constexpr int kParts = 4;
  int partsBuilt_ = 0;
  bool started_ = false;
  std::optional<PhotoSelectionState> shown_;
  int windowWidth_ = 0;
  bool narrow_ = false;

  // What the grid shows now: the open folder's children as drawn, and whether drawn compact.
  std::vector<LocalObjectEntity> shownChildren_;
  std::vector<photo_selection_ui::TileFace> shownFaces_;
  FilesOnDisk tilesOnDisk_;              // what the tiles were told the disk holds
  std::vector<QString> tilesSelection_;  // the selection the tiles show
  std::set<QString> tilesSelected_;      // the same, to look up
  bool tilesShown_ = false;
  bool tilesCompact_ = false;
  bool highlighted_ = false;
  int placedShape_ = -1;  // the overlay's lines when it was last placed

  photo_selection_ui::WindowWidthWatch* widthWatch_ = nullptr;
  QBoxLayout* column_ = nullptr;
  NormalText* title_ = nullptr;
  QPushButton* addFiles_ = nullptr;
  QPushButton* addFolder_ = nullptr;
  QPushButton* delete_ = nullptr;
  QWidget* treeArea_ = nullptr;
  QStackedLayout* treeStack_ = nullptr;
  QWidget* busy_ = nullptr;
  QFrame* treeFrame_ = nullptr;
  QToolButton* back_ = nullptr;
  NormalText* folderName_ = nullptr;
  WarningNotice* missingNotice_ = nullptr;
  QWidget* contents_ = nullptr;
  QStackedLayout* contentStack_ = nullptr;
  QWidget* emptyView_ = nullptr;
  QPushButton* importFiles_ = nullptr;
  QPushButton* importFolders_ = nullptr;
  photo_selection_ui::TileGrid* grid_ = nullptr;
  SyncProgressOverlay* overlay_ = nullptr;
  QWidget* syncBar_ = nullptr;
  QGridLayout* syncGrid_ = nullptr;
  bool syncTwoRows_ = false;
  QPushButton* syncAll_ = nullptr;
  QPushButton* syncSelected_ = nullptr;
  QPushButton* unSyncSelected_ = nullptr;
  QPushButton* unSyncAll_ = nullptr;
};

}  // namespace tarnovella
