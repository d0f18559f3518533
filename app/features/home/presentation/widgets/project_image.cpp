#include "features/home/presentation/widgets/project_image.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

#include "core/config/app_context.h"
#include "core/services/network_image_loader.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"

namespace tarnovella {
namespace {

QPixmap cropped(const QPixmap& picture, const QSize& box, bool circular) {
  QPixmap out(box);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  if (circular) {
    clip.addEllipse(QRectF(QPointF(0, 0), box));
  } else {
    clip.addRoundedRect(QRectF(QPointF(0, 0), box), 8, 8);
  }
  painter.setClipPath(clip);
  const QPixmap scaled = picture.scaled(box, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  painter.drawPixmap((box.width() - scaled.width()) / 2, (box.height() - scaled.height()) / 2, scaled);
  return out;
}

}  // namespace

QPixmap studioPicture(const QSize& size) {
  const QString file = AppContext::dataDir() + QLatin1Char('/') + QLatin1String(kStudioAsset);
  if (!AppContext::dataDir().isEmpty() && QFile::exists(file)) {
    QPixmap picture(file);
    if (!picture.isNull()) return picture.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  }
  // Without the asset: a camera on the surface colour.
  QPixmap picture(size);
  picture.fill(AppColors::surface);
  QPainter painter(&picture);
  const int side = std::min(size.width(), size.height()) / 2;
  MaterialIcons::icon(QStringLiteral("photo_camera"), side, AppColors::accent)
      .paint(&painter, QRect((size.width() - side) / 2, (size.height() - side) / 2, side, side));
  return picture;
}

ProjectImage::ProjectImage(const QString& url, QSize size, bool circular, QWidget* parent)
    : QLabel(parent), box_(size), circular_(circular) {
  setFixedSize(size);
  if (!NetworkImageLoader::isFetchable(url)) {
    source_ = QString::fromLatin1(kStudioAsset);
    show(studioPicture(size));
    return;
  }
  source_ = url;
  // The studio picture stands in while it loads and stays when it fails; a kept picture comes at once.
  show(studioPicture(size));
  NetworkImageLoader::load(url, size, ImageFit::cover, this,
                           {.done = [this](const QPixmap& picture) { show(picture); }});
}

void ProjectImage::setFetching(bool enabled) { NetworkImageLoader::setFetching(enabled); }

void ProjectImage::show(const QPixmap& picture) { setPixmap(cropped(picture, box_, circular_)); }

}  // namespace tarnovella
