/*
 * Turns chosen files into photo records ready to be stored, in chunks, with one retry round for
 * failures. processWithRetry calls processBatch, which runs processPhoto for each file; that
 * compresses, makes the thumbnail, measures, asks for faces and assembles the record. Ordinary
 * failures travel as results with success false, so one bad file does not stop its batch. The run
 * number passes unchanged down to the compression, and cleanupAfterProcessing takes the same
 * number. Call it only once the records' files are no longer needed, since they can point at the
 * temporary copies.
 */
#include "features/distribution/data/services/upload_manager.h"

#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <utility>

#include "core/async/clock.h"
#include "core/async/run_in_worker.h"
#include "core/async/sleep.h"
#include "core/async/timeout.h"
#include "core/bloc/dev_log.h"
#include "core/services/image_upload_service.h"
#include "core/services/performance_settings_service.h"
#include "core/services/picture_check.h"
#include "core/services/service_error.h"
#include "core/services/uuid_generator.h"
#include "core/utils/date_time.h"
#include "features/distribution/data/services/face_recognition_api_service.h"

namespace tarnovella {
namespace {

constexpr double kMiB = 1048576.0;

QString mebibytes(qint64 bytes) { return QString::number(double(bytes) / kMiB, 'f', 2); }
QString caughtText() { return exceptionText(std::current_exception()); }

// The chosen path travels with the error, because processWithRetry takes the files to repeat from
// it.
PhotoProcessingResult failure(QString error, QString file) {
  PhotoProcessingResult result;
  result.error = std::move(error);
  result.filePath = std::move(file);
  return result;
}

// Face data of the prepared file, or none; a failing, slow or missing server never fails the photo.
QCoro::Task<FaceData> facesOf(QString prepared, qint64 chosenBytes) {
  // The limit goes by the size of the chosen file, although the prepared one is what is sent.
  const std::optional<std::chrono::seconds> limit = UploadManager::faceRecognitionLimit(chosenBytes);
  if (!limit) {
    devLog(QStringLiteral("Skipping face recognition for large file (%1MB) to prioritize upload performance")
               .arg(mebibytes(chosenBytes)));
    co_return FaceData{};
  }
  try {
    devLog(QStringLiteral("Starting face recognition for %1MB file...").arg(mebibytes(chosenBytes)));
    auto asking = FaceRecognitionApiService::recognizeFaces(prepared);
    // This limit covers the whole exchange, body included, whereas recognizeFaces itself limits
    // only the wait for headers.
    std::optional<FaceRecognitionResponse> reply = co_await timeout(std::move(asking), *limit);
    if (!reply) {
      devLog(QStringLiteral("Face recognition timeout for large file"));
      // A timeout is turned into an ordinary unsuccessful reply, so that the code below handles
      // both in one way.
      reply = FaceRecognitionResponse::unsuccessful(QStringLiteral("Face recognition timeout"));
    }
    if (reply->success && !reply->results.empty()) {
      FaceData faces = FaceDataConverter::convertApiResponseToFaceData(*reply);
      devLog(QStringLiteral("Face recognition successful: %1 faces detected")
                 .arg(faces.faceDetections ? faces.faceDetections->size() : 0));
      co_return faces;
    }
    devLog(QStringLiteral("Face recognition failed or no faces found: ") +
           reply->error.value_or(QStringLiteral("Unknown error")));
  } catch (...) {
    devLog(QStringLiteral("Face recognition error: ") + caughtText());
  }
  co_return FaceData{};
}

QString baseName(const QString& path) {
  // A path without a slash is returned whole; "/a/b.jpg" gives "b.jpg".
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace

std::optional<std::chrono::seconds> UploadManager::faceRecognitionLimit(qint64 fileBytes) {
  const double mb = double(fileBytes) / kMiB;
  // 10 MiB gives 30 seconds, 10.5 MiB gives 60, and from exactly 20 MiB there is no recognition at
  // all. The compression rule draws its line just above 20 MiB, so a file of exactly that size is
  // skipped here but still compressed as a smaller one.
  if (mb >= 20.0) return std::nullopt;
  return std::chrono::seconds(mb > 10.0 ? 60 : 30);
}

QCoro::Task<PhotoProcessingResult> UploadManager::processPhoto(QString file, int index, int total, CopyRun run) {
  const qint64 started = Clock::instance().nowMs();
  devLog(QStringLiteral("Processing photo %1/%2: %3").arg(index + 1).arg(total).arg(file));
  // The checks run from cheap to costly: the name, then the file's existence, then its contents in
  // a worker.
  if (!PhotoCompressionService::isValidImageFile(file))
    co_return failure(QStringLiteral("Invalid image file type"), file);
  if (!QFileInfo::exists(file)) co_return failure(QStringLiteral("File does not exist"), file);
  // A file that is no picture we can open is refused in the rule's words before anything is made of it.
  auto checking = [file] { return PictureCheck::ofFile(file); };
  const PictureCheck picture = co_await runInWorker(std::move(checking));
  // The refusal is read without a test, so PictureCheck must supply one whenever canOpen is false.
  if (!picture.canOpen()) co_return failure(*picture.refusal, file);
  QString error;
  try {
    const qint64 chosenBytes = ImageUploadService::getImageFileSize(file);
    devLog(QStringLiteral("File size: %1MB").arg(mebibytes(chosenBytes)));
    devLog(QStringLiteral("Compressing photo for optimal upload performance"));

    // Starts as the chosen file and changes only when compression succeeds, so every later step
    // can use it without asking which case applies.
    QString prepared = file;
    bool compressed = false;
    // This inner try makes compression optional: its failure is logged and the chosen file is used
    // as it is. A failing thumbnail below has no such fallback; it reaches the outer catch and
    // fails the photo.
    try {
      auto compressing = PhotoCompressionService::compressPhoto(file, run);
      prepared = co_await std::move(compressing);
      compressed = true;
      devLog(QStringLiteral("Photo compressed successfully"));
    } catch (...) {
      devLog(QStringLiteral("Compression failed, using original: ") + caughtText());
    }

    auto thumbnailing = PhotoCompressionService::generateThumbnail(prepared);
    const QByteArray thumbnail = co_await std::move(thumbnailing);
    devLog(QStringLiteral("Thumbnail generated: %1 bytes").arg(thumbnail.size()));

    // Size and dimensions describe the prepared file, the one the record points at. The chosen
    // file's size is kept apart, as originalSize in the metadata.
    const qint64 preparedBytes = ImageUploadService::getImageFileSize(prepared);
    auto measuring = PhotoCompressionService::getImageDimensions(prepared);
    const ImageDimensions dimensions = co_await std::move(measuring);
    const QString mimeType = PhotoCompressionService::getMimeType(file);

    auto recognizing = facesOf(prepared, chosenBytes);
    // Awaited before the record is built, so a slow face server holds up this photo until its
    // limit at most; facesOf returns empty data instead of throwing when the server fails.
    const FaceData faces = co_await std::move(recognizing);

    const QString name = baseName(file);
    const qint64 milliseconds = WallClock::instance().nowMicros() / 1000;
    // Unique within the process: a repeated id would overwrite another photo.
    const QString id = QStringLiteral("photo_%1_%2").arg(milliseconds).arg(uniqueMicrosecondStamp());
    CloudMap metadata;
    metadata.append("width", int64_t(dimensions.width));
    metadata.append("height", int64_t(dimensions.height));
    metadata.append("originalName", name.toStdString());
    metadata.append("uploadedAt", DateTime::now().toIso8601String().toStdString());
    metadata.append("originalSize", int64_t(chosenBytes));
    // False means that the record's file is the chosen file itself and not a temporary copy.
    metadata.append("compressed", compressed);
    PhotoDataMap photo{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("file"), LocalFile{prepared}},
                       {QStringLiteral("thumbnailBytes"), thumbnail},
                       {QStringLiteral("size"), preparedBytes},
                       {QStringLiteral("mimeType"), mimeType},
                       {QStringLiteral("metadata"), metadata}};
    // The two keys are set together or not at all. A reply that found no faces sets two empty
    // lists, while a skipped or failed recognition leaves both keys out.
    if (faces.faceDetections && faces.faceEmbeddings) {
      photo.set(QStringLiteral("faceDetections"), *faces.faceDetections);
      photo.set(QStringLiteral("faceEmbeddings"), *faces.faceEmbeddings);
    }
    devLog(QStringLiteral("Photo processing completed in %1ms").arg(Clock::instance().nowMs() - started));
    PhotoProcessingResult result;
    result.success = true;
    result.photoData = std::move(photo);
    // The chosen path again, not the temporary copy, so that results can be matched to what the
    // user picked.
    result.filePath = file;
    co_return result;
  } catch (...) {
    error = caughtText();
  }
  devLog(QStringLiteral("Photo processing failed for %1: %2").arg(file, error));
  co_return failure(error, file);
}

QCoro::Task<BatchProcessingResult> UploadManager::processBatch(std::vector<QString> files, CopyRun run) {
  const qint64 started = Clock::instance().nowMs();
  devLog(QStringLiteral("Processing batch 0/1 with %1 files").arg(files.size()));
  PerformanceSettings settings;
  try {
    // Unreadable settings do not stop the batch; the default-constructed ones and the fallbacks
    // below are used instead.
    settings = co_await PerformanceSettingsService::instance().getEffectiveSettings();
  } catch (...) {
    devLog(QStringLiteral("Performance settings unavailable, using defaults: ") + caughtText());
  }
  // A stored value below 1 would never advance through the list.
  const std::size_t chunk = std::size_t(std::max(1, settings.maxConcurrentFileProcessing.value_or(3)));
  BatchProcessingResult batch;
  // Seven files with a chunk of 3 run as 0 to 2, 3 to 5 and then 6 alone.
  for (std::size_t start = 0; start < files.size(); start += chunk) {
    const std::size_t end = std::min(files.size(), start + chunk);
    devLog(QStringLiteral("Processing chunk %1 with %2 files").arg(start / chunk + 1).arg(end - start));
    std::vector<QCoro::Task<PhotoProcessingResult>> running;
    // A QCoro task starts running when it is created, so the whole chunk is under way before the
    // first one is awaited. Creating and awaiting in one loop would process the photos one after
    // another.
    for (std::size_t i = start; i < end; ++i) running.push_back(processPhoto(files[i], int(i), int(files.size()), run));
    // Awaited in the order of the files, which keeps the results in that order whichever finishes
    // first. The next chunk starts only when the slowest photo of this one is done.
    for (auto& task : running) batch.results.push_back(co_await std::move(task));
    // The pause falls between chunks only; after the last one there is nothing left to hold back.
    if (settings.enableThrottling && end < files.size()) {
      co_await sleep(std::chrono::milliseconds(settings.operationDelayMs.value_or(100)));
    }
  }
  // Counted after all chunks are done. Each message has the form "path: error", with the chosen
  // file's path.
  for (const PhotoProcessingResult& result : batch.results) {
    if (result.success) continue;
    ++batch.failedCount;
    if (result.error) batch.errors << result.filePath + QStringLiteral(": ") + *result.error;
  }
  batch.processingTimeMs = Clock::instance().nowMs() - started;
  devLog(QStringLiteral("Batch processing completed: %1 successful, %2 failed in %3ms")
             .arg(qsizetype(batch.results.size()) - batch.failedCount)
             .arg(batch.failedCount)
             .arg(batch.processingTimeMs));
  co_return batch;
}

QCoro::Task<BatchProcessingResult> UploadManager::processWithRetry(std::vector<QString> files, CopyRun run) {
  auto processing = processBatch(files, run);
  BatchProcessingResult first = co_await std::move(processing);
  if (first.failedCount == 0) co_return first;
  devLog(QStringLiteral("Retrying %1 failed files").arg(first.failedCount));
  std::vector<QString> again;
  for (const PhotoProcessingResult& result : first.results) {
    // Files that have disappeared are not tried again, since a second attempt would fail at the
    // existence check. Other failures are repeated without regard to their cause.
    if (!result.success && QFileInfo::exists(result.filePath)) again.push_back(result.filePath);
  }
  // With nothing left to repeat, the first result goes back unchanged, failures included, and
  // without the pause.
  if (again.empty()) co_return first;
  co_await sleep(std::chrono::seconds(2));
  // The second round has the same run number, so one clean-up covers the copies of both rounds.
  // There is no third round.
  auto retrying = processBatch(again, run);
  BatchProcessingResult second = co_await std::move(retrying);

  BatchProcessingResult combined;
  // Successes of the first round come first and the repeated files after them, so the order can
  // differ from the input: if B of A, B, C failed at first, the result is A, C, B.
  for (PhotoProcessingResult& result : first.results) {
    if (result.success) combined.results.push_back(std::move(result));
  }
  for (PhotoProcessingResult& result : second.results) combined.results.push_back(std::move(result));
  // Counted anew from the merged list, because the first round's count includes files that may
  // have succeeded since.
  combined.failedCount = int(std::count_if(combined.results.begin(), combined.results.end(),
                                           [](const PhotoProcessingResult& r) { return !r.success; }));
  // The sum of the two rounds' own times; the two-second pause between them is not included.
  combined.processingTimeMs = first.processingTimeMs + second.processingTimeMs;
  // Messages of both rounds are kept, so a file that succeeded on the second try still has its
  // first message here. Use failedCount, not this list, to tell whether the merged results hold
  // failures.
  combined.errors = first.errors + second.errors;
  co_return combined;
}

// Pass the run that was given to the processing call. Another number would leave these copies in
// place, and 0 would clear those made without a run of their own.
QCoro::Task<void> UploadManager::cleanupAfterProcessing(CopyRun run) {
  devLog(QStringLiteral("Cleaning up temporary files after processing"));
  auto cleaning = PhotoCompressionService::cleanupTempFiles(run);
  co_await std::move(cleaning);
}

}  // namespace tarnovella
