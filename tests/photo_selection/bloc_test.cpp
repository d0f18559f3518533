// The photo-selection state holder on the real data layer and cloud stand-in: the start, navigation and
// selection, overlapping starts, and the import and removal of raw files on folders made at test time.
#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include "core/services/app_functions.h"
#include "core/services/running_work.h"
#include "support/photo_selection_bloc_fixture.h"

namespace tarnovella {
namespace {

using testing::localFile;
using testing::localFolder;
using testing::remoteFile;
using testing::remoteFolder;
using testing::run;
using testing::waitUntil;

// Adds a small nested tree and two readers of the published states to the bloc fixture. Tests put
// a record, start the project, send events and compare the state in memory with the stored record
// and the files on disk.
class PhotoSelectionBlocTest : public testing::PhotoSelectionBlocFixture {
 protected:
  // F(G(x) a) b in the record, with their files in the project's folder.
  void putTree() {
    putRecord(
        project.id,
        {projectFolderNode(
             "F", "F", {projectFolderNode("G", "F/G", {projectFile("x", "F/G/x.jpg")}), projectFile("a", "F/a.jpg")}),
         projectFile("b", "b.jpg")});
  }
  // Cuts a state's text down to its case: what stands before the first bracket and after the first
  // dot, so a text like Prefix.data(...) gives "data". With from, states already accounted for are
  // skipped.
  QStringList caseNames(std::size_t from = 0) const {
    QStringList names;
    for (std::size_t i = from; i < states.size(); ++i) names << states[i].toString().section('(', 0, 0).section('.', 1);
    return names;
  }
  std::vector<QString> selection() const { return data().selectedFileIds.items(); }
};

// Navigation, selection, highlight, import and removal all need a loaded project. Before one
// exists they must not even publish a loading state, which the empty list of states proves.
TEST_F(PhotoSelectionBlocTest, EventsBeforeTheFirstLoadChangeNothing) {
  for (const Event& event :
       std::vector<Event>{Event::OpenRawFolder{"F"}, Event::OpenCpFolder{"F"}, Event::backToParentRawFolder{},
                          Event::backToParentCpFolder{}, Event::SelectRawFiles{{"a"}},
                          Event::AddtoSelectedRawFiles{{"a"}}, Event::SetIsDropZoneEntered{true},
                          Event::AddObjectsToRaw{{localFile("n")}}, Event::RemoveFilesFromRaw{{"a"}}}) {
    // The tests look at the state straight after add(); those that need several events under way
    // at once call bloc->add() and settle() themselves.
    add(event);
  }
  EXPECT_TRUE(bloc->state().is<State::Initial>());
  EXPECT_TRUE(states.empty());
}

TEST_F(PhotoSelectionBlocTest, AStartShowsBothRootsOverTheRecord) {
  putTree();
  start(project.id);
  EXPECT_EQ(caseNames(), (QStringList{"loadInProgress", "data"}));
  const State::Data& d = data();
  ASSERT_TRUE(d.rawData && d.cpData);
  EXPECT_EQ(d.rawData->id, "root");
  EXPECT_EQ(d.rawData->name, "root");
  EXPECT_EQ(d.rawData->type, "");
  EXPECT_EQ(d.rawData->localFilePath, projectFolder);
  EXPECT_EQ(d.rawData->createdAt, wallClock.now());
  EXPECT_EQ(d.rawData->children, d.project.rawFiles);  // the record's list itself
  EXPECT_EQ(d.cpData->id, "root");
  // Nothing picked is a list that is present and empty, not a missing one.
  EXPECT_TRUE(d.cpData->children && d.cpData->children->empty());  // nothing picked
  EXPECT_EQ(shownIds(), (QStringList{"F", "b"}));
  EXPECT_TRUE(d.selectedFileIds.empty());
  EXPECT_FALSE(d.isLoading);
  EXPECT_TRUE(QFileInfo(projectFolder).isDir());
}

TEST_F(PhotoSelectionBlocTest, NavigationAndSelection) {
  putRecord(
      project.id,
      {projectFolderNode("F", "F",
                         {projectFolderNode("G", "F/G", {projectFile("x", "F/G/x.jpg")}), projectFile("a", "F/a.jpg")}),
       projectFile("b", "b.jpg")},
      {remoteFolder("F", {remoteFile("a", "C")})});
  start(project.id);
  // A copy of the root before any navigation, compared at the end to show that opening and leaving
  // folders changed nothing in it.
  const LocalObjectEntity root = *data().rawData;
  // The rows run on one state, so each expects what all rows before it left behind, and their
  // order cannot be changed freely. Opening or leaving a raw folder empties the selection; opening
  // a customer-picked folder keeps it. An unknown folder id, going back at the root and an
  // unchanged selection publish nothing.
  const struct {
    const char* what;
    Event event;
    bool published;
    QStringList shown;  // the open raw folder's children afterwards
    std::vector<QString> selected;
  } steps[] = {
      {"back at the root", Event::backToParentRawFolder{}, false, {"F", "b"}, {}},
      {"a plain selection", Event::SelectRawFiles{{"b"}}, true, {"F", "b"}, {"b"}},
      {"the same selection again", Event::SelectRawFiles{{"b"}}, false, {"F", "b"}, {"b"}},
      {"Shift on the selected file", Event::AddtoSelectedRawFiles{{"b"}}, true, {"F", "b"}, {"b", "b"}},
      {"a folder that is not there", Event::OpenRawFolder{"nothing"}, false, {"F", "b"}, {"b", "b"}},
      {"a customer-picked folder", Event::OpenCpFolder{"F"}, true, {"F", "b"}, {"b", "b"}},
      {"a raw folder", Event::OpenRawFolder{"F"}, true, {"G", "a"}, {}},
      {"a deeper one", Event::OpenRawFolder{"G"}, true, {"x"}, {}},
      {"the same ids in another order", Event::SelectRawFiles{{"x", "x"}}, true, {"x"}, {"x", "x"}},
      {"back", Event::backToParentRawFolder{}, true, {"G", "a"}, {}},
      {"back to the root", Event::backToParentRawFolder{}, true, {"F", "b"}, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const std::size_t before = states.size();
    add(step.event);
    // Greater and not "one more", because one event can publish several states. After the start's
    // two states and the one of the plain selection, Shift publishes two, at indexes 3 and 4,
    // which is what caseNames(2).mid(1, 2) picks out below.
    EXPECT_EQ(states.size() > before, step.published);
    EXPECT_EQ(shownIds(), step.shown);
    EXPECT_EQ(selection(), step.selected);
  }
  // Shift showed its duplicate through a load state in between; the picked tree kept its open folder.
  EXPECT_EQ(caseNames(2).mid(1, 2), (QStringList{"loadInProgress", "data"}));
  EXPECT_EQ(data().cpData->id, "F");
  EXPECT_EQ(*data().rawData, root);
  // Back in the picked tree never pops its root.
  add(Event::backToParentCpFolder{});
  // The first step back leads from F to the root, and this second one finds the root already open.
  add(Event::backToParentCpFolder{});
  EXPECT_EQ(data().cpData->id, "root");
}

TEST_F(PhotoSelectionBlocTest, OpenFoldersAreTheRecordsOwnAndTheDropHighlightClearsTheLoadingFlag) {
  putTree();
  start(project.id);
  add(Event::OpenRawFolder{"F"});
  // Element 0 of the record's list is F, so the open folder and the record have to show the same
  // children after every change to the tree.
  EXPECT_EQ(data().rawData->children, (*data().project.rawFiles)[0].children);  // the record's list, not a copy
  add(Event::SetIsDropZoneEntered{true});
  EXPECT_TRUE(data().isDropZoneEntered);
  add(Event::SetIsDropZoneEntered{false});
  EXPECT_FALSE(data().isDropZoneEntered);
}

TEST_F(PhotoSelectionBlocTest, AFailedStartPublishesFailedAndShowsNoTree) {
  // A record whose own key does not read (a damaged node would only be left out).
  run(CloudFirestore::instance().doc("photo_selection/" + project.id).set(CloudMap{{"rawFiles", "a.jpg"}}));
  // Capturing begins before the event, since the log line is written while the start fails.
  DevLogCapture log;
  add(Event::Started{project.id});
  ASSERT_TRUE(bloc->state().is<State::Failed>());
  const QString message = bloc->state().as<State::Failed>()->failure.message();
  EXPECT_TRUE(message.startsWith("Failed to get project: ")) << message.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to get photo selection project(%1): %2").arg(project.id, message)));
  // With no tree loaded, the events below must neither publish a state nor leave the failed one.
  const std::size_t before = states.size();
  add(Event::OpenRawFolder{"F"});
  add(Event::SelectRawFiles{{"a"}});
  add(Event::AddObjectsToRaw{{localFile("n")}});
  EXPECT_EQ(states.size(), before);
}

// Two starts are sent back to back, and once each the older and the newer load is the late one.
// The project asked for last has to win both times, even when the older answer arrives after it.
TEST_F(PhotoSelectionBlocTest, OverlappingStartsEndOnTheLatestProjectsRecordAndRoots) {
  const QString other = QStringLiteral("other-project");
  run(CloudFirestore::instance().doc("projects/" + other).set(CloudMap{{"name", "Second"}}));
  putRecord(project.id, {localFile("mine")});
  putRecord(other, {localFile("theirs")});
  for (const bool slowFirst : {true, false}) {
    SCOPED_TRACE(slowFirst ? "the first load slowed" : "the second load slowed");
    const QString slowed = slowFirst ? project.id : other;
    // Holds back one read of that project's record, so the other start can overtake it.
    faults().hangNext({"get", ("photo_selection/" + slowed).toStdString()}, 1);
    bloc->add(Event::Started{project.id});
    bloc->add(Event::Started{other});
    // One event left means that the start which was not slowed has ended and the slowed one is
    // still waiting for its record. Releasing it now makes its answer the last to arrive.
    ASSERT_TRUE(waitUntil([&] { return bloc->eventsInFlight() == 1; }, std::chrono::seconds(30)));
    faults().releaseHung();
    settle();
    ASSERT_TRUE(bloc->state().is<State::Data>()) << bloc->state().toString().toStdString();
    EXPECT_EQ(data().project.id, other);
    EXPECT_EQ(shownIds(), QStringList{"theirs"});
    EXPECT_EQ(data().rawData->children, data().project.rawFiles);
    // The folder has to belong to the same project as the record, or imports would copy into the
    // wrong place.
    EXPECT_TRUE(data().rawData->localFilePath.endsWith("/" + other + "/"));
    // No state ever showed one project's tree over the other's record.
    for (const State& state : states) {
      if (const auto* d = state.as<State::Data>()) {
        EXPECT_EQ(d->rawData->children, d->project.rawFiles);
      }
    }
    // The second round must judge its own states and not those of the first.
    states.clear();
  }
}

// --- import ---

class PhotoSelectionImport : public PhotoSelectionBlocTest {
 protected:
  // Puts a file into the folder the imports are taken from and gives its full path. Tests that
  // drop the whole folder ignore the result.
  QString source(const QString& relative, const QByteArray& bytes = "photo") {
    const QString path = sources.filePath(relative);
    EXPECT_TRUE(testing::writeBytes(path, bytes));
    return path;
  }
  // Goes through the program's own reading of dropped paths, which chooses the ids; that is why
  // expectations refer to files[0].id and not to fixed names.
  std::vector<LocalObjectEntity> dropped(const QStringList& paths) {
    return run(AppFunctions::parseDroppedItems(paths));
  }
  // Collects the progress values in order and skips states without one. It reads all of states, so
  // a test clears them first to see a single import.
  std::vector<double> progresses() const {
    std::vector<double> out;
    for (const State& state : states)
      if (const auto* d = state.as<State::Data>(); d && d->progress) out.push_back(*d->progress);
    return out;
  }
  QTemporaryDir sources;
};

TEST_F(PhotoSelectionImport, AFolderDroppedIntoASubFolderIsCopiedRecordedAndShown) {
  putRecord(project.id, {projectFolderNode("F", "F", {projectFile("a", "F/a.jpg")})});
  start(project.id);
  add(Event::OpenRawFolder{"F"});
  source("Shoot/A/1.jpg", "one");
  source("Shoot/A/2.jpg", "two");
  source("Shoot/B/3.jpg", "three");
  const std::vector<LocalObjectEntity> shoot = dropped({sources.filePath("Shoot")});
  ASSERT_EQ(shoot.size(), 1u);
  // Both folders are there when the first copy has ended.
  std::optional<bool> foldersFirst;
  // Looks once, at the first state that carries progress. The optional tells "no progress was ever
  // published" from "a folder was missing", and both fail the comparison with true below.
  Subscription watching = bloc->listen([&](const State& state) {
    if (const auto* d = state.as<State::Data>(); d && d->progress && !foldersFirst)
      foldersFirst = QFileInfo(projectFolder + "F/Shoot/A").isDir() && QFileInfo(projectFolder + "F/Shoot/B").isDir();
  });
  // Leaves out the states of the start and of opening F, so that front() below is the import's
  // first state.
  states.clear();
  add(Event::AddObjectsToRaw{shoot});
  watching.cancel();
  EXPECT_EQ(foldersFirst, true);
  EXPECT_EQ(bytesOf(projectFolder + "F/Shoot/A/1.jpg"), "one");
  EXPECT_EQ(bytesOf(projectFolder + "F/Shoot/A/2.jpg"), "two");
  EXPECT_EQ(bytesOf(projectFolder + "F/Shoot/B/3.jpg"), "three");
  EXPECT_TRUE(QFileInfo::exists(sources.filePath("Shoot/A/1.jpg")));  // the source stays

  // One node under F, in the document and in memory alike, pointing at the copies.
  EXPECT_EQ(shownIds(), (QStringList{"a", shoot[0].id}));
  // The import is appended, so the new node is the last one under F.
  const LocalObjectEntity& shown = data().rawData->children->back();
  EXPECT_EQ(shown.localFilePath, projectFolder + "F/Shoot");
  QStringList copies;
  for (const LocalObjectEntity& folder : *shown.children)
    for (const LocalObjectEntity& file : *folder.children) copies << file.localFilePath;
  copies.sort();
  EXPECT_EQ(copies, (QStringList{projectFolder + "F/Shoot/A/1.jpg", projectFolder + "F/Shoot/A/2.jpg",
                                 projectFolder + "F/Shoot/B/3.jpg"}));
  const PhotoSelectionProjectModel stored = storedRecord(project.id);
  ASSERT_EQ(stored.rawFiles->size(), 1u);
  ASSERT_EQ((*stored.rawFiles)[0].children->size(), 2u);
  // Whole nodes are compared, so the ids, paths and children written to the document must match
  // those in memory.
  EXPECT_EQ((*stored.rawFiles)[0].children->back(), shown);

  // Three files make three steps. The folders Shoot, A and B count for nothing in the total.
  EXPECT_EQ(progresses(), (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));
  EXPECT_EQ(data().loadingLabel, std::nullopt);
  EXPECT_FALSE(data().isLoading);
  EXPECT_EQ(states.front().as<State::Data>()->loadingLabel, "Importing");
}

TEST_F(PhotoSelectionImport, SystemFilesAreLeftOut) {
  start(project.id);
  LocalObjectEntity thumbs = localFile("t", "THUMBS.DB");
  thumbs.localFilePath = source("THUMBS.DB");
  // The hidden file is still among the dropped items, as the size below shows, so it is the import
  // that leaves it out.
  std::vector<LocalObjectEntity> files = dropped({source(".hidden.jpg"), source("photo.jpg")});
  ASSERT_EQ(files.size(), 2u);
  states.clear();
  add(Event::AddObjectsToRaw{files});
  // The file left out still counts in the total: one copied of two gives 0.5 as the last value.
  EXPECT_EQ(progresses().back(), 0.5);
  // An import whose single file is left out adds no node and no copy.
  add(Event::AddObjectsToRaw{{thumbs}});
  EXPECT_EQ(shownIds(), QStringList{files[1].id});
  EXPECT_EQ(storedRecord(project.id).rawFiles->size(), 1u);
  // Hidden files are listed as well; without that flag a wrongly copied .hidden.jpg would go
  // unseen.
  EXPECT_EQ(QDir(projectFolder).entryList(QDir::Files | QDir::Hidden), QStringList{"photo.jpg"});
}

// For a file the number goes before the extension, as in IMG_0001 (2).JPG, and for a folder at the
// end, as in Shoot (2). The files inside a renamed folder keep their names.
TEST_F(PhotoSelectionImport, TakenNamesGetFreeOnesAndTheFirstCopiesKeepTheirBytes) {
  start(project.id);
  source("one/Shoot/x.jpg", "x1");
  source("two/Shoot/x.jpg", "x2");
  // Fills the project with the plain names; the next import brings the same two names from another
  // folder and has to step aside.
  add(Event::AddObjectsToRaw{dropped({source("one/IMG_0001.JPG", "first"), sources.filePath("one/Shoot")})});
  add(Event::AddObjectsToRaw{dropped({source("two/IMG_0001.JPG", "second"), sources.filePath("two/Shoot")})});
  // Two of one name in one import: the second takes the next free name.
  add(Event::AddObjectsToRaw{
      dropped({source("three/a/IMG_0001.JPG", "third"), source("four/IMG_0001.JPG", "fourth")})});
  QStringList names;
  for (const LocalObjectEntity& node : *data().project.rawFiles) names << node.name;
  // The record lists the nodes in the order they were imported. In the last import "third" gets
  // number 3 and "fourth" number 4, although both come from one drop.
  EXPECT_EQ(names, (QStringList{"IMG_0001.JPG", "Shoot", "IMG_0001 (2).JPG", "Shoot (2)", "IMG_0001 (3).JPG",
                                "IMG_0001 (4).JPG"}));
  EXPECT_EQ(bytesOf(projectFolder + "IMG_0001.JPG"), "first");
  EXPECT_EQ(bytesOf(projectFolder + "Shoot/x.jpg"), "x1");
  EXPECT_EQ(bytesOf(projectFolder + "IMG_0001 (2).JPG"), "second");
  EXPECT_EQ(bytesOf(projectFolder + "Shoot (2)/x.jpg"), "x2");
  EXPECT_EQ(bytesOf(projectFolder + "IMG_0001 (4).JPG"), "fourth");
  // One node per file: every path is its own.
  QStringList paths;
  const auto record = storedRecord(project.id);  // the loop's range must outlive the loop
  for (const LocalObjectEntity& node : *record.rawFiles) paths << node.localFilePath;
  EXPECT_EQ(paths.size(), 6);
  // A set drops duplicates, so six paths that are still six here are all different.
  EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), 6);
}

// Each drop brings a cover.jpg and a folder Shoot, so names collide across the drops and not
// within one. Looking at the disk is not enough to find a free name here; imports still under way
// have to be counted too.
TEST_F(PhotoSelectionImport, ImportsSentAtOncePlanAroundEachOther) {
  start(project.id);
  std::vector<std::vector<LocalObjectEntity>> drops;
  for (int i = 0; i < 3; ++i) {
    const QString from = QString("drop%1").arg(i);
    // The content is the name of the drop, so a file can be traced to its source after the
    // renaming.
    source(from + "/Shoot/x.jpg", from.toUtf8());
    drops.push_back(dropped({source(from + "/cover.jpg", from.toUtf8()), sources.filePath(from + "/Shoot")}));
  }
  // All three plan while none has copied anything yet.
  for (const std::vector<LocalObjectEntity>& drop : drops) bloc->add(Event::AddObjectsToRaw{drop});
  settle();
  QStringList names;
  for (const LocalObjectEntity& node : *data().project.rawFiles) names << node.name;
  // Which drop gets which number is left open, so both lists are sorted. Capitals sort before
  // small letters, and the space in "cover (2).jpg" before the dot in "cover.jpg".
  names.sort();
  EXPECT_EQ(names, (QStringList{"Shoot", "Shoot (2)", "Shoot (3)", "cover (2).jpg", "cover (3).jpg", "cover.jpg"}));
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join('|').toStdString();
  EXPECT_EQ(storedRecord(project.id).rawFiles->size(), 6u);
  QStringList contents;
  for (const QString& name : names)
    contents << QString::fromUtf8(bytesOf(projectFolder + name + (name.startsWith("Shoot") ? "/x.jpg" : "")));
  contents.sort();
  // Each drop has to appear twice, once from its cover and once from its Shoot folder. An
  // overwritten copy would show as one content too many and another too few.
  EXPECT_EQ(contents, (QStringList{"drop0", "drop0", "drop1", "drop1", "drop2", "drop2"}));
}

TEST_F(PhotoSelectionImport, AFileThatCannotBeCopiedIsNotRecordedAndAnEmptyDropEndsAtOnce) {
  start(project.id);
  LocalObjectEntity gone = localFile("gone", "gone.jpg");
  // The path leads to a file that was not made, so its copy fails while the one before it
  // succeeds.
  gone.localFilePath = sources.filePath("gone.jpg");
  std::vector<LocalObjectEntity> files = dropped({source("kept.jpg")});
  files.push_back(gone);
  DevLogCapture log;
  add(Event::AddObjectsToRaw{files});
  // The failure of one file does not undo the other: the copied one is shown and recorded, and the
  // toast counts the rest.
  EXPECT_EQ(shownIds(), QStringList{files[0].id});
  EXPECT_EQ(storedRecord(project.id).rawFiles->size(), 1u);
  EXPECT_EQ(toasts, QStringList{"1 file could not be imported. Check logs."});
  EXPECT_FALSE(log.lines().filter("Failed to copy file " + projectFolder + "gone.jpg: ").isEmpty());
  EXPECT_FALSE(data().isLoading);

  states.clear();
  add(Event::AddObjectsToRaw{{}});
  // An empty drop publishes two data states, loading and then not loading, and leaves the record
  // alone.
  EXPECT_EQ(caseNames(), (QStringList{"data", "data"}));
  EXPECT_TRUE(states.front().as<State::Data>()->isLoading);
  EXPECT_FALSE(data().isLoading);
  EXPECT_EQ(storedRecord(project.id).rawFiles->size(), 1u);
}

// Stopping takes effect between files. What was copied before it is kept and recorded, so no copy
// stays on disk without a node.
TEST_F(PhotoSelectionImport, AnImportStoppedByAQuitCopiesNoFurtherFileAndRecordsWhatItCopied) {
  PerformanceSettings oneAtATime;
  // With one copy at a time, files 2 and 3 have not begun when the first ends. With more, the quit
  // could come while others are under way and the expected list would not hold.
  oneAtATime.maxConcurrentFileProcessing = 1;
  useOwnPerformanceSettings(oneAtATime);
  // RunningWork is shared by the whole process, so it is reset even when an ASSERT leaves the test
  // early; a stop left behind would reach later tests.
  const auto forget = qScopeGuard([] { RunningWork::instance().resetForTesting(); });
  start(project.id);
  const std::vector<LocalObjectEntity> files =
      dropped({source("1.jpg", "one"), source("2.jpg", "two"), source("3.jpg", "three")});
  // The quit comes once the first file is copied.
  QString asked;
  // asked is filled at the first progress, so later states do not ask or stop again. The question
  // is read before stopAll(), while the import still counts as running.
  Subscription quitting = bloc->listen([&](const State& state) {
    if (const auto* d = state.as<State::Data>(); d && d->progress && asked.isEmpty()) {
      asked = RunningWork::instance().question();
      RunningWork::instance().stopAll();
    }
  });
  add(Event::AddObjectsToRaw{files});
  quitting.cancel();
  EXPECT_EQ(asked, "An import is running: 1 of 3 done. Stop and quit?");
  // The import has signed itself off, although it was stopped and not finished.
  EXPECT_FALSE(RunningWork::instance().any());
  EXPECT_EQ(QDir(projectFolder).entryList(QDir::Files), QStringList{"1.jpg"});
  EXPECT_EQ(shownIds(), QStringList{files[0].id});
  ASSERT_EQ(storedRecord(project.id).rawFiles->size(), 1u);
  EXPECT_EQ((*storedRecord(project.id).rawFiles)[0].localFilePath, projectFolder + "1.jpg");
}

TEST_F(PhotoSelectionImport, ARecordThatCannotBeWrittenAddsNothingAndTakesItsCopiesAway) {
  start(project.id);
  source("Shoot/A/b.jpg");
  // The commit is the write of the record, which comes after the copying; by then the copies exist
  // and have to be removed again.
  faults().failNext("commit", 1, "unavailable", "The database is unavailable");
  add(Event::AddObjectsToRaw{dropped({source("a.jpg"), sources.filePath("Shoot")})});
  faults().clear();
  EXPECT_TRUE(shownIds().isEmpty());
  EXPECT_EQ(toasts,
            QStringList{"The imported files could not be recorded, so nothing was imported. Please try again."});
  // Folders are listed too, so Shoot and Shoot/A must be gone and not just the files in them.
  EXPECT_TRUE(QDir(projectFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
  EXPECT_FALSE(data().isLoading);
  // A second try finds the names free again.
  add(Event::AddObjectsToRaw{dropped({sources.filePath("a.jpg")})});
  // The plain name and not "a (2).jpg": the failed import gave up its claim on the name as well as
  // its copy.
  EXPECT_EQ(data().project.rawFiles->front().name, "a.jpg");
}

// Shoot stands at level 1 when dropped at the root, so n8 is at level 9 and still fits, while n9
// at level 10 does not. Dropped into F everything moves one level down, and n8 is already too
// deep.
TEST_F(PhotoSelectionImport, FoldersDeeperThanTheRecordCanNestAreLeftOutBeforeAnyCopyAndNamed) {
  // Under Shoot: a photo 9 folders down (its folder would stand at level 10), one 25 down, and shallow ones.
  QString nine = "Shoot", deep = "Shoot";
  for (int i = 1; i <= 9; ++i) nine += QStringLiteral("/n%1").arg(i);
  for (int i = 1; i <= 25; ++i) deep += QStringLiteral("/d%1").arg(i);
  source(nine + "/nine.jpg");
  source(deep + "/deep.jpg");
  source("Shoot/top.jpg");
  source("Shoot/n1/n2/n3/n4/n5/n6/n7/n8/eight.jpg");
  const struct {
    const char* where;
    QStringList open;  // the raw folders opened first
    // The first folder of the d branch that would stand at level 10: d9 at the root, d8 inside F,
    // where Shoot itself is at level 2.
    QString shallowest;
  } cases[] = {
      {"at the root", {}, "Shoot/d1/d2/d3/d4/d5/d6/d7/d8/d9"},
      {"one level down", {"F"}, "Shoot/d1/d2/d3/d4/d5/d6/d7/d8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    // Each round starts from a record with the folder F alone, so both drops meet the same tree.
    putRecord(project.id, {projectFolderNode("F", "F", {})});
    start(project.id);
    for (const QString& id : c.open) add(Event::OpenRawFolder{id});
    toasts.clear();
    add(Event::AddObjectsToRaw{dropped({sources.filePath("Shoot"), source("loose.jpg")})});
    ASSERT_EQ(toasts.size(), 1);
    // The message names the shallowest folder cut, and the other is summed up. At the root that is
    // n9 with nine.jpg, 1 file; inside F it is n8 with eight.jpg and, further down, nine.jpg, 2
    // files.
    EXPECT_EQ(toasts[0].toStdString(),
              ("Folders can be nested at most 9 levels deep in a project. Left out: " + c.shallowest +
               " with 1 file, and 1 more folder with " + (c.open.isEmpty() ? "1 file" : "2 files") + ".")
                  .toStdString());
    const QString base = projectFolder + (c.open.isEmpty() ? "" : "F/");
    // The rest of the drop is imported as usual, next to the folder that was cut and inside it.
    EXPECT_TRUE(QFileInfo::exists(base + "loose.jpg"));
    EXPECT_TRUE(QFileInfo::exists(base + "Shoot/top.jpg"));
    // Level 9 at the root, level 10 inside F.
    EXPECT_EQ(QFileInfo::exists(base + "Shoot/n1/n2/n3/n4/n5/n6/n7/n8/eight.jpg"), c.open.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(base + nine + "/nine.jpg"));
    EXPECT_FALSE(QFileInfo::exists(base + "Shoot/d1/d2/d3/d4/d5/d6/d7/d8/d9"));
    // The record took what was imported, and shows it; a folder the cut left with nothing is not made.
    const PhotoSelectionProjectModel stored = storedRecord(project.id);
    EXPECT_EQ(stored, data().project);
    // The list that should hold Shoot: the record's own at the root, or the children of F, its
    // first node.
    const std::vector<LocalObjectEntity>& top =
        c.open.isEmpty() ? *stored.rawFiles : *stored.rawFiles->front().children;
    const auto shoot = std::ranges::find(top, QString("Shoot"), &LocalObjectEntity::name);
    ASSERT_NE(shoot, top.end());
    QStringList kept;
    for (const LocalObjectEntity& node : *shoot->children) kept << node.name;
    // At the root n1 stays because eight.jpg lies below it. Inside F that photo is cut as well,
    // which leaves the whole n branch without a file, so it is not made.
    EXPECT_EQ(kept.join(", ").toStdString(), c.open.isEmpty() ? "n1, top.jpg" : "top.jpg");
    // The d branch held nothing but deep.jpg, so even its shallow folders are left out in both
    // rounds.
    EXPECT_FALSE(QFileInfo::exists(base + "Shoot/d1"));
    EXPECT_FALSE(data().isLoading);
    // Empties the disk for the next round, where names left over from this one would otherwise
    // count as taken.
    QDir(projectFolder).removeRecursively();
  }
}

// Hidden folders are named in the toast with the number of pictures in them: a.jpg and b.jpg make
// 2 for Shoot/.previews. The hidden file .e.jpg is left out without a word.
TEST_F(PhotoSelectionImport, HiddenFoldersOfPicturesAreNamedAndAFolderLeftEmptyByThemIsNotMade) {
  source("Shoot/.previews/a.jpg");
  source("Shoot/.previews/b.jpg");
  source("Shoot/.thumbs/.c.jpg");  // no picture the studio would miss
  // This folder holds nothing except a hidden one, so after the cut it would be empty and is not
  // made.
  source("Shoot/Only hidden/.previews/d.jpg");
  source("Shoot/.e.jpg");
  source("Shoot/kept.jpg");
  // Empty at the source already, and so kept, unlike a folder that is emptied by leaving hidden
  // ones out.
  QDir().mkpath(sources.filePath("Shoot/Empty"));
  start(project.id);
  add(Event::AddObjectsToRaw{dropped({sources.filePath("Shoot")})});
  EXPECT_EQ(toasts.join(" | ").toStdString(),
            "Hidden folders are not imported: Shoot/.previews (2), Shoot/Only hidden/.previews (1).");
  const PhotoSelectionProjectModel stored = storedRecord(project.id);
  ASSERT_EQ(stored.rawFiles->size(), 1u);
  QStringList kept;
  for (const LocalObjectEntity& node : *stored.rawFiles->front().children) kept << node.name;
  EXPECT_EQ(kept.join(", ").toStdString(), "Empty, kept.jpg");
  EXPECT_FALSE(QFileInfo::exists(projectFolder + "Shoot/Only hidden"));
  EXPECT_FALSE(data().isLoading);
}

TEST_F(PhotoSelectionImport, AnImportIntoASubFolderJoinsTheRecordsTreeAndStaysThroughBackReopenAndReload) {
  // Ids and folder names differ here: W is the folder Wedding and D is Wedding/Day, two levels
  // below the project's root.
  putRecord(project.id, {projectFolderNode("W", "Wedding", {projectFolderNode("D", "Wedding/Day", {})}),
                         projectFile("top", "top.jpg")});
  start(project.id);
  add(Event::OpenRawFolder{"W"});
  add(Event::OpenRawFolder{"D"});
  const std::vector<LocalObjectEntity> files = dropped({source("1.jpg"), source("2.jpg")});
  add(Event::AddObjectsToRaw{files});
  const QStringList added{files[0].id, files[1].id};
  EXPECT_EQ(shownIds(), added);
  // The record's own tree holds them, at their depth: what the header and the sync bar count.
  QStringList inRecord;
  // Walks from the record's root to its first node W, on to D, and reads D's children, without
  // using the open folder.
  for (const LocalObjectEntity& node : *(*data().project.rawFiles)[0].children->front().children) inRecord << node.id;
  EXPECT_EQ(inRecord, added);
  // Leaving D and opening it again reads it afresh from the tree, so files added just to the open
  // folder would be lost here.
  add(Event::backToParentRawFolder{});
  add(Event::OpenRawFolder{"D"});
  EXPECT_EQ(shownIds(), added);
  // A reload keeps the open folder while it still exists.
  add(Event::Started{project.id});
  // A second start of the same project loads the record again and finds D in the new tree by its
  // id.
  EXPECT_EQ(data().rawData->id, "D");
  EXPECT_EQ(shownIds(), added);
  add(Event::backToParentRawFolder{});
  // The way back was kept too: one step leads to W and not straight to the root.
  EXPECT_EQ(data().rawData->id, "W");
}

// The project's card tells when it was last worked on: its record's update time follows each import, sync,
// unsync and delete, in the record's own form, and a sync that had nothing to do leaves it.
TEST_F(PhotoSelectionImport, TheProjectsUpdateTimeFollowsItsImportsSyncsUnsyncsAndDeletes) {
  // Each piece of work gets its own hour, so the stored time tells which of them wrote it last.
  useSyncTestSettings();
  const auto storedTime = [&] {
    auto reading = CloudFirestore::instance().collection("projects").doc(project.id).get();
    const DocumentSnapshot snapshot = run(std::move(reading));
    const CloudValue* at = snapshot.get("updatedAt");
    return at && at->asString() ? QString::fromStdString(*at->asString()) : QString("<none>");
  };
  // Pads the hour to two digits: at(9) is 2024-03-01T09:00:00.000.
  const auto at = [](int hour) { return QString("2024-03-01T%1:00:00.000").arg(hour, 2, 10, QChar('0')); };
  // The wall clock is set before the event is sent, because the work stamps the time it finds.
  // Work that runs on moving time is then finished before the next step.
  const auto workAt = [&](int hour, Event event) {
    wallClock.set(QDateTime(QDate(2024, 3, 1), QTime(hour, 0)));
    bloc->add(std::move(event));
    finishMovingTime();
    settle();
  };
  putRecord(project.id, {});
  start(project.id);
  const QString created = storedTime();
  // Parsing the text and writing it out again has to give the same text, so later comparisons can
  // be made on strings.
  ASSERT_EQ(DateTime::parse(created).toIso8601String(), created) << "the record's own form";

  const std::vector<LocalObjectEntity> files = dropped({source("1.jpg", tinyPhoto()), source("2.jpg", tinyPhoto())});
  workAt(9, Event::AddObjectsToRaw{files});
  ASSERT_EQ(shownIds().size(), 2);
  EXPECT_EQ(storedTime(), at(9));
  workAt(10, Event::SyncAllFiles{});
  // Makes sure that the time comes from a sync that did something, and that the next one will find
  // nothing to do.
  ASSERT_EQ(bloc->lastSyncResult()->count(SyncFileOutcome::Kind::synced), 2);
  EXPECT_EQ(storedTime(), at(10));
  workAt(11, Event::SyncAllFiles{});
  EXPECT_EQ(storedTime(), at(10)) << "nothing synced";
  workAt(12, Event::UnSyncSelectedFiles{{files[0].id}});
  EXPECT_EQ(storedTime(), at(12));
  // Possible because this photo was unsynced at 12; while synced its deletion would be refused.
  // The second photo stays synced, so the last step still has something to unsync.
  workAt(13, Event::RemoveFilesFromRaw{{files[0].id}});
  EXPECT_EQ(shownIds(), QStringList{files[1].id});
  EXPECT_EQ(storedTime(), at(13));
  workAt(14, Event::UnSyncAllFiles{});
  EXPECT_EQ(storedTime(), at(14));
  // As the home's list reads it for the card.
  EXPECT_EQ(firstProjectOf(user.id).updatedAt, DateTime::parse(at(14)));
}

// --- removal ---

class PhotoSelectionRemoval : public PhotoSelectionBlocTest {};

// One of the three, b, is also in the remote list. The refusal concerns this node alone, and the
// other two are deleted in the same event.
TEST_F(PhotoSelectionRemoval, SyncedNodesAreRefusedAndTheOthersGoFromDocumentDiskAndMemory) {
  putRecord(project.id, {projectFile("a", "a.jpg"), projectFile("b", "b.jpg"), projectFile("c", "c.jpg")},
            {remoteFile("b")});
  start(project.id);
  add(Event::RemoveFilesFromRaw{{"a", "b", "c"}});
  EXPECT_EQ(toasts, QStringList{"b.jpg is already synced and cannot be deleted."});
  EXPECT_EQ(shownIds(), QStringList{"b"});
  ASSERT_EQ(storedRecord(project.id).rawFiles->size(), 1u);
  EXPECT_EQ((*storedRecord(project.id).rawFiles)[0].id, "b");
  EXPECT_EQ(QDir(projectFolder).entryList(QDir::Files), QStringList{"b.jpg"});
  EXPECT_FALSE(data().isLoading);
  EXPECT_EQ(data().progress, std::nullopt);
}

// The delete happens two folders down. The open folder, the record's tree and the selection each
// have to lose the photo, and reopening G shows whether the tree did.
TEST_F(PhotoSelectionRemoval, ADeleteInASubFolderLeavesTheRecordsTreeAndTheSelection) {
  putRecord(
      project.id,
      {projectFolderNode(
          "F", "F", {projectFolderNode("G", "F/G", {projectFile("a", "F/G/a.jpg"), projectFile("b", "F/G/b.jpg")})})});
  start(project.id);
  add(Event::OpenRawFolder{"F"});
  add(Event::OpenRawFolder{"G"});
  add(Event::SelectRawFiles{{"a"}});
  add(Event::RemoveFilesFromRaw{{"a"}});
  EXPECT_EQ(shownIds(), QStringList{"b"});
  // The deleted photo was the selected one; its id must not stay behind in the selection.
  EXPECT_TRUE(data().selectedFileIds.empty());
  add(Event::backToParentRawFolder{});
  add(Event::OpenRawFolder{"G"});
  EXPECT_EQ(shownIds(), QStringList{"b"});
  // The next sync does not look for the deleted photo.
  bloc->add(Event::SyncAllFiles{});
  finishMovingTime();
  ASSERT_TRUE(bloc->lastSyncResult());
  // Both photos were under G when it was opened, and the sync now considers b alone.
  EXPECT_EQ(bloc->lastSyncResult()->files.size(), 1u);
  EXPECT_EQ(bloc->lastSyncResult()->find("a"), nullptr);
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join("; ").toStdString();
}

// F is refused because of x two levels down, and y stays although it is not synced itself. E has
// no synced file and goes with everything in it.
TEST_F(PhotoSelectionRemoval, AFolderWithOneSyncedFileDeepDownIsRefusedWhole) {
  putRecord(
      project.id,
      {projectFolderNode("F", "F",
                         {projectFolderNode("G", "F/G", {projectFile("x", "F/G/x.jpg")}), projectFile("y", "F/y.jpg")}),
       projectFolderNode("E", "E", {projectFolderNode("H", "E/H", {projectFile("z", "E/H/z.jpg")})})},
      {remoteFolder("F", {remoteFolder("G", {remoteFile("x")})})});
  start(project.id);
  add(Event::RemoveFilesFromRaw{{"F", "E"}});
  // The toast names the folder that was asked for, not the file that holds it back.
  EXPECT_EQ(toasts, QStringList{"F is already synced and cannot be deleted."});
  EXPECT_TRUE(QFileInfo::exists(projectFolder + "F/G/x.jpg"));
  EXPECT_TRUE(QFileInfo::exists(projectFolder + "F/y.jpg"));
  EXPECT_FALSE(QFileInfo::exists(projectFolder + "E"));  // its files first, then the folder
  EXPECT_EQ(shownIds(), QStringList{"F"});
  EXPECT_EQ(storedRecord(project.id).rawFiles->size(), 1u);
}

// Four nodes lead out of the project folder in different ways, by a plain foreign path, by
// climbing up, by a link to a file and by a link to a folder, and the fifth is an ordinary photo
// of the project.
TEST_F(PhotoSelectionRemoval, NothingOutsideTheProjectFolderIsDeleted) {
  QTemporaryDir outside;
  const QString victim = outside.filePath("victim.jpg");
  const QString victimFolder = outside.filePath("album");
  ASSERT_TRUE(testing::writeBytes(victim, "keep me"));
  ASSERT_TRUE(testing::writeBytes(victimFolder + "/inside.jpg", "keep me too"));
  LocalObjectEntity foreign = localFile("foreign", "victim.jpg");
  foreign.localFilePath = victim;
  LocalObjectEntity climbing = localFile("climbing", "victim.jpg");
  // The text begins with the project folder, so comparing beginnings would accept it. Four steps
  // up lead to home(), and from there the relative path goes on to the file outside.
  climbing.localFilePath = projectFolder + "../../../../" + QDir(home()).relativeFilePath(victim);
  QDir().mkpath(projectFolder);
  // These paths lie inside the project folder; it is their targets that lie outside.
  ASSERT_TRUE(QFile::link(victim, projectFolder + "link.jpg"));
  ASSERT_TRUE(QFile::link(victimFolder, projectFolder + "linked"));
  LocalObjectEntity link = localFile("link", "link.jpg");
  link.localFilePath = projectFolder + "link.jpg";
  LocalObjectEntity linkedFolder = localFolder("linked", {});
  linkedFolder.localFilePath = projectFolder + "linked";
  linkedFolder.children = nullptr;  // a folder without a list: a leaf of its own
  putRecord(project.id, {foreign, climbing, link, linkedFolder, projectFile("own", "own.jpg")});
  start(project.id);
  DevLogCapture log;
  add(Event::RemoveFilesFromRaw{{"foreign", "climbing", "link", "linked", "own"}});
  EXPECT_EQ(bytesOf(victim), "keep me");
  EXPECT_EQ(bytesOf(victimFolder + "/inside.jpg"), "keep me too");
  EXPECT_FALSE(QFileInfo::exists(projectFolder + "own.jpg"));
  // Each file left alone gets its own log line with the path as recorded, while the toast below
  // appears once for all of them.
  for (const QString& path : {victim, climbing.localFilePath, link.localFilePath}) {
    EXPECT_FALSE(log.lines().filter("Local file " + path + " left alone: ").isEmpty()) << path.toStdString();
  }
  EXPECT_FALSE(log.lines().filter("Local folder " + linkedFolder.localFilePath + " left alone: ").isEmpty());
  EXPECT_EQ(toasts, QStringList{"Some local files could not be deleted. Check logs."});
  // The nodes leave the record even where the disk was not touched, so what is left alone on disk
  // does not keep its node.
  EXPECT_TRUE(shownIds().isEmpty());
}

TEST_F(PhotoSelectionRemoval, DeleteDuringASyncIsRefused) {
  putRecord(project.id, {projectFile("a", "a.jpg")});
  start(project.id);
  {
    // The run counts for as long as this object lives. The braces around it end it, and
    // runningSyncs() is back at 0 behind them.
    const PhotoSelectionBloc::SyncRun sync = bloc->beginSync();
    const std::size_t before = states.size();
    add(Event::RemoveFilesFromRaw{{"a"}});
    EXPECT_EQ(toasts, QStringList{"Files cannot be deleted while a sync is running."});
    // The refusal is a toast alone; no state is published, not even a loading one.
    EXPECT_EQ(states.size(), before);
    EXPECT_TRUE(QFileInfo::exists(projectFolder + "a.jpg"));
    // A selection clears the loading flag, never the guard.
    add(Event::SelectRawFiles{{"a"}});
    EXPECT_EQ(bloc->runningSyncs(), 1);
  }
  EXPECT_EQ(bloc->runningSyncs(), 0);
  add(Event::RemoveFilesFromRaw{{"a"}});
  EXPECT_FALSE(QFileInfo::exists(projectFolder + "a.jpg"));
}

// The record is written before any file is deleted, so a failed write leaves the photo in the
// document, in memory and on disk.
TEST_F(PhotoSelectionRemoval, AFailedRecordWriteDeletesNothing) {
  putRecord(project.id, {projectFile("a", "a.jpg")});
  start(project.id);
  // One commit fails, which is the removal of the node from the record.
  faults().failNext("commit", 1, "unavailable");
  DevLogCapture log;
  add(Event::RemoveFilesFromRaw{{"a"}});
  faults().clear();
  ASSERT_TRUE(bloc->state().is<State::Failed>());
  EXPECT_TRUE(bloc->state().as<State::Failed>()->failure.message().startsWith("Failed to delete raw files: "));
  EXPECT_FALSE(log.lines().filter("Failed to delete raw file references in DB: ").isEmpty());
  EXPECT_TRUE(QFileInfo::exists(projectFolder + "a.jpg"));
  // Memory keeps the node: the next data state still shows it.
  add(Event::SelectRawFiles{{"a"}});
  // Unlike after a failed start, a tree was loaded before, so a selection brings the data state
  // back.
  EXPECT_EQ(shownIds(), QStringList{"a"});
  // The delete that failed holds none of its photos back from the record writes: a sync records the photo.
  bloc->add(Event::SyncAllFiles{});
  finishMovingTime();
  ASSERT_TRUE(bloc->lastSyncResult());
  // One synced file in the result and one remote node in the document: the photo was both sent and
  // recorded.
  EXPECT_EQ(bloc->lastSyncResult()->count(SyncFileOutcome::Kind::synced), 1);
  EXPECT_EQ(storedRecord(project.id).remoteFiles->size(), 1u);
}

}  // namespace
}  // namespace tarnovella
