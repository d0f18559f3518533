#pragma once

#include <QLabel>
#include <QString>

namespace tarnovella {

// The studio picture of the application's assets; a drawn stand-in when the assets folder has none.
QPixmap studioPicture(const QSize& size);
inline constexpr const char* kStudioAsset = "assets/images/studio.png";

// A picture from an address through the shared NetworkImageLoader (http and https only, kept once fetched),
// cropped to fill its box; the studio picture while it loads, when it fails, and for an empty address.
class ProjectImage final : public QLabel {
  Q_OBJECT

 public:
  ProjectImage(const QString& url, QSize size, bool circular = false, QWidget* parent = nullptr);
  // The address shown, or the asset's path when the studio picture stands in.
  QString source() const { return source_; }
  // Tests keep every fetch off (no test reaches an outside address): NetworkImageLoader::setFetching.
  static void setFetching(bool enabled);

 private:
  void show(const QPixmap& picture);

  QString source_;
  QSize box_;
  bool circular_ = false;
};

}  // namespace tarnovella
