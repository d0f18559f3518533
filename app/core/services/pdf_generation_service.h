#pragma once

#include "core/models/digital_album.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <map>

namespace tarnovella {

class CloudStorage;

// One page's prepared image: the shrunk JPEG with its size, or the error that kept it out.
struct PdfPageEntry {
  QByteArray bytes;
  int width = 0;
  int height = 0;
  int originalWidth = 0;
  int originalHeight = 0;
  QString error;  // failure form: the error's text and the page's image address
  QString url;

  bool hasBytes() const { return !bytes.isEmpty(); }
};

using PdfProcessedImages = std::map<QString, PdfPageEntry>;  // by page id

// The one message handed to the document worker: plain data only.
struct PdfGenerationData {
  DigitalAlbumEntity album;
  PdfProcessedImages processedImages;
};

// Turns an album into one PDF (a cover, then a page per album page) and stores it in the cloud file store.
class PdfGenerationService final {
 public:
  PdfGenerationService() = delete;

  // The stored PDF's download address; throws ServiceError "Failed to generate PDF: <cause>", the cause in
  // its text form ("Exception: Album must have at least one page to generate PDF").
  static QCoro::Task<QString> generateAlbumPdf(DigitalAlbumEntity album, QString projectId);

  // --- steps, public for tests and benchmarks ---
  static QCoro::Task<PdfProcessedImages> downloadAndProcessImages(AlbumPageList pages);
  static QCoro::Task<PdfPageEntry> processSingleImage(AlbumPageEntity page);
  // http and https only; throws ServiceError "Failed to download image: ...".
  static QCoro::Task<QByteArray> downloadImage(QString address);
  // Decodes at a reduced size: at most 1000 pixels on the longer side, JPEG quality 70.
  static PdfPageEntry getImageDimensionsOptimized(const QByteArray& bytes);
  static constexpr int pageImageLongestSide = 1000;
  static constexpr int pageImageJpegQuality = 70;
  // Runs in a worker; throws ServiceError with the worker-failure notice.
  static QCoro::Task<QByteArray> generatePdfInWorker(PdfGenerationData data);
  // The document itself, by the writer library (album_pdf_writer.h), loaded at the first call; throws ServiceError
  // when the writer cannot be loaded or fails.
  static QByteArray generatePdfBytes(const DigitalAlbumEntity& album, const PdfProcessedImages& processedImages);
  static QString formatDate(const QDateTime& time);
  static QCoro::Task<QString> uploadPdfToStorage(QString file, QString albumId, QString projectId);

  // Test seams: the download time limit and the file store client (none: the default app's).
  static std::chrono::milliseconds downloadTimeout;
  static void setStorage(CloudStorage* storage);
};

}  // namespace tarnovella
