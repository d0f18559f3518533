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

using photo_selection::DiskDelete;
using photo_selection::ImportPlan;

const QString kRootId = QStringLiteral("root");
const QString kImporting = QStringLiteral("Importing");
const QString kRemoving = QStringLiteral("Removing");
// How long one slice of a long run of UI-thread work may take before the loop gets a turn.
constexpr qint64 kSliceNs = 2'000'000;

QCoro::Task<> nothingToWait() { co_return; }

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

// The open folders as the plan needs them: their own fields, none of their lists.
std::vector<LocalObjectEntity> withoutChildren(std::vector<LocalObjectEntity> folders) {
  for (LocalObjectEntity& folder : folders) folder.children = makeNodeList<LocalObjectEntity>();
  return folders;
}

double fraction(int processed, int total) {
  if (total < 1) return 0;
  return std::clamp(double(processed) / double(total), 0.0, 1.0);
}

// The ids of the folders opened above the root, outermost first.
std::vector<QString> openFolderIds(const std::vector<LocalObjectEntity>& stack) {
  std::vector<QString> ids;
  for (std::size_t i = 1; i < stack.size(); ++i) ids.push_back(stack[i].id);
  return ids;
}

QString countText(std::size_t n, const char* one, const char* many) {
  return n == 1 ? QString::fromUtf8(one) : QString::fromUtf8(many).arg(n);
}

// Whether `folder` may take an import's copies: it must lie in the project's folder (the path comes from the
// cloud record). Lexically, and through links where it exists. Disk work.
std::optional<QString> importTargetProblem(const QString& folder, const QString& projectFolder) {
  const QString root = QDir::cleanPath(projectFolder);
  const QString target = QDir::cleanPath(folder);
  const auto within = [](const QString& path, const QString& base) {
    return path == base || path.startsWith(base + u'/');
  };
  if (!QDir::isAbsolutePath(target) || !within(target, root))
    return QStringLiteral("it lies outside the project folder");
  const QFileInfo info(target);
  if (info.exists()) {
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    if (realRoot.isEmpty() || !within(info.canonicalFilePath(), realRoot))
      return QStringLiteral("it leads outside the project folder");
  }
  return std::nullopt;
}

}  // namespace

// --- the busy guard ---

class PhotoSelectionBloc::SyncHostOfBloc final : public photo_selection::SyncHost {
 public:
  explicit SyncHostOfBloc(PhotoSelectionBloc& bloc) : bloc_(bloc) {}

  PhotoSelectionProjectEnity* record() override { return bloc_.project_ ? &*bloc_.project_ : nullptr; }
  bool hasOpenFolder() const override { return bloc_.currentTarget().has_value(); }
  bool isShown(const QString& projectId) const override {
    return bloc_.project_ && bloc_.project_->id == projectId && bloc_.dataState().has_value();
  }
  void setLoading(std::optional<QString> label) override { bloc_.setLoading(std::move(label)); }
  std::optional<QString> loadingLabel() const override { return bloc_.loadingLabel_; }
  void showData() override { bloc_.emitData(); }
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
  void remoteTreeChanged() override { bloc_.refreshPickedTree(); }
  void tell(const QString& message, const QStringList& details) override { AppFunctions::showToast(message, details); }
  int runningSyncs() const override { return bloc_.runningSyncs(); }
  photo_selection::BusyGuard beginSync() override { return bloc_.beginSync(); }

 private:
  PhotoSelectionBloc& bloc_;
};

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
  co_await std::move(handling);
}

// --- the working state and its data state ---

std::optional<PhotoSelectionState::Data> PhotoSelectionBloc::dataState() const {
  if (!project_ || rawFolderStack_.empty() || cpFolderStack_.empty()) return std::nullopt;
  State::Data data;
  data.project = *project_;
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

void PhotoSelectionBloc::emitProgress(const QString& label, double progress) {
  setLoading(label);
  if (auto data = dataState()) {
    data->progress = progress;
    emit(std::move(*data));
  }
}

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
  const quint64 start = ++lastStart_;
  // A reload of the open project opens again the folders that are still there.
  std::vector<QString> rawOpen, cpOpen;
  if (project_ && project_->id == projectId) {
    rawOpen = openFolderIds(rawFolderStack_);
    cpOpen = openFolderIds(cpFolderStack_);
  }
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
  rawFolderStack_ = {rootNode(folder, project.rawFiles)};
  cpFolderStack_ = {
      rootNode(folder, makeNodeList(AppFunctions::buildSelectedLocalTree(*project.rawFiles, *project.remoteFiles)))};
  followFolders(rawFolderStack_, rawOpen);
  followFolders(cpFolderStack_, cpOpen);
  emitData();
}

QCoro::Task<photo_selection::ProjectOnDisk> PhotoSelectionBloc::lookAtDisk(QString projectFolder,
                                                                           std::vector<LocalObjectEntity> rawFiles) {
  // The paths are taken here, on the UI thread: the record's lists change in place.
  auto work = [projectFolder, paths = photo_selection::treePaths(rawFiles)] {
    return photo_selection::lookAtProject(projectFolder, paths);
  };
  co_return co_await runInWorker(std::move(work));
}

void PhotoSelectionBloc::keepDiskLook(const QString& projectFolder, photo_selection::ProjectOnDisk found) {
  // An empty record's folder is made by its first import: nothing of it is missing.
  const bool folderMissing = !found.folderThere && found.found.size() > 0;
  const QString folder = QDir::cleanPath(projectFolder);
  if (folderMissing && missingProjectFolder_ != folder)
    devLog(QStringLiteral("The folder of this project is missing: ") + folder);
  missingProjectFolder_ = folderMissing ? std::optional<QString>(folder) : std::nullopt;
  missingFiles_ = found.missingFiles;
  onDisk_ = std::move(found.found);
}

QCoro::Task<> PhotoSelectionBloc::lookAgain(QString projectId) {
  if (!project_ || project_->id != projectId) co_return;
  const quint64 start = lastStart_;
  const quint64 look = ++looks_;
  const QString folder = LocalStorageService::projectFolderPath(projectId).value_or(QString());
  auto looking = lookAtDisk(folder, *project_->rawFiles);
  photo_selection::ProjectOnDisk found = co_await std::move(looking);
  if (start != lastStart_ || look < lookKept_) co_return;
  lookKept_ = look;
  keepDiskLook(folder, std::move(found));
}

// --- selection and the drop highlight ---

void PhotoSelectionBloc::selectRawFiles(const ReadOnlyList<QString>& fileIds) {
  if (!dataState()) return;
  if (fileIds.items() == *selection_) return;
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
  auto data = dataState();
  data->isDropZoneEntered = entered;
  emit(std::move(*data));
}

// --- navigation ---

namespace {

// The first child of `folder` with the id. The copy shares the child's list of children, so the folder shown
// is the record's own: what an import or a removal changes there, every view of the tree sees.
std::optional<LocalObjectEntity> childOf(const LocalObjectEntity& folder, const QString& id) {
  if (!folder.children) return std::nullopt;
  const auto found = std::ranges::find_if(*folder.children, [&](const LocalObjectEntity& c) { return c.id == id; });
  if (found == folder.children->end()) return std::nullopt;
  return *found;
}

}  // namespace

void PhotoSelectionBloc::openRawFolder(const QString& folderId) {
  if (!dataState()) return;
  std::optional<LocalObjectEntity> child = childOf(rawFolderStack_.back(), folderId);
  if (!child) return;
  rawFolderStack_.push_back(std::move(*child));
  selection_->clear();
  emitData();
}

void PhotoSelectionBloc::openCpFolder(const QString& folderId) {
  if (!dataState()) return;
  std::optional<LocalObjectEntity> child = childOf(cpFolderStack_.back(), folderId);
  if (!child) return;
  cpFolderStack_.push_back(std::move(*child));
  emitData();
}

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

void PhotoSelectionBloc::followFolders(std::vector<LocalObjectEntity>& stack, const std::vector<QString>& ids) {
  for (const QString& id : ids) {
    std::optional<LocalObjectEntity> child = childOf(stack.back(), id);
    if (!child) return;
    stack.push_back(std::move(*child));
  }
}

void PhotoSelectionBloc::refreshRawStack() {
  if (!project_ || rawFolderStack_.empty()) return;
  const std::vector<QString> open = openFolderIds(rawFolderStack_);
  rawFolderStack_.resize(1);
  rawFolderStack_.front().children = project_->rawFiles;
  followFolders(rawFolderStack_, open);
}

void PhotoSelectionBloc::refreshPickedTree() {
  if (!project_ || cpFolderStack_.empty()) return;
  const std::vector<QString> open = openFolderIds(cpFolderStack_);
  cpFolderStack_.resize(1);
  cpFolderStack_.front().children =
      makeNodeList(AppFunctions::buildSelectedLocalTree(*project_->rawFiles, *project_->remoteFiles));
  followFolders(cpFolderStack_, open);
}

PhotoSelectionProjectModel& PhotoSelectionBloc::recordFor(PhotoSelectionProjectModel& captured) {
  return project_ && project_->id == captured.id ? *project_ : captured;
}

void PhotoSelectionBloc::addToRawTree(PhotoSelectionProjectModel& captured, const QString& folderId,
                                      const std::vector<LocalObjectEntity>& nodes) {
  PhotoSelectionProjectModel& record = recordFor(captured);
  std::vector<LocalObjectEntity>* list = nullptr;
  if (folderId == kRootId) {
    list = record.rawFiles.get();
  } else if (LocalObjectEntity* node = photo_selection::findNode(*record.rawFiles, folderId)) {
    if (!node->children) node->children = makeNodeList<LocalObjectEntity>();
    list = node->children.get();
  }
  if (!list) {
    devLog(QStringLiteral("The folder %1 is no longer in the raw tree; its import shows after a reload").arg(folderId));
    return;
  }
  // A reload that read the record after the import's write holds the nodes already.
  for (const LocalObjectEntity& node : nodes) {
    if (std::ranges::none_of(*list, [&](const LocalObjectEntity& n) { return n.id == node.id; })) list->push_back(node);
  }
  if (project_ && &record == &*project_) refreshRawStack();
}

void PhotoSelectionBloc::removeFromRawTree(PhotoSelectionProjectModel& captured, const std::set<QString>& ids) {
  PhotoSelectionProjectModel& record = recordFor(captured);
  photo_selection::dropNodes(*record.rawFiles, ids);
  if (project_ && &record == &*project_) refreshRawStack();
  // What is no longer there is no longer selected (a new list, so that the screens see the change).
  if (std::ranges::any_of(*selection_, [&](const QString& id) { return ids.contains(id); })) {
    auto kept = std::make_shared<std::vector<QString>>();
    for (const QString& id : *selection_)
      if (!ids.contains(id)) kept->push_back(id);
    selection_ = std::move(kept);
  }
}

// --- import ---

QCoro::Task<bool> PhotoSelectionBloc::copyForImport(QString source, QString destination,
                                                    std::shared_ptr<Progress> progress) {
  // Never onto a file that is there: the plan gave a free name, and a name taken meanwhile fails the copy.
  auto work = [source, destination] { return detail::copyFileNoReplace(source, destination); };
  std::optional<QString> error;
  try {
    if (progress->stopped) {
      error = QStringLiteral("the import was stopped");
    } else {
      error = co_await runInWorker(std::move(work));
    }
  } catch (...) {
    error = exceptionText(std::current_exception());
  }
  if (error) devLog(QStringLiteral("Failed to copy file %1: %2").arg(destination, *error));
  ++progress->processed;
  emitProgress(kImporting, fraction(progress->processed, progress->total));
  co_return !error;
}

QCoro::Task<> PhotoSelectionBloc::addObjectsToRaw(ReadOnlyList<LocalObjectEntity> files) {
  std::optional<Target> target = currentTarget();
  if (!target) co_return;
  const QString projectId = target->project.id;
  const int targetLevel = int(rawFolderStack_.size()) - 1;
  // The raw folders the import lands below (the root left out): the remote chain its files will sync under.
  const std::vector<LocalObjectEntity> above =
      withoutChildren(std::vector<LocalObjectEntity>(rawFolderStack_.begin() + 1, rawFolderStack_.end()));
  setLoading(kImporting);
  emitData();
  const auto finish = [this] {
    setLoading(std::nullopt);
    emitData();
  };

  auto finding = LocalStorageService::getLocalStorageRootPath(projectId);
  const std::optional<QString> projectFolder = co_await std::move(finding);
  if (!projectFolder) {
    AppFunctions::showToast(QStringLiteral("The project's local folder could not be made. Nothing was imported."));
    finish();
    co_return;
  }
  LocalObjectEntity& folder = *target->folder;
  const bool atRoot = folder.id == kRootId;
  const QString targetFolder = atRoot ? *projectFolder : folder.localFilePath;
  auto checking = [targetFolder, root = *projectFolder] { return importTargetProblem(targetFolder, root); };
  const std::optional<QString> problem = co_await runInWorker(std::move(checking));
  if (problem) {
    devLog(QStringLiteral("Import refused: the folder %1 cannot take files: %2").arg(targetFolder, *problem));
    AppFunctions::showToast(QStringLiteral("This folder cannot take files. Nothing was imported."));
    finish();
    co_return;
  }

  auto progress = std::make_shared<Progress>();
  progress->total = photo_selection::countFiles(files.items());
  // A quit asks about the import; stopped, it copies nothing more and records what it copied.
  const RunningWork::Registration working = RunningWork::instance().begin(
      RunningWork::Kind::import,
      [progress] {
        return RunningWork::Progress{progress->processed, progress->total};
      },
      [progress] { progress->stopped = true; });
  // The plan is made in a worker, from copies that share no list with the working state; one import plans at a
  // time, so that each plans around the destinations of those before it.
  auto planTurn = [this, files, targetFolder, targetLevel, above, captured = target->project] {
    return planAroundOthers(files, targetFolder, targetLevel, captured, above);
  };
  photo_selection::FittedImport fitted = co_await importPlanning_.run(std::move(planTurn));
  ImportPlan& plan = fitted.plan;
  for (const QString& name : plan.leftOut) devLog(QStringLiteral("Not imported, not a usable file name: ") + name);
  // Folders deeper than the record can nest and hidden folders are left out before anything is copied, and only
  // what the record can hold, with the room its sync will need, is copied: one message names what was left out.
  for (const ImportPlan::LeftOutFolder& deep : plan.tooDeep) {
    devLog(QStringLiteral("Not imported, nested too deep: %1 (%2 files)").arg(deep.path).arg(deep.files));
    progress->total -= deep.files;
  }
  for (const ImportPlan::LeftOutFolder& hidden : plan.hidden) {
    devLog(QStringLiteral("Not imported, a hidden folder: %1 (%2 files)").arg(hidden.path).arg(hidden.files));
    progress->total -= hidden.files;
  }
  if (!fitted.noRoom.isEmpty()) {
    devLog(QStringLiteral("Not imported, the record is full: %1 of %2 files (%3 bytes of %4 used)")
               .arg(fitted.noRoom.size())
               .arg(fitted.planned)
               .arg(fitted.used)
               .arg(fitted.limit));
    progress->total -= int(fitted.noRoom.size());
  }
  QStringList leftOutDetails;
  if (const QString message = photo_selection::importMessage(fitted, &leftOutDetails); !message.isEmpty())
    AppFunctions::showToast(message, leftOutDetails);
  // Held until the copies are on disk, where the next plan sees them.
  QStringList planned;
  for (const QString& destination : plan.destinations) planned << destination.toLower();
  const auto release = [this, planned] {
    for (const QString& destination : planned) plannedDestinations_.erase(destination);
  };

  auto making = [folders = plan.folders] { return photo_selection::makeFolders(folders); };
  const std::optional<QString> folderError = co_await runInWorker(std::move(making));
  if (folderError) {
    devLog(QStringLiteral("Import stopped before any copy: ") + *folderError);
    AppFunctions::showToast(QStringLiteral("A folder of the import could not be made. Nothing was imported."));
    release();
    finish();
    co_return;
  }

  auto sizing = DeviceInfo::getRecommendedFileProcessPool();
  const int poolSize = co_await std::move(sizing);
  TaskPool pool(std::max(1, poolSize));
  std::vector<QCoro::Task<bool>> copies;
  copies.reserve(plan.copies.size());
  // Thousands of tasks are handed in over several turns of the loop, a slice at a time.
  QElapsedTimer slice;
  slice.start();
  for (const ImportPlan::Copy& copy : plan.copies) {
    auto job = [this, copy, progress] { return copyForImport(copy.source, copy.destination, progress); };
    copies.push_back(pool.run(std::move(job)));
    if (slice.nsecsElapsed() > kSliceNs) {
      co_await nextTurn();
      slice.restart();
    }
  }
  std::set<QString> failed;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const bool copied = co_await std::move(copies[i]);
    if (!copied) failed.insert(plan.copies[i].id);
  }
  release();

  // Only what was copied is recorded: a node without its file would show a photo that is not there.
  photo_selection::dropNodes(plan.nodes, failed);
  auto recording = createRawFileReferencesUsecase->call(projectId, plan.nodes, folder.id);
  const Result<bool> recorded = co_await std::move(recording);
  if (recorded.isLeft()) {
    devLog(QStringLiteral("Failed to record the imported files: ") + recorded.left().message());
    // Copies that no record names would only fill the disk and come back as a "(2)" on the next try.
    QStringList copied;
    for (const ImportPlan::Copy& copy : plan.copies)
      if (!failed.contains(copy.id)) copied << copy.destination;
    auto removing = [copied, folders = plan.folders, targetFolder] {
      return photo_selection::removeCopies(copied, folders, targetFolder);
    };
    const QStringList left = co_await runInWorker(std::move(removing));
    if (!left.isEmpty()) devLog(QStringLiteral("Copies of the failed import still on disk: ") + left.join(", "));
    AppFunctions::showToast(recorded.left().code() == Failure::Code::documentFull
                                ? QStringLiteral("This project's record is full, so nothing was imported.")
                                : QStringLiteral("The imported files could not be recorded, so nothing was imported. "
                                                 "Please try again."));
  } else {
    addToRawTree(target->project, folder.id, plan.nodes);
  }
  if (!failed.empty()) {
    AppFunctions::showToast(countText(failed.size(), "1 file could not be imported. Check logs.",
                                      "%1 files could not be imported. Check logs."));
  }
  // The new files, and the project's folder that the import may have made, as the disk holds them.
  auto lookingAgain = lookAgain(projectId);
  co_await std::move(lookingAgain);
  finish();
  if (recorded.isRight()) {
    auto noting = ProjectActivity::noteWork(projectId);
    co_await std::move(noting);
  }
}

QCoro::Task<photo_selection::FittedImport> PhotoSelectionBloc::planAroundOthers(ReadOnlyList<LocalObjectEntity> files,
                                                                                QString targetFolder, int targetLevel,
                                                                                PhotoSelectionProjectModel captured,
                                                                                std::vector<LocalObjectEntity> above) {
  // The record and the destinations other imports hold as this turn comes; its own destinations are taken
  // before the next turn.
  auto work = [files, targetFolder, taken = plannedDestinations_, targetLevel,
               record = photo_selection::detachedRecord(recordFor(captured)), above = std::move(above),
               measure = createRawFileReferencesUsecase->recordMeasure()] {
    return photo_selection::planFittedImport(files.items(), targetFolder, taken, targetLevel, record, above, measure);
  };
  photo_selection::FittedImport fitted = co_await runInWorker(std::move(work));
  for (const QString& destination : fitted.plan.destinations) plannedDestinations_.insert(destination.toLower());
  co_return fitted;
}

// --- removal ---

QCoro::Task<bool> PhotoSelectionBloc::deleteForRemoval(QString path, QString projectFolder,
                                                       std::shared_ptr<Progress> progress) {
  auto work = [path, projectFolder] { return photo_selection::deleteLocalFile(path, projectFolder); };
  DiskDelete done;
  try {
    done = co_await runInWorker(std::move(work));
  } catch (...) {
    done = DiskDelete{false, exceptionText(std::current_exception())};
  }
  if (done.refused) {
    devLog(QStringLiteral("Local file %1 left alone: %2").arg(path, done.error));
  } else if (!done.ok) {
    devLog(QStringLiteral("Failed to delete local file %1: %2").arg(path, done.error));
  }
  ++progress->processed;
  emitProgress(kRemoving, fraction(progress->processed, progress->total));
  co_return done.ok;
}

QCoro::Task<> PhotoSelectionBloc::removeFilesFromRaw(ReadOnlyList<QString> fileIds) {
  std::optional<Target> target = currentTarget();
  if (!target) co_return;
  if (runningSyncs() > 0) {
    AppFunctions::showToast(QStringLiteral("Files cannot be deleted while a sync is running."));
    co_return;
  }
  const QString projectId = target->project.id;
  LocalObjectEntity& folder = *target->folder;
  emitProgress(kRemoving, 0);

  std::vector<LocalObjectEntity> candidates;
  if (folder.children) {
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
  struct Release {
    photo_selection::UpsertQueue& queue;
    const QString& projectId;
    const std::set<QString>& ids;
    ~Release() { queue.release(projectId, ids); }
  } release{upserts, projectId, withheld};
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

  auto unrecording = deleteRawFileReferencesUsecase->call(projectId, removable);
  const Result<bool> unrecorded = co_await std::move(unrecording);
  if (unrecorded.isLeft()) {
    devLog(QStringLiteral("Failed to delete raw file references in DB: ") + unrecorded.left().message());
    emit(State::Failed{unrecorded.left()});
    co_return;
  }

  // Only below the project's own folder: the paths come from the cloud record, which others write too.
  const QString projectFolder = LocalStorageService::projectFolderPath(projectId).value_or(QString());
  std::vector<LocalObjectEntity> leaves;
  for (const LocalObjectEntity& node : removable) {
    std::vector<LocalObjectEntity> below = photo_selection::collectLeafFiles(node);
    leaves.insert(leaves.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
  }
  auto progress = std::make_shared<Progress>();
  progress->total = int(leaves.size());
  auto sizing = DeviceInfo::getRecommendedFileProcessPool();
  const int poolSize = co_await std::move(sizing);
  TaskPool pool(std::max(1, poolSize));
  std::vector<QCoro::Task<bool>> deletes;
  deletes.reserve(leaves.size());
  for (const LocalObjectEntity& leaf : leaves) {
    auto job = [this, path = leaf.localFilePath, projectFolder, progress] {
      return deleteForRemoval(path, projectFolder, progress);
    };
    deletes.push_back(pool.run(std::move(job)));
  }
  QStringList failedPaths;
  for (std::size_t i = 0; i < deletes.size(); ++i) {
    const bool deleted = co_await std::move(deletes[i]);
    if (!deleted) failedPaths << leaves[i].localFilePath;
  }

  for (const LocalObjectEntity& node : removable) {
    if (!node.isFolder()) continue;
    auto work = [path = node.localFilePath, projectFolder] {
      return photo_selection::deleteLocalFolder(path, projectFolder);
    };
    DiskDelete done;
    try {
      done = co_await runInWorker(std::move(work));
    } catch (...) {
      done = DiskDelete{false, exceptionText(std::current_exception())};
    }
    if (done.refused) {
      devLog(QStringLiteral("Local folder %1 left alone: %2").arg(node.localFilePath, done.error));
    } else if (!done.ok) {
      devLog(QStringLiteral("Failed to delete folder %1: %2").arg(node.localFilePath, done.error));
    }
  }

  std::set<QString> removed;
  for (const LocalObjectEntity& node : removable) removed.merge(photo_selection::collectLocalIds(node));
  removeFromRawTree(target->project, removed);
  sync_->forgetRawNodes(projectId, removed);

  if (!failedPaths.isEmpty()) {
    AppFunctions::showToast(QStringLiteral("Some local files could not be deleted. Check logs."));
    devLog(QStringLiteral("Failed local deletes: ") + failedPaths.join(QStringLiteral(", ")));
  }
  auto lookingAgain = lookAgain(projectId);
  co_await std::move(lookingAgain);
  setLoading(std::nullopt);
  emitData();
  auto noting = ProjectActivity::noteWork(projectId);
  co_await std::move(noting);
}

}  // namespace tarnovella
