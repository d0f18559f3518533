#pragma once

#include <QColor>
#include <QDialog>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

#include "core/async/clock.h"
#include "core/models/local_object.h"
#include "core/services/files_on_disk.h"
#include "core/widgets/normal_text.h"

class QPainter;
class QToolButton;

namespace tarnovella {

// The preview of one file of a tile: its name in a header bar with a close button, and the whole picture
// fitted inside, decoded at the size it is shown.
class ImagePreviewDialog final : public QDialog {
  Q_OBJECT

 public:
  // `found`: the file as the tile last found it on disk (its stamp picks the picture; missing, it says so).
  ImagePreviewDialog(const LocalObjectEntity& node, const QColor& iconColour, QWidget* parent,
                     std::optional<OnDisk> found = std::nullopt);

  QString name() const { return node_.name; }
  QToolButton* closeButton() const { return close_; }
  QSize pictureBox() const;
  bool hasPicture() const { return !picture_.isNull(); }
  bool pictureFailed() const { return failed_; }
  bool saysMissing() const { return found_ && found_->isMissing(); }
  // Shows it over the window without waiting.
  void open() override;

 private:
  class Body;
  void place();

  LocalObjectEntity node_;
  std::optional<OnDisk> found_;
  QToolButton* close_ = nullptr;
  Body* body_ = nullptr;
  QPixmap picture_;
  bool failed_ = false;
  bool requested_ = false;
};

// A tile of a photo-selection grid: the picture (a file's thumbnail, a folder icon or a document icon) in the
// upper three fifths, the name and a badge below. One widget that draws its texts itself in the shared text
// element's layout: a folder of thousands of tiles is made without a widget per text. Told what the disk holds
// at its node's path, it shows the file as found there (its size, the picture of that content) or marks it
// missing.
class FileTile : public QWidget {
  Q_OBJECT

 public:
  enum class Picture { thumbnail, folder, document };

  FileTile(const LocalObjectEntity& node, bool compact, const QColor& folderColour, QWidget* parent);
  ~FileTile() override;

  const LocalObjectEntity& node() const { return node_; }
  // What was found at the node's path when it was last looked at; none: not looked at.
  void setOnDisk(const std::optional<OnDisk>& found);
  const std::optional<OnDisk>& onDisk() const { return onDisk_; }
  bool showsMissing() const { return onDisk_ && onDisk_->isMissing(); }
  Picture picture() const { return picture_; }
  bool thumbnailLoaded() const { return !thumbnail_.isNull(); }
  const QPixmap& thumbnail() const { return thumbnail_; }
  QString nameText() const { return nameText_; }
  QString badgeText() const { return badgeText_; }
  const TextStyle& nameStyle() const { return nameStyle_; }
  // Where the name and the badge are drawn, and the name's lines as drawn there (the last with its ellipsis when
  // cut); a tile too small for both leaves the badge out.
  QRect nameRect() const { return nameRect_; }
  QRect badgeRect() const { return badgeRect_; }
  bool showsBadge() const { return badgeShown_; }
  QStringList nameLines() const;
  bool compact() const { return compact_; }
  // How far the selected look is drawn: 0 unselected, 1 selected; it moves over 150 ms.
  qreal lookProgress() const { return look_; }

 protected:
  void setSelectedLook(bool selected);
  void openPreview(const QColor& iconColour);
  // The tooltip before what the disk says of the file.
  void setBaseToolTip(const QString& text);
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  virtual void tapped() {}
  virtual void doubleTapped() = 0;

 private:
  void step();
  void requestThumbnail();
  void paintPicture(QPainter& painter, const QRectF& area, int lookStep, qreal dpr,
                    const std::function<void(const QString&, const QColor&)>& drawIcon);
  const QList<TextLine>& nameLayout() const;
  const QList<TextLine>& badgeLayout() const;

  LocalObjectEntity node_;
  std::optional<OnDisk> onDisk_;
  QString baseToolTip_;
  bool compact_;
  QColor folderColour_;
  Picture picture_;
  QPixmap thumbnail_;
  bool thumbnailRequested_ = false;
  QString nameText_;
  QString badgeText_;
  TextStyle nameStyle_;
  TextStyle badgeStyle_;
  QRect nameRect_;
  QRect badgeRect_;
  bool badgeShown_ = true;
  // The texts' lines for the rectangles they were laid out in; made when the tile is shown, or when it is drawn
  // after a resize.
  mutable std::optional<QList<TextLine>> nameLines_;
  mutable std::optional<QList<TextLine>> badgeLines_;
  int pictureBottom_ = 0;  // where the picture's part of the tile ends
  qreal look_ = 0;
  qreal lookTarget_ = 0;
  qint64 lookStartMs_ = 0;
  qreal lookFrom_ = 0;
  Clock::TimerId animation_ = 0;
  bool pressed_ = false;
};

// The tile of a node of the open raw folder: a tap selects it (with Shift held, adds it to the selection), a
// double tap opens a folder or previews a file.
class RawFileItem final : public FileTile {
  Q_OBJECT

 public:
  RawFileItem(bool isSelected, const LocalObjectEntity& item, bool compact, QWidget* parent = nullptr);

  bool isSelected() const { return isSelected_; }
  void setSelected(bool selected);

 protected:
  void tapped() override;
  void doubleTapped() override;

 private:
  bool isSelected_;
};

// The tile of a node of the open customer-picked folder: a tap does nothing, a double tap opens a folder or
// previews a file. The flag it is made with is never drawn.
class CustomerPickedItem final : public FileTile {
  Q_OBJECT

 public:
  CustomerPickedItem(bool isSelected, const LocalObjectEntity& item, bool compact, QWidget* parent = nullptr);

 protected:
  void doubleTapped() override;
};

}  // namespace tarnovella
