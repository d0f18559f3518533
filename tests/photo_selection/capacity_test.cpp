// What a project's record can hold: an import and a Sync All take only what fits in the one document, say so
// in photos, and leave no copy or stored object that the record does not name.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>

#include <algorithm>
#include <map>

#include "core/cloud/cloud_storage.h"
#include "core/cloud/document_size.h"
#include "core/services/app_functions.h"
#include "core/services/performance_settings_service.h"
#include "features/photo_selection/data/models/stored_record_measure.h"
#include "features/photo_selection/domain/services/photo_selection_capacity.h"
#include "features/photo_selection/domain/services/photo_selection_file_work.h"
#include "features/photo_selection/domain/services/photo_selection_sync_rules.h"
#include "support/photo_selection_bloc_fixture.h"
#include "support/virtual_time.h"

namespace tarnovella {
namespace {

using testing::localFile;
using testing::run;
using Kind = SyncFileOutcome::Kind;

// The room check holds at the record's exact bound, byte for byte: what the database takes less the room kept
// for the web app's own writes, measured as the database measures a stored document.
TEST(PhotoSelectionRoom, TheRecordTakesExactlyWhatItsBoundLeavesAndNotOneByteMore) {
  PhotoSelectionProjectModel record;
  record.id = QStringLiteral("room");
  record.name = QStringLiteral("Wedding");
  record.rawFiles = makeNodeList<LocalObjectEntity>(
      {testing::localFolder("shoot", {testing::localFile("a", "a.jpg"), testing::localFile("b", "b.jpg")})});
  record.remoteFiles = makeNodeList<RemoteObjectEntity>({testing::remoteFolder("shoot", {testing::remoteFile("a")})});
  photo_selection::RecordRoom room(record, StoredRecordMeasure::instance());
  EXPECT_EQ(room.used(), storedDocumentSize(QStringLiteral("photo_selection/room"), record.toMap()));
  EXPECT_EQ(room.limit(), kMaxDocumentStoredSize - photo_selection::kRecordReserve);
  EXPECT_EQ(kMaxDocumentStoredSize - photo_selection::kRecordReserve, 1048576 - 4096);
  const qint64 left = room.limit() - room.used();
  ASSERT_GT(left, 0);
  EXPECT_TRUE(room.fits(left));
  EXPECT_FALSE(room.fits(left + 1));
  room.add(left - 1);
  EXPECT_TRUE(room.fits(1));
  EXPECT_FALSE(room.fits(2));
  room.add(1);
  EXPECT_TRUE(room.fits(0));
  EXPECT_FALSE(room.fits(1));
}

class PhotoSelectionCapacity : public testing::PhotoSelectionBlocFixture {
 protected:
  void SetUp() override {
    PhotoSelectionBlocFixture::SetUp();
    if (HasFatalFailure()) return;
    PerformanceSettings custom;
    custom.batchSize = 50;
    useOwnPerformanceSettings(custom);
    photo_selection::setRandomFractionForTesting([] { return 0.5; });
  }
  void TearDown() override {
    finish();
    PhotoSelectionBlocFixture::TearDown();
    photo_selection::setRandomFractionForTesting({});
  }

  // Thousands of files take their time on a loaded machine and under the sanitizers: a handler is waited for
  // until it ends, virtual time moving only while nothing else runs, with no limit but the suite's.
  void finish() {
    ASSERT_TRUE(time.runUntil([this] { return bloc->eventsInFlight() == 0; }, 100000, testing::kSuiteTimeout));
  }
  void addAndFinish(Event event) {
    bloc->add(std::move(event));
    finish();
  }

  qint64 storedSize() {
    const QString path = "photo_selection/" + project.id;
    return storedDocumentSize(path, run(CloudFirestore::instance().doc(path).get()).data);
  }
  int storedObjects() {
    int count = 0;
    std::vector<StorageReference> levels{CloudStorage::instance().ref("projects/" + project.id)};
    while (!levels.empty()) {
      const StorageListResult listed = run(levels.back().listAll());
      levels.pop_back();
      count += int(listed.items.size());
      levels.insert(levels.end(), listed.prefixes.begin(), listed.prefixes.end());
    }
    return count;
  }
  int filesOnDisk() {
    int count = 0;
    QDirIterator it(projectFolder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      it.next();
      ++count;
    }
    return count;
  }
  static int fileNodes(const std::vector<RemoteObjectEntity>& nodes) {
    int count = 0;
    for (const RemoteObjectEntity& node : nodes) count += node.children ? fileNodes(*node.children) : 1;
    return count;
  }
  // Every file node by id, with its status and address.
  static std::map<QString, QString> files(const std::vector<RemoteObjectEntity>& nodes) {
    std::map<QString, QString> out;
    for (const RemoteObjectEntity& node : nodes) {
      if (node.children) {
        out.merge(files(*node.children));
      } else {
        out[node.id] = node.status + ' ' + node.url.value_or(QString());
      }
    }
    return out;
  }
  // "This project can take about <n> more photos; …": the n.
  static int fittedIn(const QString& toast) { return toast.section("about ", 1).section(' ', 0, 0).toInt(); }

  testing::VirtualTime time{clock};
  // "Imported <n>: …": the n.
  static int importedIn(const QString& toast) {
    return toast.section("Imported ", 1).section(':', 0, 0).remove(',').toInt();
  }
};

TEST_F(PhotoSelectionCapacity, AnImportOf5000TakesWhatTheRecordCanHoldWithItsSyncAndSaysSoInPhotos) {
  QTemporaryDir sources;
  const QByteArray photo = tinyPhoto();
  for (int i = 0; i < 5000; ++i)
    ASSERT_TRUE(
        testing::writeBytes(sources.filePath(QStringLiteral("Shoot/IMG_%1.jpg").arg(i, 4, 10, QChar('0'))), photo));
  start(project.id);
  const std::vector<LocalObjectEntity> dropped =
      run(AppFunctions::parseDroppedItems({sources.filePath("Shoot")}), testing::kSuiteTimeout);
  addAndFinish(Event::AddObjectsToRaw{dropped});

  ASSERT_EQ(toasts.size(), 1);
  const int imported = importedIn(toasts[0]);
  EXPECT_GT(imported, 1000);
  EXPECT_LT(imported, 5000);
  const QLocale english(QLocale::English);
  EXPECT_EQ(toasts[0],
            QStringLiteral("Imported %1: Shoot (%1); not imported: Shoot (%2 of 5,000). The project is full.")
                .arg(english.toString(imported), english.toString(5000 - imported)));
  const PhotoSelectionProjectModel stored = storedRecord(project.id);
  ASSERT_EQ(stored.rawFiles->size(), 1u);
  EXPECT_EQ(int((*stored.rawFiles)[0].children->size()), imported);
  EXPECT_EQ(filesOnDisk(), imported);  // no copy the record does not name
  EXPECT_EQ(stored, data().project);

  // What was imported can also be synced: the import kept the room for it.
  toasts.clear();
  addAndFinish(Event::SyncAllFiles{});
  ASSERT_TRUE(bloc->lastSyncResult());
  EXPECT_EQ(bloc->lastSyncResult()->count(Kind::synced), imported);
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join("; ").toStdString();
  EXPECT_EQ(storedObjects(), imported);
  EXPECT_LE(storedSize(), kMaxDocumentStoredSize - photo_selection::kRecordReserve);

  // The addresses the sync has shown leave room for a few more; a second drop of the shoot takes what fits
  // of it, and no more.
  toasts.clear();
  addAndFinish(Event::AddObjectsToRaw{
      run(AppFunctions::parseDroppedItems({sources.filePath("Shoot")}), testing::kSuiteTimeout)});
  ASSERT_EQ(toasts.size(), 1);
  const int more = importedIn(toasts[0]);
  EXPECT_LT(more, imported / 2);
  EXPECT_TRUE(toasts[0].endsWith(
      QStringLiteral("Shoot (2) (%1 of 5,000). The project is full.").arg(english.toString(5000 - more))))
      << toasts[0].toStdString();
  EXPECT_EQ(filesOnDisk(), imported + more);
  EXPECT_EQ(*storedRecord(project.id).rawFiles, *data().project.rawFiles);
  EXPECT_LE(storedSize(), kMaxDocumentStoredSize - photo_selection::kRecordReserve);
}

TEST_F(PhotoSelectionCapacity, AnImportTheRecordCannotHoldWholeTakesWholeFoldersFromTheTopAndSaysWhichByFolder) {
  // A shoot of eight folders of four photos; the disk lists them in an order of its own. The studio sees a folder's
  // folders first, then its files, by name (Day10 after Day3).
  const QStringList inTreeOrder{"Shoot/Day1/Evening",
                                "Shoot/Day1/Morning/Prep",
                                "Shoot/Day1/Morning/Vows",
                                "Shoot/Day2/Party/Late",
                                "Shoot/Day2/Party",
                                "Shoot/Day2",
                                "Shoot/Day3",
                                "Shoot/Day10"};
  QTemporaryDir sources;
  for (const QString& folder : inTreeOrder)
    for (int i = 1; i <= 4; ++i)
      ASSERT_TRUE(
          testing::writeBytes(sources.filePath(QStringLiteral("%1/IMG_%2.jpg").arg(folder).arg(i)), tinyPhoto()));
  const std::vector<LocalObjectEntity> dropped = run(AppFunctions::parseDroppedItems({sources.filePath("Shoot")}));

  // A record with room left for about a dozen of the photos with their sync.
  const auto withBallast = [&](int length) {
    LocalObjectEntity ballast = localFile("ballast", "ballast.jpg", 1);
    ballast.localFilePath = projectFolder + QString(length, u'b');
    putRecord(project.id, {ballast});
    photo_selection::RecordRoom room(storedRecord(project.id), StoredRecordMeasure::instance());
    return room.used() + room.pendingSyncBytes(*storedRecord(project.id).rawFiles);
  };
  const LocalObjectEntity photo = photo_selection::collectLeafFiles(dropped[0]).front();
  const photo_selection::RecordRoom measured(PhotoSelectionProjectModel(), StoredRecordMeasure::instance());
  const qint64 perPhoto = measured.rawFileBytes(photo) + measured.remoteFileBytes(photo, QString(200, u'x'));
  const qint64 limit = kMaxDocumentStoredSize - photo_selection::kRecordReserve;
  const qint64 used = withBallast(1000);
  withBallast(int(1000 + limit - used - 12 * perPhoto));
  start(project.id);
  add(Event::AddObjectsToRaw{dropped});

  ASSERT_EQ(toasts.size(), 1);
  const int imported = importedIn(toasts[0]);
  ASSERT_GT(imported, 4);
  ASSERT_LT(imported, 20);
  // Whole folders in the tree's order; the last one taken may be cut; none after it is touched.
  QStringList taken, notTaken;
  for (int f = 0; f < inTreeOrder.size(); ++f) {
    const int got = std::clamp(imported - 4 * f, 0, 4);
    if (got > 0) taken << QStringLiteral("%1 (%2)").arg(inTreeOrder[f]).arg(got);
    if (got < 4)
      notTaken << (got == 0 ? inTreeOrder[f] + " (all 4)"
                            : QStringLiteral("%1 (%2 of 4)").arg(inTreeOrder[f]).arg(4 - got));
    int onDisk = 0;
    for (int i = 1; i <= 4; ++i)
      onDisk += QFileInfo::exists(projectFolder + QStringLiteral("%1/IMG_%2.jpg").arg(inTreeOrder[f]).arg(i));
    EXPECT_EQ(onDisk, got) << inTreeOrder[f].toStdString();
  }
  EXPECT_EQ(toasts[0].toStdString(), QStringLiteral("Imported %1: %2; not imported: %3. The project is full.")
                                         .arg(imported)
                                         .arg(taken.join(", "), notTaken.join(", "))
                                         .toStdString());
  EXPECT_EQ(storedRecord(project.id), data().project);
  EXPECT_LE(storedSize(), kMaxDocumentStoredSize);
}

TEST_F(PhotoSelectionCapacity, ASyncAllOf4000SyncsWhatTheRecordCanHoldAndUploadsNothingElse) {
  // A project imported before the record's room was measured: 4,000 photos in folders of 500.
  std::vector<LocalObjectEntity> folders;
  for (int f = 0; f < 8; ++f) {
    std::vector<LocalObjectEntity> files;
    for (int i = 0; i < 500; ++i) {
      const QString id = QStringLiteral("f%1").arg(f * 500 + i);
      files.push_back(projectFile(id, QStringLiteral("S%1/%2.jpg").arg(f).arg(id)));
    }
    folders.push_back(projectFolderNode(QStringLiteral("S%1").arg(f), QStringLiteral("S%1").arg(f), files));
  }
  putRecord(project.id, folders);
  start(project.id);
  addAndFinish(Event::SyncAllFiles{});

  ASSERT_TRUE(bloc->lastSyncResult());
  const SyncRunResult& result = *bloc->lastSyncResult();
  const int synced = result.count(Kind::synced);
  EXPECT_GT(synced, 100);
  EXPECT_EQ(result.count(Kind::failed), 4000 - synced);
  for (const SyncFileOutcome& file : result.files)
    if (file.kind == Kind::failed) {
      EXPECT_EQ(file.reason, "The project's record is full") << file.id.toStdString();
    }
  ASSERT_EQ(toasts.size(), 1);
  EXPECT_TRUE(toasts[0].startsWith(QStringLiteral("This project can take about %1 more photos; %2 were not synced: ")
                                       .arg(synced)
                                       .arg(4000 - synced)))
      << toasts[0].toStdString();
  const PhotoSelectionProjectModel stored = storedRecord(project.id);
  EXPECT_EQ(fileNodes(*stored.remoteFiles), synced);
  EXPECT_EQ(storedObjects(), synced);  // nothing uploaded that is not recorded
  EXPECT_LE(storedSize(), kMaxDocumentStoredSize - photo_selection::kRecordReserve);
  EXPECT_EQ(files(*stored.remoteFiles), files(*data().project.remoteFiles));

  // A file's room is measured as its turn comes, with the addresses of the uploads still under way guessed: the
  // next run, measuring the record as it is, may find room for the last photo or two. From then on the record is
  // full, and a Sync All uploads nothing.
  addAndFinish(Event::SyncAllFiles{});
  const int last = bloc->lastSyncResult()->count(Kind::synced);
  EXPECT_LE(last, 2);
  EXPECT_LE(storedSize(), kMaxDocumentStoredSize - photo_selection::kRecordReserve);
  toasts.clear();
  addAndFinish(Event::SyncAllFiles{});
  EXPECT_EQ(bloc->lastSyncResult()->count(Kind::synced), 0);
  EXPECT_EQ(storedObjects(), synced + last);
  ASSERT_EQ(toasts.size(), 1);
  EXPECT_TRUE(toasts[0].startsWith("This project can take about 0 more photos; ")) << toasts[0].toStdString();
}

}  // namespace
}  // namespace tarnovella
