// Random sequences of what a studio does to a photo selection, on the real state holder, data layer and cloud
// stand-in in virtual time. The steps: imports into the root and into open folders (some nested past the depth
// the record can hold), deletes at any depth, Sync All and Sync Selected, unsyncs, UnSync All, a pick written by
// the customer's gallery, a photo deleted on another computer, Reload, a quit or a kill and a new start (a new
// state holder over the same stores, the start settling the uploads earlier runs left noted), new performance
// settings (pools, throttle, batch size), and two of these at once, the second sent while the first runs or right
// after it, and a sync while every write of the record fails (its writes left queued for the next step). The
// studio acts on the photos whose uploads wait to be recorded half the time there are any. A project may start
// with its record close to the room the database gives it.
// Faults before a step: commits, record reads, uploads and object deletes that fail, hang or slow down; outages
// where every write of the record fails, or every write and read, or a write hangs while the others fail (the run
// gives it up and it commits later); uploads cut off mid-transfer. Virtual time moves only while nothing else
// runs, and a step ends once nothing runs: a retry's pause, a flush's timer may still wait into the next step.
//
// After every step, once more when the project is left open until every timer has run out, and after a last
// Sync All with nothing in the way:
//  - the record's raw tree is the project's folder; every remote node has its raw twin and its stored object
//    (ProjectTree); an object no remote node names is one a note of an unrecorded upload names, or one whose
//    delete failed in the step that unsynced or deleted its photo;
//  - what the screen holds is what the record holds, the open folder included (a pick the state holder has not
//    read yet aside);
//  - nothing the studio deleted ever comes back, neither its node nor its object, and no queued record write
//    names a photo this program's Delete took;
//  - a pick is lost only by an UnSync All or an unsync that names it, a folder above it or (for a picked
//    folder, which goes with its last file) a photo below it, or a new photo synced into the picked folder;
//  - the record never takes more than the database's 1 MiB less the room kept for the web app's writes;
//  - Sync All's throttle: a file begins its compression while more compressions or uploads are under way than
//    the settings allow only once it has waited the settings' delay, and no run waits otherwise;
//  - after the last Sync All, no upload is noted as unrecorded and no record write waits in the queue.
// Every seed runs two ways with the same steps and checks: through the state holder, and on the sync engine alone
// over a recording host (support/sync_model_engine.h), where a start, an import, a delete and the open folder are
// the plainest forms of the holder's through the feature's use cases, and what the holder would show is checked
// against the host's record (the open folder's screen check is the holder's only).
// Each seed runs a project of its own; 200 seeds in eight shards each way. The failing seed is printed with its
// steps; TV_SYNC_MODEL_SEED=<n> replays that one alone (every step, the developer log and the record printed, in its
// shard of each way), TV_SYNC_MODEL_SEEDS=<n> runs seeds 1 to n, TV_SYNC_MODEL_ALL=1 goes on past a failing seed and
// lists them all, TV_SYNC_MODEL_FAULTS=fail,hang,slow (any of them) narrows the faults drawn. A seed replays the same
// sequence of calls, faults and time-outs.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtGlobal>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "core/cloud/document_size.h"
#include "core/services/app_functions.h"
#include "core/services/performance_settings_service.h"
#include "core/services/unrecorded_uploads.h"
#include "features/photo_selection/domain/services/photo_selection_capacity.h"
#include "features/photo_selection/domain/services/photo_selection_file_work.h"
#include "features/photo_selection/domain/services/photo_selection_sync_rules.h"
#include "features/photo_selection/domain/services/photo_selection_unrecorded.h"
#include "features/photo_selection/data/models/stored_remote_node_form.h"
#include "support/dev_log_watch.h"
#include "support/photo_selection_bloc_fixture.h"
#include "support/project_tree.h"
#include "support/sync_model_engine.h"
#include "support/sync_model_support.h"
#include "support/virtual_time.h"

namespace tarnovella {
namespace {

using cloud::FaultInjector;
using testing::RawIndex;
using testing::RemoteIndex;

class SyncModel : public testing::PhotoSelectionBlocFixture {
 protected:
  void SetUp() override {
    PhotoSelectionBlocFixture::SetUp();
    if (HasFatalFailure()) return;
    useOwnPerformanceSettings(PerformanceSettings{});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(sources_.isValid());
  }
  void TearDown() override {
    faults().clear();
    faults().releaseHung();
    finishAll();
    engine_.reset();
    PhotoSelectionBlocFixture::TearDown();
    photo_selection::setRandomFractionForTesting({});
  }

  // Turns the loop until every handler has ended and nothing else runs (an object's delete that a handler set
  // off included), moving virtual time on to the next timer whenever nothing else runs (retry waits, the flush
  // timer, slow calls, time-outs of hung calls). False when the handlers never end: they wait for a hung call.
  bool finishAll() {
    return (!bloc && !engine_) || time.runUntil([this] { return inFlight() == 0 && time.quiet(); });
  }

  // Sends the event and lets everything settle in virtual time.
  void addSettled(Event event) {
    bloc->add(std::move(event));
    finishAll();
  }

  // The engine way: the sync engine over a recording host, no state holder (the one the fixture made closed).
  void useEngine() {
    subscription.cancel();
    bloc->close();
    bloc.reset();
    engine_ = std::make_unique<testing::EngineStudio>();
  }
  bool onEngine() const { return engine_ != nullptr; }

  // The program started again, its states not kept (a seed makes thousands).
  void restart() {
    if (engine_) {
      engine_ = std::make_unique<testing::EngineStudio>();
      return;
    }
    startAgain();
    subscription.cancel();
    subscription = bloc->listen([](const State&) {});
  }

  // What the model's steps and checks need of the studio, through the state holder or the engine way's studio.
  int inFlight() const { return engine_ ? engine_->inFlight() : bloc->eventsInFlight(); }
  PhotoSelectionSync& sync() { return engine_ ? engine_->sync() : bloc->sync(); }
  const PhotoSelectionProjectModel& memory() const { return engine_ ? engine_->record() : data().project; }
  // The project's data shown (no failure since its start).
  bool shown() const { return engine_ ? engine_->shown() : bloc->state().is<State::Data>(); }
  std::string shownText() const {
    return engine_ ? engine_->describe()
                   : bloc->state().toString().replace(QRegularExpression("W{20,}"), "W...").toStdString();
  }
  void startProject(const QString& id) { engine_ ? engine_->start(id) : bloc->add(Event::Started{id}); }
  void startSettled(const QString& id) {
    startProject(id);
    finishAll();
  }
  void import(std::vector<LocalObjectEntity> dropped) {
    engine_ ? engine_->import(std::move(dropped)) : bloc->add(Event::AddObjectsToRaw{std::move(dropped)});
  }
  void remove(std::vector<QString> ids) {
    engine_ ? engine_->remove(std::move(ids)) : bloc->add(Event::RemoveFilesFromRaw{std::move(ids)});
  }
  void syncAll() { engine_ ? engine_->syncAll() : bloc->add(Event::SyncAllFiles{}); }
  void syncSelected(std::vector<QString> ids) {
    engine_ ? engine_->syncSelected(std::move(ids)) : bloc->add(Event::SyncSelectedFiles{std::move(ids)});
  }
  void unsyncAll() { engine_ ? engine_->unsyncAll() : bloc->add(Event::UnSyncAllFiles{}); }
  void unsyncSelected(std::vector<QString> ids) {
    engine_ ? engine_->unsyncSelected(std::move(ids)) : bloc->add(Event::UnSyncSelectedFiles{std::move(ids)});
  }
  // The open raw folder: its name ("root" for the root) and its children.
  std::string openName() const {
    if (engine_) return engine_->openId().toStdString();
    return data().rawData ? data().rawData->name.toStdString() : std::string("root");
  }
  const std::vector<LocalObjectEntity>& openChildren() const {
    return engine_ ? engine_->openChildren() : *data().rawData->children;
  }
  // Opens the raw folder of that id (the root for an empty id): on the screen, from the root down.
  void openFolder(const QString& id) {
    if (engine_) return engine_->open(id);
    for (int i = 0; i < 64 && data().rawData && data().rawData->id != u"root"; ++i)
      addSettled(Event::backToParentRawFolder{});
    if (id.isEmpty()) return;
    const RawIndex index(*memory().rawFiles);
    std::vector<QString> chain = index.above.at(id);
    chain.push_back(id);
    for (const QString& step : chain) addSettled(Event::OpenRawFolder{step});
  }

  class Seed;
  QTemporaryDir sources_;
  std::unique_ptr<testing::EngineStudio> engine_;
  testing::VirtualTime time{clock};
};

// One seed's project and sequence.
class SyncModel::Seed {
 public:
  Seed(SyncModel& test, unsigned seed, bool verbose);
  // The first disagreement, with the steps that led to it, or nothing.
  std::optional<std::string> play();

 private:
  std::optional<std::string> playSteps();
  enum class Op { import, remove, syncAll, syncSelected, unsyncSelected, unsyncAll, reload };

  int below(int n) { return int(random_() % unsigned(n)); }
  const PhotoSelectionProjectModel& memory() const { return t_.memory(); }
  PhotoSelectionProjectModel stored() { return t_.storedRecord(projectId_); }
  // The record read once a step has settled, kept for the checks and the next step's start.
  const PhotoSelectionProjectModel& readRecord() { return *(seen_ = stored()); }

  void startProject();
  void drawSettings();
  void injectFaults();
  std::vector<QString> rawFolders() const;
  QString makeSource(int depth, int photos);
  std::vector<QString> pickSome();
  // With `navigate` false, the event works in the folder open now (the first of two events at once still runs).
  void send(Op op, std::ostringstream& step, bool navigate = true);
  void sendTogether(std::ostringstream& step);
  void pick(std::ostringstream& step);
  void deleteElsewhere(std::ostringstream& step);
  void restartProgram(std::ostringstream& step);
  void removeIds(const std::vector<QString>& ids);
  void unsyncIds(const std::vector<QString>& ids);
  std::vector<QString> waitingPhotos() const;
  void actWhileWritesWait(std::ostringstream& step);
  void learnOutcomes(const std::map<QString, std::set<QString>>& pickedFoldersBefore);
  std::optional<std::string> check(const std::string& step);
  std::string failure(const std::string& why) const;

  SyncModel& t_;
  const unsigned seed_;
  const bool verbose_;
  std::mt19937 random_;
  QString projectId_;
  QString folder_;
  std::string documentPath_;
  std::string objectsPath_;
  QStringList kinds_;
  std::ostringstream log_;
  std::set<QString> deleted_;          // ids of photos and folders deleted for good
  std::set<QString> deletedHere_;      // of them, those this program's Delete took
  std::set<QString> picks_;            // remote ids the customer picked, still picked
  std::set<QString> pickedSinceLoad_;  // picks the state holder has not read yet
  std::set<QString> leftOver_;         // objects left unnamed by a failed delete
  int sourceCount_ = 0;
  // Of the step under way: what its deletes and unsyncs may take, and whether object deletes failed.
  std::set<QString> deleting_;
  std::set<QString> deletingHere_;
  std::set<QString> unsynced_;
  bool deletesFailed_ = false;
  bool settled_ = false;  // after the last Sync All: no note may be left
  std::optional<PhotoSelectionProjectModel> seen_;
  testing::ThrottleRule throttle_;
  std::unique_ptr<testing::DevLogWatch> watch_;
};

SyncModel::Seed::Seed(SyncModel& test, unsigned seed, bool verbose)
    : t_(test), seed_(seed), verbose_(verbose), random_(seed) {
  projectId_ = QStringLiteral("model-%1").arg(seed);
  folder_ = LocalStorageService::projectFolderPath(projectId_).value_or(QString());
  documentPath_ = ("photo_selection/" + projectId_).toStdString();
  objectsPath_ = ("projects/" + projectId_).toStdString();
  const QByteArray named = qgetenv("TV_SYNC_MODEL_FAULTS");
  kinds_ = named.isEmpty() ? QStringList{"fail", "hang", "slow"} : QString::fromUtf8(named).split(',');
  watch_ = std::make_unique<testing::DevLogWatch>([this](const QString& line) {
    throttle_.hear(line, t_.sync().active(), t_.clock.nowMs());
    if (verbose_) std::cout << "    " << t_.clock.nowMs() << " ms: " << line.toStdString() << "\n";
  });
}

// The project's record, empty; now and then with a long name that leaves room for only a few photos.
void SyncModel::Seed::startProject() {
  CloudMap record{{"id", projectId_.toStdString()},
                  {"name", "Wedding"},
                  {"pin", "123456"},
                  {"rawFiles", CloudList{}},
                  {"remoteFiles", CloudList{}}};
  if (below(8) == 0) {
    const qint64 room = (1 + below(12)) * 520 + below(520);
    const qint64 bound = kMaxDocumentStoredSize - photo_selection::kRecordReserve;
    const qint64 padding = bound - room - storedDocumentSize(QString::fromStdString(documentPath_), record) + 7;
    record.insert_or_assign("name", std::string(std::size_t(padding), 'W'));
    log_ << "  (the record has room for " << room << " bytes)\n";
  }
  testing::run(CloudFirestore::instance().doc(QString::fromStdString(documentPath_)).set(record));
  t_.restart();
  t_.startSettled(projectId_);
}

void SyncModel::Seed::drawSettings() {
  PerformanceSettings settings;
  settings.maxConcurrentCompressions = 1 + below(3);
  settings.maxConcurrentUploads = 1 + below(3);
  settings.maxConcurrentFileProcessing = 1 + below(4);
  settings.operationDelayMs = std::vector<int>{0, 100, 300, 500, 800}[std::size_t(below(5))];
  settings.enableThrottling = below(6) != 0;
  settings.batchSize = 1 + below(5);
  testing::run(t_.performanceSettings().saveSettings(settings));
  throttle_.setLimits({*settings.maxConcurrentCompressions, *settings.maxConcurrentUploads, *settings.operationDelayMs,
                       settings.enableThrottling});
  log_ << "  settings: " << settings.toString() << "\n";
}

// The stand-in's faults for the step, by path prefix: the project's record (its commits and reads) and its
// objects (uploads and deletes). Which kinds are drawn is TV_SYNC_MODEL_FAULTS.
void SyncModel::Seed::injectFaults() {
  FaultInjector& faults = t_.faults();
  const auto allowed = [&](const char* kind) { return kinds_.contains(QString::fromLatin1(kind)); };
  const auto onRecord = [&](const char* operation) { return FaultInjector::Match(operation, documentPath_); };
  const auto always = [&](const char* operation) {
    faults.failNext(onRecord(operation), FaultInjector::kAlways, "unavailable", "The database is unavailable");
    log_ << " [every " << operation << " fails]";
  };
  const int scenario = below(100);
  if (scenario < 40) {
    const int rules = 1 + below(3);
    for (int r = 0; r < rules; ++r) {
      const int on = below(100);
      const bool record = on < 35 || (on >= 70 && on < 85);
      const char* operation = on < 35 ? "commit" : on < 70 ? "upload" : on < 85 ? "get" : "delete";
      const FaultInjector::Match match(operation, record ? documentPath_ : objectsPath_);
      const int count = 1 + below(3);
      const QString kind = kinds_[below(int(kinds_.size()))];
      if (kind == u"hang") {
        faults.hangNext(match, 1);
        log_ << " [hang " << operation << "]";
      } else if (kind == u"slow") {
        faults.slowNext(match, count, 50 + below(400));
        log_ << " [slow " << operation << " x" << count << "]";
      } else {
        faults.failNext(match, count, "unavailable", "The service is unavailable");
        log_ << " [fail " << operation << " x" << count << "]";
        if (!record) deletesFailed_ = deletesFailed_ || std::string(operation) == "delete";
      }
    }
  } else if (scenario < 60 && allowed("fail")) {
    // Nothing of the record is known at the run's end: its writes wait for a later flush.
    always("commit");
    always("get");
  } else if (scenario < 75 && allowed("hang")) {
    // A write given up on for its time commits once let go, after the run's other attempts failed.
    faults.hangNext(onRecord("commit"), 1);
    log_ << " [hang commit]";
    always("commit");
    if (below(2) == 0) always("get");
  } else if (scenario < 85 && allowed("fail")) {
    always("commit");
  } else if (scenario < 93 && allowed("fail")) {
    const int count = 1 + below(3);
    faults.failNext(onRecord("get"), count, "unavailable", "The database is unavailable");
    log_ << " [fail get x" << count << "]";
  } else if (allowed("fail")) {
    const int count = 1 + below(3);
    faults.cutUploadsAfter(1 + below(200), "unavailable", count, objectsPath_);
    log_ << " [uploads cut x" << count << "]";
  }
}

// The raw folders in tree order (ids are new on every run, the order is the seed's), the root first.
std::vector<QString> SyncModel::Seed::rawFolders() const {
  std::vector<QString> ids{QString()};
  const std::function<void(const std::vector<LocalObjectEntity>&)> walk = [&](const auto& nodes) {
    for (const LocalObjectEntity& node : nodes) {
      if (!node.isFolder()) continue;
      ids.push_back(node.id);
      if (node.children) walk(*node.children);
    }
  };
  walk(*memory().rawFiles);
  return ids;
}

// A source tree to drop: a few photos, some in a chain of folders `depth` deep.
QString SyncModel::Seed::makeSource(int depth, int photos) {
  const QString top = t_.sources_.filePath(QStringLiteral("%1/s%2").arg(seed_).arg(++sourceCount_));
  QString at = top;
  for (int level = 0; level < depth; ++level) at += QStringLiteral("/L%1").arg(level);
  EXPECT_TRUE(testing::writeBytes(top + "/top.jpg", tinyPhoto()));
  for (int i = 0; i < photos; ++i)
    EXPECT_TRUE(testing::writeBytes(at + QStringLiteral("/p%1.jpg").arg(i), tinyPhoto()));
  return top;
}

// Some of the open folder's children, at least one when it has any.
std::vector<QString> SyncModel::Seed::pickSome() {
  std::vector<QString> ids;
  const std::vector<LocalObjectEntity>& children = t_.openChildren();
  for (const LocalObjectEntity& child : children)
    if (below(2) == 0) ids.push_back(child.id);
  if (ids.empty() && !children.empty()) ids.push_back(children[std::size_t(below(int(children.size())))].id);
  return ids;
}

// Sends one event of the studio's, noting what it may take away.
void SyncModel::Seed::send(Op op, std::ostringstream& step, bool navigate) {
  const auto inSomeFolder = [&] {
    if (!navigate) return t_.openName();
    const std::vector<QString> folders = rawFolders();
    const QString in = folders[std::size_t(below(int(folders.size())))];
    t_.openFolder(in);
    return in.isEmpty() ? std::string("root") : in.toStdString();
  };
  // A failure on the screen (the first of two events at once may have failed): the studio reloads first.
  if (op != Op::syncAll && op != Op::reload && !t_.shown()) {
    if (!navigate) {
      step << "nothing shown";
      return;
    }
    step << "(failed; reload) ";
    t_.startSettled(projectId_);
    pickedSinceLoad_.clear();
    if (!t_.shown()) {
      step << "nothing shown";
      return;
    }
  }
  switch (op) {
    case Op::import: {
      const std::string into = inSomeFolder();
      const int depth = below(4) == 0 ? 6 + below(8) : below(3);
      const QString source = makeSource(depth, 1 + below(3));
      step << "import depth " << depth << " into " << into;
      const std::vector<LocalObjectEntity> dropped = testing::run(AppFunctions::parseDroppedItems({source}));
      t_.import(dropped);
      return;
    }
    case Op::remove: {
      const std::string in = inSomeFolder();
      const std::vector<QString> ids = pickSome();
      step << "delete " << ids.size() << " in " << in;
      removeIds(ids);
      return;
    }
    case Op::syncAll:
      step << "sync all";
      t_.syncAll();
      return;
    case Op::syncSelected: {
      inSomeFolder();
      const std::vector<QString> ids = pickSome();
      step << "sync selected " << ids.size();
      t_.syncSelected(ids);
      return;
    }
    case Op::unsyncSelected: {
      inSomeFolder();
      const std::vector<QString> ids = pickSome();
      step << "unsync selected " << ids.size();
      unsyncIds(ids);
      return;
    }
    case Op::unsyncAll:
      // Confirmed on the screen: every pick may go.
      for (const auto& [id, node] : RemoteIndex(*memory().remoteFiles).nodes) unsynced_.insert(id);
      step << "unsync all";
      t_.unsyncAll();
      return;
    case Op::reload:
      step << "reload";
      t_.startProject(projectId_);
      pickedSinceLoad_.clear();
      return;
  }
}

// A Delete of these children of the open folder: only what holds no synced photo goes (the rest is refused);
// once gone, it never comes back.
void SyncModel::Seed::removeIds(const std::vector<QString>& ids) {
  const RemoteIndex remote(*memory().remoteFiles);
  const RawIndex raw(*memory().rawFiles);
  for (const QString& id : ids) {
    const std::set<QString> all = raw.withAllBelow(id);
    if (std::ranges::none_of(all, [&](const QString& b) { return remote.nodes.contains(b); })) {
      deleting_.insert(all.begin(), all.end());
      deletingHere_.insert(all.begin(), all.end());
    }
  }
  t_.remove(ids);
}

// An unsync of these children of the open folder: what it names goes, and a folder above it with its last file.
void SyncModel::Seed::unsyncIds(const std::vector<QString>& ids) {
  const RemoteIndex remote(*memory().remoteFiles);
  for (const auto& [id, chain] : remote.above) {
    const auto named = [&](const QString& a) { return std::ranges::find(ids, a) != ids.end(); };
    if (!named(id) && std::ranges::none_of(chain, named)) continue;
    unsynced_.insert(id);
    unsynced_.insert(chain.begin(), chain.end());
  }
  t_.unsyncSelected(ids);
}

// The photos whose uploads wait to be recorded: queued record writes and notes of unrecorded uploads.
std::vector<QString> SyncModel::Seed::waitingPhotos() const {
  std::vector<QString> ids = t_.sync().upserts().queuedFiles(projectId_);
  for (const UnrecordedUpload& upload : UnrecordedUploads::instance().noted()) {
    if (upload.projectId != projectId_) continue;
    if (const std::optional<RemoteObjectEntity> chain =
            photo_selection::unrecordedChain(*StoredRemoteNodeForm::instance(), upload))
      ids.push_back(photo_selection::chainFile(*chain).id);
  }
  std::ranges::sort(ids);
  ids.erase(std::ranges::unique(ids).begin(), ids.end());
  return ids;
}

// The studio acts on a photo whose upload waits to be recorded, while the write's next attempt fails once, is
// slow, hangs or goes through; now and then once that attempt is under way.
void SyncModel::Seed::actWhileWritesWait(std::ostringstream& step) {
  const std::vector<QString> waiting = waitingPhotos();
  const QString photo = waiting[std::size_t(below(int(waiting.size())))];
  const int choice = below(8);
  step << "while " << photo.toStdString() << " waits, ";
  // The gallery's write first, with no fault in its way; the waiting write may land after it.
  if (choice == 6) {
    pick(step);
    step << ", ";
  }
  FaultInjector& faults = t_.faults();
  const FaultInjector::Match commit("commit", documentPath_);
  const int fault = below(4);
  if (fault == 0 && kinds_.contains(u"fail")) {
    faults.failNext(commit, 1, "unavailable", "The database is unavailable");
    log_ << " [fail commit x1]";
  } else if (fault == 1 && kinds_.contains(u"slow")) {
    const int count = 1 + below(2);
    faults.slowNext(commit, count, 200 + below(3000));
    log_ << " [slow commit x" << count << "]";
  } else if (fault == 2 && kinds_.contains(u"hang")) {
    faults.hangNext(commit, 1);
    log_ << " [hang commit]";
  }
  if (below(2) == 0) {
    const int wait = 1 + below(6000);
    const qint64 until = t_.clock.nowMs() + wait;
    photo_selection::UpsertQueue& queue = t_.sync().upserts();
    t_.time.runUntil([&] { return t_.clock.nowMs() >= until || queue.writesUnderWay(projectId_) > 0; });
    step << "up to " << wait << " ms on, ";
  }
  // In the folder that holds it.
  const RawIndex raw(*memory().rawFiles);
  const auto above = raw.above.find(photo);
  if (above == raw.above.end()) {
    step << "(gone) ";
    send(Op::syncAll, step);
    return;
  }
  t_.openFolder(above->second.empty() ? QString() : above->second.back());
  std::vector<QString> ids{photo};
  // Now and then the folder that holds it instead, or beside others.
  if (!above->second.empty() && below(4) == 0) ids = {above->second.front()};
  if (below(3) == 0)
    for (const QString& other : pickSome())
      if (std::ranges::find(ids, other) == ids.end()) ids.push_back(other);
  switch (choice) {
    case 0:
    case 1:
      step << "delete " << ids.size();
      removeIds(ids);
      return;
    case 2:
      step << "unsync selected " << ids.size();
      unsyncIds(ids);
      return;
    case 3:
      step << "sync selected " << ids.size();
      t_.syncSelected(ids);
      return;
    case 4: send(below(2) == 0 ? Op::syncAll : Op::syncSelected, step); return;
    case 5: send(Op::reload, step); return;
    case 6: step << "then nothing"; return;
    default: restartProgram(step); return;
  }
}

// Two events at once: the second right away, once virtual time has moved on a while, or once the first ended.
void SyncModel::Seed::sendTogether(std::ostringstream& step) {
  static const Op firsts[] = {Op::syncAll, Op::syncAll, Op::syncSelected, Op::remove, Op::import, Op::unsyncSelected};
  static const Op seconds[] = {Op::remove,         Op::remove,    Op::syncAll, Op::syncAll,     Op::import,
                               Op::unsyncSelected, Op::unsyncAll, Op::reload,  Op::syncSelected};
  send(firsts[below(int(std::size(firsts)))], step);
  const int when = below(10);
  bool navigate = true;
  if (when < 3) {
    step << ", at once ";
    navigate = false;
  } else if (when < 8) {
    const int wait = 1 + below(4000);
    const qint64 until = t_.clock.nowMs() + wait;
    t_.time.runUntil([&] { return t_.clock.nowMs() >= until || t_.inFlight() == 0; });
    step << ", up to " << wait << " ms in, ";
    navigate = t_.inFlight() == 0;
  } else {
    t_.finishAll();
    step << ", then ";
  }
  send(seconds[below(int(std::size(seconds)))], step, navigate);
}

// The customer picks a synced photo (or a folder) in the gallery: a second client's write.
void SyncModel::Seed::pick(std::ostringstream& step) {
  PhotoSelectionProjectModel record = stored();
  std::vector<QString> order;  // tree order
  const std::function<void(const std::vector<RemoteObjectEntity>&)> walk = [&](const auto& nodes) {
    for (const RemoteObjectEntity& node : nodes) {
      order.push_back(node.id);
      if (node.children) walk(*node.children);
    }
  };
  walk(*record.remoteFiles);
  if (order.empty()) {
    step << "pick (nothing synced)";
    return;
  }
  const QString id = order[std::size_t(below(int(order.size())))];
  const std::function<void(std::vector<RemoteObjectEntity>&)> mark = [&](std::vector<RemoteObjectEntity>& list) {
    for (RemoteObjectEntity& node : list) {
      if (node.id == id) node.status = QStringLiteral("C");
      if (node.children) {
        std::vector<RemoteObjectEntity> children = *node.children;
        mark(children);
        node.children = makeNodeList(std::move(children));
      }
    }
  };
  std::vector<RemoteObjectEntity> tree = *record.remoteFiles;
  mark(tree);
  record.remoteFiles = makeNodeList(std::move(tree));
  testing::run(CloudFirestore::instance().doc("photo_selection/" + projectId_).set(record.toMap()));
  picks_.insert(id);
  pickedSinceLoad_.insert(id);
  step << "pick " << id.toStdString();
}

// An unsynced photo deleted on another computer (which shares this one's folder here); a reload follows.
void SyncModel::Seed::deleteElsewhere(std::ostringstream& step) {
  PhotoSelectionProjectModel record = stored();
  const RemoteIndex remote(*record.remoteFiles);
  std::vector<LocalObjectEntity> files;
  for (const auto& [id, node] : RawIndex(*record.rawFiles).nodes)
    if (!node.isFolder() && !remote.nodes.contains(id)) files.push_back(node);
  if (files.empty()) {
    step << "delete elsewhere (nothing unsynced)";
    return;
  }
  const LocalObjectEntity gone = files[std::size_t(below(int(files.size())))];
  std::vector<LocalObjectEntity> raw = *record.rawFiles;
  photo_selection::dropNodes(raw, {gone.id});
  CloudList maps;
  for (const LocalObjectEntity& node : raw) maps.push_back(toMap(node));
  testing::run(CloudFirestore::instance().doc("photo_selection/" + projectId_).update(CloudMap{{"rawFiles", maps}}));
  QFile::remove(gone.localFilePath);
  deleting_.insert(gone.id);
  step << "delete " << gone.id.toStdString() << " elsewhere, then ";
}

// The program quits and starts again, or is killed and started again (its notes read back from the disk).
void SyncModel::Seed::restartProgram(std::ostringstream& step) {
  const bool killed = below(2) == 0;
  step << (killed ? "kill and start again" : "restart");
  t_.faults().clear();
  t_.faults().releaseHung();
  t_.finishAll();
  // A record write under way ends first (the stand-in cannot stop a call a killed program sent; a quit waits
  // for its writes): committed or not, before the next program starts.
  photo_selection::UpsertQueue& queue = t_.sync().upserts();
  t_.time.runUntil([&] { return queue.writesUnderWay(projectId_) == 0 && t_.time.quiet(); });
  t_.restart();
  if (killed) {
    // What the program held in memory is gone; its notes are on the disk.
    UnrecordedUploads& notes = UnrecordedUploads::instance();
    const QString folder = notes.folder();
    notes.resetForTesting(folder);
  }
  // The start settles what earlier runs left noted; the studio opens the project once it has.
  (void)UnrecordedUploads::instance().settleLeftOver();
  t_.finishAll();
  t_.startProject(projectId_);
  pickedSinceLoad_.clear();
}

// What the step took, as the record shows it once it settled.
void SyncModel::Seed::learnOutcomes(const std::map<QString, std::set<QString>>& pickedFoldersBefore) {
  const PhotoSelectionProjectModel& record = readRecord();
  const RawIndex raw(*record.rawFiles);
  for (const QString& id : deleting_)
    if (!raw.nodes.contains(id)) deleted_.insert(id);
  for (const QString& id : deletingHere_)
    if (!raw.nodes.contains(id)) deletedHere_.insert(id);
  // Named by an unsync: gone from the record now (or synced again since), or kept when its delete failed.
  const RemoteIndex remote(*record.remoteFiles);
  for (const QString& id : unsynced_) {
    if (const auto node = remote.nodes.find(id); node != remote.nodes.end() && testing::isPick(node->second)) continue;
    picks_.erase(id);
    pickedSinceLoad_.erase(id);
  }
  // A folder that got a new photo reads "NS" again (its pick no longer covers all it holds).
  const std::map<QString, std::set<QString>> after = remote.below();
  std::erase_if(picks_, [&](const QString& id) {
    const auto was = pickedFoldersBefore.find(id);
    const auto now = after.find(id);
    return now != after.end() && std::ranges::any_of(now->second, [&](const QString& below) {
             return was == pickedFoldersBefore.end() || !was->second.contains(below);
           });
  });
}

// Against the record as learnOutcomes (or the start) read it.
std::optional<std::string> SyncModel::Seed::check(const std::string& step) {
  const PhotoSelectionProjectModel& record = *seen_;
  if (verbose_) std::cout << "    recorded: " << testing::remoteShape(*record.remoteFiles, true) << std::endl;
  std::ostringstream why;
  const testing::ProjectTree tree = testing::ProjectTree::read(folder_, projectId_);
  for (const QString& line : tree.differences(false)) why << "  sides: " << line.toStdString() << "\n";
  const PhotoSelectionProjectModel& held = memory();
  if (*held.rawFiles != *record.rawFiles) why << "  the raw tree in memory is not the record's\n";
  if (testing::remoteShape(*held.remoteFiles, false) != testing::remoteShape(*record.remoteFiles, false))
    why << "  remote in memory " << testing::remoteShape(*held.remoteFiles, true) << "\n  remote recorded "
        << testing::remoteShape(*record.remoteFiles, true) << "\n";
  const RemoteIndex heldRemote(*held.remoteFiles);
  const RemoteIndex storedRemote(*record.remoteFiles);
  for (const auto& [id, node] : storedRemote.nodes) {
    const auto mine = heldRemote.nodes.find(id);
    if (mine == heldRemote.nodes.end()) continue;
    if (mine->second.status != node.status && !(testing::isPick(node) && pickedSinceLoad_.contains(id)))
      why << "  " << id.toStdString() << " shows " << mine->second.status.toStdString() << ", recorded "
          << node.status.toStdString() << "\n";
  }
  // The open folder is the record's node of the same id (on the screen: the engine way has none of its own).
  const RawIndex raw(*record.rawFiles);
  const auto* open = t_.onEngine() || !t_.data().rawData ? nullptr : &*t_.data().rawData;
  if (open && open->id != u"root") {
    const auto found = raw.nodes.find(open->id);
    if (found == raw.nodes.end()) {
      why << "  the open folder " << open->id.toStdString() << " is not in the record\n";
    } else if (*found->second.children != *open->children) {
      why << "  the open folder shows other children than the record's\n";
    }
  } else if (open && *open->children != *record.rawFiles) {
    why << "  the root shows other children than the record's\n";
  }
  // Objects no remote node names: noted as unrecorded uploads (their writes wait, or a later run settles them),
  // or left by an object delete that failed.
  const int queued = t_.sync().upserts().queued();
  std::set<QString> noted;
  const QString own = QStringLiteral("projects/") + projectId_ + u'/';
  for (const UnrecordedUpload& upload : UnrecordedUploads::instance().noted()) {
    if (upload.projectId != projectId_) continue;
    for (const QString& object : upload.objects)
      if (object.startsWith(own)) noted.insert(object.mid(own.size()));
  }
  const QStringList unnamed = tree.unnamedUploads();
  for (const QString& name : unnamed) {
    const QString id = name.section(u'/', 0, 0);
    // An unsync or a delete whose object delete failed says so and leaves the object.
    if (deletesFailed_ && (unsynced_.contains(id) || deleting_.contains(id))) leftOver_.insert(name);
    if (leftOver_.contains(name) || noted.contains(name)) continue;
    if (deleted_.contains(id)) {
      why << "  the deleted photo's object " << name.toStdString() << " is still stored, noted nowhere\n";
    } else {
      why << "  object " << name.toStdString() << " is named by no remote file and noted nowhere\n";
    }
  }
  if (settled_ && !noted.empty()) why << "  " << noted.size() << " uploads are still noted as unrecorded\n";
  if (settled_ && queued > 0) why << "  " << queued << " record writes still wait after a Sync All\n";
  for (const QString& id : t_.sync().upserts().queuedFiles(projectId_))
    if (deletedHere_.contains(id))
      why << "  a queued record write names the deleted photo " << id.toStdString() << "\n";
  for (const QString& id : deleted_) {
    if (raw.nodes.contains(id) || storedRemote.nodes.contains(id) || heldRemote.nodes.contains(id))
      why << "  deleted " << id.toStdString() << " came back\n";
  }
  for (const QString& id : picks_) {
    const auto node = storedRemote.nodes.find(id);
    if (node == storedRemote.nodes.end() || !testing::isPick(node->second))
      why << "  the pick " << id.toStdString() << " is lost\n";
  }
  const qint64 size = storedDocumentSize(QString::fromStdString(documentPath_), record.toMap());
  if (size > kMaxDocumentStoredSize - photo_selection::kRecordReserve)
    why << "  the record takes " << size << " bytes, more than the "
        << kMaxDocumentStoredSize - photo_selection::kRecordReserve << " it may\n";
  for (const QString& breach : throttle_.takeBreaches()) why << "  throttle: " << breach.toStdString() << "\n";
  if (why.str().empty()) return std::nullopt;
  std::string shown = t_.shownText();
  if (shown.size() > 4000) shown = shown.substr(0, 4000) + "...";
  return failure("after " + step + ":\n" + why.str()) + "toasts: " + t_.toasts.join(" | ").toStdString() +
         "\nshown: " + shown + "\n" + tree.describe().toStdString();
}

std::string SyncModel::Seed::failure(const std::string& why) const {
  return "seed " + std::to_string(seed_) + ", " + why + "steps:\n" + log_.str();
}

std::optional<std::string> SyncModel::Seed::play() {
  try {
    return playSteps();
  } catch (const std::exception& error) {
    return failure(std::string("an exception: ") + error.what() + "\n");
  }
}

std::optional<std::string> SyncModel::Seed::playSteps() {
  photo_selection::setRandomFractionForTesting([] { return 0.5; });
  t_.faults().clear();
  t_.faults().releaseHung();
  t_.toasts.clear();
  drawSettings();
  startProject();
  readRecord();
  if (auto wrong = check("start")) return wrong;
  const int steps = 6 + below(5);
  for (int n = 0; n < steps; ++n) {
    std::ostringstream step;
    const int kind = n < 2 ? 0 : below(100);  // two imports first, so that the rest has photos to work on
    const bool faulty = below(5) < 2;
    deleting_.clear();
    deletingHere_.clear();
    unsynced_.clear();
    deletesFailed_ = false;
    const std::map<QString, std::set<QString>> pickedFoldersBefore = RemoteIndex(*seen_->remoteFiles).below();
    if (n >= 2 && below(2) == 0 && !waitingPhotos().empty()) {
      actWhileWritesWait(step);
    } else if (kind >= 12 && kind < 20) {
      // A sync while the record takes no write (and now and then answers no read): its writes are left waiting.
      // Now and then its first write hangs instead, is given up on for its time and commits once let go.
      const FaultInjector::Match commit("commit", documentPath_);
      if (below(3) == 0 && kinds_.contains(u"hang")) {
        t_.faults().hangNext(commit, 1);
        log_ << " [hang commit]";
      }
      t_.faults().failNext(commit, FaultInjector::kAlways, "unavailable", "The database is unavailable");
      log_ << " [every commit fails]";
      if (below(10) < 7) {
        t_.faults().failNext(FaultInjector::Match("get", documentPath_), FaultInjector::kAlways, "unavailable",
                             "The database is unavailable");
        log_ << " [every get fails]";
      }
      send(below(3) == 0 ? Op::syncSelected : Op::syncAll, step);
    } else if (kind >= 60 && kind < 68) {
      pick(step);  // the gallery's write, no fault of the studio's stores in the way
    } else if (kind >= 68 && kind < 73) {
      step << "new settings";
      drawSettings();
    } else if (kind >= 94) {
      restartProgram(step);
    } else {
      if (kind >= 85 && kind < 89) deleteElsewhere(step);  // the other computer's write, before the faults
      if (faulty) injectFaults();
      if (kind < 12) {
        send(Op::import, step);
      } else if (kind < 32) {
        send(Op::remove, step);
      } else if (kind < 43) {
        send(Op::syncAll, step);
      } else if (kind < 50) {
        send(Op::syncSelected, step);
      } else if (kind < 56) {
        send(Op::unsyncSelected, step);
      } else if (kind < 60) {
        send(Op::unsyncAll, step);
      } else if (kind < 85) {
        sendTogether(step);
      } else {
        send(Op::reload, step);
      }
    }
    log_ << "  " << step.str() << "\n";
    if (verbose_) std::cout << "  " << step.str() << std::endl;
    // Faults end with the step: what hangs is let go, then everything settles.
    const bool ended = t_.finishAll();
    t_.faults().clear();
    t_.faults().releaseHung();
    if (!ended && !t_.finishAll()) return failure(step.str() + " never ended\n");
    if (!t_.shown()) {
      // A failure the screen shows; the studio reloads.
      log_ << "    (failed: " << t_.shownText().substr(0, 300) << "; reload)\n";
      t_.startSettled(projectId_);
      pickedSinceLoad_.clear();
      if (!t_.shown()) return failure("no data after a reload\n");
    }
    learnOutcomes(pickedFoldersBefore);
    if (auto wrong = check(step.str())) return wrong;
  }
  // Left open: every timer runs out (the queue's flushes among them), and nothing may wait any more.
  deleting_.clear();
  unsynced_.clear();
  deletesFailed_ = false;
  std::map<QString, std::set<QString>> pickedFoldersBefore = RemoteIndex(*seen_->remoteFiles).below();
  t_.time.runUntil([this] { return t_.inFlight() == 0 && !t_.clock.nextDueMs() && t_.time.quiet(); }, 2000);
  log_ << "  left open\n";
  learnOutcomes(pickedFoldersBefore);
  if (auto wrong = check("it was left open")) return wrong;
  // A Sync All with nothing in the way settles what earlier runs left noted: nothing stays unnamed or noted.
  pickedFoldersBefore = RemoteIndex(*seen_->remoteFiles).below();
  t_.syncAll();
  if (!t_.finishAll()) return failure("the last Sync All never ended\n");
  log_ << "  sync all, nothing in the way\n";
  settled_ = true;
  learnOutcomes(pickedFoldersBefore);
  return check("the last Sync All");
}

// The seeds run in shards of their own, side by side: shard k takes the seeds k + 1, k + 1 + kShards, ...
constexpr unsigned kShards = 8;

// Each shard runs its seeds both ways: through the state holder, and on the engine with a recording host.
enum class Way { holder, engine };
void PrintTo(Way way, std::ostream* os) { *os << (way == Way::holder ? "holder" : "engine"); }

class SyncModelShard : public SyncModel, public ::testing::WithParamInterface<std::tuple<Way, unsigned>> {
 protected:
  unsigned shard() const { return std::get<1>(GetParam()); }
};

TEST_P(SyncModelShard, RandomStudioSequencesKeepTheScreenTheRecordAndTheStoresInAgreement) {
  if (std::get<0>(GetParam()) == Way::engine) useEngine();
  std::vector<unsigned> seeds;
  bool verbose = false;
  if (const QByteArray one = qgetenv("TV_SYNC_MODEL_SEED"); !one.isEmpty()) {
    if (shard() != one.toUInt() % kShards) GTEST_SKIP() << "replaying seed " << one.toStdString() << " in its shard";
    seeds.push_back(one.toUInt());
    verbose = true;
  } else {
    const QByteArray count = qgetenv("TV_SYNC_MODEL_SEEDS");
    const unsigned n = count.isEmpty() ? 200 : count.toUInt();
    for (unsigned s = shard() == 0 ? kShards : shard(); s <= n; s += kShards) seeds.push_back(s);
  }
  // With TV_SYNC_MODEL_ALL=1 every seed runs, the first disagreement of each told in one line, and the failing
  // seeds listed at the end.
  const bool all = qEnvironmentVariableIntValue("TV_SYNC_MODEL_ALL") == 1;
  std::vector<unsigned> failed;
  for (const unsigned seed : seeds) {
    const std::optional<std::string> wrong = Seed(*this, seed, verbose).play();
    if (HasFatalFailure()) {
      ADD_FAILURE() << "seed " << seed << " (replay it alone with TV_SYNC_MODEL_SEED=" << seed << ")";
      return;
    }
    if (!wrong) continue;
    failed.push_back(seed);
    if (!all) {
      ADD_FAILURE() << *wrong << "\nReplay it alone with TV_SYNC_MODEL_SEED=" << seed;
      return;
    }
    const std::size_t cut = wrong->find('\n', wrong->find('\n') + 1);
    ADD_FAILURE() << wrong->substr(0, cut);
  }
  if (!failed.empty()) {
    std::ostringstream list;
    for (const unsigned seed : failed) list << ' ' << seed;
    ADD_FAILURE() << "failing seeds:" << list.str();
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncModelShard,
                         ::testing::Combine(::testing::Values(Way::holder, Way::engine), ::testing::Range(0u, kShards)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == Way::holder ? "Holder" : "Engine") +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace tarnovella
