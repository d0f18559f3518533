#include "features/home/presentation/widgets/project_image.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <optional>

#include "core/config/app_context.h"
#include "core/services/local_image_loader.h"
#include "core/services/network_image_loader.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"

namespace tarnovella {
namespace {

// The picture's pixels for a box of `size` on `widget`'s screen.
QSize pixelBox(const QWidget* widget, QSize size) {
  const qreal ratio = widget->devicePixelRatioF();
  return QSize(qRound(size.width() * ratio), qRound(size.height() * ratio));
}

// `picture` cropped to fill `size` (logical), drawn at `ratio`; rounded corners, or a circle.
QPixmap cropped(const QPixmap& picture, QSize size, qreal ratio, std::optional<bool> circular) {
  QPixmap out(QSize(qRound(size.width() * ratio), qRound(size.height() * ratio)));
  out.setDevicePixelRatio(ratio);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (circular) {
    QPainterPath clip;
    if (*circular)
      clip.addEllipse(QRectF(QPointF(0, 0), size));
    else
      clip.addRoundedRect(QRectF(QPointF(0, 0), size), 8, 8);
    painter.setClipPath(clip);
  }
  // The loaders bring pictures at the box's pixels already; this only centres the overhang.
  const QSizeF source = QSizeF(picture.size()) / picture.devicePixelRatio();
  const QSizeF shown = source.scaled(QSizeF(size), Qt::KeepAspectRatioByExpanding);
  painter.drawPixmap(QRectF(QPointF((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2), shown),
                     picture, QRectF(QPointF(0, 0), QSizeF(picture.size())));
  return out;
}

// Without the asset, or while it loads: a camera on the surface colour.
QPixmap drawnStudioPicture(QSize size, qreal ratio) {
  QPixmap picture(QSize(qRound(size.width() * ratio), qRound(size.height() * ratio)));
  picture.setDevicePixelRatio(ratio);
  picture.fill(AppColors::surface);
  QPainter painter(&picture);
  const int side = std::min(size.width(), size.height()) / 2;
  MaterialIcons::icon(QStringLiteral("photo_camera"), side, AppColors::accent)
      .paint(&painter, QRect((size.width() - side) / 2, (size.height() - side) / 2, side, side));
  return picture;
}

// The asset's file, or empty when the data folder has none.
QString studioAssetFile() {
  if (AppContext::dataDir().isEmpty()) return {};
  const QString file = AppContext::dataDir() + QLatin1Char('/') + QLatin1String(kStudioAsset);
  return QFile::exists(file) ? file : QString();
}

// The studio picture on `label`, through `show`; `keep` says whether the asset may still replace what shows.
void loadStudioPicture(
    QLabel* label, QSize size, const std::function<void(const QPixmap&)>& show,
    std::function<bool()> keep = [] { return true; }) {
  const qreal ratio = label->devicePixelRatioF();
  show(drawnStudioPicture(size, ratio));
  const QString file = studioAssetFile();
  if (file.isEmpty()) return;
  LocalImageLoader::load(file, pixelBox(label, size), ImageFit::cover, label,
                         {.done = [show, keep = std::move(keep)](const QPixmap& picture) {
                           if (keep()) show(picture);
                         }});
}

}  // namespace

void showStudioPicture(QLabel* label, QSize size) {
  loadStudioPicture(label, size, [label, size](const QPixmap& picture) {
    label->setPixmap(cropped(picture, size, label->devicePixelRatioF(), std::nullopt));
  });
}

ProjectImage::ProjectImage(const QString& url, QSize size, bool circular, QWidget* parent)
    : QLabel(parent), box_(size), circular_(circular) {
  setFixedSize(size);
  const auto showHere = [this](const QPixmap& picture) { show(picture); };
  if (!NetworkImageLoader::isFetchable(url)) {
    source_ = QString::fromLatin1(kStudioAsset);
    loadStudioPicture(this, size, showHere);
    return;
  }
  source_ = url;
  // The studio picture stands in while it loads and stays when it fails; a kept picture comes at once.
  loadStudioPicture(this, size, showHere, [this] { return !loaded_; });
  NetworkImageLoader::load(url, pixelBox(this, size), ImageFit::cover, this, {.done = [this](const QPixmap& picture) {
                             loaded_ = true;
                             show(picture);
                           }});
}

void ProjectImage::setFetching(bool enabled) { NetworkImageLoader::setFetching(enabled); }

void ProjectImage::show(const QPixmap& picture) { setPixmap(cropped(picture, box_, devicePixelRatioF(), circular_)); }

}  // namespace tarnovella
