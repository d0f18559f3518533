/*
 * Turns screen events into changes of one working state and emits snapshots of it: the loaded
 * record, a stack of open folders for the raw tree and one for the picked tree, the selection, the
 * loading label and the last look at the disk. A start empties the stacks, loads the record, looks
 * at its folder in a worker and then fills everything together; until then there is no data state,
 * and selection and navigation do nothing. Syncing is left to a helper that reaches this state
 * through a host object. Numbered starts and looks let a coroutine that resumes late drop an
 * outdated result.
 */
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <exception>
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

// Id and name of the made-up node at the bottom of both stacks. The record's tree does not hold
// this node, so addToRawTree() must treat the id apart.
const QString kRootId = QStringLiteral("root");

// An already finished task, so that handlers which do not wait return the same type as those that
// do.
QCoro::Task<> nothingToWait() { co_return; }

// The root keeps the very list it is given, not a copy of its nodes: given the record's raw list,
// it shows later changes to that list.
LocalObjectEntity rootNode(const QString& localFolder, NodeList<LocalObjectEntity> children) {
  LocalObjectEntity root;
  root.id = kRootId;
  root.name = kRootId;
  root.size = 0;
  root.localFilePath = localFolder;
  root.createdAt = WallClock::instance().now();
  root.updatedAt = root.createdAt;
  root.children = std::move(children);
  return root;
}

// The ids of the folders opened above the root, outermost first.
std::vector<QString> openFolderIds(const std::vector<LocalObjectEntity>& stack) {
  // Starts at 1 to leave out the made-up root: a stack of root, A, B gives A, B, and a stack of
  // the root alone gives an empty list.
  std::vector<QString> ids;
  for (std::size_t i = 1; i < stack.size(); ++i) ids.push_back(stack[i].id);
  return ids;
}

}  // namespace

// --- the sync's way into the working state, and the busy guard ---

class PhotoSelectionBloc::SyncHostOfBloc final : public photo_selection::SyncHost {
 public:
  explicit SyncHostOfBloc(PhotoSelectionBloc& bloc) : bloc_(bloc) {}

  // Points into project_ itself, so what the sync changes lands in the bloc's record. A later
  // start assigns its record to the same place, so after a wait the id behind this pointer may be
  // another project's.
  PhotoSelectionProjectEnity* record() override { return bloc_.project_ ? &*bloc_.project_ : nullptr; }
  bool hasOpenFolder() const override { return bloc_.currentTarget().has_value(); }
  // The matching id is not enough: while the open project reloads, its old record is still held
  // but the stacks are empty, and nothing is shown.
  bool isShown(const QString& projectId) const override {
    return bloc_.project_ && bloc_.project_->id == projectId && bloc_.dataState().has_value();
  }
  void setLoading(std::optional<QString> label) override { bloc_.setLoading(std::move(label)); }
  std::optional<QString> loadingLabel() const override { return bloc_.loadingLabel_; }
  void showData() override { bloc_.emitData(); }
  // The figures go into the emitted copy only. dataState() does not fill them in, so the next
  // plain emitData() gives a state without them.
  void showProgress(const photo_selection::SyncProgress& progress) override {
    std::optional<State::Data> data = bloc_.dataState();
    if (!data) return;
    data->progress = progress.progress;
    data->estimatedTimeRemaining = progress.estimatedTimeRemaining;
    data->totalFilesToCompress = progress.totalFilesToCompress;
    data->compressedFiles = progress.compressedFiles;
    data->totalFilesToUpload = progress.totalFilesToUpload;
    data->uploadedFiles = progress.uploadedFiles;
    data->skippedFiles = progress.skippedFiles;
    data->currentFileBeingProcessed = progress.currentFileBeingProcessed;
    data->cloudOutage = progress.cloudOutage;
    bloc_.emit(std::move(*data));
  }
  void showFailure(const Failure& failure) override { bloc_.emit(State::Failed{failure}); }
  // Rebuilds the picked tree without emitting; the screens see it with the next data state, such
  // as one from showData().
  void remoteTreeChanged() override { bloc_.refreshPickedTree(); }
  void tell(const QString& message, const QStringList& details) override { AppFunctions::showToast(message, details); }
  int runningSyncs() const override { return bloc_.runningSyncs(); }
  photo_selection::BusyGuard beginSync() override { return bloc_.beginSync(); }

 private:
  PhotoSelectionBloc& bloc_;
};

// Counts the run first, then gives out its guard. The guard gets a weak pointer, so one that
// outlives the bloc does not keep the count alive.
PhotoSelectionBloc::SyncRun PhotoSelectionBloc::beginSync() {
  ++*runningSyncs_;
  return SyncRun(std::weak_ptr<int>(runningSyncs_));
}

// --- construction and dispatch ---

PhotoSelectionBloc::PhotoSelectionBloc(std::shared_ptr<CreateRawFileReferencesUsecase> createRawFileReferencesUsecase,
                                       std::shared_ptr<DeleteRawFileReferencesUsecase> deleteRawFileReferencesUsecase,
                                       std::shared_ptr<GetPhotoSelectionProjectUsecase> getPhotoSelectionProjectUsecase,
                                       std::shared_ptr<UploadRawFileUsecase> uploadRawFileUsecase,
                                       std::shared_ptr<CreateRemoteFilesUsecase> createRemoteFilesUsecase,
                                       std::shared_ptr<DeleteRemoteFilesUsecase> deleteRemoteFilesUsecase)
    : Bloc(State(State::Initial{})),
      createRawFileReferencesUsecase(std::move(createRawFileReferencesUsecase)),
      deleteRawFileReferencesUsecase(std::move(deleteRawFileReferencesUsecase)),
      getPhotoSelectionProjectUsecase(std::move(getPhotoSelectionProjectUsecase)),
      uploadRawFileUsecase(std::move(uploadRawFileUsecase)),
      createRemoteFilesUsecase(std::move(createRemoteFilesUsecase)),
      deleteRemoteFilesUsecase(std::move(deleteRemoteFilesUsecase)),
      syncHost_(std::make_unique<SyncHostOfBloc>(*this)),
      sync_(std::make_unique<PhotoSelectionSync>(
          *syncHost_,
          PhotoSelectionSync::Usecases{.uploadRawFile = this->uploadRawFileUsecase,
                                       .createRemoteFiles = this->createRemoteFilesUsecase,
                                       .deleteRemoteFiles = this->deleteRemoteFilesUsecase,
                                       .getPhotoSelectionProject = this->getPhotoSelectionProjectUsecase})) {}

// Defined here, where SyncHostOfBloc is a complete type; the unique_ptr that owns it could not be
// destroyed from a place that sees only its declaration.
PhotoSelectionBloc::~PhotoSelectionBloc() = default;

QCoro::Task<> PhotoSelectionBloc::onEvent(Event event) {
  // The handlers that wait give their task; the others are done when the match returns.
  auto handling =
      event.when([this](const Event::Started& e) { return started(e.projectId); },
                 [this](const Event::SetIsDropZoneEntered& e) {
                   setIsDropZoneEntered(e.isDropzoneEntered);
                   return nothingToWait();
                 },
                 [this](const Event::AddObjectsToRaw& e) { return addObjectsToRaw(e.files); },
                 [this](const Event::RemoveFilesFromRaw& e) { return removeFilesFromRaw(e.fileIds); },
                 [this](const Event::SelectRawFiles& e) {
                   selectRawFiles(e.fileIds);
                   return nothingToWait();
                 },
                 [this](const Event::AddtoSelectedRawFiles& e) {
                   addToSelectedRawFiles(e.fileIds);
                   return nothingToWait();
                 },
                 [this](const Event::OpenRawFolder& e) {
                   openRawFolder(e.folderId);
                   return nothingToWait();
                 },
                 [this](const Event::OpenCpFolder& e) {
                   openCpFolder(e.folderId);
                   return nothingToWait();
                 },
                 [this](const Event::backToParentRawFolder&) {
                   backToParentRawFolder();
                   return nothingToWait();
                 },
                 [this](const Event::backToParentCpFolder&) {
                   backToParentCpFolder();
                   return nothingToWait();
                 },
                 [this](const Event::SyncAllFiles&) { return sync_->syncAllFiles(); },
                 [this](const Event::SyncSelectedFiles& e) { return sync_->syncSelectedFiles(e.fileIds); },
                 [this](const Event::StopSync&) {
                   sync_->stop();
                   return nothingToWait();
                 },
                 [this](const Event::UnSyncSelectedFiles& e) { return sync_->unSyncSelectedFiles(e.fileIds); },
                 [this](const Event::UnSyncAllFiles&) { return sync_->unSyncAllFiles(); },
                 [this](const Event::SetExportPath& e) {
                   setExportPath(e.path);
                   return nothingToWait();
                 },
                 [this](const Event::Export&) { return exportPicks(); },
                 [this](const Event::ExportAgain&) {
                   exportAgain();
                   return nothingToWait();
                 });
  // The event is a parameter of this coroutine and so lives in its frame until the handler's task
  // has ended.
  co_await std::move(handling);
}

// --- the working state and its data state ---

std::optional<PhotoSelectionState::Data> PhotoSelectionBloc::dataState() const {
  // All three are needed. A start empties the stacks but keeps the old record while it loads, so
  // handlers that ask for a data state first do nothing in that time or after a failed load.
  if (!project_ || rawFolderStack_.empty() || cpFolderStack_.empty()) return std::nullopt;
  State::Data data;
  data.project = *project_;
  // Wraps the shared list instead of copying it, so a change made to *selection_ in place also
  // shows in states emitted earlier. A change that must be noticed needs a new list or another
  // state in between.
  data.selectedFileIds = ReadOnlyList<QString>(selection_);
  data.isLoading = isLoading_;
  data.loadingLabel = loadingLabel_;
  data.clearExportFolder = clearExportFolder_;
  data.rawData = rawFolderStack_.back();
  data.cpData = cpFolderStack_.back();
  data.missingProjectFolder = missingProjectFolder_;
  data.missingFiles = missingFiles_;
  data.onDisk = onDisk_;
  return data;
}

void PhotoSelectionBloc::emitData() {
  if (auto data = dataState()) emit(std::move(*data));
}

// The label is set before the state is built so that both go out together. The label stays in the
// working state, while the progress is in this one emitted state only.
void PhotoSelectionBloc::emitProgress(const QString& label, double progress) {
  setLoading(label);
  if (auto data = dataState()) {
    data->progress = progress;
    emit(std::move(*data));
  }
}

// A label means loading and none means idle, so the flag and the text cannot disagree. The flag is
// read before the label is moved away.
void PhotoSelectionBloc::setLoading(std::optional<QString> label) {
  isLoading_ = label.has_value();
  loadingLabel_ = std::move(label);
}

std::optional<PhotoSelectionBloc::Target> PhotoSelectionBloc::currentTarget() const {
  // With no folder open a start is loading (or failed), and the record held may be another project's.
  if (!project_ || rawFolderStack_.empty()) return std::nullopt;
  return Target{*project_, rawFolderStack_.back()};
}

// --- start ---

QCoro::Task<> PhotoSelectionBloc::started(QString projectId) {
  // Each start takes the next number and checks it after every wait. If start 4 is still loading
  // when start 5 begins, 4 finds 5 in lastStart_ on resuming and leaves without touching the
  // state.
  const quint64 start = ++lastStart_;
  // A reload of the open project opens again the folders that are still there.
  std::vector<QString> rawOpen, cpOpen;
  // Must run before the stacks are cleared below. For another project both lists stay empty, and
  // it opens at its root.
  if (project_ && project_->id == projectId) {
    rawOpen = openFolderIds(rawFolderStack_);
    cpOpen = openFolderIds(cpFolderStack_);
  }
  // The order matters: with the stacks emptied before the first wait, events that arrive during
  // the load find no data state and cannot act on the old tree.
  selection_->clear();
  rawFolderStack_.clear();
  cpFolderStack_.clear();
  emit(State::LoadInProgress{});
  auto loading = getPhotoSelectionProjectUsecase->call(projectId);
  const Result<PhotoSelectionProjectModel> result = co_await std::move(loading);
  if (start != lastStart_) co_return;  // a later start owns the working state now
  if (result.isLeft()) {
    devLog(QStringLiteral("Failed to get photo selection project(%1): %2").arg(projectId, result.left().message()));
    emit(State::Failed{result.left()});
    co_return;
  }
  const PhotoSelectionProjectModel& project = result.right();
  // Nothing is made here: a folder moved or removed outside the program is said to be missing, not made anew
  // empty (an import makes the folder it copies into).
  const QString folder = LocalStorageService::projectFolderPath(projectId).value_or(QString());
  // Numbered before the wait, so that looks are ordered by when they began, not by when they
  // finished.
  const quint64 look = ++looks_;
  auto looking = lookAtDisk(folder, *project.rawFiles);
  photo_selection::ProjectOnDisk found = co_await std::move(looking);
  if (start != lastStart_) co_return;
  // Another project's long operation (a sync goes on in the background) is not this one's to show.
  if (project_ && project_->id != project.id) setLoading(std::nullopt);
  // The record and both roots change together, so no state shows one project's tree with another's record.
  project_ = project;
  lookKept_ = look;
  keepDiskLook(folder, std::move(found));
  // The raw root shares the record's own top list, whereas the picked root gets a tree computed
  // from the raw and remote files, which must be built again when either changes.
  rawFolderStack_ = {rootNode(folder, project.rawFiles)};
  cpFolderStack_ = {
      rootNode(folder, makeNodeList(AppFunctions::buildSelectedLocalTree(*project.rawFiles, *project.remoteFiles)))};
  // Runs after both roots are in place, as followFolders() searches from the top of a stack that
  // is not empty.
  followFolders(rawFolderStack_, rawOpen);
  followFolders(cpFolderStack_, cpOpen);
  emitData();
}

// Checks the disk in a worker so that a slow drive does not hold up the UI thread. The work owns
// its copies of the folder and the paths and refers to nothing in the bloc.
QCoro::Task<photo_selection::ProjectOnDisk> PhotoSelectionBloc::lookAtDisk(QString projectFolder,
                                                                           std::vector<LocalObjectEntity> rawFiles) {
  // The paths are taken here, on the UI thread: the record's lists change in place.
  auto work = [projectFolder, paths = photo_selection::treePaths(rawFiles)] {
    return photo_selection::lookAtProject(projectFolder, paths);
  };
  co_return co_await runInWorker(std::move(work));
}

// Replaces what the last look found. A folder that is absent counts as missing only if the record
// lists something: with 0 entries looked for it is not reported, with 1 or more it is.
void PhotoSelectionBloc::keepDiskLook(const QString& projectFolder, photo_selection::ProjectOnDisk found) {
  // An empty record's folder is made by its first import: nothing of it is missing.
  const bool folderMissing = !found.folderThere && found.found.size() > 0;
  const QString folder = QDir::cleanPath(projectFolder);
  // Logged only when the missing folder is not the one noted already, so repeated looks at the
  // same project do not repeat the line.
  if (folderMissing && missingProjectFolder_ != folder)
    devLog(QStringLiteral("The folder of this project is missing: ") + folder);
  missingProjectFolder_ = folderMissing ? std::optional<QString>(folder) : std::nullopt;
  missingFiles_ = found.missingFiles;
  onDisk_ = std::move(found.found);
}

// Looks at the disk again for the open project and keeps the result without emitting it. For a
// project that is not open it does nothing.
QCoro::Task<> PhotoSelectionBloc::lookAgain(QString projectId) {
  if (!project_ || project_->id != projectId) co_return;
  const quint64 start = lastStart_;
  const quint64 look = ++looks_;
  const QString folder = LocalStorageService::projectFolderPath(projectId).value_or(QString());
  auto looking = lookAtDisk(folder, *project_->rawFiles);
  photo_selection::ProjectOnDisk found = co_await std::move(looking);
  // Drops the result if a start began meanwhile or a newer look was kept. If looks 7 and 8 overlap
  // and 8 ends first, lookKept_ is 8 and 7 is dropped; if 7 ends first, it is kept until 8
  // replaces it.
  if (start != lastStart_ || look < lookKept_) co_return;
  lookKept_ = look;
  keepDiskLook(folder, std::move(found));
}

// --- selection and the drop highlight ---

void PhotoSelectionBloc::selectRawFiles(const ReadOnlyList<QString>& fileIds) {
  if (!dataState()) return;
  // Compares the contents, order included, so choosing the same list again emits nothing.
  if (fileIds.items() == *selection_) return;
  // A new list rather than a change in place: states emitted earlier keep the selection they were
  // made with, and the new state differs from them.
  selection_ = std::make_shared<std::vector<QString>>(fileIds.items());
  setLoading(std::nullopt);
  emitData();
}

void PhotoSelectionBloc::addToSelectedRawFiles(const ReadOnlyList<QString>& fileIds) {
  if (!dataState()) return;
  selection_->insert(selection_->end(), fileIds.begin(), fileIds.end());
  devLog(QStringLiteral("selected: ") + toText(*selection_));
  // The data state alone shows the same list as the current one and would be taken for it.
  emit(State::LoadInProgress{});
  emitData();
}

void PhotoSelectionBloc::setIsDropZoneEntered(bool entered) {
  if (!dataState()) return;
  setLoading(std::nullopt);
  // Built after the label is cleared, so that the state carries the change. It cannot be empty
  // here, since setLoading() touches neither the record nor the stacks. The highlight is kept in
  // this emitted state only, and the next emitData() leaves it out.
  auto data = dataState();
  data->isDropZoneEntered = entered;
  emit(std::move(*data));
}

// --- navigation ---

namespace {

// The first child of `folder` with the id. The copy shares the child's list of children, so the folder shown
// is the record's own: what an import or a removal changes there, every view of the tree sees.
std::optional<LocalObjectEntity> childOf(const LocalObjectEntity& folder, const QString& id) {
  // A node without a list is treated like one with an empty list: there is nothing to open.
  if (!folder.children) return std::nullopt;
  const auto found = std::ranges::find_if(*folder.children, [&](const LocalObjectEntity& c) { return c.id == id; });
  if (found == folder.children->end()) return std::nullopt;
  return *found;
}

}  // namespace

// Searches only the folder on top of the stack, not the whole tree. An id that is not a direct
// child of it leaves the stack and the selection as they were.
void PhotoSelectionBloc::openRawFolder(const QString& folderId) {
  if (!dataState()) return;
  std::optional<LocalObjectEntity> child = childOf(rawFolderStack_.back(), folderId);
  if (!child) return;
  rawFolderStack_.push_back(std::move(*child));
  selection_->clear();
  emitData();
}

// Goes down the picked tree by the same rule, but leaves the selection alone, as that belongs to
// the raw side.
void PhotoSelectionBloc::openCpFolder(const QString& folderId) {
  if (!dataState()) return;
  std::optional<LocalObjectEntity> child = childOf(cpFolderStack_.back(), folderId);
  if (!child) return;
  cpFolderStack_.push_back(std::move(*child));
  emitData();
}

// The root is never taken off: at a depth of 1 this does nothing, and nor does it at 0, while a
// start is loading. Otherwise the selection is dropped along with the folder left.
void PhotoSelectionBloc::backToParentRawFolder() {
  if (rawFolderStack_.size() <= 1) return;
  selection_->clear();
  rawFolderStack_.pop_back();
  emitData();
}

void PhotoSelectionBloc::backToParentCpFolder() {
  if (cpFolderStack_.size() <= 1) return;
  cpFolderStack_.pop_back();
  emitData();
}

// Opens the ids one below the other and stops at the first that is gone: for A, B, C with B
// removed, the stack ends at A, even if a C exists elsewhere. The stack must already hold its
// root.
void PhotoSelectionBloc::followFolders(std::vector<LocalObjectEntity>& stack, const std::vector<QString>& ids) {
  for (const QString& id : ids) {
    std::optional<LocalObjectEntity> child = childOf(stack.back(), id);
    if (!child) return;
    stack.push_back(std::move(*child));
  }
}

// The stack holds copies of nodes, which share a child list only if there was one when they were
// copied. If addToRawTree() gives a folder its first list, the open copy still has none, so the
// stack is walked anew from the root.
void PhotoSelectionBloc::refreshRawStack() {
  if (!project_ || rawFolderStack_.empty()) return;
  // Read before the resize, which throws away everything above the root.
  const std::vector<QString> open = openFolderIds(rawFolderStack_);
  rawFolderStack_.resize(1);
  rawFolderStack_.front().children = project_->rawFiles;
  followFolders(rawFolderStack_, open);
}

// The picked tree is computed, so no change to the record reaches it by itself. This builds it
// again and reopens the folders that are still in it; emitting is left to the caller.
void PhotoSelectionBloc::refreshPickedTree() {
  if (!project_ || cpFolderStack_.empty()) return;
  const std::vector<QString> open = openFolderIds(cpFolderStack_);
  cpFolderStack_.resize(1);
  cpFolderStack_.front().children =
      makeNodeList(AppFunctions::buildSelectedLocalTree(*project_->rawFiles, *project_->remoteFiles));
  followFolders(cpFolderStack_, open);
}

// Picks the record a finished operation must change. If its project is still the open one, that is
// the live record, which a reload may have replaced since the capture; if the user has moved on to
// another project, it is the operation's own copy.
PhotoSelectionProjectModel& PhotoSelectionBloc::recordFor(PhotoSelectionProjectModel& captured) {
  return project_ && project_->id == captured.id ? *project_ : captured;
}

// Puts imported nodes under a folder of the raw tree, found by id at the time of the call because
// the tree may have changed during the import. It emits nothing.
void PhotoSelectionBloc::addToRawTree(PhotoSelectionProjectModel& captured, const QString& folderId,
                                      const std::vector<LocalObjectEntity>& nodes) {
  PhotoSelectionProjectModel& record = recordFor(captured);
  std::vector<LocalObjectEntity>* list = nullptr;
  if (folderId == kRootId) {
    list = record.rawFiles.get();
  } else if (LocalObjectEntity* node = photo_selection::findNode(*record.rawFiles, folderId)) {
    // The list is made in the record's own node, not in a copy, so that the new children become
    // part of the record's tree.
    if (!node->children) node->children = makeNodeList<LocalObjectEntity>();
    list = node->children.get();
  }
  if (!list) {
    devLog(QStringLiteral("The folder %1 is no longer in the raw tree; its import shows after a reload").arg(folderId));
    return;
  }
  // A reload that read the record after the import's write holds the nodes already.
  for (const LocalObjectEntity& node : nodes) {
    // Compares ids with the direct children only: a list of a, b given b, c gains just c.
    if (std::ranges::none_of(*list, [&](const LocalObjectEntity& n) { return n.id == node.id; })) list->push_back(node);
  }
  // The address tells whether recordFor() chose the live record. The stack on screen is walked
  // anew only then, as a change to another project's copy does not concern it.
  if (project_ && &record == &*project_) refreshRawStack();
}

// Drops the nodes from the record that recordFor() picks, then mends the stack and the selection.
// If an open folder was among them, the view falls back to the deepest folder still there. Like
// addToRawTree(), it leaves emitting to the caller.
void PhotoSelectionBloc::removeFromRawTree(PhotoSelectionProjectModel& captured, const std::set<QString>& ids) {
  PhotoSelectionProjectModel& record = recordFor(captured);
  photo_selection::dropNodes(*record.rawFiles, ids);
  if (project_ && &record == &*project_) refreshRawStack();
  // What is no longer there is no longer selected (a new list, so that the screens see the change).
  if (std::ranges::any_of(*selection_, [&](const QString& id) { return ids.contains(id); })) {
    // Made only when a removed id was selected; otherwise the selection keeps its list. With a, b,
    // c selected and b removed, the new list is a, c in the same order.
    auto kept = std::make_shared<std::vector<QString>>();
    for (const QString& id : *selection_)
      if (!ids.contains(id)) kept->push_back(id);
    selection_ = std::move(kept);
  }
}

}  // namespace tarnovella
