// The photo-selection state holder against files changed outside the program between two starts: a project
// folder moved away and back, a file removed, a file retouched in place. What the state says of them, what a
// Sync All does with them, and that nothing is made anew.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>

#include "core/bloc/dev_log.h"
#include "core/services/app_functions.h"
#include "support/photo_selection_bloc_fixture.h"

using namespace std::chrono_literals;

namespace tarnovella {
namespace {

using testing::gradientImage;
using Kind = SyncFileOutcome::Kind;

class PhotoSelectionOnDisk : public testing::PhotoSelectionBlocFixture {
 protected:
  void SetUp() override {
    PhotoSelectionBlocFixture::SetUp();
    if (HasFatalFailure()) return;
    useSyncTestSettings();
    if (HasFatalFailure()) return;
    folder = QDir::cleanPath(projectFolder);
  }
  void TearDown() override {
    finishMovingTime();
    PhotoSelectionBlocFixture::TearDown();
  }
  void sync() {
    bloc->add(Event::SyncAllFiles{});
    finishMovingTime();
  }
  // F(a) b in the record, with their files in the project's folder.
  void putTree() {
    putRecord(project.id, {projectFolderNode("F", "F", {projectFile("a", "F/a.jpg")}), projectFile("b", "b.jpg")});
  }
  std::optional<OnDisk> found(const QString& relative) const { return data().onDisk.find(projectFolder + relative); }
  int storedFiles() {
    const PhotoSelectionProjectModel record = storedRecord(project.id);
    return record.remoteFiles ? int(record.remoteFiles->size()) : 0;
  }

  QString folder;  // the project's folder, without the closing slash
};

TEST_F(PhotoSelectionOnDisk, AProjectFolderMovedAwayBetweenTwoStartsIsSaidToBeMissingAndIsNotMadeAnew) {
  putTree();
  start(project.id);
  EXPECT_EQ(data().missingProjectFolder, std::nullopt);
  EXPECT_EQ(data().missingFiles, 0);
  EXPECT_EQ(found("b.jpg")->kind, OnDisk::Kind::file);
  EXPECT_EQ(found("F")->kind, OnDisk::Kind::folder);

  // Renamed in the file manager while the program was closed.
  ASSERT_TRUE(QDir().rename(folder, folder + " (old)"));
  DevLogCapture log;
  start(project.id);
  EXPECT_EQ(data().missingProjectFolder, folder);
  EXPECT_EQ(data().missingFiles, 2);
  EXPECT_TRUE(found("b.jpg")->isMissing());
  EXPECT_TRUE(found("F/a.jpg")->isMissing());
  EXPECT_TRUE(log.contains("The folder of this project is missing: " + folder));
  EXPECT_FALSE(QFileInfo::exists(folder));
  // The tree is the record's still: the files are shown, as missing.
  EXPECT_EQ(shownIds(), (QStringList{"F", "b"}));

  // Sync All says so once and sends nothing.
  sync();
  EXPECT_EQ(toasts.back(), "The folder of this project is missing: " + folder + ". Nothing was synced.");
  EXPECT_EQ(storedFiles(), 0);
  EXPECT_FALSE(QFileInfo::exists(folder));

  // Put back, it is found at the next start.
  ASSERT_TRUE(QDir().rename(folder + " (old)", folder));
  start(project.id);
  EXPECT_EQ(data().missingProjectFolder, std::nullopt);
  EXPECT_EQ(data().missingFiles, 0);
  sync();
  EXPECT_EQ(bloc->lastSyncResult()->count(Kind::synced), 2);
}

TEST_F(PhotoSelectionOnDisk, AnEmptyProjectHasNoFolderToMissAndAnImportMakesIt) {
  putRecord(project.id, {});
  start(project.id);
  EXPECT_EQ(data().missingProjectFolder, std::nullopt);
  EXPECT_FALSE(QFileInfo::exists(folder));

  QTemporaryDir sources;
  ASSERT_TRUE(testing::writeBytes(sources.filePath("new.jpg"), tinyPhoto()));
  add(Event::AddObjectsToRaw{testing::run(AppFunctions::parseDroppedItems({sources.filePath("new.jpg")}))});
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_EQ(found("new.jpg")->kind, OnDisk::Kind::file);
}

TEST_F(PhotoSelectionOnDisk, AnImportIntoAProjectWhoseFolderWentMakesItAndTheOldFilesStayMissing) {
  putTree();
  ASSERT_TRUE(QDir(folder).removeRecursively());
  start(project.id);
  EXPECT_EQ(data().missingProjectFolder, folder);

  QTemporaryDir sources;
  ASSERT_TRUE(testing::writeBytes(sources.filePath("new.jpg"), tinyPhoto()));
  add(Event::AddObjectsToRaw{testing::run(AppFunctions::parseDroppedItems({sources.filePath("new.jpg")}))});
  EXPECT_EQ(data().missingProjectFolder, std::nullopt);
  EXPECT_EQ(data().missingFiles, 2);
  EXPECT_EQ(found("new.jpg")->kind, OnDisk::Kind::file);
  EXPECT_TRUE(found("b.jpg")->isMissing());
}

TEST_F(PhotoSelectionOnDisk, AFileRemovedBetweenTwoStartsIsNamedAndTheSyncGoesOnWithTheOthers) {
  putRecord(project.id, {projectFile("a", "a.jpg"), projectFile("b", "b.jpg"), projectFile("c", "c.jpg")});
  ASSERT_TRUE(QFile::remove(projectFolder + "b.jpg"));
  start(project.id);
  EXPECT_EQ(data().missingProjectFolder, std::nullopt);
  EXPECT_EQ(data().missingFiles, 1);
  EXPECT_TRUE(found("b.jpg")->isMissing());
  EXPECT_FALSE(found("a.jpg")->isMissing());

  sync();
  const SyncRunResult& result = *bloc->lastSyncResult();
  EXPECT_EQ(result.count(Kind::synced), 2);
  ASSERT_NE(result.find("b"), nullptr);
  EXPECT_EQ(result.find("b")->kind, Kind::failed);
  EXPECT_EQ(result.find("b")->reason, fileMissingReason());
  EXPECT_TRUE(toasts.contains("1 file was not synced because its file is missing: b.jpg."))
      << toasts.join('\n').toStdString();
  EXPECT_EQ(storedFiles(), 2);
}

TEST_F(PhotoSelectionOnDisk, AFileRetouchedInPlaceIsFoundAsItIsNow) {
  putRecord(project.id, {projectFile("a", "a.jpg")});
  start(project.id);
  const OnDisk before = *found("a.jpg");
  EXPECT_EQ(before.stamp.size, tinyPhoto().size());

  // Saved again by an editor, larger and a minute later.
  const QByteArray retouched = testing::encodeImage(gradientImage(64, 48), "JPEG");
  ASSERT_TRUE(testing::writeBytes(projectFolder + "a.jpg", retouched));
  QFile file(projectFolder + "a.jpg");
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(before.stamp.modifiedMs).addSecs(60),
                               QFileDevice::FileModificationTime));
  file.close();

  start(project.id);
  const OnDisk after = *found("a.jpg");
  EXPECT_EQ(after.stamp.size, retouched.size());
  EXPECT_EQ(after.stamp.modifiedMs, before.stamp.modifiedMs + 60000);
  // The record keeps the size of the import.
  EXPECT_EQ(data().project.rawFiles->front().size, double(tinyPhoto().size()));
}

}  // namespace
}  // namespace tarnovella
