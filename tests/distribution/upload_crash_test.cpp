// A distribution upload killed with SIGKILL (a child process: this test program running only the child case
// below) while its photo's record write hangs, its photo and thumbnail stored: the next start alone records the
// photo, or removes its objects when the distribution is gone, so that the distribution and the file store
// agree and no note is left.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <iostream>

#include "core/services/unrecorded_uploads.h"
#include "features/distribution/data/repositories/distribution_unrecorded.h"
#include "plugins/cloud_backend.h"
#include "support/distribution_store.h"

namespace tarnovella {
namespace {

using testing::run;
using testing::waitUntil;

// The child, by TV_UPLOAD_CRASH_MODE: "upload" uploads two photos with every record write of the distribution
// hanging, and waits to be killed; "start" settles what the ended run left, as the application's start does,
// and checks the stores; "start-gone" does the same once the distribution is deleted.
class UploadCrashChild : public testing::DistributionStore {};

TEST_F(UploadCrashChild, Run) {
  const QString dir = QString::fromLocal8Bit(qgetenv("TV_UPLOAD_CRASH_DIR"));
  if (dir.isEmpty()) GTEST_SKIP() << "runs only as the child of UploadCrash";
  const QString mode = QString::fromLocal8Bit(qgetenv("TV_UPLOAD_CRASH_MODE"));
  qputenv("TV_CLOUD_DATA_DIR", (dir + "/cloud").toLocal8Bit());
  cloud_plugins::CloudBackend::instance().close();
  UnrecordedUploads::instance().resetForTesting(dir + "/unrecorded_uploads");

  if (mode == "upload") {
    putDistribution(testing::distributionRecord("d1", "p1"));
    std::vector<PhotoDataMap> photos;
    for (const QString& id : {QStringLiteral("photo_a"), QStringLiteral("photo_b")}) {
      PhotoDataMap photo = photoData(id);
      const QString path = dir + "/" + id + ".jpg";
      ASSERT_TRUE(QFile::copy(std::get<LocalFile>(*photo.find(QStringLiteral("file"))).path, path));
      photo.set("file", LocalFile{path});
      photos.push_back(std::move(photo));
    }
    faults().hangNext(cloud::FaultInjector::Match("commit", "distributions/d1"), 1000);
    const auto upload = watch(repository->uploadPhotos("d1", std::move(photos)));
    ASSERT_TRUE(settle([] { return faults().hungCalls() > 0; }));
    std::cout << "APPEND HUNG" << std::endl;
    waitUntil([] { return false; }, std::chrono::seconds(120));  // until killed
    return;
  }

  if (mode == "start-gone") run(db->doc("distributions/d1").remove());
  distribution::UnrecordedPhotoUploads::install(std::make_shared<distribution::UnrecordedPhotoUploads>(datasource));
  const UploadSettlement settled = run(UnrecordedUploads::instance().settleLeftOver());
  std::cout << "SETTLED " << settled.recorded << " recorded, " << settled.removed << " removed, " << settled.kept
            << " kept" << std::endl;
  EXPECT_EQ(settled.uploads.size(), 1u);
  EXPECT_EQ(settled.kept, 0);
  std::vector<QString> expected;
  if (mode == "start") {
    EXPECT_EQ(photoIds(), std::vector<QString>{"photo_a"});
    expected = {"projects/p1/distribution/photo_a", "projects/p1/distribution/thumbnails/photo_a_thumb"};
  }
  EXPECT_EQ(objectsUnder("projects/p1/distribution"), expected);
  EXPECT_TRUE(UnrecordedUploads::instance().noted().empty());
  run(UnrecordedUploads::instance().idle());
  EXPECT_TRUE(QDir(dir + "/unrecorded_uploads").isEmpty());
  std::cout << "CHECKED" << std::endl;
}

void startChild(QProcess& child, const QTemporaryDir& dir, const QString& mode) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TV_UPLOAD_CRASH_DIR", dir.path());
  env.insert("TV_UPLOAD_CRASH_MODE", mode);
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=UploadCrashChild.Run"});
}

TEST(UploadCrash, KilledWhileItsPhotosRecordWriteHungTheNextStartRecordsItOrRemovesItsObjects) {
  for (const QString& after : {QStringLiteral("start"), QStringLiteral("start-gone")}) {
    SCOPED_TRACE(after.toStdString());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess first;
    startChild(first, dir, "upload");
    QByteArray seen;
    while (!seen.contains("APPEND HUNG") && first.waitForReadyRead(60000)) seen += first.readAll();
    ASSERT_TRUE(seen.contains("APPEND HUNG")) << seen.right(3000).toStdString();
    first.kill();  // SIGKILL: no clean-up of any kind
    first.waitForFinished();
    EXPECT_EQ(QDir(dir.filePath("unrecorded_uploads")).entryList(QDir::Files).size(), 1);

    QProcess second;
    startChild(second, dir, after);
    ASSERT_TRUE(second.waitForFinished(120000));
    const QByteArray out = second.readAll();
    EXPECT_EQ(second.exitCode(), 0) << out.right(4000).toStdString();
    EXPECT_TRUE(out.contains("CHECKED")) << out.right(4000).toStdString();
    for (const QByteArray& line : out.split('\n'))
      if (line.startsWith("SETTLED")) std::cout << after.toStdString() << ": " << line.toStdString() << std::endl;
  }
}

}  // namespace
}  // namespace tarnovella
