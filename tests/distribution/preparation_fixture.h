// Photo preparation in virtual time, on its own performance settings and the stand-in face server: the
// workers and the face server answer in real time while virtual time stands still, and a test moves virtual
// time on only once the flow waits on the timer it expects.
#pragma once

#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <map>
#include <utility>
#include <memory>

#include "core/async/clock.h"
#include "core/bloc/dev_log.h"
#include "core/config/app_config.h"
#include "core/services/performance_settings_service.h"
#include "core/storage/key_value_store.h"
#include "support/face_server.h"
#include "support/image_makers.h"
#include "support/tasks.h"

namespace tarnovella::testing {

inline constexpr qint64 kMebibyte = 1'048'576;

class PreparationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files.isValid());
    preferences = std::make_unique<KeyValueStore>(files.filePath("preferences.json"));
    settingsService = std::make_unique<PerformanceSettingsService>(*preferences);
    PerformanceSettingsService::setInstanceForTesting(settingsService.get());
    useSettings({});
  }
  void TearDown() override { PerformanceSettingsService::setInstanceForTesting(nullptr); }

  // The settings in force: exactly these (custom mode), the rest absent.
  void useSettings(const PerformanceSettings& settings) {
    run(settingsService->savePerformanceMode(PerformanceMode::custom));
    run(settingsService->saveSettings(settings));
  }

  // A JPEG of the gradient at `size`, its file padded to `bytes` (bytes after the image's end are ignored
  // by decoders), or unpadded when it is larger.
  QString jpegFile(const QString& name, QSize size, qint64 bytes = 0, int quality = 90) {
    // Encoded once per size: large frames take a while to encode.
    static std::map<std::pair<int, int>, QByteArray> encoded;
    QByteArray& data = encoded[{size.width(), size.height() * 1000 + quality}];
    if (data.isEmpty()) data = encodeImage(gradientImage(size.width(), size.height()), "JPEG", quality);
    return writeFile(name, data, bytes);
  }
  QString writeFile(const QString& name, const QByteArray& data, qint64 bytes = 0) {
    const QString path = files.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
    if (bytes > data.size()) file.resize(bytes);
    return path;
  }

  static QSize sizeOf(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90) ? stored.transposed() : stored;
  }
  // The JPEG quality as ImageMagick estimates it from the quantisation tables.
  static int jpegQuality(const QString& path) {
    QProcess identify;
    identify.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%Q"), path});
    identify.waitForFinished(30'000);
    return identify.readAllStandardOutput().trimmed().toInt();
  }

  // Lets workers and the face server answer (real time, virtual time still) until `done`.
  bool settle(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return waitUntil(
        [&] {
          clock.flush();
          return done();
        },
        limit);
  }
  std::chrono::milliseconds nextWait() const {
    const auto due = clock.nextDueMs();
    return std::chrono::milliseconds(due ? *due - clock.nowMs() : -1);
  }
  // Waits until the flow's earliest timer is `wait` from now, then moves time on to it.
  bool advanceWhenWaiting(std::chrono::milliseconds wait) {
    if (!settle([&] { return nextWait() == wait; })) return false;
    clock.advance(wait);
    return true;
  }

  QTemporaryDir files;
  std::unique_ptr<KeyValueStore> preferences;
  std::unique_ptr<PerformanceSettingsService> settingsService;
  VirtualClock clock;
  ScopedClock scopedClock{clock};
  DevLogCapture log;
  FaceServer faceServer;
  AppConfig::ScopedOverride faceAddress{{.faceRecognitionBaseUrl = faceServer.baseUrl()}};
};

}  // namespace tarnovella::testing
