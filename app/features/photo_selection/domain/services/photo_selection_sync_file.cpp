#include "features/photo_selection/domain/services/photo_selection_sync.h"

#include "features/photo_selection/domain/services/photo_selection_sync_run.h"

namespace tarnovella {

using namespace sync_detail;
using photo_selection::UpsertQueue;

namespace {

// A run's notes of unrecorded uploads, by their ids, and the file each stands for.
struct RunNotes {
  std::vector<QString> ids;
  std::map<QString, std::size_t> fileOf;
};

RunNotes runNotes(const std::map<std::size_t, QString>& notes) {
  RunNotes held;
  for (const auto& [index, note] : notes) {
    held.ids.push_back(note);
    held.fileOf[note] = index;
  }
  return held;
}

}  // namespace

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

// One file of a run, step by step: ended at once (skipped as synced, the run stopped, its file missing), begun,
// compressed, uploaded, recorded. A step that ends the file gives false (or nothing) with the file's end told.
QCoro::Task<> PhotoSelectionSync::processFileLeaf(std::shared_ptr<Run> run, Leaf leaf) {
  auto alive = alive_;
  FileWork work;
  work.leaf = std::move(leaf);
  const LocalObjectEntity& file = work.leaf.leaf;
  try {
    if (endsAtOnce(*run, work.leaf)) co_return;
    startFile(*run, work);
    auto compressing = compressFile(run, work);
    const bool compressed = co_await std::move(compressing);
    if (!*alive || !compressed) co_return;
    auto uploading = uploadFile(run, work);
    const std::optional<QString> url = co_await std::move(uploading);
    if (!*alive || !url) co_return;
    auto recording = recordUpload(run, work, *url);
    const bool recorded = co_await std::move(recording);
    if (!*alive || !recorded) co_return;
  } catch (...) {
    const QString error = errorText(std::current_exception());
    devLog(QStringLiteral("⚠️ Error processing file %1: %2").arg(file.name, error));
    if (work.copyMade) cleanupTempFile(*run, work.copy, file.localFilePath);
    recordOutcome(*run, work.leaf.outcome, SyncFileOutcome::Kind::failed, error);
    // Whatever its upload may have stored is settled with the run's other notes at its end.
  }
  if (!*alive) co_return;
  endFile(*run);
}

bool PhotoSelectionSync::endsAtOnce(Run& run, const Leaf& leaf) {
  using Kind = SyncFileOutcome::Kind;
  const LocalObjectEntity& file = leaf.leaf;
  const QString& name = file.name;
  if (const auto twin = run.twins.find(file.id);
      twin != run.twins.end() && twin->second.status == u"SYNCED" && twin->second.url) {
    devLog(QStringLiteral("⏭️ Skipping already synced file: ") + name);
    ++skippedFiles_;
    ++compressedFiles_;
    ++uploadedFiles_;
    recordOutcome(run, leaf.outcome, Kind::skipped);
    endFile(run);
    return true;
  }
  if (run.stopReason) {
    recordOutcome(run, leaf.outcome, Kind::failed, *run.stopReason);
    endFile(run);
    return true;
  }
  const QFileInfo info(file.localFilePath);
  if (!info.exists()) {
    // Moved or removed outside the program since its import: there is nothing to send.
    devLog(QStringLiteral("❌ Not synced, its file is missing: %1 (%2)").arg(name, file.localFilePath));
    recordOutcome(run, leaf.outcome, Kind::failed, fileMissingReason());
    run.missing.emplace(leaf.outcome, name);
    endFile(run);
    return true;
  }
  return false;
}

void PhotoSelectionSync::startFile(Run& run, FileWork& work) {
  const LocalObjectEntity& file = work.leaf.leaf;
  const QString& name = file.name;
  emitProgress(run, QStringLiteral("Compressing"));

  qint64& size = work.size;
  const QFileInfo info(file.localFilePath);
  if (info.exists() && info.isFile()) {
    size = info.size();
    printLine(QStringLiteral("🔍 Original file size: %1 = %2 MB").arg(name).arg(double(size) / 1048576.0, 0, 'f', 2));
  } else {
    printLine(QStringLiteral("⚠️ Could not get original file size for %1: no readable file at %2")
                  .arg(name, file.localFilePath));
  }

  // The copy keeps the file's name, so the object's name is known before the copy is made.
  RemoteObjectEntity& node = work.node;
  node.id = file.id;
  node.name = file.name;
  node.type = file.type;
  node.createdAt = file.createdAt;
  node.status = QStringLiteral("NS");
  work.object = rawFileObjectName(run.projectId, file.id, file.localFilePath);
}

QCoro::Task<bool> PhotoSelectionSync::compressFile(std::shared_ptr<Run> run, FileWork& work) {
  auto alive = alive_;
  using Kind = SyncFileOutcome::Kind;
  const LocalObjectEntity& file = work.leaf.leaf;
  const QString& name = file.name;
  const Leaf& leaf = work.leaf;
  const RemoteObjectEntity& node = work.node;
  const QString& object = work.object;
  const qint64 size = work.size;
  devLog(QStringLiteral("🗜️ compress start: ") + name);
  ++active_.compressions;
  auto monitoring = photo_selection::monitorResources(active_);
  co_await std::move(monitoring);
  if (!*alive) co_return false;
  currentFileBeingProcessed_ = name;
  emitProgress(*run, QStringLiteral("Compressing ") + name);

  auto timing = photo_selection::calculateCompressTimeout(size);
  const std::chrono::milliseconds compressLimit = co_await std::move(timing);
  // The upload is noted while the file compresses, so that the note is on disk by the time the upload may
  // begin: however the run ends, what it stores is then recorded or removed.
  auto noting = UnrecordedUploads::instance().note(
      QString::fromLatin1(photo_selection::kUnrecordedKind), run->projectId, {object},
      photo_selection::unrecordedDetails(*usecases_.createRemoteFiles->remoteNodeForm(),
                                         photo_selection::buildRemoteChainForFile(leaf.path, node)));
  auto trying = tryCompress(run, work, compressLimit);
  const CompressTry tried = co_await std::move(trying);
  const std::optional<QString>& compressError = tried.error;
  const std::optional<QString>& refusal = tried.refusal;
  if (!*alive) co_return false;
  --active_.compressions;
  {
    const QString noted = co_await std::move(noting);
    if (!*alive) co_return false;
    run->notes[leaf.outcome] = noted;
  }
  // No upload follows these: the note goes.
  if (compressError || refusal || run->stopReason) forgetNote(*run, leaf.outcome);
  if (compressError) {
    devLog(QStringLiteral("❌ Compression failed for %1: %2").arg(name, *compressError));
    recordOutcome(*run, leaf.outcome, Kind::failed, QStringLiteral("Compression failed: ") + *compressError);
    endFile(*run);
    co_return false;
  }
  if (refusal) {
    // Sent as it is, the customer's gallery would get a broken picture (or one no browser opens).
    devLog(QStringLiteral("❌ Not a picture, not uploaded: %1: %2").arg(name, *refusal));
    recordOutcome(*run, leaf.outcome, Kind::failed, QStringLiteral("Not a picture: ") + *refusal);
    run->notPictures.emplace(leaf.outcome, QStringLiteral("%1 (%2)").arg(name, *refusal));
    endFile(*run);
    co_return false;
  }
  ++compressedFiles_;
  devLog(QStringLiteral("🗜️ compress done: ") + name);

  co_return true;
}

QCoro::Task<PhotoSelectionSync::CompressTry> PhotoSelectionSync::tryCompress(std::shared_ptr<Run> run, FileWork& work,
                                                                             std::chrono::milliseconds compressLimit) {
  const LocalObjectEntity& file = work.leaf.leaf;
  const QString& name = file.name;
  CompressTry tried;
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
    work.copy = compressed.path;
    tried.refusal = compressed.refusal;
    work.copyMade = !tried.refusal;
  } catch (...) {
    tried.error = errorText(std::current_exception());
  }
  co_return tried;
}

QCoro::Task<std::optional<QString>> PhotoSelectionSync::uploadFile(std::shared_ptr<Run> run, FileWork& work) {
  auto alive = alive_;
  using Kind = SyncFileOutcome::Kind;
  const LocalObjectEntity& file = work.leaf.leaf;
  const QString& name = file.name;
  const Leaf& leaf = work.leaf;
  const qint64 size = work.size;
  const QString& copy = work.copy;
  if (run->stopReason) {
    cleanupTempFile(*run, copy, file.localFilePath);
    recordOutcome(*run, leaf.outcome, Kind::failed, *run->stopReason);
    endFile(*run);
    co_return std::nullopt;
  }
  emitProgress(*run, QStringLiteral("Uploading ") + name);
  devLog(QStringLiteral("⬆️ upload start: ") + name);
  ++active_.uploads;
  auto monitoringUpload = photo_selection::monitorResources(active_);
  co_await std::move(monitoringUpload);
  if (!*alive) co_return std::nullopt;
  emitProgress(*run, QStringLiteral("Uploading ") + name);

  auto uploadTiming = photo_selection::calculateUploadTimeout(size);
  const std::chrono::milliseconds uploadLimit = co_await std::move(uploadTiming);
  // Every attempt of the step: one whose time ran out is stopped there, and the run's Stop stops the one under
  // way; either may have stored its object all the same, when its transfer had ended.
  const Stoppable attempts;
  run->uploading.push_back(attempts);
  auto trying = tryUpload(run, work, attempts, uploadLimit);
  const UploadTry tried = co_await std::move(trying);
  const std::optional<QString>& uploadError = tried.error;
  const bool stoppedMidway = tried.stoppedMidway;
  if (!*alive) co_return std::nullopt;
  std::erase(run->uploading, attempts);
  // The attempts given up on were stopped, and the file is settled only once all have ended, so that none
  // stores its object after the file's outcome was decided. One that stored it all the same (its transfer
  // had ended) stored it under the file's one object name: on success that is the object whose address is
  // recorded; on failure it is deleted, so that nothing is stored for a file reported failed. A stopped run
  // waits for none of them: what one stores after all, the next sync finds and records.
  if (!run->stoppedBy) {
    auto ending = attempts.untilEnded();
    co_await std::move(ending);
    if (!*alive) co_return std::nullopt;
  }
  const bool stored = attempts.gaveResultAfterStop() || !attempts.hasEnded();
  --active_.uploads;
  // Not while an attempt may still read it: the copy then goes with the program's temporary folder.
  if (!stoppedMidway) cleanupTempFile(*run, copy, file.localFilePath);
  work.copyMade = false;
  if (uploadError) {
    auto failing = failUpload(run, work, *uploadError, stored);
    co_await std::move(failing);
    co_return std::nullopt;
  }
  co_return tried.url;
}

QCoro::Task<> PhotoSelectionSync::failUpload(std::shared_ptr<Run> run, const FileWork& work, QString error,
                                             bool stored) {
  auto alive = alive_;
  using Kind = SyncFileOutcome::Kind;
  const QString& name = work.leaf.leaf.name;
  const Leaf& leaf = work.leaf;
  const RemoteObjectEntity& node = work.node;
  if (run->stoppedBy) {
    devLog(QStringLiteral("⏹️ Upload of %1 stopped: %2").arg(name, error));
    recordOutcome(*run, leaf.outcome, Kind::failed, *run->stoppedBy);
    if (stored) devLog(QStringLiteral("⏹️ %1 may be stored: its note settles it").arg(name));
    endFile(*run);
    co_return;
  }
  if (stored) {
    auto removing = removeNoted(run, leaf.outcome, node);
    co_await std::move(removing);
    if (!*alive) co_return;
  } else {
    forgetNote(*run, leaf.outcome);
  }
  devLog(QStringLiteral("❌ Upload failed for %1: %2").arg(name, error));
  host_.tell(QStringLiteral("Failed to upload %1: Upload failed").arg(name));
  recordOutcome(*run, leaf.outcome, Kind::failed, QStringLiteral("Upload failed: ") + error);
  endFile(*run);
}

QCoro::Task<PhotoSelectionSync::UploadTry> PhotoSelectionSync::tryUpload(std::shared_ptr<Run> run, const FileWork& work,
                                                                         Stoppable attempts,
                                                                         std::chrono::milliseconds uploadLimit) {
  const LocalObjectEntity& file = work.leaf.leaf;
  const QString& name = file.name;
  const QString& copy = work.copy;
  UploadTry tried;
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
      tried.url = std::move(*uploaded);
    } else {
      tried.stoppedMidway = true;
      tried.error = *run->stoppedBy;
    }
  } catch (...) {
    tried.error = errorText(std::current_exception());
  }
  co_return tried;
}

QCoro::Task<bool> PhotoSelectionSync::recordUpload(std::shared_ptr<Run> run, FileWork& work, QString url) {
  auto alive = alive_;
  using Kind = SyncFileOutcome::Kind;
  const LocalObjectEntity& file = work.leaf.leaf;
  const QString& name = file.name;
  const Leaf& leaf = work.leaf;
  RemoteObjectEntity node = work.node;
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
      if (!*alive) co_return false;
      endFile(*run);
      co_return false;
    }
    run->room->add(more);
  }
  RemoteObjectEntity chain = photo_selection::buildRemoteChainForFile(leaf.path, node);
  if (const auto noted = run->notes.find(leaf.outcome); noted != run->notes.end())
    UnrecordedUploads::instance().amend(
        noted->second, photo_selection::unrecordedDetails(*usecases_.createRemoteFiles->remoteNodeForm(), chain));
  devLog(QStringLiteral("📝 enqueue upsert: ") + name);
  run->awaitingWrite[leaf.outcome] = true;
  run->unrecorded.insert_or_assign(leaf.outcome, std::make_pair(leaf, node));
  // The file shows as synced once its write committed (onWrite merges it into the record then).
  auto report = [this, alive, run, leaf, node](const UpsertQueue::Outcome& outcome) {
    if (*alive) onWrite(run, leaf, node, outcome);
  };
  upserts_.enqueue(run->projectId, std::move(chain), std::move(report), run.get());
  co_return true;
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
  const RunNotes held = runNotes(run->notes);
  if (held.ids.empty()) co_return;
  // A write that failed may have committed all the same (an answer lost on the way, or a write given up on
  // for its time that went on): the record says, once no write of it is under way any more.
  auto ending = upserts_.writesEnded(run->projectId);
  co_await std::move(ending);
  if (!*alive) co_return;
  auto settling = UnrecordedUploads::instance().settle(held.ids);
  const UploadSettlement settled = co_await std::move(settling);
  if (!*alive) co_return;
  for (const SettledUpload& upload : settled.uploads) {
    const std::size_t index = held.fileOf.at(upload.id);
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
  const RunNotes held = runNotes(run->notes);
  if (held.ids.empty()) co_return;
  auto settling = UnrecordedUploads::instance().settle(held.ids, UnrecordedUploads::Settle::recordWherePossible);
  const UploadSettlement settled = co_await std::move(settling);
  if (!*alive) co_return;
  for (const SettledUpload& upload : settled.uploads) {
    const std::size_t index = held.fileOf.at(upload.id);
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

}  // namespace tarnovella
