#include "support/image_makers.h"

#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnovella::testing {
namespace {

QImage readUpright(const QString& path) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  return reader.read();
}

TEST(ImageMakers, OrientationTagsTurnTheDecodedPictureAsCamerasMeanIt) {
  // Left half red, right half blue, 80x40 as stored. Tags 5 to 8 swap the sides of the frame.
  const QImage stored = halvesImage(80, 40, Qt::red, Qt::blue);
  struct Case {
    quint16 tag;
    QSize size;
    QPoint redAt;  // where the stored left half ends up
  };
  const Case cases[] = {{1, {80, 40}, {5, 20}}, {2, {80, 40}, {75, 20}}, {3, {80, 40}, {75, 20}},
                        {4, {80, 40}, {5, 20}}, {6, {40, 80}, {20, 5}},  {8, {40, 80}, {20, 75}}};
  QTemporaryDir dir;
  for (const auto& c : cases) {
    const QString path = dir.filePath(QStringLiteral("tag%1.jpg").arg(c.tag));
    ASSERT_TRUE(writeBytes(path, jpegWithOrientation(stored, c.tag)));
    const QImage upright = readUpright(path);
    EXPECT_EQ(upright.size(), c.size) << c.tag;
    EXPECT_GT(qRed(upright.pixel(c.redAt)), 200) << c.tag;
    EXPECT_LT(qBlue(upright.pixel(c.redAt)), 60) << c.tag;
  }
}

TEST(ImageMakers, CameraTreeHoldsDecodablePicturesPortraitsAndNonPictures) {
  QTemporaryDir dir;
  const CameraTree tree = makeCameraTree(dir.filePath(QStringLiteral("card")), {.folders = 2, .picturesPerFolder = 3});
  ASSERT_FALSE(tree.root.isEmpty());
  ASSERT_EQ(tree.pictures.size(), 6);
  EXPECT_EQ(tree.pictures.first(), tree.path(QStringLiteral("DCIM/100TARNV/IMG_0001.JPG")));
  EXPECT_EQ(tree.pictures.last(), tree.path(QStringLiteral("DCIM/101TARNV/IMG_0006.png")));
  EXPECT_EQ(tree.portraits, (QStringList{tree.path(QStringLiteral("DCIM/100TARNV/IMG_0002.JPG")),
                                         tree.path(QStringLiteral("DCIM/101TARNV/IMG_0005.JPG"))}));
  for (const auto& picture : tree.pictures) {
    const QSize expected = tree.portraits.contains(picture) ? QSize(48, 64) : QSize(64, 48);
    EXPECT_EQ(readUpright(picture).size(), expected) << picture.toStdString();
  }
  EXPECT_EQ(QImageReader(tree.pictures.last()).format(), "png");
  EXPECT_TRUE(tree.otherFiles.contains(tree.path(QStringLiteral("DCIM/100TARNV/.DS_Store"))));
  EXPECT_TRUE(tree.folders.contains(tree.path(QStringLiteral("MISC"))));
  EXPECT_TRUE(QDir(tree.path(QStringLiteral("MISC"))).isEmpty());
  for (const auto& other : tree.otherFiles) EXPECT_TRUE(QFileInfo(other).isFile()) << other.toStdString();
}

}  // namespace
}  // namespace tarnovella::testing
