#pragma once

#include <QPixmap>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <functional>

#include "features/distribution/domain/entities/distribution_entity.h"

class QLabel;
class QToolButton;

namespace tarnovella {

class NormalText;
class Spinner;

// The full-size picture of a preview, fitted into the view; the wheel zooms around the pointer and a drag
// pans the zoomed picture.
class ZoomableImageView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kMinZoom = 1.0;
  static constexpr qreal kMaxZoom = 8.0;

  explicit ZoomableImageView(QWidget* parent = nullptr);
  void setPicture(const QPixmap& picture);
  bool hasPicture() const { return !picture_.isNull(); }
  qreal zoom() const { return zoom_; }
  // Multiplies the zoom (clamped to its limits) keeping the picture's point under `anchor` in place.
  void zoomBy(qreal factor, QPointF anchor);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRectF pictureRect() const;
  void keepInView();

  QPixmap picture_;
  qreal zoom_ = kMinZoom;
  QPointF pan_;
  std::optional<QPointF> dragFrom_;
};

// One photo of a distribution on a full page over black: zoomable, with a close and a download control at
// the top and the photo's name, size, type and dimensions at the bottom. It shows what it is given and
// changes nothing; the download control only calls the given action.
class PhotoPreviewWidget final : public QWidget {
  Q_OBJECT

 public:
  enum class ImageState { loading, shown, failed };

  PhotoPreviewWidget(DistributionPhoto photo, std::function<void()> onDownload, QWidget* parent = nullptr);

  // Pushes a preview onto the page stack nearest above context; without one (a screen shown on its own) it
  // covers context's window until it is closed. Returns the page.
  static PhotoPreviewWidget* open(QWidget* context, DistributionPhoto photo, std::function<void()> onDownload);

  // A byte count as the tiles and the preview show it: "1023B", "1.5KB", "1024.0KB", "5120.0MB".
  static QString formatFileSize(qint64 bytes);
  // The dimensions line, or empty when the photo's metadata is empty.
  static QString dimensionsText(const DistributionPhoto& photo);

  const DistributionPhoto& photo() const { return photo_; }
  ImageState imageState() const { return imageState_; }
  // The loaded fraction the spinner shows, none while the total is unknown.
  std::optional<qreal> loadedFraction() const;
  QToolButton* closeButton() const { return close_; }
  QToolButton* downloadButton() const { return download_; }
  ZoomableImageView* imageView() const { return image_; }
  // The texts of the bottom panel, top to bottom.
  QStringList infoLines() const;

  // Pops this page from its stack (or takes the covering page away).
  void close();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // A preview that covers a window follows its size.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void load();
  void place();

  DistributionPhoto photo_;
  std::function<void()> onDownload_;
  ImageState imageState_ = ImageState::loading;
  bool loadStarted_ = false;
  ZoomableImageView* image_ = nullptr;
  Spinner* spinner_ = nullptr;
  QWidget* failure_ = nullptr;
  QWidget* topBar_ = nullptr;
  QWidget* bottomPanel_ = nullptr;
  QToolButton* close_ = nullptr;
  QToolButton* download_ = nullptr;
  QStringList infoLines_;
};

}  // namespace tarnovella
