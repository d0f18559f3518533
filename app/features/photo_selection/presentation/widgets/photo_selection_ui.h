#pragma once

#include <QColor>
#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "core/models/local_object.h"
#include "core/models/remote_object.h"
#include "core/services/files_on_disk.h"

class QScrollArea;
class QToolButton;

namespace tarnovella {

// The pieces the photo-selection screens share: width classes, the grid rule, the sync counts, tile texts,
// the grid of tiles and the buttons.
namespace photo_selection_ui {

namespace colours {
inline const QColor accent{0x1A, 0xBC, 0x9C};
inline const QColor card{0x2A, 0x2A, 0x2A};
inline const QColor page{0x1E, 0x1E, 0x1E};
inline const QColor border{0x3A, 0x3A, 0x3A};
inline const QColor text{0xE8, 0xE8, 0xE8};
inline const QColor secondary{0xB3, 0xB3, 0xB3};
inline const QColor disabled{0x8A, 0x8A, 0x8A};
inline const QColor destructive{0xE5, 0x73, 0x73};
inline const QColor unsynced{0xFF, 0x98, 0x00};
inline const QColor synced{0x4C, 0xAF, 0x50};
inline const QColor light{0xF5, 0xF5, 0xF5};
}  // namespace colours

// Widths of the window in logical pixels.
enum class WidthClass { narrow, medium, wide };
WidthClass widthClassOf(int windowWidth);
inline bool isNarrow(int windowWidth) { return widthClassOf(windowWidth) == WidthClass::narrow; }

// Columns of both tile grids for a window width: floor(W / t), 1..8, where the tile width t is (W - 48) / 2
// narrow, (W - 80) / 3 medium and 200 wide.
int gridColumnCount(int windowWidth);

// The file ids of the raw tree (R) and the synced ids of the remote tree (S). A folder with a children list
// counts through its descendants; anything else by its own id (on the remote side only with a download address).
// Hash sets: every state of a sync reads them, over trees of thousands of files.
struct SyncSets {
  QSet<QString> raw;
  QSet<QString> synced;
  int rawNotSynced = 0;  // the size of R minus S
  bool hasUnsynced() const { return rawNotSynced > 0; }
  // The unsynced chip: a difference of counts, so synced ids outside the raw tree lower it.
  int unsyncedCount() const { return int(raw.size()) - int(synced.size()); }
};
// The reference holds until the next call (one set of trees is kept, for the UI thread).
const SyncSets& syncSetsOf(const std::vector<LocalObjectEntity>& rawFiles,
                           const std::vector<RemoteObjectEntity>& remoteFiles);

// Whether a file at or under a selected node of the raw tree is not synced.
bool hasUnsyncedUnderSelection(const std::vector<LocalObjectEntity>& rawFiles, const std::set<QString>& selection,
                               const QSet<QString>& synced);
// Whether a file at or under a selected node of the remote tree has a download address.
bool hasSyncedUnderSelection(const std::vector<RemoteObjectEntity>& remoteFiles, const std::set<QString>& selection);

// What a tile shows of its node, taken when the tile is made: the tiles of a folder are made again when any
// of it changes (a folder's lists are shared and change in place, so the count is taken, not the list).
struct TileFace {
  QString id;
  QString name;
  QString type;
  QString localFilePath;
  double size = 0;
  std::size_t items = 0;
  bool operator==(const TileFace&) const = default;
};
std::vector<TileFace> tileFacesOf(const std::vector<LocalObjectEntity>& nodes);
// Whether `faces` are what tileFacesOf(nodes) would give, without making them: a state asks every time.
bool facesMatch(const std::vector<TileFace>& faces, const std::vector<LocalObjectEntity>& nodes);

// A tile's badge: "<n> items" for a folder (0 without a list), else the size in whole kilobytes + " KB": the size
// of the file as found on disk when it was looked at, else the record's; "Missing" for a node found missing.
QString badgeText(const LocalObjectEntity& node, const std::optional<OnDisk>& found = std::nullopt);
// Whether a tile shows the file's picture: ".jpg", ".jpeg" and ".png", in any case.
bool showsThumbnail(const QString& type);

// Calls back whenever the window that holds `watched` changes its width (also after `watched` moves into
// another window), and tells the width now.
class WindowWidthWatch final : public QObject {
  Q_OBJECT

 public:
  WindowWidthWatch(QWidget* watched, std::function<void(int)> changed);
  // The logical width of the window that holds the widget.
  int width() const;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  void follow();

  QWidget* watched_;
  QPointer<QWidget> window_;
  std::function<void(int)> changed_;
  int lastWidth_ = -1;
};

// Tiles in columns, of one width-to-height ratio, in a scrolling area; the tiles are laid out by hand, so that
// a thousand of them cost one pass. The grid owns the tiles it makes. A folder's tiles are made in short steps
// between the window's events, those in view first (at once in the place of tiles shown; in a grid that shows
// none, in a first step once the window has drawn the folder's frame; after a scroll, before the others), so that
// opening a large folder never holds the window up; the scrolling area has its whole height from the start. A
// hidden grid makes none: it starts when it is shown, with those in view.
class TileGrid final : public QWidget {
  Q_OBJECT

 public:
  explicit TileGrid(QWidget* parent = nullptr);

  void setShape(int columns, int spacing, qreal ratio, int margin);
  int columns() const { return columns_; }
  int spacing() const { return spacing_; }
  qreal ratio() const { return ratio_; }
  // Replaces the tiles (the old ones are deleted) with `count` made by `make` (index 0..count-1) as children of
  // `parent`; each index is made once, whenever its turn comes.
  using Maker = std::function<QWidget*(int index, QWidget* parent)>;
  void setTiles(int count, Maker make);
  // The tiles made so far, in the order of their indexes.
  const std::vector<QWidget*>& tiles() const;
  // The tile of an index, or null while it is not made.
  QWidget* tileAt(int index) const;
  int tileCount() const { return count_; }
  bool allTilesMade() const { return made_ == count_; }
  QScrollArea* scrollArea() const { return scroll_; }

  // The most tiles the first step of a folder makes (the rows the view shows, and one more); the rest follow
  // in steps.
  int tilesAtOnce() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  void relayout();
  void place(int index) const;
  void make(int index);
  // Makes tiles for up to a step's time, at most `most` of them: the unmade ones in view first, then in order.
  void makeStep(int most);
  // The next step (of at most `most` tiles) after a short gap, and the steps after it until all are made.
  void makeRestInSteps(int most = std::numeric_limits<int>::max());

  QScrollArea* scroll_ = nullptr;
  QWidget* canvas_ = nullptr;
  std::vector<QWidget*> slots_;  // by index; null while not made
  int made_ = 0;
  int nextInOrder_ = 0;  // no unmade tile below this index
  mutable std::vector<QWidget*> madeInOrder_;
  mutable bool madeChanged_ = false;
  int count_ = 0;
  Maker make_;
  quint64 generation_ = 0;
  bool stepQueued_ = false;
  qreal tileWidth_ = 1;
  qreal tileHeight_ = 1;
  int columns_ = 1;
  int spacing_ = 8;
  qreal ratio_ = 0.85;
  int margin_ = 0;
};

// A centred busy indicator.
QWidget* busyIndicator(QWidget* parent);

// A frame that paints its own rounded fill and 1 px border (none when `border` is transparent), with the 1 px
// inside margin of a styled frame: a style sheet's rounded background costs milliseconds each time it is painted.
class RoundedFrame final : public QFrame {
 public:
  // What it paints, for a widget that paints its own rounded panel the same way.
  static void paintPanel(QWidget* widget, const QColor& fill, const QColor& border, qreal radius);

  RoundedFrame(QColor fill, QColor border, qreal radius, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_;
  QColor border_;
  qreal radius_;
};

// The back button of a folder bar: an arrow, "Back" as its tooltip, a faint light when hovered.
QToolButton* folderBackButton(const QString& objectName, QWidget* parent);

// A filled button: `fill` behind white text and icon; hovered it takes `tint` at 10 %, pressed at 20 %;
// disabled it is faint grey.
struct ButtonLook {
  QColor fill;
  QColor text = Qt::white;
  QColor tint = Qt::white;
  std::optional<QColor> border;
  int height = 32;
  int fontSize = 12;
  int iconSize = 16;
  int radius = 6;
  int paddingX = 12;
};
QPushButton* makeButton(const QString& label, const QString& icon, const ButtonLook& look, QWidget* parent);
// Gives an existing button the look (size, colours, icon in the look's text colour).
void applyLook(QPushButton* button, const QString& icon, const ButtonLook& look);

// A button that keeps its label whole while it fits and cuts it with an ellipsis when it is narrower (the
// whole label then shows as its tooltip), so a squeezed button never shows half a letter. Its size hint is that
// of the whole label, so cutting it changes no layout.
class LabelFitButton final : public QPushButton {
  Q_OBJECT

 public:
  LabelFitButton(const QString& label, QWidget* parent);
  const QString& label() const { return label_; }
  // The width the whole label needs, icon and padding included, with the look given.
  int fullWidth(const ButtonLook& look) const;
  // The look the button has now (its padding).
  void setLook(const ButtonLook& look);
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void fit();

  QString label_;
  int paddingX_ = 12;
};

// A colour with the alpha given as a fraction.
QColor withAlpha(QColor colour, qreal alpha);
QString cssColour(const QColor& colour);

}  // namespace photo_selection_ui
}  // namespace tarnovella
