// bench_gallery_run [photos] : makes 24 MP JPEGs (6000 x 4000, default 20) in a temporary folder, then takes
// them through the gallery's add run one after another as the section does: compression in a worker,
// the upload to the embedded file store, the download address, the compressed copy deleted. The anchor,
// measured in the same run on the same files, is the compression alone; the ratio is what the upload and
// its bookkeeping add. Prints seconds per photo for both, the ratio and the peak memory of each stage.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/async/wait.h"
#include "core/cloud/cloud_storage.h"
#include "core/services/app_functions.h"
#include "features/portfolio/presentation/widgets/portfolio_image_upload.h"
#include "support/bench_support.h"
#include "support/cloud_stand_in.h"

using namespace tarnovella;
using bench::currentRssKb;
using bench::maxRssKb;
using bench::resetMaxRss;

namespace {

template <typename T>
T await(QCoro::Task<T> task) {
  return runUntilDone(std::move(task), std::chrono::minutes(10));
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int photos = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

  bench::CloudStandIn backend;
  backend.start();
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "the cloud stand-in did not start\n");
    return 1;
  }
  QTemporaryDir picked;
  QStringList files;
  {
    std::printf("making %d photos of 6000 x 4000...\n", photos);
    QElapsedTimer making;
    making.start();
    for (int i = 0; i < photos; ++i) {
      const QString file = picked.filePath(QStringLiteral("IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')));
      QImageWriter writer(file, "jpeg");
      writer.setQuality(92);
      if (!writer.write(bench::photoLikeFrame(6000, 4000, i))) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        return 1;
      }
      files << file;
    }
    qint64 bytes = 0;
    for (const QString& f : files) bytes += QFileInfo(f).size();
    std::printf("  made in %.1f s, %.1f MB each\n", making.elapsed() / 1000.0, bytes / 1e6 / photos);
  }
  const long baselineKb = currentRssKb();

  // Anchor: the compression alone, one file per call as the run calls it.
  resetMaxRss();
  QElapsedTimer timer;
  timer.start();
  for (const QString& file : files) {
    const QStringList out = await(AppFunctions::compressFiles(QStringList{file}));
    if (!out.isEmpty() && out.first() != file) QFile::remove(out.first());
  }
  const double compressS = timer.elapsed() / 1000.0 / photos;
  const long compressPeakKb = maxRssKb();

  // The run: compression, upload, download address, the copy deleted; one photo after another.
  const PortfolioImagePlace place{QStringLiteral("studio-owner-0001"), QStringLiteral("pf0001"),
                                  QStringLiteral("gallery"), QStringLiteral("gallery_"),
                                  QStringLiteral("Failed to upload gallery image: ")};
  resetMaxRss();
  timer.restart();
  int stored = 0;
  for (const QString& file : files) {
    try {
      const PortfolioImageUpload upload = await(uploadPortfolioImage(file, place));
      if (!upload.downloadUrl.isEmpty()) ++stored;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "upload failed: %s\n", e.what());
    }
  }
  const double runS = timer.elapsed() / 1000.0 / photos;
  const long runPeakKb = maxRssKb();
  const auto listed =
      await(CloudStorage::instance().ref(QStringLiteral("portfolios/studio-owner-0001/pf0001/gallery")).listAll());

  std::printf("photos stored: %d of %d (%zu objects listed)\n", stored, photos, listed.items.size());
  std::printf("compression alone (anchor): %.3f s per photo\n", compressS);
  std::printf("gallery run:                %.3f s per photo\n", runS);
  std::printf("ratio run / anchor:         %.2f\n", compressS > 0 ? runS / compressS : 0.0);
  std::printf("memory: baseline %.0f MB; peak during the anchor %.0f MB, during the run %.0f MB\n", baselineKb / 1024.0,
              compressPeakKb / 1024.0, runPeakKb / 1024.0);
  backend.stop();
  return stored == photos ? 0 : 1;
}
