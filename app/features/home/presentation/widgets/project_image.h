#pragma once

#include <QLabel>
#include <QString>

namespace tarnovella {

inline constexpr const char* kStudioAsset = "assets/images/studio.png";

// Shows the studio picture of the application's assets on `label` at `size`, cropped to fill it: a drawn
// stand-in (a camera) at once, the asset once LocalImageLoader has decoded it (at once when it is kept).
void showStudioPicture(QLabel* label, QSize size);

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
  bool loaded_ = false;  // the address's picture has come: a late studio picture must not cover it
};

}  // namespace tarnovella
