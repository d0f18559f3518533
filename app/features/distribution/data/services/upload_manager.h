#pragma once

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>
#include <vector>

#include "features/distribution/data/services/photo_compression_service.h"
#include "features/distribution/domain/entities/photo_data.h"

namespace tarnovella {

// The outcome for one chosen file.
struct PhotoProcessingResult {
  bool success = false;
  std::optional<PhotoDataMap> photoData;  // exactly when success
  std::optional<QString> error;           // when not
  QString filePath;
};

// The outcome for a list of files.
struct BatchProcessingResult {
  std::vector<PhotoProcessingResult> results;
  int failedCount = 0;
  qint64 processingTimeMs = 0;
  QStringList errors;  // "<file>: <error>" of each failed result
};

// Turns chosen photo files into photo data maps the distribution repository stores: a compressed copy, a
// thumbnail, sizes, dimensions and the faces the face server finds. Files of a list are prepared in
// chunks, those of a chunk at once; failed files get one second chance. Nothing here fails: every problem
// is a result. A run's copies are its own (`run`), so its clean-up leaves those of other runs alone.
class UploadManager final {
 public:
  UploadManager() = delete;

  using CopyRun = PhotoCompressionService::CopyRun;

  static QCoro::Task<PhotoProcessingResult> processPhoto(QString file, int index, int total, CopyRun run = 0);
  static QCoro::Task<BatchProcessingResult> processBatch(std::vector<QString> files, CopyRun run = 0);
  static QCoro::Task<BatchProcessingResult> processWithRetry(std::vector<QString> files, CopyRun run = 0);
  static QCoro::Task<void> cleanupAfterProcessing(CopyRun run = 0);

  // How long the face server's answer is waited for, by the chosen file's size; none: not asked at all.
  static std::optional<std::chrono::seconds> faceRecognitionLimit(qint64 fileBytes);
};

}  // namespace tarnovella
