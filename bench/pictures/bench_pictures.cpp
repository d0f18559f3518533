// bench_pictures [pictures] [distinct] : asks the picture loaders for 200 photos of 24 MP (6000 x 4000 JPEGs,
// a few distinct ones under many names) at a tile's size, from files (LocalImageLoader) and from a loopback
// HTTP server on a thread of its own (NetworkImageLoader), while the stall probe watches the UI thread.
// Anchors measured in the same run: an idle event loop, and the same photos decoded the plain way on the
// UI thread (full frame, then scaled). Goal: the UI thread never stalls over 50 ms.
#include "core/services/image_helper.h"
#include "core/services/local_image_loader.h"
#include "core/services/network_image_loader.h"
#include "support/bench_support.h"
#include "support/stall_probe.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <cstdio>
#include <functional>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace tarnovella;
using bench::maxRssKb;
using bench::StallProbe;

namespace {

const QSize tile(160, 120);

QByteArray makePhoto(int seed) {
  const QImage img = bench::photoLikeFrame(6000, 4000, seed);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(92);
  writer.write(img);
  return bytes;
}

// Turns the UI thread's event loop until `done` holds.
void spinUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void spinFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  QTimer wake;
  wake.start(5);
  spinUntil([&] { return timer.elapsed() >= ms; });
}

// Serves GET /n<i> with photo i modulo the count, on its own thread, so serving costs the UI thread nothing.
class PhotoServer final : public QThread {
 public:
  explicit PhotoServer(const std::vector<QByteArray>& photos) : photos_(photos) {}
  quint16 port() const { return port_; }
  void waitUntilListening() {
    while (port_ == 0) QThread::msleep(1);
  }

 protected:
  void run() override {
    // It stands in for another machine: it must not take the cores the application under test runs on.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 19);
    QHash<QTcpSocket*, QByteArray> requests;  // outlives the server, whose sockets go with it
    QTcpServer server;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
      while (QTcpSocket* socket = server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, &requests] {
          QByteArray& pending = requests[socket];
          pending += socket->readAll();
          for (qsizetype end; (end = pending.indexOf("\r\n\r\n")) >= 0; pending.remove(0, end + 4)) {
            const QByteArray path = pending.left(pending.indexOf('\n')).split(' ').value(1);
            const QByteArray& body = photos_[size_t(path.mid(2).toInt()) % photos_.size()];
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n");
            socket->write(body);
          }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, &requests] {
          requests.remove(socket);
          socket->deleteLater();
        });
      }
    });
    server.listen(QHostAddress::LocalHost, 0);
    port_ = server.serverPort();
    exec();
  }

 private:
  const std::vector<QByteArray>& photos_;
  std::atomic<quint16> port_ = 0;
};

struct Run {
  double seconds = 0;
  int failed = 0;
};

template <typename Load>
Run loadAll(int count, StallProbe& probe, Load load) {
  QObject receiver;
  int ended = 0;
  Run run;
  QElapsedTimer timer;
  timer.start();
  probe.start();
  for (int i = 0; i < count; ++i)
    load(i, &receiver,
         PictureCallbacks{.done = [&](const QPixmap&) { ++ended; },
                          .failed =
                              [&](const QString& error) {
                                ++ended;
                                ++run.failed;
                                std::fprintf(stderr, "failed: %s\n", qPrintable(error));
                              },
                          .progress = [](qint64, qint64) {}});
  spinUntil([&] { return ended == count; });
  probe.stop();
  run.seconds = timer.nsecsElapsed() / 1e9;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
  const int distinct = argc > 2 ? std::max(1, atoi(argv[2])) : 8;

  std::printf("making %d distinct JPEGs of 6000 x 4000 (24 MP)...\n", distinct);
  QList<int> seeds;
  for (int i = 0; i < distinct; ++i) seeds << i;
  const std::vector<QByteArray> photos = QtConcurrent::blockingMapped<std::vector<QByteArray>>(seeds, makePhoto);
  QTemporaryDir dir;
  QStringList files;
  for (int i = 0; i < distinct; ++i) {
    QFile out(dir.filePath(QStringLiteral("photo_%1.jpg").arg(i)));
    if (!out.open(QIODevice::WriteOnly) || out.write(photos[size_t(i)]) != photos[size_t(i)].size()) return 1;
  }
  // Many names for a few photos: every name is a picture of its own to the loader.
  for (int i = 0; i < count; ++i) {
    files << dir.filePath(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QChar(u'0')));
    QFile::link(dir.filePath(QStringLiteral("photo_%1.jpg").arg(i % distinct)), files.back());
  }
  std::printf("average file size: %.1f MB; %d decoding threads; tile %d x %d\n\n", photos[0].size() / 1048576.0,
              QThread::idealThreadCount() - 1, tile.width(), tile.height());

  StallProbe idle;
  idle.start();
  spinFor(3000);
  idle.stop();

  // The plain way, on the UI thread: each decode is a stall of its own.
  StallProbe plain;
  const int plainCount = std::min(count, 4);
  QElapsedTimer plainTimer;
  plainTimer.start();
  plain.start();
  for (int i = 0; i < plainCount; ++i) {
    QImageReader reader(files[i]);
    reader.setAutoTransform(true);
    const ImageHelper::AllocationAllowance allowance(reader.size());
    const QImage full = reader.read();
    (void)full.scaled(tile, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QCoreApplication::processEvents();
  }
  plain.stop();
  const double plainSeconds = plainTimer.nsecsElapsed() / 1e9;

  bench::resetMaxRss();
  const long beforeLocal = bench::currentRssKb();
  StallProbe local;
  const Run localRun = loadAll(count, local, [&](int i, QObject* receiver, PictureCallbacks callbacks) {
    LocalImageLoader::load(files[i], tile, ImageFit::cover, receiver, std::move(callbacks));
  });
  const long localPeak = maxRssKb();

  bench::resetMaxRss();
  const long beforeNetwork = bench::currentRssKb();
  PhotoServer server(photos);
  server.start();
  server.waitUntilListening();
  StallProbe network;
  const Run networkRun = loadAll(count, network, [&](int i, QObject* receiver, PictureCallbacks callbacks) {
    const QString url = QStringLiteral("http://127.0.0.1:%1/n%2").arg(server.port()).arg(i);
    NetworkImageLoader::load(url, tile, ImageFit::cover, receiver, std::move(callbacks));
  });
  const long networkPeak = maxRssKb();
  server.quit();
  server.wait();

  std::printf("UI thread, longest gap between two 10 ms ticks:\n");
  idle.print("idle event loop (anchor)", idle);
  plain.print(qPrintable(QStringLiteral("%1 decoded on the UI thread, plain").arg(plainCount)), idle);
  local.print(qPrintable(QStringLiteral("%1 from files, LocalImageLoader").arg(count)), idle);
  network.print(qPrintable(QStringLiteral("%1 from loopback, NetworkImageLoader").arg(count)), idle);
  std::printf("\nthroughput (pictures/s) as a ratio to the plain decode's %.2f/s:\n", plainCount / plainSeconds);
  std::printf("  LocalImageLoader   %8.2f/s  %5.2fx  (%d failed)\n", count / localRun.seconds,
              (count / localRun.seconds) / (plainCount / plainSeconds), localRun.failed);
  std::printf("  NetworkImageLoader %8.2f/s  %5.2fx  (%d failed)\n", count / networkRun.seconds,
              (count / networkRun.seconds) / (plainCount / plainSeconds), networkRun.failed);
  std::printf("\nmemory, peak over the start of each run: files +%.1f MB, downloads +%.1f MB; caches %.1f + %.1f MB\n",
              (localPeak - beforeLocal) / 1024.0, (networkPeak - beforeNetwork) / 1024.0,
              LocalImageLoader::cacheBytes() / 1048576.0, NetworkImageLoader::cacheBytes() / 1048576.0);
  const double worst = std::max(local.longestGapMs(), network.longestGapMs());
  const double worstWork = std::max(local.longestBusyMs(), network.longestBusyMs());
  double load = 0;
  if (FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = 0;
    std::fclose(file);
  }
  std::printf("goal: longest UI gap under 50 ms while the pictures decode: %.1f ms, %s\n", worst,
              worst < 50 ? "met" : "NOT met");
  std::printf(
      "      the UI thread's own work between two ticks at most %.1f ms (%s); machine load %.1f on %d cores%s\n",
      worstWork, worstWork < 50 ? "under 50 ms" : "over 50 ms", load, QThread::idealThreadCount(),
      worst >= 50 && worstWork < 50 ? ": the gap was a wait for a core, not the loaders' work" : "");
  return 0;
}
