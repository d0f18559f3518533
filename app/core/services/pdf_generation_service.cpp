#include "core/services/pdf_generation_service.h"

#include "core/async/completer.h"
#include "core/async/run_in_worker.h"
#include "core/async/sleep.h"
#include "core/async/timeout.h"
#include "core/async/wait.h"
#include "core/async/worker_pools.h"
#include "core/cloud/cloud_storage.h"
#include "core/cloud/download_addresses.h"
#include "core/services/file_copy.h"
#include "core/services/media_log.h"
#include "core/services/run_temp_dir.h"
#include "core/services/service_error.h"
#include "core/services/storage_upload.h"
#include "core/services/image_helper.h"
#include "core/services/uuid_generator.h"
#include "core/storage/local_file_writer.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarnovella {

std::chrono::milliseconds PdfGenerationService::downloadTimeout = std::chrono::seconds(30);

namespace {

CloudStorage* storageOverride = nullptr;
CloudStorage& storage() { return storageOverride ? *storageOverride : CloudStorage::instance(); }

// A larger announced length is not trusted for a reservation (the body still grows as it arrives).
constexpr qint64 kMaxPageDownloadReserve = 256LL << 20;
// What the client reads off the connection ahead of the body's reader: the body arrives in pieces this large
// that the allocator reuses, not in pieces as large as the socket happened to hold (fresh memory each time).
constexpr qint64 kPageReadAhead = 256 * 1024;
// Pages whose shrinks may still be waiting or running when a batch's downloads start, beyond the batch before
// it: the downloads run this far ahead of the decodes, so that a slow download leaves no worker idle.
constexpr size_t kPagesDownloadedAhead = 2;

struct BodyPool;

// One page's body: a block that the reply is read straight into, of which the first `size` bytes are this
// page's. The block goes back to its pool when the page is done with it, and the next page is read over it
// (reserved once from Content-Length, it is fresh memory only for the first pages of a generation).
struct PageBody {
  QByteArray block;
  qsizetype size = 0;
  std::weak_ptr<BodyPool> home;

  PageBody() = default;
  PageBody(const PageBody&) = delete;
  PageBody& operator=(const PageBody&) = delete;
  ~PageBody();
  // The page's bytes, without a copy: valid while this body lives.
  QByteArray view() const { return QByteArray::fromRawData(block.constData(), size); }
};

// The blocks of one generation's pages. A body is taken on the UI thread; its last holder may be the download
// thread (a page given up on while its reply still ran), so the spares are guarded.
struct BodyPool : std::enable_shared_from_this<BodyPool> {
  QMutex mutex;
  std::vector<QByteArray> spare;

  std::shared_ptr<PageBody> take() {
    auto body = std::make_shared<PageBody>();
    {
      QMutexLocker lock(&mutex);
      if (!spare.empty()) {
        body->block = std::move(spare.back());
        spare.pop_back();
      }
    }
    body->home = weak_from_this();
    return body;
  }
};

PageBody::~PageBody() {
  if (block.isEmpty()) return;
  if (auto pool = home.lock()) {
    QMutexLocker lock(&pool->mutex);
    pool->spare.push_back(std::move(block));
  }
}

// Reads what the reply holds into the body's block, growing it only past what was announced.
void drainInto(QNetworkReply* reply, PageBody& body) {
  for (qint64 available = reply->bytesAvailable(); available > 0; available = reply->bytesAvailable()) {
    const qsizetype wanted = body.size + qsizetype(available);
    if (wanted > body.block.size()) body.block.resize(std::max(wanted, body.block.size() + body.block.size() / 2));
    const qint64 read = reply->read(body.block.data() + body.size, body.block.size() - body.size);
    if (read <= 0) break;
    body.size += qsizetype(read);
  }
}

// The page downloads run on a thread of their own (WorkerPools::pageDownloads), which reads every body as it arrives
// straight into its block: the UI thread never touches a page's bytes, it only hears when a download has ended.

// One download, shared by the UI thread, which starts it and reads its outcome once it has ended, and the
// download thread, which alone touches the client, the reply and, until the end, the body.
struct PendingDownload {
  std::shared_ptr<PageBody> body;
  // download thread only
  QPointer<QNetworkReply> reply;
  // written on the download thread before the end is reported
  int status = 0;
  bool failed = false;
  QString errorString;
};

// Download thread: one GET with a fresh client, closed when it is done; `ended` runs on the UI thread.
void startDownload(const QUrl& url, const std::shared_ptr<PendingDownload>& pending, Completer<> ended) {
  const auto report = [ended] {
    // By then the reply's calls, and with them the download thread's hold on the body, are gone.
    postTo(QCoreApplication::instance(), [ended]() mutable { ended.complete(); });
  };
  QNetworkAccessManager* manager = WorkerPools::pageDownloads().freshClient();
  // Redirects may not leave http(s) or step down from https.
  manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = manager->get(QNetworkRequest(url));  // a child of its client
  pending->reply = reply;
  reply->setReadBufferSize(kPageReadAhead);
  PageBody* body = pending->body.get();  // held by `pending` until the reply has finished
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, body] {
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced > body->block.size() && announced <= kMaxPageDownloadReserve) body->block.resize(announced);
  });
  QObject::connect(reply, &QIODevice::readyRead, reply, [reply, body] { drainInto(reply, *body); });
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, manager, pending, report] {
    pending->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    pending->failed = reply->error() != QNetworkReply::NoError;
    pending->errorString = reply->errorString();
    if (!pending->failed) drainInto(reply, *pending->body);
    reply->disconnect();
    manager->deleteLater();  // the reply with it
    report();
  });
}

// The body read straight into a block of `pool`; throws the download's failure. A stop aborts the reply, whose end
// still comes: the outcome is read here only once the download thread is done with it.
QCoro::Task<std::shared_ptr<PageBody>> fetch(QUrl url, std::shared_ptr<BodyPool> pool, std::stop_token stop) {
  auto pending = std::make_shared<PendingDownload>();
  pending->body = pool->take();
  Completer<> ended;
  WorkerPools::pageDownloads().post([url, pending, ended] { startDownload(url, pending, ended); });
  {
    // Posted after the start, so the reply is there to abort.
    const std::stop_callback abort(stop, [pending] {
      WorkerPools::pageDownloads().post([pending] {
        if (pending->reply) pending->reply->abort();
      });
    });
    co_await ended;
  }
  const int status = pending->status;
  if (status != 0 && status != 200) throw ServiceError(QStringLiteral("Failed to download image: HTTP %1").arg(status));
  if (pending->failed || status != 200) throw ServiceError(pending->errorString);
  co_return std::move(pending->body);
}

// Gives the body; any error is raised as "Failed to download image: <error>".
QCoro::Task<std::shared_ptr<PageBody>> download(QString address, std::shared_ptr<BodyPool> pool,
                                                std::stop_token stop = {}) {
  std::exception_ptr failure;
  try {
    // An address of the embedded file store at the port it listens on now.
    auto resolving = download_addresses::current(address);
    const QUrl url(co_await std::move(resolving));
    const QString scheme = url.scheme().toLower();
    // Page addresses come from cloud records: only web addresses are fetched, never local files.
    if (!url.isValid() || (scheme != u"http" && scheme != u"https"))
      throw ServiceError(QStringLiteral("Unsupported address scheme: ") +
                         (scheme.isEmpty() ? QStringLiteral("(none)") : scheme));
    auto fetching = fetch(url, std::move(pool), std::move(stop));
    co_return co_await std::move(fetching);
  } catch (...) {
    failure = std::current_exception();
  }
  throw ServiceError(QStringLiteral("Failed to download image: ") + errorText(failure));
}

PdfPageEntry failedEntry(const AlbumPageEntity& page, std::exception_ptr failure) {
  PdfPageEntry entry;
  entry.error = errorText(failure);
  entry.url = page.imageUrl;
  return entry;
}

// A page's download within the time allowed: its body, or its failure entry.
struct DownloadedPage {
  std::shared_ptr<PageBody> body;
  std::optional<PdfPageEntry> failure;
};

QCoro::Task<DownloadedPage> downloadPage(AlbumPageEntity page, std::shared_ptr<BodyPool> pool) {
  std::exception_ptr failure;
  try {
    // A download whose time ran out stops: its reply is aborted, which lets go of its body.
    const Stoppable stop;
    auto downloading = download(page.imageUrl, std::move(pool), stop.token());
    auto body =
        co_await timeout(std::move(downloading), PdfGenerationService::downloadTimeout, Clock::instance(), stop);
    if (!body) throw ServiceError(QStringLiteral("Image download timeout"));
    co_return DownloadedPage{std::move(*body), std::nullopt};
  } catch (...) {
    failure = std::current_exception();
  }
  co_return DownloadedPage{nullptr, failedEntry(page, failure)};
}

// Shrinks a downloaded page in a worker; the body stays held here until the worker is done with its bytes.
QCoro::Task<PdfPageEntry> shrinkPage(AlbumPageEntity page, DownloadedPage downloaded) {
  if (downloaded.failure) co_return std::move(*downloaded.failure);
  std::exception_ptr failure;
  try {
    auto shrink = [bytes = downloaded.body->view()] {
      return PdfGenerationService::getImageDimensionsOptimized(bytes);
    };
    co_return co_await runInWorker(std::move(shrink), &WorkerPools::pages());
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failedEntry(page, failure);
}

}  // namespace

void PdfGenerationService::setStorage(CloudStorage* s) { storageOverride = s; }

QCoro::Task<QByteArray> PdfGenerationService::downloadImage(QString address) {
  auto downloading = download(std::move(address), std::make_shared<BodyPool>());
  std::shared_ptr<PageBody> body = co_await std::move(downloading);
  QByteArray bytes = std::move(body->block);
  bytes.resize(body->size);
  co_return bytes;
}

PdfPageEntry PdfGenerationService::getImageDimensionsOptimized(const QByteArray& bytes) {
  try {
    // Shrunk while decoding: never a full-size frame.
    PictureCheck check;
    const auto shrunk = ImageHelper::shrinkToLongestSide(bytes, pageImageLongestSide, pageImageJpegQuality,
                                                         ImageHelper::WithinLimit::reencode, &check);
    // A frame too large to open is named as such; anything else is no image that decodes.
    if (!shrunk && check.tooLargeToOpen()) throw ServiceError(*check.refusal);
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
  auto downloading = downloadPage(page, std::make_shared<BodyPool>());
  DownloadedPage downloaded = co_await std::move(downloading);
  // Decoding is heavy: it runs as a worker step that the generation awaits.
  auto shrinking = shrinkPage(std::move(page), std::move(downloaded));
  co_return co_await std::move(shrinking);
}

QCoro::Task<PdfProcessedImages> PdfGenerationService::downloadAndProcessImages(AlbumPageList pages) {
  printLine(QStringLiteral("Starting image processing for %1 pages...").arg(pages.size()));
  PdfProcessedImages entries;
  // A batch's shrinks are queued on the two page workers as soon as its bodies are in, behind those of the
  // batches before, so that a worker goes from one page straight to the next; the pause runs while they shrink.
  // The next batch downloads once no more than this batch and the one before it wait for the workers: at most
  // three batches' bodies are ever held, read into the blocks that the pages before them left.
  auto pool = std::make_shared<BodyPool>();
  std::deque<std::pair<QString, QCoro::Task<PdfPageEntry>>> shrinking;
  const auto collectAllBut = [&](size_t kept) -> QCoro::Task<> {
    while (shrinking.size() > kept) {
      auto& [id, task] = shrinking.front();
      entries[id] = co_await std::move(task);
      shrinking.pop_front();
    }
  };
  const size_t batches = (pages.size() + 1) / 2;
  for (size_t start = 0, batch = 1; start < pages.size(); start += 2, ++batch) {
    const size_t count = std::min<size_t>(2, pages.size() - start);
    printLine(QStringLiteral("Processing batch %1/%2 (%3 images)...").arg(batch).arg(batches).arg(count));
    // Both downloads of a batch are in flight together.
    auto first = downloadPage(pages[start], pool);
    std::optional<QCoro::Task<DownloadedPage>> second;
    if (count == 2) second.emplace(downloadPage(pages[start + 1], pool));
    DownloadedPage firstPage = co_await std::move(first);
    std::optional<DownloadedPage> secondPage;
    if (second) secondPage = co_await std::move(*second);
    shrinking.emplace_back(pages[start].id, shrinkPage(pages[start], std::move(firstPage)));
    if (secondPage) shrinking.emplace_back(pages[start + 1].id, shrinkPage(pages[start + 1], std::move(*secondPage)));
    if (start % 4 == 0) co_await sleep(std::chrono::milliseconds(100));
    auto previous = collectAllBut(count + kPagesDownloadedAhead);
    co_await std::move(previous);
  }
  auto last = collectAllBut(0);
  co_await std::move(last);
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
