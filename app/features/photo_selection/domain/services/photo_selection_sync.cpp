#include "features/photo_selection/domain/services/photo_selection_sync.h"

#include "features/photo_selection/domain/services/photo_selection_sync_run.h"

namespace tarnovella {

using namespace sync_detail;
using photo_selection::UpsertQueue;

int SyncRunResult::count(SyncFileOutcome::Kind kind) const {
  return int(std::ranges::count_if(files, [kind](const SyncFileOutcome& file) { return file.kind == kind; }));
}

const SyncFileOutcome* SyncRunResult::find(const QString& id) const {
  const auto found = std::ranges::find_if(files, [&](const SyncFileOutcome& file) { return file.id == id; });
  return found == files.end() ? nullptr : &*found;
}

PhotoSelectionSync::PhotoSelectionSync(photo_selection::SyncHost& host, Usecases usecases)
    : host_(host),
      usecases_(std::move(usecases)),
      upserts_(
          [writer = usecases_.createRemoteFiles](QString projectId, std::vector<RemoteObjectEntity> chains,
                                                 std::stop_token stop) {
            return writer->call(std::move(projectId), std::move(chains), std::move(stop));
          },
          [this] { return getEffectiveBatchSize(); },
          [&host](const QString& projectId, const std::vector<const RemoteObjectEntity*>& chains) {
            // Only the open project's raw tree is known here; its removals drop their own items.
            const PhotoSelectionProjectEnity* record = host.record();
            if (!record || record->id != projectId) return std::vector<bool>(chains.size(), true);
            std::set<QString> ids;
            for (const RemoteObjectEntity* chain : chains) ids.insert(photo_selection::chainFile(*chain).id);
            const std::set<QString> standing = photo_selection::idsInTree(*record->rawFiles, ids);
            std::vector<bool> kept;
            kept.reserve(chains.size());
            for (const RemoteObjectEntity* chain : chains)
              kept.push_back(standing.contains(photo_selection::chainFile(*chain).id));
            return kept;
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
  if (!admitRun()) co_return;
  photo_selection::BusyGuard guard = host_.beginSync();
  auto alive = alive_;
  std::shared_ptr<Run> run = beginRun(selected);
  // However the handler leaves, nothing waits on the run's stop any more.
  const auto ending = qScopeGuard([run] {
    run->ended = true;
    run->stopSignal.complete();
    run->budget.reset();
  });
  // The files of the run are those of the record at its start; later imports wait for the next run.
  const std::vector<LocalObjectEntity> rawFiles = *host_.record()->rawFiles;
  auto settling = settleLeftOver(run);
  co_await std::move(settling);
  if (!*alive) co_return;
  auto preparing = preparePools(run);
  const int fileSize = co_await std::move(preparing);
  if (!*alive) co_return;
  showPreparing(*run);
  std::vector<Leaf> leaves = takeFiles(*run, rawFiles, fileIds);
  if (!leaves.empty()) {
    auto measuring = measureRoom(run);
    co_await std::move(measuring);
    if (!*alive) co_return;
  }
  startCounts(*run, int(leaves.size()));
  if (selected && leaves.empty()) {
    lastResult_ = run->result;
    finishRun(*run);
    co_return;
  }
  if (!selected) {
    devLog(QStringLiteral("🔍 Debug: Total raw files: %1").arg(rawFiles.size()));
    devLog(QStringLiteral("🔍 Debug: Total remote files: %1").arg(run->remoteFiles->size()));
    devLog(QStringLiteral("🔍 Debug: Calculated unsynced files: %1").arg(run->totalFiles));
    devLog(QStringLiteral("🔍 Debug: Files in sync queue: %1").arg(leaves.size()));
  }
  run->queued = std::move(leaves);
  auto running = runFiles(run, fileSize);
  const std::optional<QString> fatal = co_await std::move(running);
  if (!*alive) co_return;
  endRun(run, fatal);
  // What the run synced is work on the project, whatever ended the run.
  const QString workedOn = run->result.count(SyncFileOutcome::Kind::synced) > 0 ? run->projectId : QString();
  if (fatal) {
    failRun(*run, *fatal);
  } else {
    tellEnd(*run);
    finishRun(*run);
  }
  auto noting = ProjectActivity::noteWork(workedOn);
  co_await std::move(noting);
}

bool PhotoSelectionSync::admitRun() {
  if (!host_.hasOpenFolder()) return false;
  if (host_.runningSyncs() > 0) {
    host_.tell(kBusy);
    return false;
  }
  // A project whose folder was moved or removed outside the program has nothing to send: said once, not file by
  // file.
  if (const QString folder = LocalStorageService::projectFolderPath(host_.record()->id).value_or(QString());
      !host_.record()->rawFiles->empty() && !QFileInfo(folder).isDir()) {
    devLog(QStringLiteral("Sync refused: the folder of project %1 is missing: %2").arg(host_.record()->id, folder));
    host_.tell(
        QStringLiteral("The folder of this project is missing: %1. Nothing was synced.").arg(QDir::cleanPath(folder)));
    return false;
  }
  return true;
}

std::shared_ptr<PhotoSelectionSync::Run> PhotoSelectionSync::beginRun(bool selected) {
  auto alive = alive_;
  auto run = std::make_shared<Run>();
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
  indexTwins(*run->remoteFiles, run->twins);
  return run;
}

QCoro::Task<> PhotoSelectionSync::settleLeftOver(std::shared_ptr<Run> run) {
  // The next try for what earlier runs of this project left unrecorded (the cloud out of reach then, or a
  // run of an earlier process), before this run uploads anything. A file it records still counts as unsynced
  // here: its upload finds the object stored and records it again, which changes nothing. The screen shows it
  // synced at once, as the record holds it, also when this run does not take it (Sync Selected of others).
  auto alive = alive_;
  auto settlingLeftOver = UnrecordedUploads::instance().settleLeftOver(
      QString::fromLatin1(photo_selection::kUnrecordedKind), run->projectId);
  const UploadSettlement leftOver = co_await std::move(settlingLeftOver);
  if (!*alive || leftOver.recorded == 0) co_return;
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

QCoro::Task<int> PhotoSelectionSync::preparePools(std::shared_ptr<Run> run) {
  auto alive = alive_;
  auto sizingCompress = poolSize(DeviceInfo::getRecommendedCompressPool());
  const int compressSize = co_await std::move(sizingCompress);
  auto sizingUpload = poolSize(DeviceInfo::getRecommendedUploadPool());
  const int uploadSize = co_await std::move(sizingUpload);
  auto sizingFiles = poolSize(DeviceInfo::getRecommendedFileProcessPool());
  const int fileSize = co_await std::move(sizingFiles);
  if (!*alive) co_return fileSize;
  run->compressPool = std::make_unique<TaskPool>(compressSize);
  run->uploadPool = std::make_unique<TaskPool>(uploadSize);
  devLog(QStringLiteral("🚀 Sync %1started with settings - compression: %2 | upload: %3 | fileProcess: %4")
             .arg(run->selected ? QStringLiteral("selected ") : QString())
             .arg(compressSize)
             .arg(uploadSize)
             .arg(fileSize));
  if (run->selected) co_return fileSize;
  auto readingDelay = photo_selection::settingOr<int>(QStringLiteral("operationDelayMs"), 500);
  const int delay = co_await std::move(readingDelay);
  auto readingMemory = photo_selection::settingOr<bool>(QStringLiteral("enableMemoryOptimization"), true);
  const bool memory = co_await std::move(readingMemory);
  auto readingThrottling = photo_selection::settingOr<bool>(QStringLiteral("enableThrottling"), true);
  const bool throttling = co_await std::move(readingThrottling);
  devLog(QStringLiteral("⚙️ Performance settings - operationDelay: %1ms | memoryOptimization: %2 | throttling: %3")
             .arg(delay)
             .arg(memory ? "true" : "false")
             .arg(throttling ? "true" : "false"));
  try {
    auto testing = PerformanceSettingsService::instance().testSettings();
    co_await std::move(testing);
  } catch (...) {
    devLog(QStringLiteral("⚠️ Settings test failed: ") + errorText(std::current_exception()));
  }
  co_return fileSize;
}

void PhotoSelectionSync::showPreparing(Run& run) {
  const bool open = isOpen(run.projectId);
  if (open) host_.setLoading(kPreparing);
  syncStartMs_ = Clock::instance().nowMs();
  syncFileCount_ = 0;
  if (open) {
    photo_selection::SyncProgress starting;
    starting.progress = 0.0;
    host_.showProgress(starting);
  }
}

std::vector<PhotoSelectionSync::Leaf> PhotoSelectionSync::takeFiles(Run& run,
                                                                    const std::vector<LocalObjectEntity>& rawFiles,
                                                                    const std::vector<QString>& fileIds) {
  const bool selected = run.selected;
  // Which files the run takes: Sync All every file without an uploaded twin; Sync Selected those of them
  // under the selection (a synced file is never sent again, so a customer's pick stays). A file whose earlier
  // upload is still noted (its record write waits in the queue, or the record was out of reach to settle it
  // just now) is not uploaded again: both uploads would share one object, which settling either could delete
  // from under the other's record write. Its waiting write, or a later run's start, records it.
  std::set<QString> stillNoted;
  for (const UnrecordedUpload& upload : UnrecordedUploads::instance().noted()) {
    if (upload.kind != QLatin1String(photo_selection::kUnrecordedKind) || upload.projectId != run.projectId) continue;
    if (const std::optional<RemoteObjectEntity> chain =
            photo_selection::unrecordedChain(*usecases_.createRemoteFiles->remoteNodeForm(), upload))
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
        const auto twin = run.twins.find(node.id);
        const bool synced = twin != run.twins.end() && twin->second.synced();
        run.result.files.push_back(SyncFileOutcome{node.id, node.name, SyncFileOutcome::Kind::skipped, {}});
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
          run.result.files.back().kind = SyncFileOutcome::Kind::failed;
          run.result.files.back().reason = QStringLiteral("An earlier upload of it waits for its record write");
          return;
        }
        if (logging) devLog(QStringLiteral("🔍 Debug: Adding unsynced file: ") + nameAndId(node));
        run.result.files.back().kind = SyncFileOutcome::Kind::failed;
        run.result.files.back().reason = QStringLiteral("Not finished");
        leaves.push_back(Leaf{node, path, run.result.files.size() - 1});
      };
  std::vector<LocalObjectEntity> path;
  for (const LocalObjectEntity& node : rawFiles) walk(node, path, false);
  run.awaitingWrite.assign(run.result.files.size(), false);
  return leaves;
}

QCoro::Task<> PhotoSelectionSync::measureRoom(std::shared_ptr<Run> run) {
  // Only what the record can hold is uploaded: each file with its node and the folders its chain adds. A file
  // is let in when its turn comes, measured with the addresses the uploads before it have shown (so the
  // measuring is spread over the run instead of stalling its start); once one finds no room, no later file
  // is let in: none jumps the queue. Measured in a worker: the whole record's stored size.
  auto alive = alive_;
  auto measuring = [record = photo_selection::detachedRecord(*host_.record()),
                    measure = usecases_.createRemoteFiles->recordMeasure()] {
    return photo_selection::RecordRoom(record, measure);
  };
  run->room.emplace(co_await runInWorker(std::move(measuring)));
  if (!*alive) co_return;
  run->expectedBytes.assign(run->result.files.size(), 0);
}

void PhotoSelectionSync::startCounts(Run& run, int planned) {
  run.totalFiles = planned;
  syncFileCount_ = run.totalFiles;
  totalFilesToCompress_ = run.totalFiles;
  totalFilesToUpload_ = run.totalFiles;
  compressedFiles_ = 0;
  uploadedFiles_ = 0;
  skippedFiles_ = 0;
  currentFileBeingProcessed_.reset();
}

QCoro::Task<std::optional<QString>> PhotoSelectionSync::runFiles(std::shared_ptr<Run> run, int fileSize) {
  auto alive = alive_;
  try {
    // The file-processing pool's places, each taking the next file when its last one ends. Each place starts
    // a turn of the event loop after the one before: a file's start publishes its states and starts its
    // compression, and all of them at once would hold the window up for more than a frame.
    std::vector<QCoro::Task<>> lanes;
    const int laneCount = std::min<int>(fileSize, int(run->queued.size()));
    for (int lane = 0; lane < laneCount; ++lane) {
      if (lane > 0) {
        auto turning = nextTurn();
        co_await std::move(turning);
        if (!*alive) co_return std::nullopt;
      }
      lanes.push_back(fileLane(run));
    }
    for (QCoro::Task<>& lane : lanes) co_await std::move(lane);
    if (!*alive) co_return std::nullopt;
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
      if (!*alive) co_return std::nullopt;
    }
    if (!run->stoppedBy) {
      auto settling = unlessStopped(settleUnrecorded(run), run->stopSignal);
      co_await std::move(settling);
      if (!*alive) co_return std::nullopt;
    }
    auto deleting = run->tempDeletes.drain();
    co_await std::move(deleting);
    if (!*alive) co_return std::nullopt;
    cache_.invalidate();
  } catch (...) {
    co_return errorText(std::current_exception());
  }
  co_return std::nullopt;
}

void PhotoSelectionSync::endRun(const std::shared_ptr<Run>& run, const std::optional<QString>& fatal) {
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
}

void PhotoSelectionSync::failRun(Run& run, const QString& fatal) {
  devLog((run.selected ? QStringLiteral("❌ syncSelectedFiles fatal error: ")
                       : QStringLiteral("❌ syncAllFilesOptimized fatal error: ")) +
         fatal);
  cleanupOnError();
  run.ended = true;
  host_.setLoading(std::nullopt);
  if (isOpen(run.projectId)) host_.showFailure(ServerFailure(fatal));
}

void PhotoSelectionSync::tellEnd(Run& run) {
  if (!run.notPictures.empty()) {
    QStringList files;
    for (const auto& [index, file] : run.notPictures) files << file;
    host_.tell(PictureCheck::refusedFilesMessage(files, QStringLiteral("synced")), files);
  }
  if (!run.missing.empty()) {
    QStringList files;
    for (const auto& [index, file] : run.missing) files << file;
    host_.tell(missingFilesMessage(files, QStringLiteral("synced")));
  }
  if (!run.noRoom.isEmpty())
    host_.tell(photo_selection::roomMessage(run.fitted, run.noRoom, QStringLiteral("synced")), run.noRoom);
  if (run.stoppedBy) host_.tell(stoppedMessage(run.result, *run.stoppedBy));
  if (run.selected) devLog(QStringLiteral("✅ Selected files synced to remote"));
}

void PhotoSelectionSync::finishRun(Run& run) {
  run.ended = true;
  if (!isOpen(run.projectId)) return;
  host_.remoteTreeChanged();
  host_.setLoading(std::nullopt);
  host_.showData();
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

void PhotoSelectionSync::cleanupOnError() {
  active_.compressions = 0;
  active_.uploads = 0;
  currentFileBeingProcessed_.reset();
  devLog(QStringLiteral("🧹 Resources cleaned up due to error"));
}

void PhotoSelectionSync::cleanupTempFile(Run& run, const QString& copy, const QString& source) {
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
  // Deleting a copy just written takes the file system a millisecond or more: a worker does it, so that
  // neither the window nor the file's lane waits for it. The run ends once its deletes have.
  auto deleting = [copy] { return deleteTempCopy(copy); };
  run.tempDeletes.add(std::move(deleting));
}

}  // namespace tarnovella
