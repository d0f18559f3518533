// Pictures, encoded images and camera-like folder trees, made at test time (no sample files in the tree).
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

namespace tarnovella::testing {

// A smooth gradient: red grows to the right, green downwards, so a crop, a flip or a turn shows.
QImage gradientImage(int width, int height);
QImage solidImage(int width, int height, QColor colour);
// The left half in one colour, the right half in another: a turn by an orientation tag shows at a glance.
QImage halvesImage(int width, int height, QColor left, QColor right);
// How far apart two colours are: the differences of their red, green and blue summed.
int colourDistance(QColor a, QColor b);

// The image in `format` ("JPEG", "PNG", "WEBP", "BMP"...); empty when Qt has no writer for it.
QByteArray encodeImage(const QImage& image, const char* format, int quality = 90);
// A JPEG that carries an EXIF orientation tag (1 to 8; 6 is a camera held upright, turned right), as cameras
// write it: the pixels as the sensor saw them, the tag telling viewers how to turn them.
QByteArray jpegWithOrientation(const QImage& image, quint16 orientation);

// A JPEG made by the codec itself, in the forms studios meet: chroma subsampling, progressive or arithmetic
// coding, restart markers, greyscale, and the CMYK and YCCK streams with an Adobe marker that print and
// retouching tools save (the inks stored inverted, as those tools store them, so that a decoder that reads them
// right gives back `image`'s colours). Empty when the codec cannot make that form.
struct JpegForm {
  enum class Colour { rgb, grey, adobeCmyk, adobeYcck };
  Colour colour = Colour::rgb;
  int lumaH = 2, lumaV = 2;  // luma sampling against chroma: 2 x 2 is 4:2:0, 2 x 1 is 4:2:2, 1 x 1 is 4:4:4
  bool progressive = false;
  bool arithmetic = false;
  int restartRows = 0;  // a restart marker every so many rows of blocks
  int quality = 92;
};
QByteArray jpegOf(const QImage& image, const JpegForm& form);
// True when the codec here decodes arithmetic-coded JPEGs (a build option of libjpeg).
bool codecDecodesArithmeticJpeg();

// A GIF of `image` in a 6 x 6 x 6 colour cube (Qt writes no GIF); `inCube` gets the picture as the GIF holds
// it, when given.
QByteArray gifOf(const QImage& image, QImage* inCube = nullptr);

// A PNG whose header gives a frame of width x height RGB pixels (its data a few rows only): every decoder
// refuses it for the frame's size before it reads the data.
QByteArray hugePng(quint32 width, quint32 height);
// Bytes that are no picture of any kind, the same for the same seed.
QByteArray noiseBytes(qsizetype size, quint32 seed = 1);

// Writes a file, making its folders; false when any of it fails.
bool writeBytes(const QString& path, const QByteArray& bytes);
bool writeImage(const QString& path, const QImage& image, const char* format, int quality = 90);

// A memory card as a studio copies it off a camera:
//   DCIM/100TARNV/IMG_0001.JPG ...  one folder per `folders`, `picturesPerFolder` pictures in each; the
//                                   second of every three a portrait (orientation tag 6), the last of a
//                                   folder a PNG with a lower-case extension when `mixedFormats`
//   DCIM/100TARNV/IMG_0001.CR2      with `withOthers`: a raw file (not a picture) and a sidecar beside the
//   DCIM/100TARNV/IMG_0001.XMP      first picture of each folder, a ".DS_Store" and a "Thumbs.db" (system
//   DCIM/100TARNV/.DS_Store         files), MISC/ left empty and a text file at the top
//   MISC/  notes.txt
struct CameraTreeOptions {
  int folders = 2;
  int picturesPerFolder = 3;
  QSize size{64, 48};
  bool mixedFormats = true;
  bool withOthers = true;
};

struct CameraTree {
  QString root;
  QStringList pictures;    // absolute paths of the picture files, in folder and file order
  QStringList otherFiles;  // absolute paths of the files that are not pictures
  QStringList folders;     // absolute paths of every folder below root, empty ones included
  QStringList portraits;   // the pictures that carry orientation 6

  // A path below root: tree.path("DCIM/100TARNV/IMG_0001.JPG").
  QString path(const QString& relative) const { return root + u'/' + relative; }
};

// Makes the tree below `root` (made when missing); an empty root in the result when a write failed.
CameraTree makeCameraTree(const QString& root, const CameraTreeOptions& options = {});

}  // namespace tarnovella::testing
