/*
 * Places synced files in the remote tree and takes them out again. The first half is plain
 * functions on trees: they build the chain of folders around a file, merge a file into a tree and
 * filter ids out of one. The second half is the unsync: both entry points refuse to start beside a
 * running sync, gather the uploaded files and pass them to deleteInBatches, which holds back
 * record writes, deletes batch by batch, and then prunes the tree and drops the cache. The object
 * may be gone after a wait, so its `alive` flag is read before members are touched again.
 */
#include "features/photo_selection/domain/services/photo_selection_sync.h"

#include "features/photo_selection/domain/services/photo_selection_sync_run.h"

namespace tarnovella {

using namespace sync_detail;
using photo_selection::UpsertQueue;

namespace photo_selection {

namespace {
// Within this namespace it hides the constant of the same name in sync_detail, which the unsync
// code below uses. The two must hold the same text, or the folders built here would not be taken
// for folders there.
const QString kFolder = QStringLiteral("folder");
const QString kNotSynced = QStringLiteral("NS");

// The address stays unset: a folder has no stored object of its own.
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

// Searches at every depth, so a file is found even if it lies in another folder than its path
// says.
bool holdsNode(const std::vector<RemoteObjectEntity>& nodes, const QString& id) {
  return std::ranges::any_of(nodes, [&](const RemoteObjectEntity& node) {
    return node.id == id || (node.children && holdsNode(*node.children, id));
  });
}

// `rest` is the path below `folder`, as a range of the whole path.
using PathIt = std::vector<LocalObjectEntity>::const_iterator;

// Nests the remaining path from the outside in: folder A, rest [B, C] and file f give A{B{C{f}}}.
// With no rest left, the file itself becomes the child.
RemoteObjectEntity createFolderWithFile(const LocalObjectEntity& folder, const RemoteObjectEntity& node, PathIt rest,
                                        PathIt end) {
  if (rest == end) return folderNode(folder, node);
  return folderNode(folder, createFolderWithFile(*rest, node, rest + 1, end));
}

// Goes down the path one folder per call and gives each folder on it a new node with a new child
// list, so the list it was given is left unchanged. Children off the path are taken over as they
// are.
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
  // At the end of the path the child looked for is the file, before that the next folder down.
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
    // From here on the record has none of the path, so the rest of it is created in one go.
    children.push_back(createFolderWithFile(*rest, node, rest + 1, end));
  }
  return updated;
}
}  // namespace

// Wraps from the innermost folder outwards, hence the reverse walk: path [A, B] and file f give
// B{f}, then A{B{f}}. An empty path returns the file alone. Each folder has exactly one child,
// which chainFile relies on to find the file by following the first child down.
RemoteObjectEntity buildRemoteChainForFile(const std::vector<LocalObjectEntity>& path, const RemoteObjectEntity& node) {
  RemoteObjectEntity chain = node;
  for (auto folder = path.rbegin(); folder != path.rend(); ++folder) chain = folderNode(*folder, std::move(chain));
  return chain;
}

void updateProjectWithFileInFolder(std::vector<RemoteObjectEntity>& remoteFiles, const RemoteObjectEntity& node,
                                   const std::vector<LocalObjectEntity>& path) {
  // As the record's merge does: a file held already changes nothing (the customer's picks stay).
  if (holdsNode(remoteFiles, node.id)) return;
  // At the top level the match is the file itself if it has no folder, otherwise the outermost
  // folder of its path. That folder is then used up, so the calls below pass the path from its
  // second entry on.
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

// A listed id drops its node with everything below it. A folder left with no children goes too:
// from A{f1, f2}, the ids {f1, f2} remove A, while {f1} leaves A{f2}. A folder whose child list
// was already empty goes as well, but one with no list at all stays.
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
    // The copy gets a list of its own, so the tree passed in keeps its children.
    RemoteObjectEntity copy = node;
    copy.children = makeNodeList(std::move(children));
    kept.push_back(std::move(copy));
  }
  return kept;
}

}  // namespace photo_selection

// --- the unsync ---

namespace {

bool isUploadedFile(const RemoteObjectEntity& node) { return node.type != kFolder && node.url && !node.url->isEmpty(); }

// Fills both results together, with uploaded files only. Folder ids are left out: filterTree drops
// a folder once it is empty, and one that still holds a file without an address stays.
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

// Shows nothing unless the project is open, so that a run continuing after the customer moved on
// does not draw over another project.
void PhotoSelectionSync::emitUnsyncProgress(const QString& projectId, const QString& label, double progress) {
  if (!isOpen(projectId)) return;
  host_.setLoading(label);
  photo_selection::SyncProgress shown;
  shown.progress = progress;
  host_.showProgress(shown);
}

// Does nothing if the record in memory is by now another project's, or if no id is given, as when
// the first batch already failed.
void PhotoSelectionSync::pruneRemoteFiles(const QString& projectId, const std::set<QString>& ids) {
  if (ids.empty() || !host_.record() || host_.record()->id != projectId) return;
  // A new list, so that the screens see the change; the picks withdrawn leave the picked tree with it.
  host_.record()->remoteFiles = makeNodeList(photo_selection::filterTree(*host_.record()->remoteFiles, ids));
  host_.remoteTreeChanged();
}

// `files` are deleted from the cloud; `pruned` are the ids that leave the tree in memory once all
// batches succeeded, and may include folders. False means a batch failed or this object is gone,
// so a caller must return without touching a member.
QCoro::Task<bool> PhotoSelectionSync::deleteInBatches(QString projectId, std::vector<RemoteObjectEntity> files,
                                                      std::set<QString> pruned) {
  // A copy of the shared flag in the coroutine's own frame, which can still be read when the
  // object itself no longer exists.
  auto alive = alive_;
  // No record write brings these files back once their nodes and objects are gone (a write an earlier run left
  // queued, of a file the record holds by now): one under way ends first, the queued ones go.
  std::set<QString> fileIds;
  for (const RemoteObjectEntity& file : files) fileIds.insert(file.id);
  auto holding = upserts_.withhold(projectId, fileIds);
  co_await std::move(holding);
  if (!*alive) co_return false;
  // Lifts the hold at every exit, an exception included; without it, later writes of these files
  // would be dropped for good. The queue is a member, hence the check of the flag first.
  struct Release {
    std::shared_ptr<bool> alive;
    photo_selection::UpsertQueue& queue;
    const QString& projectId;
    const std::set<QString>& ids;
    ~Release() {
      if (*alive) queue.release(projectId, ids);
    }
  } release{alive, upserts_, projectId, fileIds};
  // Has to follow the wait above: a write that failed in the meantime puts its items back in the
  // queue, and an earlier call would have missed them.
  upserts_.forget(projectId, fileIds);
  const int total = int(files.size());
  auto sizing = getEffectiveBatchSize();
  // The lower bound also keeps the division below from dividing by zero.
  const int batchSize = std::clamp(co_await std::move(sizing), 1, 50);
  if (!*alive) co_return false;
  // Rounds up: 45 files at 20 a batch give (45 + 19) / 20 = 3 batches. The last would run to 60
  // and is cut at `total`, so it takes files 40 to 44.
  const int batches = (total + batchSize - 1) / batchSize;
  QStringList undeleted;
  // Called on the failing exit as well as at the end, because batches that committed may have left
  // objects behind in either case.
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
    // The batch is passed without a move, as its ids and its size are read after the call.
    auto deleting = usecases_.deleteRemoteFiles->call(projectId, batch);
    const Result<RemoteFilesDeletion> result = co_await std::move(deleting);
    if (!*alive) co_return false;
    if (result.isLeft()) {
      devLog(QStringLiteral("❌ Failed to delete batch %1/%2: %3").arg(n).arg(batches).arg(result.left().message()));
      // What the committed batches took out of the cloud leaves memory too; the rest still shows as synced.
      pruneRemoteFiles(projectId, deleted);
      // The cache still holds the nodes just deleted, and a later selection would find them there.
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
    // Only file ids, unlike `pruned`: if the second of two batches of a folder's files fails, the
    // folder must stay with the files still in the cloud.
    for (const RemoteObjectEntity& file : batch) deleted.insert(file.id);
    processed += int(batch.size());
    emitUnsyncProgress(projectId, kUnsyncing, photo_selection::progressFraction(processed, total));
  }
  // The full set is used only now, since a folder id in it takes out everything below that folder.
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
  // Lives in the coroutine's frame and so is held across every wait below, until the return.
  photo_selection::BusyGuard guard = host_.beginSync();
  // A copy, because another project may be opened during the waits.
  const QString projectId = host_.record()->id;
  emitUnsyncProgress(projectId, QStringLiteral("Preparing to unsync all files"), 0);
  std::vector<RemoteObjectEntity> files;
  std::set<QString> ids;
  collectFiles(*host_.record()->remoteFiles, files, ids);
  // Read before the list is moved into the call below.
  const bool unsynced = !files.empty();
  if (unsynced) {
    auto deleting = deleteInBatches(projectId, std::move(files), std::move(ids));
    // On failure deleteInBatches has already cleared the loading state and reported it; if the
    // object is gone, nothing here may be touched.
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
  // Maps each id to its node at whatever depth. The pointer may lead into the cache, which
  // deleteInBatches invalidates, so it must not be used after that call.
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
  // An id met again is skipped: selecting folder A and its file f1 yields A and f1 once each. An
  // id the map does not know is passed over.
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
  // Selected folders and files without an address have nothing to delete in the cloud, so they
  // matter only for the pruning.
  for (const RemoteObjectEntity& node : selectedNodes)
    if (isUploadedFile(node)) files.push_back(node);
  const bool unsynced = !files.empty();
  if (unsynced) {
    // Picked folders are named here along with all found below them, so they leave the tree whole,
    // files without an address included. Ids that match no node have no effect on the filter.
    std::set<QString> pruned(fileIds.begin(), fileIds.end());
    for (const RemoteObjectEntity& node : selectedNodes) pruned.insert(node.id);
    auto deleting = deleteInBatches(projectId, std::move(files), std::move(pruned));
    if (!co_await std::move(deleting)) co_return;
    // Counts the ids the selection named, not the files deleted: one folder of ten files logs 1.
    devLog(QStringLiteral("✅ Selected files unsynced: %1").arg(fileIds.size()));
  }
  // Asked again, as the open project may have changed while the batches ran.
  if (isOpen(projectId)) {
    host_.setLoading(std::nullopt);
    host_.showData();
  }
  auto noting = ProjectActivity::noteWork(unsynced ? projectId : QString());
  co_await std::move(noting);
}

}  // namespace tarnovella
