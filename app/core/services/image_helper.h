#pragma once

#include "core/services/picture_check.h"

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

#include <optional>

namespace tarnovella {

// How a picture is brought to the box a screen shows it in. Both keep the aspect ratio and never enlarge.
enum class ImageFit {
  cover,    // fills the box on both sides, the rest overhangs (tiles cropped to fill)
  contain,  // lies within the box on both sides (previews scaled to fit)
};

// How a picture is resampled on its way to a JPEG that is stored or sent.
enum class ImageResample {
  linear,
  cubic,
};

// Every decode of the application goes through here. Photos are read as the user sees them: an orientation
// tag turns the stored frame (readers are made with auto-transform on), so the sizes here are upright ones.
// The functions are safe in workers; they take and give plain data only.
class ImageHelper final {
 public:
  ImageHelper() = delete;

  // Qt checks every decode against one process-wide allocation limit (128 MB by default), which the full
  // frame of a 45-60 MP photo exceeds. While an allowance lives the limit lets a frame of the given stored
  // size through (never above maxAllocationMb, so a forged header still fails); when the last allowance of
  // the process ends the limit is what it was before. Every decode below holds one; take one yourself only
  // for a decode of your own. Thread-safe.
  class AllocationAllowance final {
   public:
    explicit AllocationAllowance(QSize frame);
    ~AllocationAllowance();
    AllocationAllowance(const AllocationAllowance&) = delete;
    AllocationAllowance& operator=(const AllocationAllowance&) = delete;

   private:
    int megabytes_ = 0;
  };
  static constexpr int maxAllocationMb = 1024;

  // Readers with the format found from the content and auto-transform on, except for a JPEG whose EXIF
  // directory claims more entries than its block holds: its orientation tag is ignored.
  static void prepare(QImageReader& reader);

  // The stored size turned upright: width and height swap for a quarter turn. Invalid when the reader
  // cannot tell the size.
  static QSize uprightSize(const QImageReader& reader);

  // Decodes at exactly `size` (upright), letting the codec scale while decoding (JPEG decodes at a reduced
  // size, never the full frame), then smooth scaling for the rest: for pictures that are stored or sent.
  // False when the image cannot be decoded.
  static bool readUprightAt(QImageReader& reader, QSize size, QImage& image);

  // `source` brought to `box` by `fit`, at least 1 x 1; `source` itself when the box is invalid or
  // `source` already fits it.
  static QSize fittedSize(QSize source, QSize box, ImageFit fit);
  // `source` with its longer side at most `longestSide`, the other rounded half away from zero.
  static QSize withLongestSide(QSize source, int longestSide);

  // Decodes at exactly `size` (upright) the fast way: the codec's reduced decode (1/2, 1/4 or 1/8 of the
  // frame, never below `size`), then a nearest-neighbour resize to `size`. An invalid size decodes the
  // whole picture. False when the image cannot be decoded.
  static bool readUprightNearest(QImageReader& reader, QSize size, QImage& image);

  // For screens: the codec's reduced decode (1/2, 1/4 or 1/8 of the frame while decoding, the smallest
  // that still covers the fitted size), then a nearest-neighbour resize to fittedSize(upright, box, fit).
  // An invalid box decodes the whole picture. Null when it is no picture we can open (PictureCheck) or it
  // cannot be decoded.
  static QImage decodeForDisplay(QImageReader& reader, QSize box, ImageFit fit);
  static QImage decodeFileForDisplay(const QString& path, QSize box, ImageFit fit);

  // JPEG bytes of `image` at `quality`; throws ServiceError with the writer's text.
  static QByteArray encodeJpeg(const QImage& image, int quality);

  // Decodes at exactly `size` (upright) and gives it as JPEG of `quality`: for pictures that are stored or
  // sent. A JPEG goes the short way: the codec's reduced decode straight into the encoder's pixel format,
  // one resampling, the orientation applied, no full frame, and the worker thread's rows and frame reused
  // from one picture to the next (its colour profile and density are kept). Other formats go through
  // readUprightAt and encodeJpeg, and so does, once, a JPEG the short way does not take (CMYK, YCCK), from a
  // reader of its own when the short way moved the device. The picture is read from the start of the device.
  // None when it cannot be decoded (`error`, when given, says why); throws ServiceError when encoding fails.
  static std::optional<QByteArray> readUprightAsJpeg(QImageReader& reader, QSize size, int quality,
                                                     ImageResample resample, QString* error = nullptr);

  // A page shrunk for storing or sending: upright, longer side at most the limit, JPEG of the quality given.
  struct ShrunkImage {
    QByteArray bytes;
    QSize size;          // of `bytes`, upright
    QSize originalSize;  // upright
    bool reencoded = false;
  };
  enum class WithinLimit {
    reencode,  // a picture already within the limit is encoded at its own size
    keep,      // its bytes are kept as they are
  };
  // None when the bytes are no picture we can open or their data does not decode; `asked`, when given, gets
  // the rule's answer for them (PictureCheck). Throws ServiceError when encoding fails.
  static std::optional<ShrunkImage> shrinkToLongestSide(const QByteArray& bytes, int longestSide, int jpegQuality,
                                                        WithinLimit within, PictureCheck* asked = nullptr);
  // The file form, for pages picked from disk: reads `file`, shrinks it (a picture within the limit is
  // kept as it is) and writes the result into the run's private folder under `outputName` (made unique
  // when taken). Gives the written path; throws ServiceError "Could not decode image", or the read or
  // write error.
  static QString shrinkFileToLongestSide(const QString& file, int longestSide, int jpegQuality,
                                         const QString& outputName);
};

}  // namespace tarnovella
