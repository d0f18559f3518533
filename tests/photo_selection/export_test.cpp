// The export of the customer's picks by the state holder, into a real temporary folder: what is copied and
// where, re-exports, an export without picks, and the folder held in memory against the stored one.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include "support/photo_selection_bloc_fixture.h"

namespace tarnovella {
namespace {

using testing::remoteFile;
using testing::remoteFolder;
using testing::run;
using testing::writeBytes;

class PhotoSelectionExport : public testing::PhotoSelectionBlocFixture {
 protected:
  void SetUp() override {
    PhotoSelectionBlocFixture::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // set-up would go on with a half-made fixture.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(target_.isValid());
    // Only the temporary folder exists at this point; "picks" is left for the export to make,
    // which the checks on its existence rely on.
    exportFolder = target_.path() + "/picks";
  }

  // Raw tree: Picked(p1.jpg, Sub(p2.jpg)), Mixed(m1.jpg, m2.jpg, Deep(d1.jpg)), loose.jpg, other.jpg.
  // The customer picked the folder Picked, m2, d1 and loose.
  void putPickedTree() {
    // p1, Sub and p2 have no pick of their own and are exported only because Picked has one. Mixed
    // and Deep are not picked, so of their files only m2 and d1 go, and m1 stays behind.
    putRecord(
        project.id,
        {projectFolderNode("Picked", "Picked",
                           {projectFile("p1", "Picked/p1.jpg", "P1"),
                            projectFolderNode("Sub", "Picked/Sub", {projectFile("p2", "Picked/Sub/p2.jpg", "P2")})}),
         projectFolderNode("Mixed", "Mixed",
                           {projectFile("m1", "Mixed/m1.jpg", "M1"), projectFile("m2", "Mixed/m2.jpg", "M2"),
                            projectFolderNode("Deep", "Mixed/Deep", {projectFile("d1", "Mixed/Deep/d1.jpg", "D1")})}),
         projectFile("loose", "loose.jpg", "LOOSE"), projectFile("other", "other.jpg", "OTHER")},
        {remoteFolder("Picked", {remoteFile("p1"), remoteFolder("Sub", {remoteFile("p2")})}, "C"),
         remoteFolder("Mixed",
                      {remoteFile("m1"), remoteFile("m2", "C"), remoteFolder("Deep", {remoteFile("d1", "c")})}),
         remoteFile("loose", "C"), remoteFile("other")});
  }
  // Writes the folder into the record's document past the state holder. Firestore's update changes
  // just the named field, so the trees stay, and it fails on a document that does not exist: the
  // record has to be put first.
  void storeExportFolder(const QString& folder) {
    auto writing = CloudFirestore::instance()
                       .collection(QStringLiteral("photo_selection"))
                       .doc(project.id)
                       .update(CloudMap{{"exportFolderPath", folder.toStdString()}});
    run(std::move(writing));
  }

  // Every file below the folder, as "relative path=content".
  static QStringList filesBelow(const QString& folder) {
    QStringList out;
    // Only files are listed, so an empty folder leaves no trace in the result and has to be
    // checked on its own.
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      out << QDir(folder).relativeFilePath(path) + "=" + QString::fromUtf8(bytesOf(path));
    }
    // The iterator gives no fixed order, so the list is sorted to compare with a literal one.
    // Capitals sort before small letters: "Picked/Sub/p2.jpg" comes before "Picked/p1.jpg", and
    // "loose.jpg" comes last.
    out.sort();
    return out;
  }

  // The pair of exporting and exportSuccess for each Data state from the given index on; states of
  // other kinds are passed over.
  std::vector<std::pair<bool, std::optional<bool>>> exportFields(std::size_t from) const {
    std::vector<std::pair<bool, std::optional<bool>>> out;
    for (std::size_t i = from; i < states.size(); ++i)
      if (const auto* d = states[i].as<State::Data>()) out.emplace_back(d->exporting, d->exportSuccess);
    return out;
  }

  QString exportFolder;

 private:
  // Deletes the folder and all exports in it when the fixture is destroyed.
  QTemporaryDir target_;
};

TEST_F(PhotoSelectionExport, CopiesThePickedTreeWithItsStructureAndReportsItsRun) {
  putPickedTree();
  start(project.id);
  add(Event::SetExportPath{exportFolder});
  EXPECT_EQ(data().project.exportFolderPath, exportFolder);
  // Counted after the path is set, so that only the states of the export itself are compared
  // below.
  const std::size_t before = states.size();
  add(Event::Export{});

  // A picked folder goes whole, an unpicked one only as far as it holds picks; the status is read in any case.
  EXPECT_EQ(filesBelow(exportFolder), (QStringList{"Mixed/Deep/d1.jpg=D1", "Mixed/m2.jpg=M2", "Picked/Sub/p2.jpg=P2",
                                                   "Picked/p1.jpg=P1", "loose.jpg=LOOSE"}));
  using Fields = std::vector<std::pair<bool, std::optional<bool>>>;
  // Exactly two states: running with no result yet, then finished with success.
  EXPECT_EQ(exportFields(before), (Fields{{true, std::nullopt}, {false, true}}));
  EXPECT_FALSE(data().isLoading);  // the overlay stays away

  // Clears the result of the last run back to none but keeps the chosen folder.
  add(Event::ExportAgain{});
  EXPECT_EQ(exportFields(before).back(), (std::pair<bool, std::optional<bool>>{false, std::nullopt}));
  EXPECT_EQ(data().project.exportFolderPath, exportFolder);
}

TEST_F(PhotoSelectionExport, AReExportReplacesWhatTheFirstOneWrote) {
  putPickedTree();
  start(project.id);
  add(Event::SetExportPath{exportFolder});
  add(Event::Export{});
  ASSERT_EQ(data().exportSuccess, true);
  // One change on each side: the hand edit in the target must be overwritten, and the new content
  // in the project must arrive.
  ASSERT_TRUE(writeBytes(exportFolder + "/loose.jpg", "CHANGED BY HAND"));
  ASSERT_TRUE(writeBytes(projectFolder + "Picked/p1.jpg", "P1 NEW"));

  add(Event::Export{});
  EXPECT_EQ(data().exportSuccess, true);
  const QStringList files = filesBelow(exportFolder);
  EXPECT_TRUE(files.contains("loose.jpg=LOOSE"));
  EXPECT_TRUE(files.contains("Picked/p1.jpg=P1 NEW"));
  // Still the five files of the first run, so nothing was written beside the old copies under
  // another name.
  EXPECT_EQ(files.size(), 5);
}

TEST_F(PhotoSelectionExport, NoPicksMakesTheFolderAndSucceeds) {
  putRecord(project.id, {projectFile("a", "a.jpg")}, {remoteFile("a")});
  start(project.id);
  // Neither level exists yet, so the export has to make the whole path even though it has nothing
  // to copy.
  add(Event::SetExportPath{exportFolder + "/new/deeper"});
  add(Event::Export{});
  EXPECT_EQ(data().exportSuccess, true);
  EXPECT_TRUE(QFileInfo(exportFolder + "/new/deeper").isDir());
  EXPECT_TRUE(filesBelow(exportFolder).isEmpty());
}

TEST_F(PhotoSelectionExport, AFolderThatCannotBeMadeGivesFalseAndAnotherExportMayFollow) {
  putPickedTree();
  start(project.id);
  // A plain file at this path keeps a folder of the same name from being made.
  ASSERT_TRUE(writeBytes(exportFolder, "a file where the folder should be"));
  add(Event::SetExportPath{exportFolder});
  add(Event::Export{});
  EXPECT_EQ(data().exportSuccess, false);
  EXPECT_FALSE(data().exporting);
  // The failure is told through exportSuccess alone, without a toast.
  EXPECT_TRUE(toasts.isEmpty());

  ASSERT_TRUE(QFile::remove(exportFolder));
  // Runs without a new start: a failed export leaves the loaded record and the chosen path usable.
  add(Event::Export{});
  EXPECT_EQ(data().exportSuccess, true);
}

TEST_F(PhotoSelectionExport, TheFolderIsHeldInMemoryAndAStartBringsBackTheStoredOne) {
  putPickedTree();
  storeExportFolder(exportFolder + "/stored");
  start(project.id);
  EXPECT_EQ(data().project.exportFolderPath, exportFolder + "/stored");

  add(Event::SetExportPath{exportFolder + "/chosen"});
  EXPECT_EQ(data().project.exportFolderPath, exportFolder + "/chosen");
  EXPECT_TRUE(data().rawData->children == data().project.rawFiles);  // the same tree, not a copy
  // Setting the path changes the state only; the record keeps the old folder, which is why the
  // next start drops the chosen one.
  EXPECT_EQ(storedRecord(project.id).exportFolderPath, exportFolder + "/stored");

  start(project.id);
  EXPECT_EQ(data().project.exportFolderPath, exportFolder + "/stored");
}

TEST_F(PhotoSelectionExport, TwoExportsAtOnceEachReportTheirResult) {
  putPickedTree();
  start(project.id);
  add(Event::SetExportPath{exportFolder});
  const std::size_t before = states.size();
  // Both events are queued before settle() runs, so the second does not wait in the test for the
  // first to finish.
  bloc->add(Event::Export{});
  bloc->add(Event::Export{});
  settle();
  const auto fields = exportFields(before);
  // front() and back() below need at least one entry.
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(fields.front().first, true);
  // Only the first and the last state are fixed; how the states of the two runs mix in between is
  // left open.
  EXPECT_EQ(fields.back(), (std::pair<bool, std::optional<bool>>{false, true}));
  EXPECT_EQ(filesBelow(exportFolder).size(), 5);
}

TEST_F(PhotoSelectionExport, WithoutALoadedRecordTheExportEventsDoNothing) {
  add(Event::SetExportPath{exportFolder});
  add(Event::Export{});
  add(Event::ExportAgain{});
  // No start came before, so there is no record to work on: the events must not even emit a state,
  // nor make the folder.
  EXPECT_TRUE(states.empty());
  EXPECT_FALSE(QFileInfo::exists(exportFolder));
}

}  // namespace
}  // namespace tarnovella
