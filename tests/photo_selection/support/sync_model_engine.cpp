/*
 * Runs a start, an import and a delete around the sync engine as coroutines, each handed to
 * `track`, which counts it until it ends. They share the record held by the host: a start replaces
 * it in place, so the others ask the host for it again after a wait before they use its nodes.
 * Imports and deletes write the stored record first and change the one in memory only when that
 * write succeeded. A delete also keeps its photos away from the engine's upsert queue before it
 * touches anything.
 */
#include "support/sync_model_engine.h"

#include <QDir>
#include <QFile>

#include <set>
#include <sstream>

#include "core/services/local_storage_service.h"
#include "features/photo_selection/data/datasources/photo_selection_remote_datasource.h"
#include "features/photo_selection/domain/services/photo_selection_capacity.h"
#include "features/photo_selection/domain/services/photo_selection_file_work.h"

namespace tarnovella::testing {

namespace {

// Stands for the top level, which is no node of the tree: test for it before looking a folder up
// by id.
const QString kRoot = QStringLiteral("root");

// The folders from the root down to `id` (the root left out), without what they hold.
std::vector<LocalObjectEntity> chainTo(std::vector<LocalObjectEntity>& tree, const QString& id) {
  // Depth first: the folder found comes back alone and each level above puts itself in front. With
  // B inside A, asking for B gives {A, B}; an empty result means that no folder has the id.
  for (LocalObjectEntity& node : tree) {
    if (!node.isFolder()) continue;
    LocalObjectEntity bare = node;
    // The copy gets a new list instead of having its own cleared, so the tree's node keeps its
    // children.
    bare.children = makeNodeList<LocalObjectEntity>();
    if (node.id == id) return {bare};
    if (!node.children) continue;
    std::vector<LocalObjectEntity> below = chainTo(*node.children, id);
    if (below.empty()) continue;
    below.insert(below.begin(), bare);
    return below;
  }
  return {};
}

}  // namespace

// All use cases work on one repository. The engine is built from `host_` and `get_`, so both must
// stay declared before `engine_` in the class.
EngineStudio::EngineStudio()
    : repository_(std::make_shared<PhotoSelectionRepoImpl>(std::make_shared<PhotoSelectionRemoteDatasource>())),
      createRaw_(std::make_shared<CreateRawFileReferencesUsecase>(repository_)),
      deleteRaw_(std::make_shared<DeleteRawFileReferencesUsecase>(repository_)),
      get_(std::make_shared<GetPhotoSelectionProjectUsecase>(repository_)),
      engine_(std::make_unique<PhotoSelectionSync>(
          host_, PhotoSelectionSync::Usecases{std::make_shared<UploadRawFileUsecase>(repository_),
                                              std::make_shared<CreateRemoteFilesUsecase>(repository_),
                                              std::make_shared<DeleteRemoteFilesUsecase>(repository_), get_})) {
  host_.closeFolder();
}

// The engine is stopped and destroyed while the host and the tasks still exist; left to member
// order, the tasks would go first.
EngineStudio::~EngineStudio() {
  engine_->stop();
  engine_.reset();
}

// The cast is there only because the host's `model()` is not const; nothing is changed through it.
// Throws when no start has loaded a record yet.
const PhotoSelectionProjectModel& EngineStudio::record() const {
  const PhotoSelectionProjectModel* loaded = const_cast<RecordingSyncHost&>(host_).model();
  if (!loaded) throw std::logic_error("no record was read");
  return *loaded;
}

std::string EngineStudio::describe() const {
  std::ostringstream out;
  // The label reads "none" both when no label was ever set and when the last one was cleared.
  out << (host_.hasOpenFolder() ? "open" : "no folder open") << ", in flight " << inFlight_
      << ", failures: " << host_.failures.join(" | ").toStdString()
      << ", last label: " << host_.loadingLabel().value_or(QStringLiteral("none")).toStdString();
  return out.str();
}

// The task has already run to its first suspension when it arrives here. The lambda captures
// nothing and takes the task and the counter as parameters, because the coroutine outlives the
// lambda object and captures would go with it.
void EngineStudio::track(QCoro::Task<> task) {
  ++inFlight_;
  auto watched = [](QCoro::Task<> t, int& count) -> QCoro::Task<> {
    co_await std::move(t);
    --count;
  };
  tasks_.push_back(watched(std::move(task), inFlight_));
}

// `openId_` is kept even when its folder is not found, so the folder counts as open again once a
// later record holds it.
QString EngineStudio::openId() const {
  const PhotoSelectionProjectModel* loaded = const_cast<RecordingSyncHost&>(host_).model();
  if (openId_.isEmpty() || !loaded || !photo_selection::findNode(*loaded->rawFiles, openId_)) return kRoot;
  return openId_;
}

// `openId` has just found the folder in this same record, so the lookup cannot be null. The
// reference is good only until the record changes; the static list gives a folder without children
// something to refer to.
const std::vector<LocalObjectEntity>& EngineStudio::openChildren() const {
  const PhotoSelectionProjectModel& loaded = record();
  const QString id = openId();
  if (id == kRoot) return *loaded.rawFiles;
  const LocalObjectEntity* folder = photo_selection::findNode(*loaded.rawFiles, id);
  static const std::vector<LocalObjectEntity> none;
  return folder->children ? *folder->children : none;
}

void EngineStudio::start(const QString& projectId) { track(starting(projectId)); }

// As a start does: nothing open while the record is read; a later start owns what it read.
QCoro::Task<> EngineStudio::starting(QString projectId) {
  // Two starts take 1 and 2; when the read of the first ends, 1 is no longer the last, and its
  // result or failure is dropped, whichever read ends first.
  const quint64 start = ++lastStart_;
  host_.closeFolder();
  auto loading = get_->call(projectId);
  const Result<PhotoSelectionProjectModel> result = co_await std::move(loading);
  if (start != lastStart_) co_return;
  if (result.isLeft()) {
    host_.showFailure(result.left());
    co_return;
  }
  host_.load(result.right());
  // `shown` compares against this count, so failures from before this start do not count against
  // it.
  failuresAtStart_ = host_.failures.size();
  engine_->cache().invalidate();
}

// The open folder is read now and passed by value: opening another one while the import runs does
// not move its target.
void EngineStudio::import(std::vector<LocalObjectEntity> dropped) { track(importing(std::move(dropped), openId())); }

// The import planned with the domain's planner, copied, then recorded and added to the record in memory.
QCoro::Task<> EngineStudio::importing(std::vector<LocalObjectEntity> dropped, QString folderId) {
  PhotoSelectionProjectModel* loaded = host_.model();
  if (!loaded || !host_.hasOpenFolder()) co_return;
  const QString projectId = loaded->id;
  auto finding = LocalStorageService::getLocalStorageRootPath(projectId);
  const std::optional<QString> projectFolder = co_await std::move(finding);
  if (!projectFolder || !(loaded = host_.model())) co_return;
  const std::vector<LocalObjectEntity> above =
      folderId == kRoot ? std::vector<LocalObjectEntity>{} : chainTo(*loaded->rawFiles, folderId);
  // Empty for a folder other than the root means that it left the record during the wait. For B
  // inside A the chain is {A, B}: the depth is 2 and the copies go to B's path.
  if (folderId != kRoot && above.empty()) co_return;
  const QString target = above.empty() ? *projectFolder : above.back().localFilePath;
  photo_selection::FittedImport fitted =
      photo_selection::planFittedImport(dropped, target, {}, int(above.size()),
                                        photo_selection::detachedRecord(*loaded), above, createRaw_->recordMeasure());
  photo_selection::ImportPlan& plan = fitted.plan;
  if (photo_selection::makeFolders(plan.folders)) co_return;
  std::set<QString> failed;
  QStringList copied;
  for (const photo_selection::ImportPlan::Copy& copy : plan.copies) {
    // `QFile::copy` does not overwrite: an existing destination counts as a failed copy. Failed
    // ids leave the plan below, so that no node is recorded for a file that was not copied.
    if (QFile::copy(copy.source, copy.destination)) {
      copied << copy.destination;
    } else {
      failed.insert(copy.id);
    }
  }
  photo_selection::dropNodes(plan.nodes, failed);
  auto recording = createRaw_->call(projectId, plan.nodes, folderId);
  const Result<bool> recorded = co_await std::move(recording);
  if (recorded.isLeft()) {
    // Only the copies that succeeded here are handed over for removal, along with the planned
    // folders.
    photo_selection::removeCopies(copied, plan.folders, target);
    co_return;
  }
  if (!(loaded = host_.model())) co_return;
  std::vector<LocalObjectEntity>* list = loaded->rawFiles.get();
  if (folderId != kRoot) {
    LocalObjectEntity* folder = photo_selection::findNode(*loaded->rawFiles, folderId);
    if (!folder) co_return;  // gone meanwhile: a reload shows the import
    if (!folder->children) folder->children = makeNodeList<LocalObjectEntity>();
    list = folder->children.get();
  }
  // A start that read the record after the write above already brought these nodes, so those
  // present by id are skipped.
  for (const LocalObjectEntity& node : plan.nodes)
    if (std::ranges::none_of(*list, [&](const LocalObjectEntity& n) { return n.id == node.id; })) list->push_back(node);
}

void EngineStudio::remove(std::vector<QString> ids) { track(removing(std::move(ids), openId())); }

// A delete of children of the open folder: refused while a sync runs; what holds a synced photo stays; the queue
// writes none of the photos once their nodes are going.
QCoro::Task<> EngineStudio::removing(std::vector<QString> ids, QString folderId) {
  PhotoSelectionProjectModel* loaded = host_.model();
  if (!loaded || !host_.hasOpenFolder()) co_return;
  if (host_.runningSyncs() > 0) {
    // A refusal is a message and not a failure, so `shown` stays true.
    host_.tell(QStringLiteral("Files cannot be deleted while a sync is running."), {});
    co_return;
  }
  const QString projectId = loaded->id;
  const std::set<QString> remoteIds = photo_selection::collectRemoteIds(*loaded->remoteFiles);
  std::vector<LocalObjectEntity> removable;
  // One synced id is enough to keep a whole child: a folder with photos a and b stays when the
  // remote tree holds b.
  for (const LocalObjectEntity& child : openChildren()) {
    if (std::ranges::find(ids, child.id) == ids.end()) continue;
    const std::set<QString> below = photo_selection::collectLocalIds(child);
    if (std::ranges::none_of(below, [&](const QString& id) { return remoteIds.contains(id); }))
      removable.push_back(child);
  }
  if (removable.empty()) co_return;
  std::set<QString> withheld;
  for (const LocalObjectEntity& node : removable) withheld.merge(photo_selection::collectLocalIds(node));
  photo_selection::UpsertQueue& upserts = engine_->upserts();
  // Lives until the coroutine ends, by whichever `co_return`, and covers the full set even if
  // `removable` shrinks below.
  const photo_selection::UpsertQueue::Release release{upserts, projectId, withheld};
  auto keeping = keepUnsynced(projectId, withheld, removable);
  // False means that the record could not be read; an empty list means that every candidate turned
  // out to be synced.
  if (!co_await std::move(keeping) || removable.empty()) co_return;
  auto unrecording = deleteRaw_->call(projectId, removable);
  const Result<bool> unrecorded = co_await std::move(unrecording);
  // Nothing on disk or in memory has been touched yet, so a failed write leaves both as they were.
  if (unrecorded.isLeft()) {
    host_.showFailure(unrecorded.left());
    co_return;
  }
  const QString projectFolder = LocalStorageService::projectFolderPath(projectId).value_or(QString());
  std::set<QString> removed;
  for (const LocalObjectEntity& node : removable) {
    // The files go before the folder that holds them.
    for (const LocalObjectEntity& leaf : photo_selection::collectLeafFiles(node))
      photo_selection::deleteLocalFile(leaf.localFilePath, projectFolder);
    if (node.isFolder()) photo_selection::deleteLocalFolder(node.localFilePath, projectFolder);
    removed.merge(photo_selection::collectLocalIds(node));
  }
  if ((loaded = host_.model())) photo_selection::dropNodes(*loaded->rawFiles, removed);
  engine_->forgetRawNodes(projectId, removed);
}

// Withholds the photos from the queue's writes. When a write of them was under way or had failed, the record says which
// are synced by now: those stay (and the record in memory learns so). False when the record cannot be read (the failure
// shown).
QCoro::Task<bool> EngineStudio::keepUnsynced(QString projectId, std::set<QString> withheld,
                                             std::vector<LocalObjectEntity>& removable) {
  auto holding = engine_->upserts().withhold(projectId, withheld);
  if (!co_await std::move(holding)) co_return true;
  auto reading = get_->call(projectId);
  const Result<PhotoSelectionProjectModel> stored = co_await std::move(reading);
  if (stored.isLeft()) {
    host_.showFailure(stored.left());
    co_return false;
  }
  const std::set<QString> recorded = photo_selection::collectRemoteIds(*stored.right().remoteFiles);
  const std::size_t before = removable.size();
  std::erase_if(removable, [&](const LocalObjectEntity& node) {
    const std::set<QString> ids = photo_selection::collectLocalIds(node);
    return std::ranges::any_of(ids, [&](const QString& id) { return recorded.contains(id); });
  });
  // With p and q removable and q in the stored record, only p is left: 1 is less than 2, so the
  // remote tree in memory was behind and is replaced by the stored one.
  if (removable.size() < before) {
    if (PhotoSelectionProjectModel* loaded = host_.model()) loaded->remoteFiles = stored.right().remoteFiles;
    engine_->cache().invalidate();
  }
  co_return true;
}

}  // namespace tarnovella::testing
