// bench_album_pdf [pages] : serves 24 MP JPEG pages (6000 x 4000, a few distinct ones) on a loopback HTTP
// server in a child process (as the file store's servers are not the studio's, their send buffers are not
// counted in its memory), prepares them as
// PdfGenerationService does (batches of two downloads, shrunk to 1000 px) and writes the document in its worker. The
// cloud upload is left out: it is a plain file upload.
//
// What it compares: the path's seconds, from its first download to the document's last byte, against the decode
// floor of the same pages, that is their reduced decode alone (what `djpeg -scale 1/4` does), from memory, two at
// once as the path takes them. The floor runs beside the path, on two threads of its own from the path's start to
// its end, so that both meet the load of the same moments: the "paired decode floor" is how many pages the floor
// decoded while the path made all of its own, over the path's pages. (On a machine whose every core is taken, each
// thread still shares its own core with whatever the scheduler put beside it, so the two may get different shares
// of a core: see the shares below.) The floor is also measured alone, right before
// and right after the path (at the path's concurrency too), as it used to be paired: on a shared machine those two
// may meet other neighbours than the path did, so their ratio is printed as "the floor alone".
//
// Then where the two page workers' time went: how much of the preparation they had a page in hand (sampled every
// millisecond, by tenths of the time) and the processor time a page took them beside the processor time of one of
// the floor's decodes beside them and alone, with the share of a core each got while at work (and the paired ratio
// scaled to the same share, for a machine whose every core is taken). Then the peak memory
// of the PDF path alone: the peak is reset after the set-up (the photos the floor decodes, the floor's threads), so
// what it shows over the start is the path's own; and its page faults and the UI thread's CPU time.
#include "core/async/wait.h"
#include "core/async/worker_pools.h"
#include "core/services/pdf_generation_service.h"
#include "support/bench_support.h"
#include "support/decode_floor.h"
#include "support/pool_occupancy.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QHttpServer>
#include <QSocketNotifier>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

#include <sys/resource.h>

using namespace tarnovella;
using bench::currentRssKb;
using bench::maxRssKb;

namespace {

QByteArray makePhoto(int seed, bool portrait) {
  const QImage img = bench::photoLikeFrame(portrait ? 4000 : 6000, portrait ? 6000 : 4000, seed);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(90);
  writer.write(img);
  return bytes;
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// This process's processor time so far (every thread), in seconds.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The floor's seconds on the clock and in processor time (its threads are the only ones at work meanwhile).
struct Floor {
  double seconds = 0;
  double cpuSeconds = 0;
};
Floor measureFloor(const std::vector<QByteArray>& photos, int count, QSize box, int threads) {
  const double cpuBefore = processCpuSeconds();
  Floor floor;
  floor.seconds = bench::decodeFloorSeconds(photos, {}, count, box, threads);
  floor.cpuSeconds = processCpuSeconds() - cpuBefore;
  return floor;
}

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The child: serves the photo files of `folder` as /page/<n> until its input closes; prints its port first.
int serve(const QString& folder) {
  std::vector<QByteArray> photos;
  for (int i = 0;; ++i) {
    QFile file(QStringLiteral("%1/page%2.jpg").arg(folder).arg(i));
    if (!file.open(QIODevice::ReadOnly)) break;
    photos.push_back(file.readAll());
  }
  if (photos.empty()) return 1;
  QHttpServer server;
  server.route(QStringLiteral("/page/<arg>"), [&photos](int n) {
    return QHttpServerResponse(QByteArrayLiteral("image/jpeg"), photos[size_t(n) % photos.size()]);
  });
  const quint16 port = server.listen(QHostAddress::LocalHost, 0);
  std::printf("%d\n", int(port));
  std::fflush(stdout);
  QSocketNotifier closed(fileno(stdin), QSocketNotifier::Read);
  QObject::connect(&closed, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
  return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && QByteArray(argv[1]) == "--serve") {
    QCoreApplication app(argc, argv);
    return serve(QString::fromLocal8Bit(argv[2]));
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int pageCount = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
  std::printf("making 4 distinct 24 MP page images...\n");
  std::vector<QByteArray> photos;
  QTemporaryDir folder;
  for (int i = 0; i < 4; ++i) {
    photos.push_back(makePhoto(i, i % 2 == 1));
    QFile file(folder.filePath(QStringLiteral("page%1.jpg").arg(i)));
    if (!file.open(QIODevice::WriteOnly) || file.write(photos.back()) != photos.back().size()) return 2;
  }
  std::printf("page image size: %.1f MB\n", photos[0].size() / 1048576.0);

  QProcess server;
  server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), folder.path()});
  if (!server.waitForStarted() || !server.waitForReadyRead(60000)) return 2;
  const quint16 port = quint16(server.readLine().trimmed().toUInt());
  if (port == 0) return 2;

  DigitalAlbumEntity album;
  album.id = QStringLiteral("bench");
  album.name = QStringLiteral("Бенчмарк 写真");
  album.description = QStringLiteral("100 pages");
  std::vector<AlbumPageEntity> pages;
  for (int i = 0; i < pageCount; ++i) {
    AlbumPageEntity page;
    page.id = QStringLiteral("page-%1").arg(i);
    page.imageUrl = QStringLiteral("http://127.0.0.1:%1/page/%2").arg(port).arg(i);
    page.order = i;
    pages.push_back(page);
  }
  album.pages = AlbumPageList(std::move(pages));

  // The floor alone before the path, the floor beside the path, the floor alone after it; all at the path's
  // concurrency.
  const QSize pageBox(PdfGenerationService::pageImageLongestSide, PdfGenerationService::pageImageLongestSide);
  const int concurrency = 2;  // the downloads of one batch
  const Floor floorBefore = measureFloor(photos, pageCount, pageBox, concurrency);
  bench::DecodeFloorBeside beside(photos, pageBox, concurrency);

  bench::resetMaxRss();
  const long startKb = currentRssKb();  // the served photos and the server included
  const long startFaults = minorFaults();
  const double startUiCpu = threadCpuSeconds();
  const std::map<QByteArray, double> threadsBefore = bench::threadCpuMsByName();
  bench::PoolOccupancy workers(WorkerPools::pages(), concurrency);
  workers.start();
  QElapsedTimer timer;
  beside.start();
  timer.start();
  PdfProcessedImages images =
      runUntilDone(PdfGenerationService::downloadAndProcessImages(album.pages), std::chrono::hours(1));
  const double prepared = timer.nsecsElapsed() / 1e9;
  workers.stop();
  const double uiCpu = threadCpuSeconds() - startUiCpu;
  const std::map<QByteArray, double> threadsAfter = bench::threadCpuMsByName();
  const long preparedPeakKb = maxRssKb();
  int failed = 0;
  for (const auto& [id, entry] : images) failed += !entry.hasBytes();
  const QByteArray pdf =
      runUntilDone(PdfGenerationService::generatePdfInWorker({album, std::move(images)}), std::chrono::hours(1));
  const double total = timer.nsecsElapsed() / 1e9;
  beside.stop();
  std::printf("\n%d pages (%d failed): images prepared in %.2f s, document written in %.2f s, total %.2f s\n",
              pageCount, failed, prepared, total - prepared, total);
  const long peakKb = maxRssKb();
  const long faults = minorFaults() - startFaults;
  const Floor floorAfter = measureFloor(photos, pageCount, pageBox, concurrency);
  const double floorAlone = (floorBefore.seconds + floorAfter.seconds) / 2;
  std::printf(
      "beside the path: the floor decoded %.1f of the same pages, %d at once, in the %.2f s the path took for its "
      "%d\n",
      beside.pages(), beside.threads(), beside.seconds(), pageCount);
  std::printf("paired decode floor: %.2fx\n", beside.pages() / pageCount);
  std::printf(
      "the floor alone: %.3f s per page (%d at once; %.2f s before the path, %.2f s after); the path per page %.3f s, "
      "%.2fx\n",
      floorAlone / pageCount, concurrency, floorBefore.seconds, floorAfter.seconds, total / pageCount,
      total / floorAlone);
  QByteArray tenths;
  for (const double part : workers.tenths()) tenths += ' ' + QByteArray::number(part * 100, 'f', 0);
  std::printf("page workers with a page in hand %.0f %% of the preparation (tenths:%s)\n", workers.share() * 100,
              tenths.constData());
  // The pool's threads are named alike; while the images are prepared only the page workers run in any pool.
  const auto pooledMs = [](const std::map<QByteArray, double>& threads) {
    const auto found = threads.find("Thread (pooled)");
    return found == threads.end() ? 0.0 : found->second;
  };
  const double workerCpuMs = pooledMs(threadsAfter) - pooledMs(threadsBefore);
  const double besideCpuMs = beside.cpuSeconds() * 1000 / std::max(1.0, beside.pages());
  const double aloneCpuMs = (floorBefore.cpuSeconds + floorAfter.cpuSeconds) * 1000 / (2.0 * pageCount);
  std::printf(
      "processor time a page: %.1f ms in the page workers; a decode of the floor %.1f ms beside them (%.2fx), "
      "%.1f ms alone (%.2fx; %.1f ms and %.1f ms before and after)\n",
      workerCpuMs / pageCount, besideCpuMs, workerCpuMs / pageCount / besideCpuMs, aloneCpuMs,
      workerCpuMs / pageCount / aloneCpuMs, floorBefore.cpuSeconds * 1000 / pageCount,
      floorAfter.cpuSeconds * 1000 / pageCount);
  // How much of a core the machine gave each thread while it had work: where the path's neighbours differ from the
  // floor's, the ratio on the clock moves by as much, with the pipeline unchanged. Beside the path both meet the same
  // load, but on a machine with every core taken each thread still shares its own core with whatever the scheduler
  // put there; the last figure is the paired ratio as it would read had the page workers had the floor's share.
  const double workerCoreShare = workerCpuMs / std::max(1.0, workers.share() * concurrency * prepared * 1000);
  const double besideCoreShare = beside.cpuSeconds() / (beside.seconds() * beside.threads());
  const auto floorCoreShare = [concurrency](const Floor& f) { return f.cpuSeconds / (f.seconds * concurrency); };
  std::printf(
      "share of a core while at work: the page workers %.0f %%, the floor's threads %.0f %% beside them, %.0f %% "
      "before and %.0f %% after; the paired ratio at the floor's share %.2fx\n",
      workerCoreShare * 100, besideCoreShare * 100, floorCoreShare(floorBefore) * 100, floorCoreShare(floorAfter) * 100,
      beside.pages() / pageCount * workerCoreShare / besideCoreShare);
  std::printf("processor time by thread while the images were prepared: %s\n",
              bench::busiestThreads(threadsBefore, threadsAfter).constData());
  std::printf(
      "PDF size %.1f MB; peak memory of the PDF path +%.1f MB over its start (%.1f MB: the photos of the "
      "floor; page image %.1f MB)\n",
      pdf.size() / 1048576.0, (peakKb - startKb) / 1024.0, startKb / 1024.0, photos[0].size() / 1048576.0);
  std::printf("  of it while the images were prepared +%.1f MB; page faults %ld (%.0f a page)\n",
              (preparedPeakKb - startKb) / 1024.0, faults, double(faults) / pageCount);
  std::printf("UI thread CPU while the images were prepared: %.0f ms (%.2f ms a page)\n", uiCpu * 1000,
              uiCpu * 1000 / pageCount);
  server.closeWriteChannel();
  server.waitForFinished(10000);
  return failed == 0 ? 0 : 1;
}
