// The face_server program as the application meets it: the address read at start from the user's
// settings.json, photos prepared and stored through the state holder, the real repository and the cloud
// stand-in's plug-ins, and the stored photos carrying the faces the program found.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "core/config/app_config.h"
#include "core/services/performance_settings_service.h"
#include "core/storage/key_value_store.h"
#include "features/distribution/presentation/bloc/distribution_bloc.h"
#include "support/distribution_store.h"
#include "support/image_makers.h"

namespace tarnovella {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::run;

class FaceServerProgram : public testing::DistributionStore {
 protected:
  // The program starts and answers in real time, however long a loaded machine takes: no limit but the suite's.
  static constexpr int kSuiteLimitMs = int(milliseconds(testing::kSuiteTimeout).count());

  void SetUp() override {
    DistributionStore::SetUp();
    // A settings file of this test's own: the test programs run at once, and the home's one is every test's.
    dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(files.filePath(QStringLiteral("data"))));
    preferences = std::make_unique<KeyValueStore>(files.filePath("preferences.json"));
    settings = std::make_unique<PerformanceSettingsService>(*preferences);
    PerformanceSettingsService::setInstanceForTesting(settings.get());
  }
  void TearDown() override {
    AppConfig::clearUserSettings();
    qputenv("XDG_DATA_HOME", dataHome);
    PerformanceSettingsService::setInstanceForTesting(nullptr);
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished();
    }
    DistributionStore::TearDown();
  }
  // Starts the program on a free port and gives its address, from the line it prints first.
  QString start(const QStringList& arguments) {
    program.start(QStringLiteral(TV_FACE_SERVER_PROGRAM), arguments);
    EXPECT_TRUE(program.waitForStarted(kSuiteLimitMs));
    const QRegularExpression listening(QStringLiteral("listening at (http://127\\.0\\.0\\.1:\\d+)"));
    QString printed;
    while (program.waitForReadyRead(kSuiteLimitMs)) {
      printed += QString::fromUtf8(program.readAllStandardOutput());
      if (const auto match = listening.match(printed); match.hasMatch()) return match.captured(1);
    }
    ADD_FAILURE() << "the program printed no address: " << printed.toStdString();
    return {};
  }
  void writeSettings(const QByteArray& json) {
    QFile file(AppConfig::userSettingsFile());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
  }
  // Runs the holder's work, moving virtual time over its own 100 ms pause before each file only.
  bool idle(DistributionBloc& bloc) {
    const auto pausedOrDone = [&] {
      clock.flush();
      return bloc.eventsInFlight() == 0 || nextWait() == milliseconds(100);
    };
    for (int step = 0; step < 100; ++step) {
      if (!QTest::qWaitFor(pausedOrDone, kSuiteLimitMs)) return false;
      if (bloc.eventsInFlight() == 0) return true;
      clock.advance(nextWait());
    }
    return false;
  }

  QByteArray dataHome;
  QProcess program;
  std::unique_ptr<KeyValueStore> preferences;
  std::unique_ptr<PerformanceSettingsService> settings;
};

TEST_F(FaceServerProgram, PhotosAreStoredWithTheFacesOfTheServerNamedInTheSettingsFile) {
  const QString address = start({QStringLiteral("--faces"), QStringLiteral("2")});
  ASSERT_FALSE(address.isEmpty());
  writeSettings("{\"faceRecognitionBaseUrl\": \"" + address.toUtf8() + "/\"}");
  // What the application does at start.
  EXPECT_EQ(AppConfig::loadUserSettings(AppConfig::userSettingsFile()),
            QStringList{QStringLiteral("Settings: face recognition at ") + address});
  ASSERT_EQ(AppConfig::faceRecognitionBaseUrl(), address);

  const QByteArray first = testing::encodeImage(testing::gradientImage(320, 240), "JPEG");
  const QByteArray second = testing::encodeImage(testing::halvesImage(320, 240, Qt::darkBlue, Qt::yellow), "JPEG");
  DistributionBloc bloc(repository);
  bloc.add(LoadDistribution{QStringLiteral("p1")});
  ASSERT_TRUE(idle(bloc));
  bloc.add(UploadPhotos{{photoFile("a.jpg", first.size(), first), photoFile("b.jpg", second.size(), second)}});
  ASSERT_TRUE(idle(bloc));

  const Result<DistributionEntity> stored = run(repository->getDistribution(QStringLiteral("p1")));
  ASSERT_TRUE(stored.isRight()) << stored.left().message().toStdString();
  ASSERT_EQ(stored.right().photos.size(), 2u);
  std::vector<std::vector<double>> vectors;
  for (const DistributionPhoto& photo : stored.right().photos) {
    SCOPED_TRACE(photo.name.toStdString());
    ASSERT_TRUE(photo.faceDetections && photo.faceEmbeddings);
    ASSERT_EQ(photo.faceDetections->size(), 2u);
    ASSERT_EQ(photo.faceEmbeddings->size(), 2u);
    const FaceDetection& box = (*photo.faceDetections)[1];
    EXPECT_EQ(box.faceId, "face_1");
    EXPECT_GT(box.width, 0);
    EXPECT_LE(box.x + box.width, 320);
    EXPECT_EQ((*photo.faceEmbeddings)[1].faceId, "face_1");
    EXPECT_EQ((*photo.faceEmbeddings)[0].embedding.size(), 128u);
    vectors.push_back((*photo.faceEmbeddings)[0].embedding.items());
  }
  EXPECT_NE(vectors[0], vectors[1]) << "two photos, two faces";
}

TEST_F(FaceServerProgram, ASettingThatIsNoWebAddressKeepsTheBuiltOne) {
  const QString built = AppConfig::faceRecognitionBaseUrl();
  const char* refused[] = {
      R"({"faceRecognitionBaseUrl": "file:///etc/passwd"})",
      R"({"faceRecognitionBaseUrl": "ftp://127.0.0.1:21"})",
      R"({"faceRecognitionBaseUrl": "http://"})",
      R"({"faceRecognitionBaseUrl": "http://127.0.0.1:8000/?x=1"})",
      R"({"faceRecognitionBaseUrl": 8000})",
  };
  for (const char* json : refused) {
    SCOPED_TRACE(json);
    writeSettings(json);
    const QStringList lines = AppConfig::loadUserSettings(AppConfig::userSettingsFile());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("is not an http or https address")) << lines[0].toStdString();
    EXPECT_EQ(AppConfig::faceRecognitionBaseUrl(), built);
  }
  writeSettings("not json");
  EXPECT_TRUE(AppConfig::loadUserSettings(AppConfig::userSettingsFile())[0].contains("is not a JSON object"));
  EXPECT_EQ(AppConfig::faceRecognitionBaseUrl(), built);
  writeSettings("{}");
  EXPECT_EQ(AppConfig::loadUserSettings(AppConfig::userSettingsFile()), QStringList{});
  EXPECT_EQ(AppConfig::faceRecognitionBaseUrl(), built);
  writeSettings(R"({"faceRecognitionBaseUrl": "https://faces.example:8443"})");
  (void)AppConfig::loadUserSettings(AppConfig::userSettingsFile());
  EXPECT_EQ(AppConfig::faceRecognitionBaseUrl(), "https://faces.example:8443");
}

}  // namespace
}  // namespace tarnovella
