#include "core/services/pdf_generation_service.h"

#include "core/async/run_in_worker.h"
#include "core/async/sleep.h"
#include "core/async/timeout.h"
#include "core/async/wait.h"
#include "core/cloud/cloud_storage.h"
#include "core/services/file_copy.h"
#include "core/services/media_log.h"
#include "core/services/run_temp_dir.h"
#include "core/services/service_error.h"
#include "core/services/storage_upload.h"
#include "core/services/image_helper.h"
#include "core/services/uuid_generator.h"
#include "core/storage/local_file_writer.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace tarnovella {

std::chrono::milliseconds PdfGenerationService::downloadTimeout = std::chrono::seconds(30);

namespace {

CloudStorage* storageOverride = nullptr;
CloudStorage& storage() { return storageOverride ? *storageOverride : CloudStorage::instance(); }

// A larger announced length is not trusted for a reservation (the body still grows as it arrives).
constexpr qint64 kMaxPageDownloadReserve = 256LL << 20;

struct PendingDownload {
  std::unique_ptr<QNetworkAccessManager> manager;
  QPointer<QNetworkReply> reply;
};

QCoro::Task<QByteArray> fetch(QUrl url, std::shared_ptr<PendingDownload> pending) {
  pending->manager = std::make_unique<QNetworkAccessManager>();
  // Redirects may not leave http(s) or step down from https.
  pending->manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = pending->manager->get(QNetworkRequest(url));
  pending->reply = reply;
  // The body is taken as it arrives, into one block of the announced length: read whole at the end, the
  // reply's buffers and their joined copy would both hold a 10-20 MB page at once.
  auto body = std::make_shared<QByteArray>();  // the reply's calls may outlive this step's frame
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, body] {
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced > 0 && announced <= kMaxPageDownloadReserve) body->reserve(announced);
  });
  QObject::connect(reply, &QIODevice::readyRead, reply, [reply, body] { body->append(reply->readAll()); });
  co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const bool failed = reply->error() != QNetworkReply::NoError;
  const QString errorString = reply->errorString();
  body->append(reply->readAll());
  reply->deleteLater();
  pending->manager.release()->deleteLater();  // a fresh client per download, closed when it is done
  if (status != 0 && status != 200) throw ServiceError(QStringLiteral("Failed to download image: HTTP %1").arg(status));
  if (failed || status != 200) throw ServiceError(errorString);
  co_return std::move(*body);
}

// Gives the bytes; any error is raised as "Failed to download image: <error>".
QCoro::Task<QByteArray> download(QString address, std::shared_ptr<PendingDownload> pending) {
  std::exception_ptr failure;
  try {
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    // Page addresses come from cloud records: only web addresses are fetched, never local files.
    if (!url.isValid() || (scheme != u"http" && scheme != u"https"))
      throw ServiceError(QStringLiteral("Unsupported address scheme: ") +
                         (scheme.isEmpty() ? QStringLiteral("(none)") : scheme));
    auto fetching = fetch(url, pending);
    co_return co_await std::move(fetching);
  } catch (...) {
    failure = std::current_exception();
  }
  throw ServiceError(QStringLiteral("Failed to download image: ") + errorText(failure));
}

}  // namespace

void PdfGenerationService::setStorage(CloudStorage* s) { storageOverride = s; }

QCoro::Task<QByteArray> PdfGenerationService::downloadImage(QString address) {
  auto pending = std::make_shared<PendingDownload>();
  auto downloading = download(std::move(address), pending);
  co_return co_await std::move(downloading);
}

PdfPageEntry PdfGenerationService::getImageDimensionsOptimized(const QByteArray& bytes) {
  try {
    // Shrunk while decoding: never a full-size frame.
    const auto shrunk = ImageHelper::shrinkToLongestSide(bytes, pageImageLongestSide, pageImageJpegQuality,
                                                         ImageHelper::WithinLimit::reencode);
    if (!shrunk) throw ServiceError(QStringLiteral("Failed to decode image"));
    PdfPageEntry entry;
    entry.bytes = shrunk->bytes;
    entry.width = shrunk->size.width();
    entry.height = shrunk->size.height();
    entry.originalWidth = shrunk->originalSize.width();
    entry.originalHeight = shrunk->originalSize.height();
    return entry;
  } catch (const std::exception& e) {
    throw ServiceError(QStringLiteral("Failed to process image: ") + errorText(e));
  }
}

QCoro::Task<PdfPageEntry> PdfGenerationService::processSingleImage(AlbumPageEntity page) {
  std::exception_ptr failure;
  try {
    auto pending = std::make_shared<PendingDownload>();
    auto downloading = download(page.imageUrl, pending);
    auto bytes = co_await timeout(std::move(downloading), downloadTimeout);
    if (!bytes) {
      if (pending->reply) pending->reply->abort();  // its late error is dropped
      throw ServiceError(QStringLiteral("Image download timeout"));
    }
    // Decoding is heavy: it runs as a worker step that the generation awaits.
    auto shrink = [data = std::move(*bytes)] { return getImageDimensionsOptimized(data); };
    co_return co_await runInWorker(std::move(shrink));
  } catch (...) {
    failure = std::current_exception();
  }
  PdfPageEntry entry;
  entry.error = errorText(failure);
  entry.url = page.imageUrl;
  co_return entry;
}

QCoro::Task<PdfProcessedImages> PdfGenerationService::downloadAndProcessImages(AlbumPageList pages) {
  printLine(QStringLiteral("Starting image processing for %1 pages...").arg(pages.size()));
  PdfProcessedImages entries;
  const size_t batches = (pages.size() + 1) / 2;
  for (size_t start = 0, batch = 1; start < pages.size(); start += 2, ++batch) {
    const size_t count = std::min<size_t>(2, pages.size() - start);
    printLine(QStringLiteral("Processing batch %1/%2 (%3 images)...").arg(batch).arg(batches).arg(count));
    // Both downloads of a batch are in flight together.
    auto first = processSingleImage(pages[start]);
    std::optional<QCoro::Task<PdfPageEntry>> second;
    if (count == 2) second.emplace(processSingleImage(pages[start + 1]));
    entries[pages[start].id] = co_await std::move(first);
    if (second) entries[pages[start + 1].id] = co_await std::move(*second);
    if (start % 4 == 0) co_await sleep(std::chrono::milliseconds(100));
  }
  printLine(QStringLiteral("Image processing completed. Successfully processed %1 images.").arg(entries.size()));
  co_return entries;
}

QCoro::Task<QByteArray> PdfGenerationService::generatePdfInWorker(PdfGenerationData data) {
  struct Reply {
    bool success = false;
    QByteArray pdfBytes;
    QString error;
  };
  // The worker always answers exactly once: its own errors come back as the failure reply.
  auto work = [data = std::move(data)] {
    Reply reply;
    try {
      reply.pdfBytes = generatePdfBytes(data.album, data.processedImages);
      reply.success = true;
    } catch (const std::exception& e) {
      reply.error = errorText(e);
    } catch (...) {
      reply.error = QStringLiteral("unknown error");
    }
    return reply;
  };
  const Reply reply = co_await runInWorker(std::move(work));
  if (!reply.success) throw ServiceError(QStringLiteral("PDF generation in background worker failed: ") + reply.error);
  co_return reply.pdfBytes;
}

QCoro::Task<QString> PdfGenerationService::uploadPdfToStorage(QString file, QString albumId, QString projectId) {
  std::exception_ptr failure;
  try {
    const qint64 ms = uniqueMillisecondStamp();
    const QString path =
        QStringLiteral("projects/%1/albums/%2/album_%3.pdf").arg(projectId, albumId, QString::number(ms));
    SettableMetadata metadata;
    metadata.contentType = QStringLiteral("application/pdf");
    metadata.customMetadata = {{QStringLiteral("uploadedAt"), isoLocalNow()},
                               {QStringLiteral("type"), QStringLiteral("album_pdf")},
                               {QStringLiteral("albumId"), albumId}};
    const StorageReference ref = storage().ref(path);
    auto waiting = finalSnapshot(ref.putFile(file, metadata));
    const TaskSnapshot snapshot = co_await std::move(waiting);
    if (snapshot.state != TaskState::Success)
      throw ServiceError(QStringLiteral("PDF upload failed with state: ") + taskStateName(snapshot.state));
    auto address = ref.getDownloadURL();
    co_return co_await std::move(address);
  } catch (...) {
    failure = std::current_exception();
  }
  // Every upload failure, a final state other than success included, reads "Failed to upload PDF: ...".
  throw ServiceError(QStringLiteral("Failed to upload PDF: ") + errorText(failure));
}

QCoro::Task<QString> PdfGenerationService::generateAlbumPdf(DigitalAlbumEntity album, QString projectId) {
  std::exception_ptr failure;
  try {
    if (album.pages.empty()) throw ServiceError(QStringLiteral("Album must have at least one page to generate PDF"));
    // Both ids come from the album record and become parts of a file name and of the object's path.
    if (!detail::isSafePathSegment(album.id)) throw ServiceError(QStringLiteral("Invalid album id: ") + album.id);
    if (!detail::isSafePathSegment(projectId)) throw ServiceError(QStringLiteral("Invalid project id: ") + projectId);
    auto processing = downloadAndProcessImages(album.pages);
    PdfProcessedImages images = co_await std::move(processing);
    PdfGenerationData data{album, std::move(images)};
    auto generating = generatePdfInWorker(std::move(data));
    const QByteArray pdf = co_await std::move(generating);

    const QString tempFile = RunTempDir::claimFile(
        QStringLiteral("album_%1_%2.pdf").arg(album.id, QString::number(uniqueMillisecondStamp())));
    {
      // A file that could not be written whole is not left behind, half a document.
      LocalFileWriter out(tempFile);
      if (!out.open() || !out.write(pdf) || !out.commit()) {
        QFile::remove(tempFile);
        throw ServiceError(QStringLiteral("Cannot write '%1': %2").arg(tempFile, out.errorString()));
      }
    }
    auto uploading = uploadPdfToStorage(tempFile, album.id, projectId);
    const QString address = co_await std::move(uploading);
    QFile::remove(tempFile);
    co_return address;
  } catch (...) {
    failure = std::current_exception();
  }
  throw ServiceError(QStringLiteral("Failed to generate PDF: ") + exceptionText(failure));
}

}  // namespace tarnovella
