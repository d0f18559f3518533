#pragma once

#include <QFrame>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>

#include "core/async/clock.h"
#include "features/distribution/domain/entities/distribution_entity.h"

class QLabel;
class QScrollArea;
class QToolButton;

namespace tarnovella {

class NormalText;
class Spinner;

// One photo of the gallery: its thumbnail (never the full photo), name and size, the selection sign and,
// while nothing is selected, a delete button. It reports gestures and changes nothing itself:
//   selection mode off: a tap opens, a long press selects, the delete button deletes (without a question);
//   selection mode on: a tap selects or deselects, a long press is a tap, no delete button.
class PhotoItemWidget final : public QFrame {
  Q_OBJECT

 public:
  enum class Thumbnail { loading, shown, failed, placeholder };
  static constexpr std::chrono::milliseconds kLongPress{500};
  // The delete button: 20 across, 4 in from the top and right edges, on a tile large enough; on a smaller one
  // it shrinks with the tile and always stays clear of the tile's centre, which a tap meant for the preview
  // goes for.
  static constexpr int kDeleteSize = 20;
  static constexpr int kDeleteInset = 4;
  static QRect deleteButtonRect(int side);

  PhotoItemWidget(DistributionPhoto photo, bool selected, bool selectionMode, std::function<void()> onOpen,
                  std::function<void()> onDelete, std::function<void()> onSelect, QWidget* parent = nullptr);
  ~PhotoItemWidget() override;

  // The same tile for the photo's next record or selection (a tile keeps its identity across changes).
  void setPhoto(DistributionPhoto photo, bool selected, bool selectionMode);
  // The actions, each given the photo the tile shows at that moment.
  void setActions(std::function<void(const DistributionPhoto&)> onOpen,
                  std::function<void(const DistributionPhoto&)> onDelete,
                  std::function<void(const DistributionPhoto&)> onSelect);

  const DistributionPhoto& photo() const { return photo_; }
  bool isSelected() const { return selected_; }
  bool selectionMode() const { return selectionMode_; }
  Thumbnail thumbnail() const { return thumbnail_; }
  QToolButton* deleteButton() const { return delete_; }
  // The name and the size as the strip shows them.
  QString nameText() const;
  QString sizeText() const;
  NormalText* nameLabel() const { return name_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void loadThumbnail();
  void place();
  void cancelLongPress();

  DistributionPhoto photo_;
  bool selected_ = false;
  bool selectionMode_ = false;
  std::function<void()> onOpen_;
  std::function<void()> onDelete_;
  std::function<void()> onSelect_;
  Thumbnail thumbnail_ = Thumbnail::placeholder;
  QPixmap picture_;
  QSize requestedBox_;
  bool hasPhoto_ = false;
  Spinner* spinner_ = nullptr;
  QWidget* strip_ = nullptr;
  NormalText* name_ = nullptr;
  NormalText* size_ = nullptr;
  QToolButton* delete_ = nullptr;
  Clock::TimerId longPress_ = 0;
  bool pressed_ = false;
  bool longPressFired_ = false;
};

// The gallery: the photos as square tiles in rows, a header while photos are selected, and a view of its
// own when there are none. Columns follow the application window's width (6 under 768 pixels, else 16).
// Only the tiles in view and within kBuildBeyond pixels of it exist; tiles scrolled further away are
// discarded, so thousands of photos cost a screenful of tiles.
class PhotoGridWidget final : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void(const DistributionPhoto&)> open;
    std::function<void(const QString& photoId)> remove;
    std::function<void(const QString& photoId)> select;
  };
  static constexpr int kBuildBeyond = 1000;
  static constexpr int kSpacing = 4;
  static constexpr int kNarrowWidth = 768;

  PhotoGridWidget(SharedList<DistributionPhoto> photos, QStringList selectedIds, Actions actions, bool selectionMode,
                  QWidget* parent = nullptr);

  void setPhotos(SharedList<DistributionPhoto> photos, QStringList selectedIds, bool selectionMode);

  // For a window of the given logical width.
  static int columnsFor(int windowWidth);
  static int marginFor(int windowWidth);
  int columnCount() const;

  bool showsEmptyView() const;
  // Null unless selection mode is on.
  QWidget* selectionHeader() const;
  QString selectionHeaderText() const;
  QScrollArea* scrollArea() const { return scroll_; }
  // The tiles that exist now, in list order, and the one of a photo id (null when it is out of the band).
  QList<PhotoItemWidget*> tiles() const;
  PhotoItemWidget* tile(const QString& photoId) const;
  // Where the tile of the photo at `index` lies inside the scrolled canvas.
  QRect tileRect(int index) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void layoutTiles();
  void layoutTilesNow();
  qreal tileSide() const;

  SharedList<DistributionPhoto> photos_;
  QSet<QString> selected_;
  int selectedCount_ = 0;
  Actions actions_;
  bool selectionMode_ = false;
  QWidget* empty_ = nullptr;
  QWidget* header_ = nullptr;
  NormalText* headerText_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* canvas_ = nullptr;
  QHash<QString, QPointer<PhotoItemWidget>> tiles_;
  QPointer<QWidget> watchedWindow_;
  bool laying_ = false;
};

}  // namespace tarnovella
