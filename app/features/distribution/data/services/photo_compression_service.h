#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <QCoroTask>

#include <vector>

namespace tarnovella {

// Pixel dimensions of a picture as the user sees it (upright); 0 x 0 when it does not decode.
struct ImageDimensions {
  int width = 0;
  int height = 0;
  bool operator==(const ImageDimensions&) const = default;
};

// The image work of preparing one distribution photo: the extension test, the media type, the dimensions,
// the thumbnail and the resized JPEG copy, with the clean-up of those copies. Decoding and encoding run in
// workers, awaited from the UI thread; every size is worked out from the upright picture, so a photo
// turned by its orientation tag is fitted, resized and thumbnailed as it is shown.
class PhotoCompressionService final {
 public:
  PhotoCompressionService() = delete;

  // Copies are listed in one process-wide set, each with the run that made it, so that a run's clean-up
  // never deletes a copy that another run, still going, has yet to store. Run 0 is the shared default.
  using CopyRun = quint64;
  static CopyRun beginRun();

  static constexpr int kThumbnailSide = 300;
  static constexpr int kThumbnailQuality = 80;

  static bool isValidImageFile(const QString& path);
  static QString getMimeType(const QString& path);
  static QCoro::Task<ImageDimensions> getImageDimensions(QString file);
  // JPEG bytes of the picture with its longer side at 300 pixels (smaller pictures are enlarged). Throws
  // ServiceError "Failed to generate thumbnail: " and the cause.
  static QCoro::Task<QByteArray> generateThumbnail(QString file);
  // A resized JPEG copy in the run's private temporary folder, sized and encoded by the file's size class and
  // the performance settings; the chosen file is only read. Throws ServiceError "Failed to compress photo: "
  // and the cause.
  static QCoro::Task<QString> compressPhoto(QString file, CopyRun run = 0);
  // Deletes the copies of `run` and drops them from the set; a copy already gone is skipped.
  static QCoro::Task<void> cleanupTempFiles(CopyRun run = 0);

  // --- the size rules, public for tests ---
  struct Encoding {
    int quality = 0;
    int longestSide = 0;
  };
  // By the file's size (a large photo is above 20 MiB) and the settings' width W and quality Q.
  static Encoding encodingFor(qint64 fileBytes, int maxImageWidth, int quality);
  // The fit into a longestSide square, by the aspect ratio; the size itself when it already fits.
  static QSize fitted(QSize size, int longestSide);
  static QSize thumbnailSize(QSize size);
  // The copies of every run, in the order they were written.
  static std::vector<QString> tempFiles();
};

}  // namespace tarnovella
