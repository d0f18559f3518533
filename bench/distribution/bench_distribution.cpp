// bench_distribution [photos] : makes 24 MP JPEGs (6000 x 4000, under 20 MB, so faces are asked for) in a
// temporary folder, then prepares them one after another (a) with PhotoCompressionService::compressPhoto
// alone and (b) with UploadManager::processPhoto against the stand-in face server on loopback, in turns,
// best of three rounds each. Prints photos per second, (b)/(a) as a ratio (goal: at most 1.3) and the peak
// memory of each.
#include <QApplication>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/async/wait.h"
#include "core/config/app_config.h"
#include "core/services/performance_settings_service.h"
#include "core/storage/key_value_store.h"
#include "features/distribution/data/services/photo_compression_service.h"
#include "features/distribution/data/services/upload_manager.h"
#include "support/bench_support.h"
#include "support/face_server.h"

using namespace tarnovella;

namespace {

struct Round {
  double seconds = 0;
  long peakKb = 0;
};

template <typename Prepare>
Round timed(const std::vector<QString>& photos, Prepare prepare) {
  bench::resetMaxRss();
  QElapsedTimer timer;
  timer.start();
  for (const QString& photo : photos) prepare(photo);
  Round round{timer.nsecsElapsed() / 1e9, bench::maxRssKb()};
  runUntilDone(PhotoCompressionService::cleanupTempFiles(), std::chrono::minutes(5));
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 4;
  QTemporaryDir dir;
  std::vector<QString> photos;
  for (int i = 0; i < count; ++i) {
    const QString path = dir.filePath(QStringLiteral("photo_%1.jpg").arg(i));
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    writer.write(bench::photoLikeFrame(6000, 4000, i + 1));
    photos.push_back(path);
  }
  std::printf("photos: %d of 6000 x 4000, %.1f MB each\n", count, QFileInfo(photos[0]).size() / 1048576.0);

  // Settings of its own (the defaults), so that a user's stored ones do not change the figures.
  KeyValueStore preferences(dir.filePath(QStringLiteral("preferences.json")));
  PerformanceSettingsService settings(preferences);
  PerformanceSettingsService::setInstanceForTesting(&settings);
  runUntilDone(settings.savePerformanceMode(PerformanceMode::custom));
  testing::FaceServer faces;
  faces.setReply({.body = testing::FaceServer::facesBody({{100, 400, 500, 100}, {120, 900, 560, 600, 1}})});
  const AppConfig::ScopedOverride address({.faceRecognitionBaseUrl = faces.baseUrl()});

  Round compressBest{1e9, 0}, prepareBest{1e9, 0};
  for (int round = 0; round < 3; ++round) {
    const Round compressed = timed(photos, [](const QString& photo) {
      runUntilDone(PhotoCompressionService::compressPhoto(photo), std::chrono::minutes(5));
    });
    const Round prepared = timed(photos, [](const QString& photo) {
      const PhotoProcessingResult result =
          runUntilDone(UploadManager::processPhoto(photo, 0, 1), std::chrono::minutes(5));
      if (!result.success || !result.photoData->contains(QStringLiteral("faceDetections"))) {
        std::printf("preparation failed: %s\n", qPrintable(result.error.value_or(QStringLiteral("no faces"))));
      }
    });
    if (compressed.seconds < compressBest.seconds) compressBest = compressed;
    if (prepared.seconds < prepareBest.seconds) prepareBest = prepared;
  }
  std::printf("compressPhoto alone: %.2f photos/s, peak %ld MB\n", count / compressBest.seconds,
              compressBest.peakKb / 1024);
  std::printf("processPhoto:        %.2f photos/s, peak %ld MB\n", count / prepareBest.seconds,
              prepareBest.peakKb / 1024);
  std::printf("ratio processPhoto / compressPhoto time: %.2f (goal <= 1.30)\n",
              prepareBest.seconds / compressBest.seconds);
  std::printf("face requests: %zu\n", faces.requests().size());
  PerformanceSettingsService::setInstanceForTesting(nullptr);
  return 0;
}
