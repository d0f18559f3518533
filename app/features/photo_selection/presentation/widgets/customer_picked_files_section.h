#pragma once

#include <QFrame>
#include <QPushButton>
#include <QToolButton>

#include <memory>
#include <optional>
#include <vector>

#include "core/bloc/subscription.h"
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"
#include "features/photo_selection/presentation/widgets/photo_selection_ui.h"

class QBoxLayout;
class QGridLayout;
class QStackedLayout;

namespace tarnovella {

class CustomerPickedItem;
class NormalText;
namespace photo_selection_ui {
class TileGrid;
class WindowWidthWatch;
}  // namespace photo_selection_ui

// The customer-picked half of the photo-selection screen: the picked part of the project's tree, folder by
// folder, and the actions on the picks below it. It keeps no data: it draws the shared state holder's states.
class CustomerPickedFilesSection final : public QFrame {
  Q_OBJECT

 public:
  explicit CustomerPickedFilesSection(QWidget* parent = nullptr);
  // Made a part at a time, for a screen that makes itself a step at a time: the frame and its header now, the
  // rest a part each buildNext() (which tells whether parts are left: the tree, export, the other actions, the
  // fit to the window's width) or all of it in completeBuild(). Shown, drawn or asked for anything only once
  // built.
  struct InSteps {};
  CustomerPickedFilesSection(QWidget* parent, InSteps);
  bool buildNext();
  void completeBuild();
  bool isBuilt() const { return partsBuilt_ == kParts; }

  // The colours of the action buttons.
  static QColor exportColour();
  static QColor albumColour();
  static QColor distributionColour();

  // A button in the look of the row of actions below the tree: a white label and icon on `colour`.
  QPushButton* makeActionButton(const QString& label, const QString& icon, const QColor& colour);
  // Puts a button made by makeActionButton in that row, after "Export Selected Files" (which stays twice as
  // wide as each added one); it follows the row's sizes as the window changes. The section owns it.
  void addActionButton(QPushButton* button);

  QPushButton* exportButton() const { return export_; }
  QList<QPushButton*> actionButtons() const;
  bool showsBusyIndicator() const;
  // Whether the holder's latest state is drawn: a record's first state comes a step after the raw side's.
  bool drawsLatestState() const { return !drawPending_; }
  QWidget* emptyView() const { return emptyView_; }
  QToolButton* backButton() const { return back_; }
  QString folderName() const;
  photo_selection_ui::TileGrid* grid() const { return grid_; }
  std::vector<CustomerPickedItem*> tiles() const;
  int columns() const;
  bool actionsStacked() const;
  // Export over the other actions, which share the row below it.
  bool exportAboveActions() const { return arrangement_ == Arrangement::exportAbove; }

  // Follows the state holder offered above it and draws its state: when first shown, or before that by a screen
  // that shows it later.
  void start();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Arrangement { row, exportAbove, stacked };
  struct Action {
    QPushButton* button;
    QString icon;
  };
  void send(PhotoSelectionEvent event);
  void render(const PhotoSelectionState& state);
  void renderTiles(const std::vector<LocalObjectEntity>& children, bool force);
  void applyWidth(int windowWidth);
  photo_selection_ui::ButtonLook actionLook(const QPushButton* button) const;
  void styleAction(const Action& action);
  void fitActions();
  void openExportDialog();
  QWidget* buildHeader();
  QWidget* buildTreeArea();
  void buildActions();

  std::shared_ptr<PhotoSelectionBloc> bloc_;
  ScopedSubscription subscription_;
  static constexpr int kParts = 4;
  int partsBuilt_ = 0;
  bool started_ = false;
  bool drewRecord_ = false;  // a data state has been drawn
  bool drawPending_ = false;
  bool narrow_ = false;
  std::vector<LocalObjectEntity> shownChildren_;
  std::vector<photo_selection_ui::TileFace> shownFaces_;
  FilesOnDisk tilesOnDisk_;  // what the tiles were told the disk holds
  int windowWidth_ = 0;
  bool tilesShown_ = false;
  bool tilesCompact_ = false;

  photo_selection_ui::WindowWidthWatch* widthWatch_ = nullptr;
  QBoxLayout* column_ = nullptr;
  NormalText* title_ = nullptr;
  QStackedLayout* treeStack_ = nullptr;
  QWidget* busy_ = nullptr;
  QWidget* emptyView_ = nullptr;
  QWidget* emptyIconBox_ = nullptr;
  NormalText* emptyTitle_ = nullptr;
  NormalText* emptyLine_ = nullptr;
  QWidget* folderView_ = nullptr;
  QToolButton* back_ = nullptr;
  QWidget* backGap_ = nullptr;
  NormalText* folderName_ = nullptr;
  photo_selection_ui::TileGrid* grid_ = nullptr;
  QGridLayout* actionGrid_ = nullptr;
  std::optional<Arrangement> arrangement_;
  bool styled_ = false;
  QPushButton* export_ = nullptr;
  std::vector<Action> actions_;
};

}  // namespace tarnovella
