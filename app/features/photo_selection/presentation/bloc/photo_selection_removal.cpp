/*
 * Deletes picked photos and folders of a project's raw tree, from the record and from the disk.
 * Picks with an id that is already synced are sorted out first, record writes of the rest are held
 * off, then their raw references leave the record, their files and folders leave the disk, and
 * last their nodes leave the tree in memory. Each stage works on the list the one before it left,
 * and a failure at the record ends the run before a file is touched.
 */
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include "core/async/clock.h"
#include "core/async/run_in_worker.h"
#include "core/async/sleep.h"
#include "core/async/task_pool.h"
#include "core/bloc/dev_log.h"
#include "core/services/app_functions.h"
#include "core/services/device_info.h"
#include "core/services/file_copy.h"
#include "core/services/local_storage_service.h"
#include "core/services/project_activity.h"
#include "core/services/running_work.h"
#include "core/services/service_error.h"
#include "features/photo_selection/domain/services/photo_selection_capacity.h"
#include "features/photo_selection/domain/services/photo_selection_file_work.h"
#include "features/photo_selection/domain/services/photo_selection_sync_rules.h"
#include "features/photo_selection/domain/services/photo_selection_upserts.h"

namespace tarnovella {
namespace {

using photo_selection::DiskDelete;

const QString kRemoving = QStringLiteral("Removing");

// A delete on disk, made in a worker; one that throws counts as not done, with its text.
QCoro::Task<DiskDelete> deleteOnDisk(std::function<DiskDelete()> work) {
  try {
    // Awaited inside the try: what the work throws comes out at the co_await, so handing the task
    // on unawaited would let it past the catch.
    co_return co_await runInWorker(std::move(work));
  } catch (...) {
    co_return DiskDelete{false, exceptionText(std::current_exception())};
  }
}

}  // namespace

// --- removal ---

QCoro::Task<bool> PhotoSelectionBloc::deleteForRemoval(QString path, QString projectFolder,
                                                       std::shared_ptr<Progress> progress) {
  // Both strings are captured by value, so the worker has its own copies.
  auto work = [path, projectFolder] { return photo_selection::deleteLocalFile(path, projectFolder); };
  auto deleting = deleteOnDisk(std::move(work));
  const DiskDelete done = co_await std::move(deleting);
  if (done.refused) {
    devLog(QStringLiteral("Local file %1 left alone: %2").arg(path, done.error));
  } else if (!done.ok) {
    devLog(QStringLiteral("Failed to delete local file %1: %2").arg(path, done.error));
  }
  // Failed and refused deletes count as processed too, so the progress still reaches its end: of 4
  // files, the third to finish reports 3 of 4 even if it stayed on the disk.
  ++progress->processed;
  emitProgress(kRemoving, photo_selection::progressFraction(progress->processed, progress->total));
  co_return done.ok;
}

QCoro::Task<> PhotoSelectionBloc::removeFilesFromRaw(ReadOnlyList<QString> fileIds) {
  std::optional<Target> target = currentTarget();
  if (!target) co_return;
  // Tested before anything is shown or changed, so a refusal leaves the state as it was.
  if (runningSyncs() > 0) {
    AppFunctions::showToast(QStringLiteral("Files cannot be deleted while a sync is running."));
    co_return;
  }
  const QString projectId = target->project.id;
  LocalObjectEntity& folder = *target->folder;
  emitProgress(kRemoving, 0);

  std::vector<LocalObjectEntity> candidates;
  if (folder.children) {
    // Only direct children of the folder are matched: an id from deeper down, or an unknown one,
    // has no effect, and an id given twice still yields one candidate. The candidates are copies,
    // so they outlast the change of the tree at the end.
    for (const LocalObjectEntity& child : *folder.children)
      if (std::ranges::find(fileIds, child.id) != fileIds.end()) candidates.push_back(child);
  }
  if (candidates.empty()) {
    setLoading(std::nullopt);
    emitData();
    co_return;
  }
  const std::set<QString> remoteIds = photo_selection::collectRemoteIds(*target->project.remoteFiles);
  std::vector<LocalObjectEntity> removable;
  for (const LocalObjectEntity& candidate : candidates) {
    const std::set<QString> ids = photo_selection::collectLocalIds(candidate);
    // One synced id is enough to keep the whole node: a folder with the ids a, b and c stays if
    // the remote files hold only b.
    const bool synced = std::ranges::any_of(ids, [&](const QString& id) { return remoteIds.contains(id); });
    if (synced) {
      AppFunctions::showToast(candidate.name + QStringLiteral(" is already synced and cannot be deleted."));
    } else {
      removable.push_back(candidate);
    }
  }
  if (removable.empty()) {
    setLoading(std::nullopt);
    emitData();
    co_return;
  }

  // From here no record write takes these photos, and one that took them before (a retry of a write that
  // failed after its run, a write given up on for its time) ends first: none writes them back once their raw
  // nodes are gone. When one was under way, or had failed (a failed write may have committed all the same),
  // the record says which are synced by now: those stay.
  std::set<QString> withheld;
  for (const LocalObjectEntity& node : removable) withheld.merge(photo_selection::collectLocalIds(node));
  photo_selection::UpsertQueue& upserts = upsertQueue();
  // Declared before the wait below, so its scope spans every later co_return as well as the normal
  // end.
  const photo_selection::UpsertQueue::Release release{upserts, projectId, withheld};
  auto holding = upserts.withhold(projectId, withheld);
  if (co_await std::move(holding)) {
    auto reading = getPhotoSelectionProjectUsecase->call(projectId);
    const Result<PhotoSelectionProjectModel> stored = co_await std::move(reading);
    if (stored.isLeft()) {
      devLog(QStringLiteral("The record could not be read before a delete: ") + stored.left().message());
      emit(State::Failed{stored.left()});
      co_return;
    }
    const std::set<QString> recorded = photo_selection::collectRemoteIds(*stored.right().remoteFiles);
    std::vector<LocalObjectEntity> still;
    // Moving a node out leaves its slot in removable, so the size comparison below still works: of
    // three nodes with one recorded by now, still holds 2 and removable counts 3.
    for (LocalObjectEntity& node : removable) {
      const std::set<QString> ids = photo_selection::collectLocalIds(node);
      if (std::ranges::any_of(ids, [&](const QString& id) { return recorded.contains(id); })) {
        AppFunctions::showToast(node.name + QStringLiteral(" is already synced and cannot be deleted."));
      } else {
        still.push_back(std::move(node));
      }
    }
    if (still.size() < removable.size()) {
      // The screen shows them synced, as the record holds them.
      recordFor(target->project).remoteFiles = stored.right().remoteFiles;
      // The remote files were just replaced, so what was cached from the old ones no longer fits.
      remoteFilesCache().invalidate();
    }
    removable = std::move(still);
    if (removable.empty()) {
      setLoading(std::nullopt);
      emitData();
      co_return;
    }
  }
  setLoading(std::nullopt);

  // The record goes first: if this write fails, the run ends with every file still in place.
  auto unrecording = deleteRawFileReferencesUsecase->call(projectId, removable);
  const Result<bool> unrecorded = co_await std::move(unrecording);
  if (unrecorded.isLeft()) {
    devLog(QStringLiteral("Failed to delete raw file references in DB: ") + unrecorded.left().message());
    emit(State::Failed{unrecorded.left()});
    co_return;
  }

  // Only below the project's own folder: the paths come from the cloud record, which others write too.
  const QString projectFolder = LocalStorageService::projectFolderPath(projectId).value_or(QString());
  // Folders are flattened to their files here, so that progress and the list of failures count
  // files, not picks.
  std::vector<LocalObjectEntity> leaves;
  for (const LocalObjectEntity& node : removable) {
    std::vector<LocalObjectEntity> below = photo_selection::collectLeafFiles(node);
    leaves.insert(leaves.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
  }
  auto progress = std::make_shared<Progress>();
  progress->total = int(leaves.size());
  auto sizing = DeviceInfo::getRecommendedFileProcessPool();
  const int poolSize = co_await std::move(sizing);
  // At least one place in the pool: a recommended size of 0 becomes 1.
  TaskPool pool(std::max(1, poolSize));
  std::vector<QCoro::Task<bool>> deletes;
  deletes.reserve(leaves.size());
  for (const LocalObjectEntity& leaf : leaves) {
    // The job owns its path and shares the progress, so it depends on no loop variable that is
    // gone when it runs.
    auto job = [this, path = leaf.localFilePath, projectFolder, progress] {
      return deleteForRemoval(path, projectFolder, progress);
    };
    deletes.push_back(pool.run(std::move(job)));
  }
  QStringList failedPaths;
  // Awaited in the order they were added, whichever finishes first, so deletes[i] belongs to
  // leaves[i]. A failure is noted and the remaining deletes go on.
  for (std::size_t i = 0; i < deletes.size(); ++i) {
    const bool deleted = co_await std::move(deletes[i]);
    if (!deleted) failedPaths << leaves[i].localFilePath;
  }

  // Folders come after all file deletes have ended, so that none is handled while its files are
  // still being removed. A folder that fails is logged but does not count among the failed files
  // of the toast.
  for (const LocalObjectEntity& node : removable) {
    if (!node.isFolder()) continue;
    auto work = [path = node.localFilePath, projectFolder] {
      return photo_selection::deleteLocalFolder(path, projectFolder);
    };
    auto deleting = deleteOnDisk(std::move(work));
    const DiskDelete done = co_await std::move(deleting);
    if (done.refused) {
      devLog(QStringLiteral("Local folder %1 left alone: %2").arg(node.localFilePath, done.error));
    } else if (!done.ok) {
      devLog(QStringLiteral("Failed to delete folder %1: %2").arg(node.localFilePath, done.error));
    }
  }

  // Collected anew instead of taken from withheld, which may still hold ids of nodes that were
  // found synced and stay. Nodes whose files could not be deleted go too, as the record has
  // already dropped them.
  std::set<QString> removed;
  for (const LocalObjectEntity& node : removable) removed.merge(photo_selection::collectLocalIds(node));
  removeFromRawTree(target->project, removed);
  sync_->forgetRawNodes(projectId, removed);

  if (!failedPaths.isEmpty()) {
    AppFunctions::showToast(QStringLiteral("Some local files could not be deleted. Check logs."));
    devLog(QStringLiteral("Failed local deletes: ") + failedPaths.join(QStringLiteral(", ")));
  }
  // The disk is looked at before the data state goes out, so that state can show what is left
  // there.
  auto lookingAgain = lookAgain(projectId);
  co_await std::move(lookingAgain);
  setLoading(std::nullopt);
  emitData();
  auto noting = ProjectActivity::noteWork(projectId);
  co_await std::move(noting);
}

}  // namespace tarnovella
