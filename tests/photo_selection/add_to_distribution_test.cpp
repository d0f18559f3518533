// Handing the customer's picks to the project's distribution: the background filter, whole runs on the cloud
// stand-in with the real distribution state holder and the face stand-in (what is left out, what is counted
// as stored, each failure's text), and the confirmation and progress dialogs as widgets.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QToolButton>

#include "core/config/app_config.h"
#include "core/theme/app_theme.h"
#include "core/widgets/bloc_scope.h"
#include "features/distribution/presentation/bloc/distribution_bloc.h"
#include "features/photo_selection/presentation/widgets/add_to_distribution_dialog.h"
#include "features/photo_selection/presentation/widgets/add_to_distribution_run.h"
#include "support/distribution_store.h"
#include "support/face_server.h"
#include "support/handover_fixture.h"

namespace tarnovella {
namespace {

using namespace std::chrono_literals;
using testing::distributionRecord;
using testing::HandoverScene;
using testing::photoRecord;
using testing::run;
using Progress = DistributionUploadProgress;

}  // namespace

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of the type itself and not in the unnamed one around it. Its field order is that of the braces
// in the tests, so a failed comparison prints as {2, 2, "Upload completed!", 2, 0}.
void PrintTo(const DistributionUploadProgress& r, std::ostream* os) {
  *os << "{" << r.current << ", " << r.total << ", \"" << r.status.toStdString() << "\", " << r.successCount << ", "
      << r.failCount << "}";
}

namespace {

// Of eleven entries four come back. The first place of a repeated path decides its position, and
// the upper-case extension counts like the lower-case one.
TEST(PhotoSelectionDistributionFilter, KeepsEachImageFileOnceInItsOrder) {
  HandoverScene scene;
  // The content is a plain "x" and the file is still kept, so the filter goes by name and
  // existence and not by the bytes.
  const QString upper = scene.pick("IMG_1.JPG", "x").localFilePath;
  const QString png = scene.pick("a/b.png", "x").localFilePath;
  const QString webp = scene.pick("c.webp", "x").localFilePath;
  const QString jpeg = scene.pick("d.jpeg", "x").localFilePath;
  const QString tif = scene.pick("e.tif", "x").localFilePath;
  const QString raw = scene.pick("f.raw", "x").localFilePath;
  const QString bare = scene.pick("noextension", "x").localFilePath;
  // A directory whose name ends in .jpg: the extension alone must not let it through.
  const QString folder = scene.picksPath("folder.jpg");
  QDir().mkpath(folder);
  const QString missing = scene.picksPath("missing.jpg");
  const FileProcessingResult kept =
      filterPickedFiles({{tif, upper, missing, png, folder, upper, raw, webp, bare, jpeg, png}});
  ASSERT_TRUE(kept.success) << kept.error.toStdString();
  EXPECT_EQ(kept.paths, QStringList({upper, png, webp, jpeg}));
  EXPECT_TRUE(filterPickedFiles({{tif, raw}}).paths.isEmpty());
}

// Tests build a state of picks, pass it to start(), and wait with finish() before they read the
// store, the records and the snack messages. All waiting runs in virtual time.
class PhotoSelectionAddToDistribution : public testing::DistributionStore, public HandoverScene {
 protected:
  void SetUp() override {
    DistributionStore::SetUp();
    faceServer.setReply({.body = testing::FaceServer::facesBody({{10, 60, 60, 10}})});
    useSettings({});
    // The listener is attached before any event is sent, and the holder is put in the section's
    // scope so that dialogs opened over the section can find the same one the tests watch.
    holder = std::make_shared<DistributionBloc>(repository);
    holder->listen([this](const DistributionState& state) { states.push_back(state); });
    auto* scope = new BlocScope(section.get());
    scope->provideValue<DistributionBloc>(holder);
  }
  // The order matters: armed faults go and hung calls are released first, because the holder's
  // events could otherwise not end and the wait below would run to its limit. Dialogs, section and
  // holder are taken down once nothing is in flight.
  void TearDown() override {
    faults().clear();
    faults().releaseHung();
    holder->close();
    drive([&] { return holder->eventsInFlight() == 0; });
    // A dialog with a parent is still a top-level window, so whatever a test left open is found
    // here.
    for (QWidget* top : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(top)) delete top;
    section.reset();
    holder.reset();
    DistributionStore::TearDown();
  }

  // Turns the loop until `done`, in virtual time (VirtualTime::runUntil).
  bool drive(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    // Callers assert the result, so a condition that does not come true within the limit fails the
    // test instead of hanging it.
    return time.runUntil(done, 100000, limit);
  }

  // A real 64 by 48 JPEG whatever the extension says, since an upload has to prepare the photo;
  // AFailedLoadAndAFailedUploadEndInTheirTexts shows what other bytes lead to.
  QString picture(const QString& relative, QColor colour = Qt::darkCyan) {
    return pick(relative, jpeg(64, 48, colour)).localFilePath;
  }
  // The progress listener is attached before run(), so the very first record is caught too. The
  // result of run() is dropped because the tests watch isFinished() on the returned job.
  std::shared_ptr<AddToDistributionRun> start(PhotoSelectionState state) {
    auto job = std::make_shared<AddToDistributionRun>(section.get(), nullptr, std::move(state), holder);
    job->listenProgress([this](const Progress& record) {
      records.push_back(record);
      lastRecordAt = clock.nowMs();
    });
    (void)job->run();
    return job;
  }
  // Runs to its end and until its dialog has closed by its timer.
  void finish(const std::shared_ptr<AddToDistributionRun>& job) {
    // A failed ASSERT leaves this helper but not the calling test, which goes on to its own
    // expectations.
    ASSERT_TRUE(drive([&] { return job->isFinished(); }));
    // The pointer turns null when the dialog is deleted, so the wait ends for a hidden dialog, a
    // deleted one and a run that opened none.
    QPointer<DistributionUploadProgressDialog> dialog(job->progressDialog());
    ASSERT_TRUE(drive([&] { return !dialog || !dialog->isVisible(); }));
    ASSERT_TRUE(drive([&] { return holder->eventsInFlight() == 0; }));
  }
  // The names of the photos stored for the project.
  QStringList storedNames(const QString& projectId) {
    // A failed read gives an empty list, just like a distribution without photos. The names are
    // sorted so that expectations do not depend on the order of storing.
    auto reading = repository->getDistribution(projectId);
    const auto found = run(std::move(reading));
    QStringList names;
    if (found.isRight())
      for (const DistributionPhoto& photo : found.right().photos) names << photo.name;
    names.sort();
    return names;
  }
  QStringList statuses() const {
    QStringList out;
    for (const Progress& r : records) out << r.status;
    return out;
  }
  // Needs at least one record: back() on an empty vector is undefined, so a test whose run may
  // report nothing checks records first.
  const Progress& last() const { return records.back(); }

  // Declared before faceAddress, whose initialiser asks it for its address; members are built in
  // this order and destroyed in reverse, so the override ends before the server does.
  testing::FaceServer faceServer;
  AppConfig::ScopedOverride faceAddress{{.faceRecognitionBaseUrl = faceServer.baseUrl()}};
  std::shared_ptr<DistributionBloc> holder;
  std::vector<DistributionState> states;
  std::vector<Progress> records;
  qint64 lastRecordAt = 0;  // virtual time of the last record
};

// Three files are picked, but the total is 2: a/outside.jpg lies outside the open folder b and is
// dropped before the counting. No distribution is put for p2 beforehand, yet its photos can be
// read afterwards.
TEST_F(PhotoSelectionAddToDistribution, AProjectWithoutADistributionGetsOneWithTheOpenFoldersPicksOnly) {
  const QString outside = picture("a/outside.jpg");
  const LocalObjectEntity b = folderNode("b", {fileNode(picture("b/one.jpg")), fileNode(picture("b/two.png"))});
  PhotoSelectionState state = pickedState({fileNode(outside), b}, "p2");
  // A copy, because the open folder is changed in it before a new state is made from it.
  auto data = *state.as<PhotoSelectionState::Data>();
  data.cpData = b;  // the sub-folder is open
  auto job = start(PhotoSelectionState(data));
  finish(job);
  EXPECT_EQ(storedNames("p2"), QStringList({"one.jpg", "two.png"}));
  EXPECT_EQ(statuses().first(), "Loading distribution...");
  EXPECT_EQ(last(), (Progress{2, 2, "Upload completed!", 2, 0}));
  EXPECT_EQ(snacks.messages(), QStringList({"Successfully uploaded 2 files to distribution"}));
  EXPECT_EQ(snacks.bars[0].colour, AppColors::snackSuccess);
}

TEST_F(PhotoSelectionAddToDistribution, NamesAlreadyPresentAreLeftOutAndNotCountedAsStored) {
  putDistribution(distributionRecord("d1", "p1", {photoRecord("old")}));
  // The pick lies at x/old.jpg, so the match with the stored photo goes by file name and not by
  // path. It is left out before the total is taken, hence 1 of 1.
  auto job = start(pickedState({fileNode(picture("x/old.jpg")), fileNode(picture("new.jpg"))}));
  finish(job);
  EXPECT_EQ(storedNames("p1"), QStringList({"new.jpg", "old.jpg"}));
  EXPECT_EQ(last(), (Progress{1, 1, "Upload completed!", 1, 0}));
  EXPECT_EQ(snacks.messages(), QStringList({"Successfully uploaded 1 files to distribution"}));

  // Everything present: nothing is sent, the dialog says so without a button and closes after 2 s.
  records.clear();
  snacks.bars.clear();
  auto again = start(pickedState({fileNode(picture("y/old.jpg"))}));
  // Waits for the end of the run and not with finish(), which would also wait until the dialog is
  // gone, and the dialog is still to be looked at.
  ASSERT_TRUE(drive([&] { return again->isFinished(); }));
  EXPECT_EQ(last(), (Progress{0, 0, "All files already exist in distribution", 0, 0}));
  QPointer<DistributionUploadProgressDialog> dialog(again->progressDialog());
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(dialog->offersClose());
  ASSERT_TRUE(drive([&] { return !dialog || !dialog->isVisible(); }));
  // Measured in virtual time from the last progress record to the moment the dialog was seen
  // closed.
  EXPECT_GE(clock.nowMs() - lastRecordAt, 2000) << "it stays 2 s";
  EXPECT_EQ(snacks.messages(), QStringList({"Successfully uploaded 0 files to distribution"}));
  EXPECT_EQ(storedNames("p1"), QStringList({"new.jpg", "old.jpg"}));
}

TEST_F(PhotoSelectionAddToDistribution, AStaleLoadedStateDoesNotEndTheWait) {
  // Another screen's event publishes the loaded state once more right as the upload is sent: its
  // isUploading is false and its progress 0, as at the end of an upload.
  int loadedSeen = 0;
  // Equality and not "at least": the toggle publishes a loaded state itself, which makes the count
  // 3, so the event is sent once and does not feed itself.
  holder->listen([&](const DistributionState& state) {
    if (state.is<DistributionLoaded>() && ++loadedSeen == 2) holder->add(TogglePhotoSelection{"someone"});
  });
  auto job = start(pickedState({fileNode(picture("one.jpg")), fileNode(picture("two.jpg"))}));
  finish(job);
  EXPECT_EQ(storedNames("p1"), QStringList({"one.jpg", "two.jpg"}));
  const QStringList seen = statuses();
  // indexOf gives -1 when the text is absent, which the ASSERT rules out before mid() cuts there.
  // The 50% record, 1 of 2 files, must come before completion; a run fooled by the stale state
  // would complete without it.
  const qsizetype completed = seen.indexOf("Upload completed!");
  ASSERT_GE(completed, 0) << seen.join(" | ").toStdString();
  EXPECT_TRUE(seen.mid(0, completed).join("|").contains("Uploading files to distribution... 50%"))
      << seen.join(" | ").toStdString();
  EXPECT_EQ(last(), (Progress{2, 2, "Upload completed!", 2, 0}));
  EXPECT_EQ(snacks.messages(), QStringList({"Successfully uploaded 2 files to distribution"}));
}

TEST_F(PhotoSelectionAddToDistribution, AFileThatIsNotStoredCountsAsFailed) {
  const QString kept = picture("kept.jpg");
  const QString gone = picture("gone.jpg");
  auto job = start(pickedState({fileNode(kept), fileNode(gone)}));
  // It goes after the filter kept it and before the upload is sent (a second after the dialog opens).
  ASSERT_TRUE(drive([&] { return job->progressDialog() != nullptr; }));
  // The wait above returned as soon as the dialog existed, so the file disappears before the
  // upload needs it.
  ASSERT_TRUE(QFile::remove(gone));
  finish(job);
  EXPECT_EQ(storedNames("p1"), QStringList({"kept.jpg"}));
  // The first number counts files dealt with, stored or not: 1 success and 1 failure make 2 of 2.
  // The snack message names just the stored one.
  EXPECT_EQ(last(), (Progress{2, 2, "Upload completed!", 1, 1}));
  EXPECT_EQ(snacks.messages(), QStringList({"Successfully uploaded 1 files to distribution"}));
}

TEST_F(PhotoSelectionAddToDistribution, ALoadThatNeverAnswersTimesOutAfter3000Ms) {
  // The run gives up after 3000 ms of polling and closes its dialog at once.
  faults().hangNext(cloud::FaultInjector::Match::under("distributions"), 2);
  // The hung calls are let go in TearDown. finish() would not do here, because it also waits for
  // the holder's events, and those cannot end while a call hangs.
  auto hung = start(pickedState({fileNode(picture("a.jpg"))}));
  ASSERT_TRUE(drive([&] { return hung->isFinished(); }));
  EXPECT_TRUE(!hung->progressDialog() || !hung->progressDialog()->isVisible());
  ASSERT_EQ(snacks.bars.size(), 1u);
  EXPECT_EQ(snacks.bars[0].message,
            "Error uploading files to distribution: Exception: Distribution load timeout after 3000ms");
  EXPECT_EQ(snacks.bars[0].colour, AppColors::snackFailure);
}

TEST_F(PhotoSelectionAddToDistribution, AFailedLoadAndAFailedUploadEndInTheirTexts) {
  // Twenty failures are armed, not one, so that a repeated request would fail as well; clear()
  // drops the unused ones before the second half.
  faults().failNext(cloud::FaultInjector::Match::under("distributions"), 20, "unavailable", "Service down.");
  auto failedLoad = start(pickedState({fileNode(picture("b.jpg"))}));
  finish(failedLoad);
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(last().status.startsWith("Upload failed: ")) << last().status.toStdString();
  EXPECT_EQ(last().failCount, 1);
  ASSERT_EQ(snacks.bars.size(), 1u);
  EXPECT_TRUE(snacks.bars[0].message.startsWith(
      "Error uploading files to distribution: Exception: Distribution load failed: Failed to fetch distribution: "))
      << snacks.bars[0].message.toStdString();
  faults().clear();

  // The only photo cannot be prepared: the holder ends in its error, which the run passes on.
  snacks.bars.clear();
  records.clear();
  // The name passes the filter, so the run gets as far as the upload and fails on the bytes.
  auto failedUpload = start(pickedState({fileNode(pick("c.jpg", "not a picture").localFilePath)}));
  finish(failedUpload);
  EXPECT_EQ(last().failCount, 1);
  // Both this text and the snack message carry "Upload failed: " twice in a row, so a change to
  // either prefix shows up here.
  EXPECT_TRUE(last().status.startsWith("Upload failed: Upload failed: Photo 1: ")) << last().status.toStdString();
  ASSERT_EQ(snacks.bars.size(), 1u);
  EXPECT_TRUE(snacks.bars[0].message.startsWith(
      "Error uploading files to distribution: Exception: Upload failed: Upload failed: Photo 1: "))
      << snacks.bars[0].message.toStdString();
  EXPECT_TRUE(storedNames("p1").isEmpty());
}

TEST_F(PhotoSelectionAddToDistribution, PicksWhoseFilesAreMissingAreNamedWithThatReason) {
  const QString kept = picture("kept.jpg");
  const QString gone = picture("gone.jpg");
  // Moved away outside the program after it was picked.
  ASSERT_TRUE(QFile::remove(gone));
  // The state still lists both picks; the missing one is found out when the run looks at the disk.
  auto job = start(pickedState({fileNode(kept), fileNode(gone)}));
  finish(job);
  EXPECT_EQ(storedNames("p1"), QStringList({"kept.jpg"}));
  EXPECT_EQ(snacks.messages(), QStringList({"Successfully uploaded 1 files to distribution. 1 file was not uploaded "
                                            "because its file is missing: gone.jpg."}));

  // Every pick missing: nothing to hand over, and why.
  snacks.bars.clear();
  // With both files gone the message changes to its plural form and names them in the order they
  // were picked.
  ASSERT_TRUE(QFile::remove(kept));
  auto none = start(pickedState({fileNode(kept), fileNode(gone)}));
  ASSERT_TRUE(drive([&] { return none->isFinished(); }));
  EXPECT_EQ(none->progressDialog(), nullptr);
  EXPECT_EQ(snacks.messages(), QStringList({"Nothing was uploaded. 2 files were not uploaded because their files "
                                            "are missing: kept.jpg, gone.jpg."}));
}

TEST_F(PhotoSelectionAddToDistribution, NothingToHandOverSaysWhyWithoutAProgressDialog) {
  // The dialog takes its picks from a function, here one that returns a state with none.
  auto* confirmation =
      new AddToDistributionDialog(section.get(), section.get(), [] { return HandoverScene::pickedState({}); });
  confirmation->open();
  // Guards the later checks: should the dialog close and delete itself, this turns null instead of
  // dangling.
  QPointer<AddToDistributionDialog> alive(confirmation);
  QTest::mouseClick(confirmation->uploadButton(), Qt::LeftButton);
  ASSERT_TRUE(drive([&] { return !snacks.bars.empty(); }));
  EXPECT_EQ(snacks.messages(), QStringList({"No customer picked files to upload"}));
  EXPECT_TRUE(alive && alive->isVisible()) << "the confirmation stays open";
  alive->close();

  snacks.bars.clear();
  // Both files exist, so the reason given is their kind and not that they are missing.
  auto onlyRaw =
      start(pickedState({fileNode(pick("a.tif", "x").localFilePath), fileNode(pick("b.raw", "x").localFilePath)}));
  ASSERT_TRUE(drive([&] { return onlyRaw->isFinished(); }));
  EXPECT_EQ(snacks.messages(), QStringList({"No valid image files found to upload"}));
  EXPECT_EQ(onlyRaw->progressDialog(), nullptr);
  EXPECT_TRUE(records.empty());
}

// --- the dialogs ---

TEST(PhotoSelectionDistributionProgressDialog, DrawsTheLinesAndOffersCloseOnlyWithAnOutcome) {
  // A record to show and the texts expected from the dialog, top to bottom, with the Close button
  // as the last entry when there is one.
  struct Case {
    Progress record;
    QStringList lines;
  };
  // Counts of zero get no line of their own, and 0 of 0 shows as 0%. Close comes once all 3 of 3
  // are through, and also at 0 of 2 when failures are counted; 0 of 0 without any count gets none,
  // as that dialog closes by itself.
  const Case cases[] = {
      {{0, 3, "Starting upload...", 0, 0}, {"0%", "Starting upload...", "Progress: 0 of 3 files"}},
      {{1, 3, "Uploading files to distribution... 33%", 0, 0},
       {"33%", "Uploading files to distribution... 33%", "Progress: 1 of 3 files"}},
      {{3, 3, "Uploading files to distribution... 100%", 0, 0},
       {"100%", "Uploading files to distribution... 100%", "Progress: 3 of 3 files", "Close"}},
      {{3, 3, "Upload completed!", 2, 1},
       {"100%", "Upload completed!", "Progress: 3 of 3 files", "2 success", "1 failed", "Close"}},
      {{0, 2, "Upload failed: Service down.", 0, 2},
       {"0%", "Upload failed: Service down.", "Progress: 0 of 2 files", "2 failed", "Close"}},
      {{0, 0, "All files already exist in distribution", 0, 0},
       {"0%", "All files already exist in distribution", "Progress: 0 of 0 files"}},
  };
  QWidget window;
  window.resize(800, 600);
  window.show();
  for (const Case& c : cases) {
    // Lives on the stack although it has a parent: it is destroyed at the end of each turn, before
    // the window, so the window has no child left to delete.
    DistributionUploadProgressDialog dialog(c.record, &window);
    EXPECT_EQ(dialog.lines(), c.lines) << c.record.status.toStdString();
  }
}

class PhotoSelectionAddToDistributionDialog : public PhotoSelectionAddToDistribution {
 protected:
  void shoot(const QString& name, QSize size) {
    // Without this variable nothing is resized or drawn, and the tests run the same with or
    // without pictures.
    const QString folder = qEnvironmentVariable("TV_HANDOVER_SHOTS");
    if (folder.isEmpty()) return;
    section->resize(size);
    QCoreApplication::processEvents();
    // grab() paints a widget and its children, but dialogs are windows of their own, so the
    // visible ones are painted on top below.
    QImage picture = section->grab().toImage();
    QPainter painter(&picture);
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible()) {
        // Centres the dialog on the section; its offset from the section's corner is then its
        // place in the picture.
        dialog->move(section->geometry().center() - dialog->rect().center());
        painter.drawPixmap(dialog->pos() - section->pos(), dialog->grab());
      }
    painter.end();
    // The name ends in the size, as in distribution_confirm_800x600.png. save() makes no folders,
    // so the folder has to exist.
    picture.save(folder + u'/' + name + QStringLiteral("_%1x%2.png").arg(size.width()).arg(size.height()));
  }
};

TEST_F(PhotoSelectionAddToDistributionDialog, ConfirmThenFollowAndACloseLeavesTheTimerNothingToClose) {
  std::vector<LocalObjectEntity> picks{fileNode(picture("one.jpg")), fileNode(picture("two.jpg"))};
  auto* confirmation =
      new AddToDistributionDialog(section.get(), section.get(), [picks] { return HandoverScene::pickedState(picks); });
  confirmation->open();
  QPointer<AddToDistributionDialog> confirmationAlive(confirmation);
  shoot(QStringLiteral("distribution_confirm"), {800, 600});
  shoot(QStringLiteral("distribution_confirm"), {1920, 1080});
  // Called directly instead of through a click because it hands back the run, which the rest of
  // the test follows.
  std::shared_ptr<AddToDistributionRun> job = confirmation->uploadFilesToDistribution();
  ASSERT_TRUE(job);
  EXPECT_TRUE(!confirmationAlive || !confirmationAlive->isVisible());
  // Stops at the completed record while the dialog is still open, so that the button can be
  // pressed before the timer closes it.
  ASSERT_TRUE(
      drive([&] { return job->progressDialog() && job->progressDialog()->record().status == "Upload completed!"; }));
  QPointer<DistributionUploadProgressDialog> progress(job->progressDialog());
  shoot(QStringLiteral("distribution_progress"), {800, 600});
  shoot(QStringLiteral("distribution_progress"), {1920, 1080});
  ASSERT_TRUE(progress->offersClose());
  QTest::mouseClick(progress->closeButton(), Qt::LeftButton);
  EXPECT_TRUE(!progress || !progress->isVisible());

  // Another dialog now stands over the screen; the 3 s timer of the run must leave it alone.
  auto* other = new QDialog(section.get());
  other->show();
  QPointer<QDialog> otherAlive(other);
  // The run ends by itself although its dialog was closed by hand, and the 4 s after it reach past
  // the 3 s timer.
  ASSERT_TRUE(drive([&] { return job->isFinished(); }));
  ASSERT_TRUE(time.runFor(4s));
  EXPECT_TRUE(otherAlive && otherAlive->isVisible());
  EXPECT_EQ(snacks.messages(), QStringList({"Successfully uploaded 2 files to distribution"}));
}

}  // namespace
}  // namespace tarnovella
