#include "features/photo_selection/domain/services/photo_selection_sync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <utility>

#include "core/async/clock.h"
#include "core/async/run_in_worker.h"
#include "core/async/sleep.h"
#include "core/async/task_pool.h"
#include "core/async/timeout.h"
#include "core/async/wait.h"
#include "core/bloc/dev_log.h"
#include "core/cloud/cloud_status.h"
#include "core/services/app_functions.h"
#include "core/services/device_info.h"
#include "core/services/files_on_disk.h"
#include "core/services/local_storage_service.h"
#include "core/services/media_log.h"
#include "core/services/performance_settings_service.h"
#include "core/services/picture_check.h"
#include "core/services/project_activity.h"
#include "core/services/run_temp_dir.h"
#include "core/services/running_work.h"
#include "core/services/service_error.h"
#include "core/services/unrecorded_uploads.h"
#include "features/photo_selection/domain/services/photo_selection_capacity.h"
#include "features/photo_selection/domain/services/photo_selection_file_work.h"
#include "features/photo_selection/domain/services/photo_selection_sync_rules.h"
#include "features/photo_selection/domain/services/photo_selection_unrecorded.h"

namespace tarnovella {

using photo_selection::UpsertQueue;

int SyncRunResult::count(SyncFileOutcome::Kind kind) const {
  return int(std::ranges::count_if(files, [kind](const SyncFileOutcome& file) { return file.kind == kind; }));
}

const SyncFileOutcome* SyncRunResult::find(const QString& id) const {
  const auto found = std::ranges::find_if(files, [&](const SyncFileOutcome& file) { return file.id == id; });
  return found == files.end() ? nullptr : &*found;
}

namespace photo_selection {

namespace {
const QString kFolder = QStringLiteral("folder");
const QString kNotSynced = QStringLiteral("NS");

RemoteObjectEntity folderNode(const LocalObjectEntity& folder, RemoteObjectEntity child) {
  RemoteObjectEntity node;
  node.id = folder.id;
  node.name = folder.name;
  node.type = kFolder;
  node.createdAt = folder.createdAt;
  node.status = kNotSynced;
  node.children = makeNodeList<RemoteObjectEntity>({std::move(child)});
  return node;
}

bool holdsNode(const std::vector<RemoteObjectEntity>& nodes, const QString& id) {
  return std::ranges::any_of(nodes, [&](const RemoteObjectEntity& node) {
    return node.id == id || (node.children && holdsNode(*node.children, id));
  });
}

// `rest` is the path below `folder`, as a range of the whole path.
using PathIt = std::vector<LocalObjectEntity>::const_iterator;

RemoteObjectEntity createFolderWithFile(const LocalObjectEntity& folder, const RemoteObjectEntity& node, PathIt rest,
                                        PathIt end) {
  if (rest == end) return folderNode(folder, node);
  return folderNode(folder, createFolderWithFile(*rest, node, rest + 1, end));
}

RemoteObjectEntity updateFolderWithFile(const RemoteObjectEntity& folder, const RemoteObjectEntity& node, PathIt rest,
                                        PathIt end) {
  RemoteObjectEntity updated;
  updated.id = folder.id;
  updated.name = folder.name;
  updated.type = folder.type;
  updated.url = folder.url;
  updated.createdAt = folder.createdAt;
  // As the record's merge does: a folder that gets a new file reads "NS" again (a picked folder no longer
  // holds only what the customer saw), so the screen shows what the customer's gallery holds.
  updated.status = kNotSynced;
  updated.children = makeNodeList(folder.children ? *folder.children : std::vector<RemoteObjectEntity>());
  std::vector<RemoteObjectEntity>& children = *updated.children;
  const QString& id = rest == end ? node.id : rest->id;
  const auto found = std::ranges::find_if(children, [&](const RemoteObjectEntity& c) { return c.id == id; });
  if (rest == end) {
    if (found != children.end()) {
      *found = node;
    } else {
      children.push_back(node);
    }
  } else if (found != children.end()) {
    *found = updateFolderWithFile(*found, node, rest + 1, end);
  } else {
    children.push_back(createFolderWithFile(*rest, node, rest + 1, end));
  }
  return updated;
}
}  // namespace

RemoteObjectEntity buildRemoteChainForFile(const std::vector<LocalObjectEntity>& path, const RemoteObjectEntity& node) {
  RemoteObjectEntity chain = node;
  for (auto folder = path.rbegin(); folder != path.rend(); ++folder) chain = folderNode(*folder, std::move(chain));
  return chain;
}

void updateProjectWithFileInFolder(std::vector<RemoteObjectEntity>& remoteFiles, const RemoteObjectEntity& node,
                                   const std::vector<LocalObjectEntity>& path) {
  // As the record's merge does: a file held already changes nothing (the customer's picks stay).
  if (holdsNode(remoteFiles, node.id)) return;
  const QString& id = path.empty() ? node.id : path.front().id;
  const auto found = std::ranges::find_if(remoteFiles, [&](const RemoteObjectEntity& n) { return n.id == id; });
  if (path.empty()) {
    if (found != remoteFiles.end()) {
      *found = node;
    } else {
      remoteFiles.push_back(node);
    }
  } else if (found != remoteFiles.end()) {
    *found = updateFolderWithFile(*found, node, path.begin() + 1, path.end());
  } else {
    remoteFiles.push_back(createFolderWithFile(path.front(), node, path.begin() + 1, path.end()));
  }
}

std::vector<RemoteObjectEntity> filterTree(const std::vector<RemoteObjectEntity>& nodes, const std::set<QString>& ids) {
  std::vector<RemoteObjectEntity> kept;
  for (const RemoteObjectEntity& node : nodes) {
    if (ids.contains(node.id)) continue;
    if (node.type != kFolder || !node.children) {
      kept.push_back(node);
      continue;
    }
    std::vector<RemoteObjectEntity> children = filterTree(*node.children, ids);
    if (children.empty()) continue;
    RemoteObjectEntity copy = node;
    copy.children = makeNodeList(std::move(children));
    kept.push_back(std::move(copy));
  }
  return kept;
}

}  // namespace photo_selection

namespace {

const QString kFolder = QStringLiteral("folder");
const QString kPreparing = QStringLiteral("Preparing to compress");
const QString kSyncingFiles = QStringLiteral("Syncing Files");
const QString kUnsyncing = QStringLiteral("Unsyncing files");
const QString kBusy = QStringLiteral("Another sync is running. Please wait until it ends.");
const QString kStopped = QStringLiteral("the sync was stopped");

// The twin of a raw node: the first remote node of its id, the top-level nodes in order, each depth first.
struct Twin {
  std::optional<QString> url;
  QString status;
  bool synced() const { return url && !url->isEmpty(); }
};
using TwinIndex = std::unordered_map<QString, Twin>;

void indexTwins(const std::vector<RemoteObjectEntity>& nodes, TwinIndex& index) {
  for (const RemoteObjectEntity& node : nodes) {
    index.try_emplace(node.id, Twin{node.url, node.status});
    if (node.children) indexTwins(*node.children, index);
  }
}

QString nameAndId(const LocalObjectEntity& node) { return QStringLiteral("%1 (ID: %2)").arg(node.name, node.id); }

// "32 files were not synced: the cloud did not answer for 10 minutes. Not synced: a, b, c and 29 more. 12 of
// them are uploaded and kept, to be recorded now or at the next sync." for a run that ended before its files.
QString stoppedMessage(const SyncRunResult& result, const QString& reason) {
  QStringList names;
  int kept = 0;
  for (const SyncFileOutcome& file : result.files) {
    if (file.kind != SyncFileOutcome::Kind::failed) continue;
    names << file.name;
    if (file.upload == SyncFileOutcome::Upload::kept) ++kept;
  }
  if (names.isEmpty()) return QStringLiteral("The sync ended early (%1); every file of it was synced.").arg(reason);
  QString text = names.size() == 1
                     ? QStringLiteral("1 file was not synced: %1. Not synced: ").arg(reason)
                     : QStringLiteral("%1 files were not synced: %2. Not synced: ").arg(names.size()).arg(reason);
  const qsizetype shown = std::min<qsizetype>(names.size(), 3);
  text += names.mid(0, shown).join(QStringLiteral(", "));
  if (names.size() > shown) text += QStringLiteral(" and %1 more").arg(names.size() - shown);
  text += u'.';
  if (kept == 1)
    text += names.size() == 1
                ? QStringLiteral(" It is uploaded and kept, to be recorded now or at the next sync.")
                : QStringLiteral(" 1 of them is uploaded and kept, to be recorded now or at the next sync.");
  if (kept > 1)
    text += QStringLiteral(" %1 of them are uploaded and kept, to be recorded now or at the next sync.").arg(kept);
  return text;
}

QCoro::Task<int> poolSize(QCoro::Task<int> asking) {
  try {
    const int size = co_await std::move(asking);
    co_return std::max(1, size);
  } catch (...) {
    devLog(QStringLiteral("⚠️ Pool size unreadable, using 1: ") + errorText(std::current_exception()));
  }
  co_return 1;
}

bool liesUnder(const QString& path, const QString& folder) {
  const QString base = QDir::cleanPath(folder);
  return !base.isEmpty() && QDir::cleanPath(path).startsWith(base + u'/');
}

}  // namespace

// What one run holds: the project it captured at its start, its files and their outcomes, its pools.
struct PhotoSelectionSync::Run {
  bool selected = false;
  QString projectId;
  NodeList<RemoteObjectEntity> remoteFiles;  // the captured record's tree, where merges go when it is not open
  TwinIndex twins;
  std::unique_ptr<TaskPool> compressPool;
  std::unique_ptr<TaskPool> uploadPool;
  std::vector<Leaf> queued;  // the files to process, in order; those before `next` have been taken
  std::size_t next = 0;
  int totalFiles = 0;
  int processedFiles = 0;
  bool ended = false;
  // Set once a write was refused for the record's size: no further upload starts.
  std::optional<QString> stopReason;
  SyncRunResult result;
  std::vector<bool> awaitingWrite;  // by outcome index: uploaded, its record write not yet done
  // By outcome index: the uploaded file's node and place while its record write has not committed (absent once
  // it has, or before the upload). Only the files between upload and write are in it.
  std::map<std::size_t, std::pair<Leaf, RemoteObjectEntity>> unrecorded;
  // By outcome index: the note of the file's upload (core/services/unrecorded_uploads.h), from just before the
  // upload until its record committed or the run settled it.
  std::map<std::size_t, QString> notes;
  // "<name> (<why>)" of the files refused as no pictures, by outcome index: the toast names them in the run's
  // order, whichever compression ended first.
  std::map<std::size_t, QString> notPictures;
  std::map<std::size_t, QString> missing;  // the names of the files not on disk, by outcome index
  // The record's room, measured at the start when the run has files to upload.
  std::optional<photo_selection::RecordRoom> room;
  std::vector<qint64> expectedBytes;  // by outcome index: the remote node's size counted before the upload
  int fitted = 0;                     // the files to upload that the record had room for
  bool roomClosed = false;            // a file found no room: no later one is let in
  QStringList noRoom;                 // the names of those it had none for
  // By outcome index: what the settling at the run's end did with the upload's note.
  std::map<std::size_t, SettledUpload::Outcome> settled;
  // Set once the run is stopped (its Stop, or its budget for outages spent): why, for the files it leaves.
  std::optional<QString> stoppedBy;
  Completer<> stopSignal;  // completed when it stops, and at its end
  std::unique_ptr<OutageBudget> budget;
  // The attempts of each upload under way, stopped when the run stops.
  std::vector<Stoppable> uploading;
  // A quit asks about the run while it lives, its settling after its end included, and stops it as its Stop does.
  RunningWork::Registration working;
};

PhotoSelectionSync::PhotoSelectionSync(photo_selection::SyncHost& host, Usecases usecases)
    : host_(host),
      usecases_(std::move(usecases)),
      upserts_(
          [writer = usecases_.createRemoteFiles](QString projectId, std::vector<RemoteObjectEntity> chains,
                                                 std::stop_token stop) {
            return writer->call(std::move(projectId), std::move(chains), std::move(stop));
          },
          [this] { return getEffectiveBatchSize(); },
          [&host](const QString& projectId, const RemoteObjectEntity& chain) {
            // Only the open project's raw tree is known here; its removals drop their own items.
            const PhotoSelectionProjectEnity* record = host.record();
            if (!record || record->id != projectId) return true;
            return photo_selection::findNode(*record->rawFiles, photo_selection::chainFile(chain).id) != nullptr;
          }) {
  // The uploads this holder's runs note are settled with its own use cases.
  photo_selection::UnrecordedRawUploads::install(std::make_shared<photo_selection::UnrecordedRawUploads>(
      usecases_.getPhotoSelectionProject, usecases_.createRemoteFiles, usecases_.deleteRemoteFiles));
}

void PhotoSelectionSync::forgetRawNodes(const QString& projectId, const std::set<QString>& ids) {
  upserts_.forget(projectId, ids);
}

PhotoSelectionSync::~PhotoSelectionSync() { *alive_ = false; }

QCoro::Task<int> PhotoSelectionSync::getEffectiveBatchSize() {
  auto reading = photo_selection::settingOr<int>(QStringLiteral("batchSize"), 4);
  const int size = co_await std::move(reading);
  co_return size < 1 ? 4 : size;
}

bool PhotoSelectionSync::isOpen(const QString& projectId) const { return host_.isShown(projectId); }

// --- progress ---

void PhotoSelectionSync::emitProgress(Run& run, const QString& stage) {
  // A run whose project is no longer open leaves the screens and the loading indication to that project.
  if (run.ended || !isOpen(run.projectId)) return;
  const QString shown = active_.compressions > 0 || active_.uploads > 0 ? kSyncingFiles : stage;
  host_.setLoading(shown);
  photo_selection::SyncProgress progress;
  // The overall figure and the time left count what the bars under them count.
  const auto steps =
      photo_selection::SyncSteps::of(compressedFiles_, totalFilesToCompress_, uploadedFiles_, totalFilesToUpload_);
  progress.progress = photo_selection::progressFraction(steps.done, steps.total);
  if (syncStartMs_ && syncFileCount_ >= 1) {
    progress.estimatedTimeRemaining =
        photo_selection::remainingTimeText(Clock::instance().nowMs() - *syncStartMs_, steps.done, steps.total);
  }
  progress.totalFilesToCompress = totalFilesToCompress_;
  progress.compressedFiles = compressedFiles_;
  progress.totalFilesToUpload = totalFilesToUpload_;
  progress.uploadedFiles = uploadedFiles_;
  progress.skippedFiles = skippedFiles_;
  progress.currentFileBeingProcessed = currentFileBeingProcessed_;
  progress.cloudOutage = CloudStatus::instance().outage();
  host_.showProgress(progress);
}

// --- the sync ---

QCoro::Task<> PhotoSelectionSync::syncAllFiles() {
  auto running = runSync(false, {});
  co_await std::move(running);
}

QCoro::Task<> PhotoSelectionSync::syncSelectedFiles(ReadOnlyList<QString> fileIds) {
  auto running = runSync(true, fileIds.items());
  co_await std::move(running);
}

void PhotoSelectionSync::recordOutcome(Run& run, std::size_t index, SyncFileOutcome::Kind kind, QString reason) {
  SyncFileOutcome& outcome = run.result.files[index];
  outcome.kind = kind;
  outcome.reason = std::move(reason);
}

QCoro::Task<> PhotoSelectionSync::runSync(bool selected, std::vector<QString> fileIds) {
  if (!host_.hasOpenFolder()) co_return;
  if (host_.runningSyncs() > 0) {
    host_.tell(kBusy);
    co_return;
  }
  // A project whose folder was moved or removed outside the program has nothing to send: said once, not file by
  // file.
  if (const QString folder = LocalStorageService::projectFolderPath(host_.record()->id).value_or(QString());
      !host_.record()->rawFiles->empty() && !QFileInfo(folder).isDir()) {
    devLog(QStringLiteral("Sync refused: the folder of project %1 is missing: %2").arg(host_.record()->id, folder));
    host_.tell(
        QStringLiteral("The folder of this project is missing: %1. Nothing was synced.").arg(QDir::cleanPath(folder)));
    co_return;
  }
  photo_selection::BusyGuard guard = host_.beginSync();
  auto alive = alive_;
  auto run = std::make_shared<Run>();
  // However the handler leaves, nothing waits on the run's stop any more.
  const auto ending = qScopeGuard([run] {
    run->ended = true;
    run->stopSignal.complete();
    run->budget.reset();
  });
  std::erase_if(runs_, [](const std::weak_ptr<Run>& r) { return r.expired(); });
  runs_.push_back(run);
  run->working = RunningWork::instance().begin(
      RunningWork::Kind::sync,
      [weak = std::weak_ptr<Run>(run)] {
        const auto counted = weak.lock();
        return counted ? RunningWork::Progress{counted->processedFiles, counted->totalFiles} : RunningWork::Progress{};
      },
      [this, alive, weak = std::weak_ptr<Run>(run)] {
        if (const auto stopped = weak.lock(); stopped && *alive) stopRun(*stopped, kStopped);
      });
  // One budget for the whole run's waiting on outages: when it is spent, the run ends with what it has.
  const std::weak_ptr<Run> weakRun = run;
  run->budget = std::make_unique<OutageBudget>(CloudStatus::instance(), [this, alive, weakRun](qint64 budgetMs) {
    if (const auto spent = weakRun.lock(); spent && *alive)
      stopRun(*spent, QStringLiteral("the cloud did not answer for ") + budgetText(budgetMs));
  });
  // The notice comes and goes with the outage, between the files' own states.
  QObject::connect(&CloudStatus::instance(), &CloudStatus::changed, run->budget.get(), [this, alive, weakRun] {
    const auto shown = weakRun.lock();
    if (shown && *alive && shown->totalFiles > 0)
      emitProgress(*shown, host_.loadingLabel().value_or(QStringLiteral("Processing")));
  });
  run->selected = selected;
  run->projectId = host_.record()->id;
  run->remoteFiles = host_.record()->remoteFiles;
  run->result.projectId = run->projectId;
  run->result.selected = selected;
  // The files of the run are those of the record at its start; later imports wait for the next run.
  const std::vector<LocalObjectEntity> rawFiles = *host_.record()->rawFiles;
  indexTwins(*run->remoteFiles, run->twins);

  // The next try for what earlier runs of this project left unrecorded (the cloud out of reach then, or a
  // run of an earlier process), before this run uploads anything. A file it records still counts as unsynced
  // here: its upload finds the object stored and records it again, which changes nothing. The screen shows it
  // synced at once, as the record holds it, also when this run does not take it (Sync Selected of others).
  auto settlingLeftOver = UnrecordedUploads::instance().settleLeftOver(
      QString::fromLatin1(photo_selection::kUnrecordedKind), run->projectId);
  const UploadSettlement leftOver = co_await std::move(settlingLeftOver);
  if (!*alive) co_return;
  if (leftOver.recorded > 0) {
    auto reading = usecases_.getPhotoSelectionProject->call(run->projectId);
    const auto stored = co_await std::move(reading);
    if (!*alive) co_return;
    if (stored.isRight() && isOpen(run->projectId)) {
      host_.record()->remoteFiles = stored.right().remoteFiles;
      run->remoteFiles = host_.record()->remoteFiles;
      cache_.invalidate();
      host_.showData();
    }
  }

  auto sizingCompress = poolSize(DeviceInfo::getRecommendedCompressPool());
  const int compressSize = co_await std::move(sizingCompress);
  auto sizingUpload = poolSize(DeviceInfo::getRecommendedUploadPool());
  const int uploadSize = co_await std::move(sizingUpload);
  auto sizingFiles = poolSize(DeviceInfo::getRecommendedFileProcessPool());
  const int fileSize = co_await std::move(sizingFiles);
  if (!*alive) co_return;
  run->compressPool = std::make_unique<TaskPool>(compressSize);
  run->uploadPool = std::make_unique<TaskPool>(uploadSize);
  devLog(QStringLiteral("🚀 Sync %1started with settings - compression: %2 | upload: %3 | fileProcess: %4")
             .arg(selected ? QStringLiteral("selected ") : QString())
             .arg(compressSize)
             .arg(uploadSize)
             .arg(fileSize));
  if (!selected) {
    auto readingDelay = photo_selection::settingOr<int>(QStringLiteral("operationDelayMs"), 500);
    const int delay = co_await std::move(readingDelay);
    auto readingMemory = photo_selection::settingOr<bool>(QStringLiteral("enableMemoryOptimization"), true);
    const bool memory = co_await std::move(readingMemory);
    auto readingThrottling = photo_selection::settingOr<bool>(QStringLiteral("enableThrottling"), true);
    const bool throttling = co_await std::move(readingThrottling);
    devLog(
        QStringLiteral("⚙️ Performance settings - operationDelay: %1ms | memoryOptimization: %2 | throttling: %3")
            .arg(delay)
            .arg(memory ? "true" : "false")
            .arg(throttling ? "true" : "false"));
    try {
      auto testing = PerformanceSettingsService::instance().testSettings();
      co_await std::move(testing);
    } catch (...) {
      devLog(QStringLiteral("⚠️ Settings test failed: ") + errorText(std::current_exception()));
    }
    if (!*alive) co_return;
  }

  const bool open = isOpen(run->projectId);
  if (open) host_.setLoading(kPreparing);
  syncStartMs_ = Clock::instance().nowMs();
  syncFileCount_ = 0;
  if (open) {
    photo_selection::SyncProgress starting;
    starting.progress = 0.0;
    host_.showProgress(starting);
  }

  // Which files the run takes: Sync All every file without an uploaded twin; Sync Selected those of them
  // under the selection (a synced file is never sent again, so a customer's pick stays). A file whose earlier
  // upload is still noted (its record write waits in the queue, or the record was out of reach to settle it
  // just now) is not uploaded again: both uploads would share one object, which settling either could delete
  // from under the other's record write. Its waiting write, or a later run's start, records it.
  std::set<QString> stillNoted;
  for (const UnrecordedUpload& upload : UnrecordedUploads::instance().noted()) {
    if (upload.kind != QLatin1String(photo_selection::kUnrecordedKind) || upload.projectId != run->projectId) continue;
    if (const std::optional<RemoteObjectEntity> chain = photo_selection::unrecordedChain(upload))
      stillNoted.insert(photo_selection::chainFile(*chain).id);
  }
  std::vector<Leaf> leaves;
  const std::set<QString> selection(fileIds.begin(), fileIds.end());
  // A line a file: made only for a reader, thousands of them at the start of a large run.
  const bool logging = !selected && devLogOn();
  std::function<void(const LocalObjectEntity&, std::vector<LocalObjectEntity>&, bool)> walk =
      [&](const LocalObjectEntity& node, std::vector<LocalObjectEntity>& path, bool parentSelected) {
        const bool chosen = !selected || parentSelected || selection.contains(node.id);
        if (node.type == kFolder && node.children) {
          path.push_back(node);
          for (const LocalObjectEntity& child : *node.children) walk(child, path, chosen);
          path.pop_back();
          return;
        }
        if (!chosen) return;
        const auto twin = run->twins.find(node.id);
        const bool synced = twin != run->twins.end() && twin->second.synced();
        run->result.files.push_back(SyncFileOutcome{node.id, node.name, SyncFileOutcome::Kind::skipped, {}});
        // Sync Selected hands a selected file the customer's gallery marks "SYNCED" to the run, which counts it
        // skipped on screen; any other uploaded file stays out (sent again, it would lose the customer's pick).
        const bool shownSkipped = selected && synced && twin->second.status == u"SYNCED";
        if (synced && !shownSkipped) {
          if (logging) devLog(QStringLiteral("🔍 Debug: Skipping synced file: ") + nameAndId(node));
          return;
        }
        if (stillNoted.contains(node.id)) {
          devLog(QStringLiteral("⏸️ Not uploaded again, an earlier upload waits to be recorded: ") +
                 nameAndId(node));
          run->result.files.back().kind = SyncFileOutcome::Kind::failed;
          run->result.files.back().reason = QStringLiteral("An earlier upload of it waits for its record write");
          return;
        }
        if (logging) devLog(QStringLiteral("🔍 Debug: Adding unsynced file: ") + nameAndId(node));
        run->result.files.back().kind = SyncFileOutcome::Kind::failed;
        run->result.files.back().reason = QStringLiteral("Not finished");
        leaves.push_back(Leaf{node, path, run->result.files.size() - 1});
      };
  std::vector<LocalObjectEntity> path;
  for (const LocalObjectEntity& node : rawFiles) walk(node, path, false);
  run->awaitingWrite.assign(run->result.files.size(), false);

  // Only what the record can hold is uploaded: each file with its node and the folders its chain adds. A file
  // is let in when its turn comes, measured with the addresses the uploads before it have shown (so the
  // measuring is spread over the run instead of stalling its start); once one finds no room, no later file
  // is let in: none jumps the queue.
  if (!leaves.empty()) {
    // Measured in a worker: the whole record's stored size.
    auto measuring = [record = photo_selection::detachedRecord(*host_.record()),
                      measure = usecases_.createRemoteFiles->recordMeasure()] {
      return photo_selection::RecordRoom(record, measure);
    };
    run->room.emplace(co_await runInWorker(std::move(measuring)));
    if (!*alive) co_return;
    run->expectedBytes.assign(run->result.files.size(), 0);
  }
  const int planned = int(leaves.size());

  run->totalFiles = planned;
  syncFileCount_ = run->totalFiles;
  totalFilesToCompress_ = run->totalFiles;
  totalFilesToUpload_ = run->totalFiles;
  compressedFiles_ = 0;
  uploadedFiles_ = 0;
  skippedFiles_ = 0;
  currentFileBeingProcessed_.reset();

  const auto finish = [&] {
    run->ended = true;
    if (!isOpen(run->projectId)) return;
    host_.remoteTreeChanged();
    host_.setLoading(std::nullopt);
    host_.showData();
  };

  const auto tellRoom = [&] {
    if (!run->noRoom.isEmpty())
      host_.tell(photo_selection::roomMessage(run->fitted, run->noRoom, QStringLiteral("synced")), run->noRoom);
  };
  if (selected && planned == 0) {
    lastResult_ = run->result;
    finish();
    co_return;
  }
  if (!selected) {
    devLog(QStringLiteral("🔍 Debug: Total raw files: %1").arg(rawFiles.size()));
    devLog(QStringLiteral("🔍 Debug: Total remote files: %1").arg(run->remoteFiles->size()));
    devLog(QStringLiteral("🔍 Debug: Calculated unsynced files: %1").arg(run->totalFiles));
    devLog(QStringLiteral("🔍 Debug: Files in sync queue: %1").arg(planned));
  }

  std::optional<QString> fatal;
  try {
    run->queued = std::move(leaves);
    // The file-processing pool's places, each taking the next file when its last one ends. Each place starts
    // a turn of the event loop after the one before: a file's start publishes its states and starts its
    // compression, and all of them at once would hold the window up for more than a frame.
    std::vector<QCoro::Task<>> lanes;
    const int laneCount = std::min<int>(fileSize, int(run->queued.size()));
    for (int lane = 0; lane < laneCount; ++lane) {
      if (lane > 0) {
        auto turning = nextTurn();
        co_await std::move(turning);
        if (!*alive) co_return;
      }
      lanes.push_back(fileLane(run));
    }
    for (QCoro::Task<>& lane : lanes) co_await std::move(lane);
    if (!*alive) co_return;
    if (!run->noRoom.isEmpty()) {
      devLog(QStringLiteral("🔍 Debug: the record had room for %1 of %2 files to upload (%3 of %4 bytes)")
                 .arg(run->fitted)
                 .arg(run->fitted + run->noRoom.size())
                 .arg(run->room->used())
                 .arg(run->room->limit()));
    }
    // The last flush waits for one already running, so that every file of the run has had its write; it
    // writes at once, as nothing of the run is left to join a later write. A stopped run waits for nothing of
    // the cloud's: what is not recorded yet stays noted for the next try.
    if (!run->stoppedBy) {
      auto flushing = unlessStopped(upserts_.flushAtRunEnd(), run->stopSignal);
      co_await std::move(flushing);
      if (!*alive) co_return;
    }
    if (!run->stoppedBy) {
      auto settling = unlessStopped(settleUnrecorded(run), run->stopSignal);
      co_await std::move(settling);
      if (!*alive) co_return;
    }
    cache_.invalidate();
  } catch (...) {
    fatal = errorText(std::current_exception());
  }
  for (std::size_t i = 0; i < run->awaitingWrite.size(); ++i) {
    if (run->awaitingWrite[i])
      recordOutcome(*run, i, SyncFileOutcome::Kind::failed, QStringLiteral("Its record write did not finish"));
  }
  tellUnrecorded(*run);
  // A stopped run settles its notes without waiting for them: recorded where the record can take them now,
  // else kept for the next try.
  if (run->stoppedBy) (void)settleStopped(run);
  run->result.fatalError = fatal;
  const SyncRunResult& result = run->result;
  devLog(QStringLiteral("📋 Sync result for %1: %2 synced, %3 skipped as synced, %4 failed")
             .arg(result.projectId)
             .arg(result.count(SyncFileOutcome::Kind::synced))
             .arg(result.count(SyncFileOutcome::Kind::skipped))
             .arg(result.count(SyncFileOutcome::Kind::failed)));
  for (const SyncFileOutcome& file : result.files) {
    if (file.kind == SyncFileOutcome::Kind::failed)
      devLog(QStringLiteral("❌ Not synced: %1 (ID: %2): %3").arg(file.name, file.id, file.reason));
  }
  lastResult_ = result;
  // What the run synced is work on the project, whatever ended the run.
  const QString workedOn = result.count(SyncFileOutcome::Kind::synced) > 0 ? run->projectId : QString();

  if (fatal) {
    devLog((selected ? QStringLiteral("❌ syncSelectedFiles fatal error: ")
                     : QStringLiteral("❌ syncAllFilesOptimized fatal error: ")) +
           *fatal);
    cleanupOnError();
    run->ended = true;
    host_.setLoading(std::nullopt);
    if (isOpen(run->projectId)) host_.showFailure(ServerFailure(*fatal));
    auto noting = ProjectActivity::noteWork(workedOn);
    co_await std::move(noting);
    co_return;
  }
  if (!run->notPictures.empty()) {
    QStringList files;
    for (const auto& [index, file] : run->notPictures) files << file;
    host_.tell(PictureCheck::refusedFilesMessage(files, QStringLiteral("synced")), files);
  }
  if (!run->missing.empty()) {
    QStringList files;
    for (const auto& [index, file] : run->missing) files << file;
    host_.tell(missingFilesMessage(files, QStringLiteral("synced")));
  }
  tellRoom();
  if (run->stoppedBy) host_.tell(stoppedMessage(run->result, *run->stoppedBy));
  if (selected) devLog(QStringLiteral("✅ Selected files synced to remote"));
  finish();
  auto noting = ProjectActivity::noteWork(workedOn);
  co_await std::move(noting);
}

void PhotoSelectionSync::stop() {
  for (const std::weak_ptr<Run>& weak : runs_)
    if (const auto run = weak.lock()) stopRun(*run, kStopped);
}

void PhotoSelectionSync::stopRun(Run& run, const QString& reason) {
  if (run.ended || run.stoppedBy) return;
  devLog(QStringLiteral("⏹️ Sync of %1 stopped: %2").arg(run.projectId, reason));
  run.stoppedBy = reason;
  run.result.stopped = reason;
  if (!run.stopReason) run.stopReason = reason;
  // Uploads under way end now; the files waiting for their turn fail with the reason.
  for (Stoppable& attempts : run.uploading) attempts.stop();
  run.stopSignal.complete();
}

void PhotoSelectionSync::tellUnrecorded(Run& run) {
  // What became of each upload whose record was not written, in the result and the log: kept (noted, the
  // next try records it), or removed. A stopped run settles its notes after its end: what it uploaded is kept.
  if (run.stoppedBy) (void)upserts_.takeOwnedBy(&run);
  QStringList kept, removed;
  for (const auto& [index, settled] : run.settled) {
    SyncFileOutcome& outcome = run.result.files[index];
    if (settled != SettledUpload::Outcome::removed || outcome.kind == SyncFileOutcome::Kind::synced) continue;
    outcome.upload = SyncFileOutcome::Upload::removed;
    removed << outcome.name;
  }
  for (const auto& [index, entry] : run.unrecorded) {
    SyncFileOutcome& outcome = run.result.files[index];
    if (outcome.kind == SyncFileOutcome::Kind::synced) continue;
    outcome.kind = SyncFileOutcome::Kind::failed;
    if (run.stoppedBy) outcome.reason = *run.stoppedBy;
    if (!run.notes.contains(index)) continue;
    outcome.upload = SyncFileOutcome::Upload::kept;
    kept << outcome.name;
  }
  if (!kept.isEmpty())
    devLog(QStringLiteral("📦 Kept %1 uploaded files whose record is not written; the next sync records them: %2")
               .arg(kept.size())
               .arg(kept.join(QStringLiteral(", "))));
  if (!removed.isEmpty())
    devLog(QStringLiteral("🧹 Removed %1 uploaded files that the record could not take: %2")
               .arg(removed.size())
               .arg(removed.join(QStringLiteral(", "))));
}

QCoro::Task<> PhotoSelectionSync::settleStopped(std::shared_ptr<Run> run) {
  auto alive = alive_;
  std::vector<QString> notes;
  std::map<QString, std::size_t> byNote;
  for (const auto& [index, note] : run->notes) {
    notes.push_back(note);
    byNote[note] = index;
  }
  if (notes.empty()) co_return;
  auto settling = UnrecordedUploads::instance().settle(notes, UnrecordedUploads::Settle::recordWherePossible);
  const UploadSettlement settled = co_await std::move(settling);
  if (!*alive) co_return;
  for (const SettledUpload& upload : settled.uploads) {
    const std::size_t index = byNote.at(upload.id);
    if (upload.outcome == SettledUpload::Outcome::kept) continue;
    run->notes.erase(index);
    const auto entry = run->unrecorded.find(index);
    if (upload.outcome != SettledUpload::Outcome::recorded || entry == run->unrecorded.end()) continue;
    const auto [leaf, node] = entry->second;
    onWrite(run, leaf, node, UpsertQueue::Outcome{});
  }
  devLog(QStringLiteral("📦 The uploads the stopped sync of %1 left: %2 recorded, %3 removed, %4 kept for the next try")
             .arg(run->projectId)
             .arg(settled.recorded)
             .arg(settled.removed)
             .arg(settled.kept));
}

void PhotoSelectionSync::cleanupOnError() {
  active_.compressions = 0;
  active_.uploads = 0;
  currentFileBeingProcessed_.reset();
  devLog(QStringLiteral("🧹 Resources cleaned up due to error"));
}

void PhotoSelectionSync::cleanupTempFile(const QString& copy, const QString& source) {
  // compressFiles hands back the source itself when it cannot or need not compress it: never delete that,
  // nor anything outside the run's own temporary folder.
  if (copy.isEmpty() || QDir::cleanPath(copy) == QDir::cleanPath(source)) return;
  QString tempRoot;
  try {
    tempRoot = RunTempDir::path();
  } catch (...) {
    return;
  }
  if (!liesUnder(copy, tempRoot)) return;
  QFile file(copy);
  if (!file.exists()) return;
  if (file.remove()) {
    devLog(QStringLiteral("🧹 Cleaned up temp file: ") + copy);
  } else {
    devLog(QStringLiteral("⚠️ Failed to cleanup temp file %1: %2").arg(copy, file.errorString()));
  }
}

void PhotoSelectionSync::endFile(Run& run) {
  ++run.processedFiles;
  emitProgress(run, host_.loadingLabel().value_or(QStringLiteral("Processing")));
}

QCoro::Task<> PhotoSelectionSync::fileLane(std::shared_ptr<Run> run) {
  auto alive = alive_;
  while (*alive && run->next < run->queued.size()) {
    Leaf leaf = std::move(run->queued[run->next++]);
    if (!letIn(*run, leaf)) {
      // What the record has no room for is not uploaded.
      recordOutcome(*run, leaf.outcome, SyncFileOutcome::Kind::failed,
                    run->stopReason ? *run->stopReason : QStringLiteral("The project's record is full"));
      if (!run->stopReason) run->noRoom << leaf.leaf.name;
      endFile(*run);
      auto turning = nextTurn();
      co_await std::move(turning);
      continue;
    }
    if (!run->selected) {
      auto throttling = photo_selection::throttleIfNeeded(active_);
      co_await std::move(throttling);
      if (!*alive) co_return;
    }
    auto processing = processFileLeaf(run, std::move(leaf));
    const bool endedAtOnce = processing.isReady();
    co_await std::move(processing);
    if (endedAtOnce) {
      // Files that end at once (skipped, refused) are taken a turn each: a long run of them in one turn would
      // publish all their states before the window draws again.
      auto turning = nextTurn();
      co_await std::move(turning);
    }
  }
}

QCoro::Task<> PhotoSelectionSync::processFileLeaf(std::shared_ptr<Run> run, Leaf leaf) {
  auto alive = alive_;
  const LocalObjectEntity& file = leaf.leaf;
  const QString name = file.name;
  using Kind = SyncFileOutcome::Kind;
  QString copy;
  bool copyMade = false;
  try {
    if (const auto twin = run->twins.find(file.id);
        twin != run->twins.end() && twin->second.status == u"SYNCED" && twin->second.url) {
      devLog(QStringLiteral("⏭️ Skipping already synced file: ") + name);
      ++skippedFiles_;
      ++compressedFiles_;
      ++uploadedFiles_;
      recordOutcome(*run, leaf.outcome, Kind::skipped);
      endFile(*run);
      co_return;
    }
    if (run->stopReason) {
      recordOutcome(*run, leaf.outcome, Kind::failed, *run->stopReason);
      endFile(*run);
      co_return;
    }
    const QFileInfo info(file.localFilePath);
    if (!info.exists()) {
      // Moved or removed outside the program since its import: there is nothing to send.
      devLog(QStringLiteral("❌ Not synced, its file is missing: %1 (%2)").arg(name, file.localFilePath));
      recordOutcome(*run, leaf.outcome, Kind::failed, fileMissingReason());
      run->missing.emplace(leaf.outcome, name);
      endFile(*run);
      co_return;
    }
    emitProgress(*run, QStringLiteral("Compressing"));

    qint64 size = 0;
    if (info.exists() && info.isFile()) {
      size = info.size();
      printLine(QStringLiteral("🔍 Original file size: %1 = %2 MB").arg(name).arg(double(size) / 1048576.0, 0, 'f', 2));
    } else {
      printLine(QStringLiteral("⚠️ Could not get original file size for %1: no readable file at %2")
                    .arg(name, file.localFilePath));
    }

    // The copy keeps the file's name, so the object's name is known before the copy is made.
    RemoteObjectEntity node;
    node.id = file.id;
    node.name = file.name;
    node.type = file.type;
    node.createdAt = file.createdAt;
    node.status = QStringLiteral("NS");
    const QString object = rawFileObjectName(run->projectId, file.id, file.localFilePath);
    devLog(QStringLiteral("🗜️ compress start: ") + name);
    ++active_.compressions;
    auto monitoring = photo_selection::monitorResources(active_);
    co_await std::move(monitoring);
    if (!*alive) co_return;
    currentFileBeingProcessed_ = name;
    emitProgress(*run, QStringLiteral("Compressing ") + name);

    auto timing = photo_selection::calculateCompressTimeout(size);
    const std::chrono::milliseconds compressLimit = co_await std::move(timing);
    // The upload is noted while the file compresses, so that the note is on disk by the time the upload may
    // begin: however the run ends, what it stores is then recorded or removed.
    auto noting = UnrecordedUploads::instance().note(
        QString::fromLatin1(photo_selection::kUnrecordedKind), run->projectId, {object},
        photo_selection::unrecordedDetails(photo_selection::buildRemoteChainForFile(leaf.path, node)));
    std::optional<QString> compressError;
    std::optional<QString> refusal;
    try {
      auto compressOnce = [source = file.localFilePath]() -> QCoro::Task<CompressedForUpload> {
        auto compressing = AppFunctions::compressForUpload(source);
        co_return co_await std::move(compressing);
      };
      auto step = [compressOnce, name, compressLimit] {
        return photo_selection::retryOperation(compressOnce, QStringLiteral("Compression for ") + name, compressLimit);
      };
      auto compressing = run->compressPool->run(std::move(step));
      const CompressedForUpload compressed = co_await std::move(compressing);
      copy = compressed.path;
      refusal = compressed.refusal;
      copyMade = !refusal;
    } catch (...) {
      compressError = errorText(std::current_exception());
    }
    if (!*alive) co_return;
    --active_.compressions;
    {
      const QString noted = co_await std::move(noting);
      if (!*alive) co_return;
      run->notes[leaf.outcome] = noted;
    }
    // No upload follows these: the note goes.
    if (compressError || refusal || run->stopReason) forgetNote(*run, leaf.outcome);
    if (compressError) {
      devLog(QStringLiteral("❌ Compression failed for %1: %2").arg(name, *compressError));
      recordOutcome(*run, leaf.outcome, Kind::failed, QStringLiteral("Compression failed: ") + *compressError);
      endFile(*run);
      co_return;
    }
    if (refusal) {
      // Sent as it is, the customer's gallery would get a broken picture (or one no browser opens).
      devLog(QStringLiteral("❌ Not a picture, not uploaded: %1: %2").arg(name, *refusal));
      recordOutcome(*run, leaf.outcome, Kind::failed, QStringLiteral("Not a picture: ") + *refusal);
      run->notPictures.emplace(leaf.outcome, QStringLiteral("%1 (%2)").arg(name, *refusal));
      endFile(*run);
      co_return;
    }
    ++compressedFiles_;
    devLog(QStringLiteral("🗜️ compress done: ") + name);

    if (run->stopReason) {
      cleanupTempFile(copy, file.localFilePath);
      recordOutcome(*run, leaf.outcome, Kind::failed, *run->stopReason);
      endFile(*run);
      co_return;
    }
    emitProgress(*run, QStringLiteral("Uploading ") + name);
    devLog(QStringLiteral("⬆️ upload start: ") + name);
    ++active_.uploads;
    auto monitoringUpload = photo_selection::monitorResources(active_);
    co_await std::move(monitoringUpload);
    if (!*alive) co_return;
    emitProgress(*run, QStringLiteral("Uploading ") + name);

    auto uploadTiming = photo_selection::calculateUploadTimeout(size);
    const std::chrono::milliseconds uploadLimit = co_await std::move(uploadTiming);
    std::optional<QString> uploadError;
    QString url;
    // Every attempt of the step: one whose time ran out is stopped there, and the run's Stop stops the one under
    // way; either may have stored its object all the same, when its transfer had ended.
    const Stoppable attempts;
    run->uploading.push_back(attempts);
    bool stoppedMidway = false;
    try {
      // A failure value fails the attempt like an error: the retry rules try it again. An attempt whose turn
      // comes after the run stopped never begins.
      const std::weak_ptr<Run> weakRun = run;
      auto uploadOnce = [usecase = usecases_.uploadRawFile, projectId = run->projectId, id = file.id, copy,
                         weakRun](std::stop_token stop) -> QCoro::Task<QString> {
        if (const auto owner = weakRun.lock(); owner && owner->stoppedBy) throw ServiceError(*owner->stoppedBy);
        std::vector<RawFileUpload> files{RawFileUpload{id, copy, std::move(stop)}};
        auto uploading = usecase->call(projectId, std::move(files));
        const Result<QStringList> uploaded = co_await std::move(uploading);
        if (uploaded.isLeft()) throw ServiceError(uploaded.left().message());
        if (uploaded.right().isEmpty()) throw ServiceError(QStringLiteral("The upload gave no address"));
        co_return uploaded.right().front();
      };
      auto step = [uploadOnce, name, uploadLimit, attempts] {
        return photo_selection::retryOperation(uploadOnce, QStringLiteral("Upload for ") + name, uploadLimit, {},
                                               attempts);
      };
      auto uploading = unlessStopped(run->uploadPool->run(std::move(step)), run->stopSignal);
      std::optional<QString> uploaded = co_await std::move(uploading);
      if (uploaded) {
        url = std::move(*uploaded);
      } else {
        stoppedMidway = true;
        uploadError = *run->stoppedBy;
      }
    } catch (...) {
      uploadError = errorText(std::current_exception());
    }
    if (!*alive) co_return;
    std::erase(run->uploading, attempts);
    // The attempts given up on were stopped, and the file is settled only once all have ended, so that none
    // stores its object after the file's outcome was decided. One that stored it all the same (its transfer
    // had ended) stored it under the file's one object name: on success that is the object whose address is
    // recorded; on failure it is deleted, so that nothing is stored for a file reported failed. A stopped run
    // waits for none of them: what one stores after all, the next sync finds and records.
    if (!run->stoppedBy) {
      auto ending = attempts.untilEnded();
      co_await std::move(ending);
      if (!*alive) co_return;
    }
    const bool stored = attempts.gaveResultAfterStop() || !attempts.hasEnded();
    --active_.uploads;
    // Not while an attempt may still read it: the copy then goes with the program's temporary folder.
    if (!stoppedMidway) cleanupTempFile(copy, file.localFilePath);
    copyMade = false;
    if (uploadError && run->stoppedBy) {
      devLog(QStringLiteral("⏹️ Upload of %1 stopped: %2").arg(name, *uploadError));
      recordOutcome(*run, leaf.outcome, Kind::failed, *run->stoppedBy);
      if (stored) devLog(QStringLiteral("⏹️ %1 may be stored: its note settles it").arg(name));
      endFile(*run);
      co_return;
    }
    if (uploadError) {
      if (stored) {
        auto removing = removeNoted(run, leaf.outcome, node);
        co_await std::move(removing);
        if (!*alive) co_return;
      } else {
        forgetNote(*run, leaf.outcome);
      }
      devLog(QStringLiteral("❌ Upload failed for %1: %2").arg(name, *uploadError));
      host_.tell(QStringLiteral("Failed to upload %1: Upload failed").arg(name));
      recordOutcome(*run, leaf.outcome, Kind::failed, QStringLiteral("Upload failed: ") + *uploadError);
      endFile(*run);
      co_return;
    }
    ++uploadedFiles_;
    devLog(QStringLiteral("⬆️ upload done: ") + name);

    node.url = url;
    // The real address may be longer than the one counted: a node the record has no room for after all
    // is not recorded, and its object goes again.
    if (run->room) {
      const qint64 more = run->room->remoteFileBytes(file, url) - run->expectedBytes[leaf.outcome];
      run->room->learnUrl(file, url);
      if (more > 0 && !run->room->fits(more)) {
        devLog(QStringLiteral("❌ No room left in the record for %1; its upload is deleted").arg(name));
        recordOutcome(*run, leaf.outcome, Kind::failed, QStringLiteral("The project's record is full"));
        run->noRoom << name;
        --run->fitted;
        auto removing = removeNoted(run, leaf.outcome, node);
        co_await std::move(removing);
        if (!*alive) co_return;
        endFile(*run);
        co_return;
      }
      run->room->add(more);
    }
    RemoteObjectEntity chain = photo_selection::buildRemoteChainForFile(leaf.path, node);
    if (const auto noted = run->notes.find(leaf.outcome); noted != run->notes.end())
      UnrecordedUploads::instance().amend(noted->second, photo_selection::unrecordedDetails(chain));
    devLog(QStringLiteral("📝 enqueue upsert: ") + name);
    run->awaitingWrite[leaf.outcome] = true;
    run->unrecorded.insert_or_assign(leaf.outcome, std::make_pair(leaf, node));
    // The file shows as synced once its write committed (onWrite merges it into the record then).
    auto report = [this, alive, run, leaf, node](const UpsertQueue::Outcome& outcome) {
      if (*alive) onWrite(run, leaf, node, outcome);
    };
    upserts_.enqueue(run->projectId, std::move(chain), std::move(report), run.get());
  } catch (...) {
    const QString error = errorText(std::current_exception());
    devLog(QStringLiteral("⚠️ Error processing file %1: %2").arg(name, error));
    if (copyMade) cleanupTempFile(copy, file.localFilePath);
    recordOutcome(*run, leaf.outcome, Kind::failed, error);
    // Whatever its upload may have stored is settled with the run's other notes at its end.
  }
  if (!*alive) co_return;
  endFile(*run);
}

bool PhotoSelectionSync::letIn(Run& run, const Leaf& leaf) {
  if (run.stopReason || run.roomClosed) return false;
  if (const auto twin = run.twins.find(leaf.leaf.id);
      twin != run.twins.end() && twin->second.status == u"SYNCED" && twin->second.url) {
    return true;  // skipped as synced: nothing to record
  }
  const qint64 fileBytes = run.room->remoteFileBytes(leaf.leaf, run.room->expectedUrl(leaf.leaf));
  const qint64 cost = fileBytes + run.room->folderCost(leaf.path);
  if (!run.room->fits(cost)) {
    run.roomClosed = true;
    return false;
  }
  run.room->add(cost);
  run.room->countFolders(leaf.path);
  run.expectedBytes[leaf.outcome] = fileBytes;
  ++run.fitted;
  return true;
}

void PhotoSelectionSync::onWrite(const std::shared_ptr<Run>& run, const Leaf& leaf, const RemoteObjectEntity& node,
                                 const UpsertQueue::Outcome& outcome) {
  // Within the run the latest write decides (a batch that failed may commit in a later flush of the run);
  // after its end the result stands, and only memory follows.
  run->awaitingWrite[leaf.outcome] = false;
  if (outcome.kind == UpsertQueue::Outcome::Kind::committed) {
    run->unrecorded.erase(leaf.outcome);
    forgetNote(*run, leaf.outcome);
  }
  switch (outcome.kind) {
    case UpsertQueue::Outcome::Kind::dropped:
      if (!run->ended) {
        recordOutcome(*run, leaf.outcome, SyncFileOutcome::Kind::failed, outcome.reason);
      } else {
        // Left queued by its run (the record could not be read then): its object goes with its photo.
        (void)removeDropped(run, leaf.outcome, node);
      }
      return;
    case UpsertQueue::Outcome::Kind::committed: {
      const bool open = isOpen(run->projectId);
      std::vector<RemoteObjectEntity>& tree = open ? *host_.record()->remoteFiles : *run->remoteFiles;
      photo_selection::updateProjectWithFileInFolder(tree, node, leaf.path);
      cache_.invalidate();
      if (!run->ended) recordOutcome(*run, leaf.outcome, SyncFileOutcome::Kind::synced);
      if (!open) return;
      if (run->ended) {
        host_.showData();
      } else {
        // With the run's counts, as every progress state of the run: a state with the fraction only would take
        // the counts, the file and the time off the progress card until the next file's state.
        emitProgress(*run, host_.loadingLabel().value_or(QStringLiteral("Processing")));
      }
      return;
    }
    case UpsertQueue::Outcome::Kind::failed:
      if (!run->ended)
        recordOutcome(*run, leaf.outcome, SyncFileOutcome::Kind::failed,
                      QStringLiteral("Its record write failed: ") + outcome.reason);
      return;
    case UpsertQueue::Outcome::Kind::refused:
      if (!run->ended) recordOutcome(*run, leaf.outcome, SyncFileOutcome::Kind::failed, outcome.reason);
      if (!run->stopReason) {
        run->stopReason = outcome.reason;
        // Once per run: every later file of the run fails for the same reason (the store's words stay in
        // the result).
        host_.tell(
            QStringLiteral("This project's record is full: the files not recorded yet stay "
                           "unsynced."));
      }
      return;
  }
}

void PhotoSelectionSync::forgetNote(Run& run, std::size_t index) {
  const auto noted = run.notes.find(index);
  if (noted == run.notes.end()) return;
  UnrecordedUploads::instance().forget(noted->second);
  run.notes.erase(noted);
}

QCoro::Task<> PhotoSelectionSync::removeNoted(std::shared_ptr<Run> run, std::size_t index, RemoteObjectEntity node) {
  const auto noted = run->notes.find(index);
  if (noted == run->notes.end()) co_return;
  const QString id = noted->second;
  run->notes.erase(noted);
  devLog(QStringLiteral("🧹 Deleting the uploaded file %1, which is not recorded").arg(node.name));
  auto settling = UnrecordedUploads::instance().settle({id});
  co_await std::move(settling);
}

QCoro::Task<> PhotoSelectionSync::removeDropped(std::shared_ptr<Run> run, std::size_t index, RemoteObjectEntity node) {
  auto alive = alive_;
  // An earlier write of it may still commit (one given up on for its time): the record says once none is under way.
  auto ending = upserts_.writesEnded(run->projectId);
  co_await std::move(ending);
  if (!*alive) co_return;
  auto removing = removeNoted(std::move(run), index, std::move(node));
  co_await std::move(removing);
}

QCoro::Task<> PhotoSelectionSync::settleUnrecorded(std::shared_ptr<Run> run) {
  auto alive = alive_;
  // What the last flush could not write is this run's to settle, not a later flush's.
  const std::vector<UpsertQueue::Taken> left = upserts_.takeOwnedBy(run.get());
  std::vector<QString> notes;
  std::map<QString, std::size_t> byNote;
  for (const auto& [index, note] : run->notes) {
    notes.push_back(note);
    byNote[note] = index;
  }
  if (notes.empty()) co_return;
  // A write that failed may have committed all the same (an answer lost on the way, or a write given up on
  // for its time that went on): the record says, once no write of it is under way any more.
  auto ending = upserts_.writesEnded(run->projectId);
  co_await std::move(ending);
  if (!*alive) co_return;
  auto settling = UnrecordedUploads::instance().settle(notes);
  const UploadSettlement settled = co_await std::move(settling);
  if (!*alive) co_return;
  for (const SettledUpload& upload : settled.uploads) {
    const std::size_t index = byNote.at(upload.id);
    const auto entry = run->unrecorded.find(index);
    run->settled[index] = upload.outcome;
    if (upload.outcome == SettledUpload::Outcome::kept) {
      // Nothing could be done now: the note stays for the next try, and the item waits for a later flush.
      if (entry == run->unrecorded.end()) continue;
      const Leaf leaf = entry->second.first;
      const RemoteObjectEntity node = entry->second.second;
      for (const UpsertQueue::Taken& item : left) {
        if (photo_selection::chainFile(item.chain).id != leaf.leaf.id) continue;
        auto report = [this, alive, run, leaf, node](const UpsertQueue::Outcome& outcome) {
          if (*alive) onWrite(run, leaf, node, outcome);
        };
        upserts_.enqueue(item.projectId, item.chain, std::move(report), nullptr);
        break;
      }
      continue;
    }
    run->notes.erase(index);
    if (entry == run->unrecorded.end()) continue;
    if (upload.outcome == SettledUpload::Outcome::recorded) {
      const auto [leaf, node] = entry->second;
      onWrite(run, leaf, node, UpsertQueue::Outcome{});
    } else {
      run->unrecorded.erase(entry);
    }
  }
}

// --- the unsync ---

namespace {

bool isUploadedFile(const RemoteObjectEntity& node) { return node.type != kFolder && node.url && !node.url->isEmpty(); }

void collectFiles(const std::vector<RemoteObjectEntity>& nodes, std::vector<RemoteObjectEntity>& files,
                  std::set<QString>& ids) {
  for (const RemoteObjectEntity& node : nodes) {
    if (isUploadedFile(node)) {
      files.push_back(node);
      ids.insert(node.id);
    }
    if (node.type == kFolder && node.children) collectFiles(*node.children, files, ids);
  }
}

}  // namespace

void PhotoSelectionSync::emitUnsyncProgress(const QString& projectId, const QString& label, double progress) {
  if (!isOpen(projectId)) return;
  host_.setLoading(label);
  photo_selection::SyncProgress shown;
  shown.progress = progress;
  host_.showProgress(shown);
}

void PhotoSelectionSync::pruneRemoteFiles(const QString& projectId, const std::set<QString>& ids) {
  if (ids.empty() || !host_.record() || host_.record()->id != projectId) return;
  // A new list, so that the screens see the change; the picks withdrawn leave the picked tree with it.
  host_.record()->remoteFiles = makeNodeList(photo_selection::filterTree(*host_.record()->remoteFiles, ids));
  host_.remoteTreeChanged();
}

QCoro::Task<bool> PhotoSelectionSync::deleteInBatches(QString projectId, std::vector<RemoteObjectEntity> files,
                                                      std::set<QString> pruned) {
  auto alive = alive_;
  // No record write brings these files back once their nodes and objects are gone (a write an earlier run left
  // queued, of a file the record holds by now): one under way ends first, the queued ones go.
  std::set<QString> fileIds;
  for (const RemoteObjectEntity& file : files) fileIds.insert(file.id);
  auto holding = upserts_.withhold(projectId, fileIds);
  co_await std::move(holding);
  if (!*alive) co_return false;
  struct Release {
    std::shared_ptr<bool> alive;
    photo_selection::UpsertQueue& queue;
    const QString& projectId;
    const std::set<QString>& ids;
    ~Release() {
      if (*alive) queue.release(projectId, ids);
    }
  } release{alive, upserts_, projectId, fileIds};
  upserts_.forget(projectId, fileIds);
  const int total = int(files.size());
  auto sizing = getEffectiveBatchSize();
  const int batchSize = std::clamp(co_await std::move(sizing), 1, 50);
  if (!*alive) co_return false;
  const int batches = (total + batchSize - 1) / batchSize;
  QStringList undeleted;
  const auto reportUndeleted = [&] {
    if (undeleted.isEmpty()) return;
    devLog(QStringLiteral("Stored files that could not be deleted: ") + undeleted.join(QStringLiteral(", ")));
    host_.tell(
        undeleted.size() == 1
            ? QStringLiteral("1 stored file could not be deleted from the cloud. Check logs.")
            : QStringLiteral("%1 stored files could not be deleted from the cloud. Check logs.").arg(undeleted.size()));
  };
  std::set<QString> deleted;  // the files of the batches that committed
  int processed = 0;
  for (int n = 1; n <= batches; ++n) {
    processed = (n - 1) * batchSize;
    emitUnsyncProgress(projectId, kUnsyncing, photo_selection::progressFraction(processed, total));
    const auto from = files.begin() + (n - 1) * batchSize;
    std::vector<RemoteObjectEntity> batch(from, files.begin() + std::min(total, n * batchSize));
    auto deleting = usecases_.deleteRemoteFiles->call(projectId, batch);
    const Result<RemoteFilesDeletion> result = co_await std::move(deleting);
    if (!*alive) co_return false;
    if (result.isLeft()) {
      devLog(QStringLiteral("❌ Failed to delete batch %1/%2: %3").arg(n).arg(batches).arg(result.left().message()));
      // What the committed batches took out of the cloud leaves memory too; the rest still shows as synced.
      pruneRemoteFiles(projectId, deleted);
      if (!deleted.empty()) cache_.invalidate();
      host_.setLoading(std::nullopt);
      if (isOpen(projectId)) host_.showFailure(result.left());
      reportUndeleted();
      if (!deleted.empty()) {
        auto noting = ProjectActivity::noteWork(projectId);
        co_await std::move(noting);
      }
      co_return false;
    }
    undeleted << result.right().undeletedObjects;
    for (const RemoteObjectEntity& file : batch) deleted.insert(file.id);
    processed += int(batch.size());
    emitUnsyncProgress(projectId, kUnsyncing, photo_selection::progressFraction(processed, total));
  }
  pruneRemoteFiles(projectId, pruned);
  cache_.invalidate();
  reportUndeleted();
  co_return true;
}

QCoro::Task<> PhotoSelectionSync::unSyncAllFiles() {
  if (!host_.hasOpenFolder()) co_return;
  if (host_.runningSyncs() > 0) {
    host_.tell(kBusy);
    co_return;
  }
  photo_selection::BusyGuard guard = host_.beginSync();
  const QString projectId = host_.record()->id;
  emitUnsyncProgress(projectId, QStringLiteral("Preparing to unsync all files"), 0);
  std::vector<RemoteObjectEntity> files;
  std::set<QString> ids;
  collectFiles(*host_.record()->remoteFiles, files, ids);
  const bool unsynced = !files.empty();
  if (unsynced) {
    auto deleting = deleteInBatches(projectId, std::move(files), std::move(ids));
    if (!co_await std::move(deleting)) co_return;
    devLog(QStringLiteral("✅ All remote files unsynced"));
  }
  if (isOpen(projectId)) {
    host_.setLoading(std::nullopt);
    host_.showData();
  }
  auto noting = ProjectActivity::noteWork(unsynced ? projectId : QString());
  co_await std::move(noting);
}

QCoro::Task<> PhotoSelectionSync::unSyncSelectedFiles(ReadOnlyList<QString> fileIds) {
  if (!host_.hasOpenFolder()) co_return;
  if (host_.runningSyncs() > 0) {
    host_.tell(kBusy);
    co_return;
  }
  photo_selection::BusyGuard guard = host_.beginSync();
  const QString projectId = host_.record()->id;
  emitUnsyncProgress(projectId, QStringLiteral("Preparing to unsync"), 0);

  std::unordered_map<QString, RemoteObjectEntity> built;
  const std::unordered_map<QString, RemoteObjectEntity>* lookup = nullptr;
  if (cache_.isValid() && cache_.files()) {
    lookup = cache_.files();
  } else {
    cache_.update(*host_.record()->remoteFiles);
    built = *cache_.files();
    lookup = &built;
  }
  // The selected nodes, each once, in the order met: the ids of the event, and below each selected folder.
  std::set<QString> visited;
  std::vector<RemoteObjectEntity> selectedNodes;
  std::function<void(const QString&)> collect = [&](const QString& id) {
    if (!visited.insert(id).second) return;
    const auto found = lookup->find(id);
    if (found == lookup->end()) return;
    selectedNodes.push_back(found->second);
    const RemoteObjectEntity& node = found->second;
    if (node.type == kFolder && node.children)
      for (const RemoteObjectEntity& child : *node.children) collect(child.id);
  };
  for (const QString& id : fileIds) collect(id);
  std::vector<RemoteObjectEntity> files;
  for (const RemoteObjectEntity& node : selectedNodes)
    if (isUploadedFile(node)) files.push_back(node);
  const bool unsynced = !files.empty();
  if (unsynced) {
    std::set<QString> pruned(fileIds.begin(), fileIds.end());
    for (const RemoteObjectEntity& node : selectedNodes) pruned.insert(node.id);
    auto deleting = deleteInBatches(projectId, std::move(files), std::move(pruned));
    if (!co_await std::move(deleting)) co_return;
    devLog(QStringLiteral("✅ Selected files unsynced: %1").arg(fileIds.size()));
  }
  if (isOpen(projectId)) {
    host_.setLoading(std::nullopt);
    host_.showData();
  }
  auto noting = ProjectActivity::noteWork(unsynced ? projectId : QString());
  co_await std::move(noting);
}

}  // namespace tarnovella
