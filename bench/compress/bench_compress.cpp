// bench_compress [images] : makes 24 MP JPEGs (6000 x 4000) in a temporary folder, then compresses them
// (a) with AppFunctions::compressFilesInWorker, the reduced-size decode, and (b) the plain way: decode the
// full frame, scale it to 1080 wide, encode at quality 70. Each way runs in a child process of its own, one
// worker, so its peak memory is its own; then compressFiles runs with one call per core at once. Both runs
// stand beside the decode floor of the same files (their reduced decode alone, what `djpeg -scale 1/4` does,
// read from disk), measured at the same concurrency right before and right after the run. Last,
// sign-in's password hashing (the strength the program uses) is timed idle and during a 64-file compression
// run, on its own pool as the program runs it and, as an anchor, queued on the compression workers (one pool
// for both, as before). Goal: within 2x of its idle time.
#include "core/async/run_in_worker.h"
#include "core/async/wait.h"
#include "core/async/worker_pools.h"
#include "core/services/app_functions.h"
#include "features/authentication/data/security/password_hasher.h"
#include "support/bench_support.h"
#include "support/decode_floor.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace tarnovella;
using bench::currentRssKb;
using bench::maxRssKb;

namespace {

void makePhoto(const QString& path, int seed) {
  const QImage img = bench::photoLikeFrame(6000, 4000, seed);
  QImageWriter writer(path, "jpeg");
  writer.setQuality(92);
  writer.write(img);
}

QString plainCompress(const QString& file, const QString& outDir) {
  QImageReader reader(file);
  reader.setAutoTransform(true);
  const QImage full = reader.read();  // the whole 24 MP frame
  if (full.isNull()) return file;
  const int w = std::min(1080, full.width());
  const int h = int(std::round(double(full.height()) / full.width() * w));
  const QImage scaled = full.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QString out = outDir + u'/' + QFileInfo(file).fileName();
  QImageWriter writer(out, "jpeg");
  writer.setQuality(70);
  writer.write(scaled);
  return out;
}

// The reduced decode covers the compressed size: 1080 x 720 for the bench's 6000 x 4000 photos.
const QSize kCompressedSize(1080, 720);

int child(const QString& mode, const QStringList& files) {
  QImageReader::setAllocationLimit(1024);
  QTemporaryDir out;
  const int count = int(files.size());
  const double floorBefore = bench::decodeFloorSeconds({}, files, count, kCompressedSize, 1);
  const long baseline = currentRssKb();
  QElapsedTimer timer;
  timer.start();
  for (const QString& f : files) {
    if (mode == u"fast") {
      const QString r = AppFunctions::compressFilesInWorker({{f}, QString()}).value(0);
      if (r == f) std::fprintf(stderr, "not compressed: %s\n", qPrintable(f));
      QFile::remove(r);
    } else {
      QFile::remove(plainCompress(f, out.path()));
    }
  }
  const double seconds = timer.nsecsElapsed() / 1e9;
  const long peak = maxRssKb();
  const double floorAfter = bench::decodeFloorSeconds({}, files, count, kCompressedSize, 1);
  std::printf("%f %ld %ld %f\n", seconds, baseline, peak, (floorBefore + floorAfter) / 2);
  return 0;
}

// Seconds for one password hash on `pool` (the small steps' pool when null).
double timeHash(QThreadPool* pool) {
  QElapsedTimer timer;
  timer.start();
  auto work = [] { return PasswordHasher::hash(QStringLiteral("correct horse battery staple")); };
  (void)runUntilDone(runInWorker(std::move(work), pool), std::chrono::minutes(5));
  return timer.nsecsElapsed() / 1e9;
}

// Hash seconds while 64 compressFiles calls (one file each, as the sync makes them) run.
double hashDuringCompression(const QStringList& files, QThreadPool* hashPool) {
  std::vector<TaskWatch<QStringList>> calls;
  for (int i = 0; i < 64; ++i) calls.push_back(watch(AppFunctions::compressFiles({files[i % files.size()]})));
  QElapsedTimer started;  // the run under way first
  started.start();
  while (started.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  const double seconds = timeHash(hashPool);
  spinEventLoopUntil([&] { return std::all_of(calls.begin(), calls.end(), [](auto& c) { return c.isDone(); }); },
                     std::chrono::minutes(30));
  for (auto& c : calls) QFile::remove(c.value().value(0));
  return seconds;
}

struct Figures {
  double seconds;
  long baselineKb, peakKb;
  double floorSeconds;
};

Figures runChild(const QString& mode, const QStringList& files) {
  QProcess p;
  p.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child"), mode} + files);
  p.waitForFinished(-1);
  const QStringList parts = QString::fromUtf8(p.readAllStandardOutput()).split(u' ');
  return {parts.value(0).toDouble(), parts.value(1).toLong(), parts.value(2).toLong(), parts.value(3).toDouble()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && QByteArray(argv[1]) == "--child") {
    QCoreApplication app(argc, argv);
    QStringList files;
    for (int i = 3; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
    return child(QString::fromLocal8Bit(argv[2]), files);
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 8;
  QTemporaryDir dir;
  QStringList files;
  std::printf("making %d JPEGs of 6000 x 4000 (24 MP)...\n", count);
  for (int i = 0; i < count; ++i) {
    files << dir.filePath(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QChar(u'0')));
    makePhoto(files.back(), i);
  }
  std::printf("average file size: %.1f MB\n", QFileInfo(files[0]).size() / 1048576.0);

  const Figures fast = runChild(QStringLiteral("fast"), files);
  const Figures plain = runChild(QStringLiteral("plain"), files);
  std::printf("\none worker (one core), %d images:\n", count);
  std::printf("  %-34s %8.2f images/s  peak RSS %6.1f MB (+%5.1f MB over start)\n", "compressFiles (reduced decode)",
              count / fast.seconds, fast.peakKb / 1024.0, (fast.peakKb - fast.baselineKb) / 1024.0);
  std::printf("  %-34s %8.2f images/s  peak RSS %6.1f MB (+%5.1f MB over start)\n", "plain (full decode, then scale)",
              count / plain.seconds, plain.peakKb / 1024.0, (plain.peakKb - plain.baselineKb) / 1024.0);
  std::printf("  speed-up: %.2fx (goal >= 1.5x); memory per worker: %.1f MB (goal < 80 MB)\n",
              plain.seconds / fast.seconds, (fast.peakKb - fast.baselineKb) / 1024.0);
  std::printf("  compressFiles against the decode floor (%.3f s a file, one at a time): %.2fx\n",
              fast.floorSeconds / count, fast.seconds / fast.floorSeconds);

  // The way the sync calls it: one compressFiles call per file, as many at once as there are cores.
  const int cores = QThread::idealThreadCount();
  const int workers = WorkerPools::compressionThreads();
  const int total = cores * int(files.size());
  // At the compression workers' own priority: on a loaded machine a lowered thread gets less of a core.
  const double floorBefore =
      bench::decodeFloorSeconds({}, files, total, kCompressedSize, workers, &lowerThisThreadPriority);
  QElapsedTimer timer;
  timer.start();
  std::vector<TaskWatch<QStringList>> calls;
  for (int round = 0; round < cores; ++round)
    for (const QString& f : files) calls.push_back(watch(AppFunctions::compressFiles({f})));
  spinEventLoopUntil([&] { return std::all_of(calls.begin(), calls.end(), [](auto& c) { return c.isDone(); }); },
                     std::chrono::minutes(30));
  const double seconds = timer.nsecsElapsed() / 1e9;
  for (auto& c : calls) QFile::remove(c.value().value(0));
  const double floorAfter =
      bench::decodeFloorSeconds({}, files, total, kCompressedSize, workers, &lowerThisThreadPriority);
  const double floor = (floorBefore + floorAfter) / 2;
  std::printf("\ncompressFiles, %d calls at once on %d cores: %.2f images/s, %.2f images/s per core\n", total, cores,
              total / seconds, total / seconds / cores);
  std::printf(
      "  the decode floor of the same files, %d at once as the compression workers run: %.2f s before, "
      "%.2f s after\n",
      workers, floorBefore, floorAfter);
  std::printf("  per core: %.2fx the decode floor\n", seconds / floor);

  const double idle = std::min(timeHash(nullptr), timeHash(nullptr));
  const double ownPool = hashDuringCompression(files, nullptr);
  const double sharedPool = hashDuringCompression(files, &WorkerPools::compression());
  std::printf("\nsign-in's password hash: idle %.2f s (anchor)\n", idle);
  std::printf("  during a 64-file compression, on its own pool   %6.2f s  %5.2fx idle (goal <= 2x: %s)\n", ownPool,
              ownPool / idle, ownPool / idle <= 2 ? "met" : "NOT met");
  std::printf("  the same, queued on the compression workers      %6.2f s  %5.2fx idle (one pool for both)\n",
              sharedPool, sharedPool / idle);
  return 0;
}
