#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/async/task_pool.h"
#include "core/bloc/bloc.h"
#include "features/photo_selection/domain/usecases/create_raw_file_references_usecase.h"
#include "features/photo_selection/domain/usecases/create_remote_files_usecase.h"
#include "features/photo_selection/domain/usecases/delete_raw_file_references_usecase.h"
#include "features/photo_selection/domain/usecases/delete_remote_files_usecase.h"
#include "features/photo_selection/domain/usecases/get_photo_selection_project_usecase.h"
#include "features/photo_selection/domain/usecases/upload_raw_file_usecase.h"
#include "features/photo_selection/domain/services/photo_selection_capacity.h"
#include "features/photo_selection/presentation/bloc/photo_selection_event.h"
#include "features/photo_selection/domain/services/photo_selection_file_work.h"
#include "features/photo_selection/presentation/bloc/photo_selection_state.h"
#include "features/photo_selection/domain/services/photo_selection_sync.h"

namespace tarnovella {

// The one photo-selection state holder of the application. Every event runs its handler at once, and all
// handlers share one working state without locks (the last writer wins): the selection, the open folders of
// the raw and the customer-picked trees (each a stack with the shown root at the bottom), the loaded record
// and the loading indication. No data state is published while no record is loaded or a stack is empty
// (before the first start and while a start loads), so one project's tree never shows over another's record.
// There is one raw tree in memory, the record's: every open folder on the stack is the record's own node
// (sharing its list of children), and imports, drops and removals change the record's node of their folder at
// any depth. A long operation (import, removal) works on the folder it started with and lands its result in
// the record held when it ends, when that is still its project's.
class PhotoSelectionBloc final : public Bloc<PhotoSelectionEvent, PhotoSelectionState> {
 public:
  using Event = PhotoSelectionEvent;
  using State = PhotoSelectionState;

  PhotoSelectionBloc(std::shared_ptr<CreateRawFileReferencesUsecase> createRawFileReferencesUsecase,
                     std::shared_ptr<DeleteRawFileReferencesUsecase> deleteRawFileReferencesUsecase,
                     std::shared_ptr<GetPhotoSelectionProjectUsecase> getPhotoSelectionProjectUsecase,
                     std::shared_ptr<UploadRawFileUsecase> uploadRawFileUsecase,
                     std::shared_ptr<CreateRemoteFilesUsecase> createRemoteFilesUsecase,
                     std::shared_ptr<DeleteRemoteFilesUsecase> deleteRemoteFilesUsecase);
  ~PhotoSelectionBloc() override;

  // The busy guard: while a sync runs, files are not deleted. A sync holds one of these for its run.
  using SyncRun = photo_selection::BusyGuard;
  SyncRun beginSync();
  int runningSyncs() const { return *runningSyncs_; }
  // The sync and unsync engine, with the outcome of the latest sync run.
  PhotoSelectionSync& sync() { return *sync_; }
  const std::optional<SyncRunResult>& lastSyncResult() const { return sync_->lastResult(); }
  // The sync's upsert queue and remote-files cache, which its engine keeps.
  photo_selection::UpsertQueue& upsertQueue() { return sync_->upserts(); }
  photo_selection::RemoteFilesCache& remoteFilesCache() { return sync_->cache(); }

 protected:
  QCoro::Task<> onEvent(Event event) override;

 private:
  // The sync's way into the working state (photo_selection_sync_host.h).
  class SyncHostOfBloc;

  // A node's place for an operation that outlives other events: the record and the open raw folder as the
  // operation found them (the folder shares its children list with the stack's entry).
  struct Target {
    PhotoSelectionProjectModel project;
    std::optional<LocalObjectEntity> folder;
  };

  QCoro::Task<> started(QString projectId);
  void selectRawFiles(const ReadOnlyList<QString>& fileIds);
  void addToSelectedRawFiles(const ReadOnlyList<QString>& fileIds);
  void setIsDropZoneEntered(bool entered);
  void openRawFolder(const QString& folderId);
  void openCpFolder(const QString& folderId);
  void backToParentRawFolder();
  void backToParentCpFolder();
  // Opens below the stack's top, one after another, the folders of those ids that are there.
  static void followFolders(std::vector<LocalObjectEntity>& stack, const std::vector<QString>& ids);
  // The raw folder stack made again from the record: the root over its list, each open folder the record's
  // own node (sharing its children), as far down as the folders are still there.
  void refreshRawStack();
  // The customer-picked tree made again from the record's two trees, its open folders kept while there.
  void refreshPickedTree();
  // The record an operation's result goes to: the one held now when it is the captured one's project (a reload
  // may have replaced it meanwhile), else the captured one.
  PhotoSelectionProjectModel& recordFor(PhotoSelectionProjectModel& captured);
  // Appends the nodes to the children of the record's folder `folderId` at any depth ("root": the top).
  void addToRawTree(PhotoSelectionProjectModel& captured, const QString& folderId,
                    const std::vector<LocalObjectEntity>& nodes);
  // Takes the nodes of these ids out of the record's raw tree at any depth, and out of the selection.
  void removeFromRawTree(PhotoSelectionProjectModel& captured, const std::set<QString>& ids);
  QCoro::Task<> addObjectsToRaw(ReadOnlyList<LocalObjectEntity> files);
  // One import's turn of planning (in a worker), taking its destinations before the next turn.
  QCoro::Task<photo_selection::FittedImport> planAroundOthers(ReadOnlyList<LocalObjectEntity> files,
                                                              QString targetFolder, int targetLevel,
                                                              PhotoSelectionProjectModel captured,
                                                              std::vector<LocalObjectEntity> above);
  QCoro::Task<> removeFilesFromRaw(ReadOnlyList<QString> fileIds);
  // How far a long operation has come; its tasks in the pool count into it as they end, in any order.
  struct Progress {
    int processed = 0;
    int total = 0;
    bool stopped = false;  // an import stopped by a quit copies nothing more
  };
  QCoro::Task<bool> copyForImport(QString source, QString destination, std::shared_ptr<Progress> progress);
  QCoro::Task<bool> deleteForRemoval(QString path, QString projectFolder, std::shared_ptr<Progress> progress);

  // The export of the customer's picks (photo_selection_export.cpp).
  void setExportPath(const QString& path);
  QCoro::Task<> exportPicks();
  void exportAgain();

  // Looks at the project's folder and the record's files on disk, in a worker; what it finds is kept when the
  // project is still open and no later look was kept first. The data state carries what was kept.
  QCoro::Task<photo_selection::ProjectOnDisk> lookAtDisk(QString projectFolder,
                                                         std::vector<LocalObjectEntity> rawFiles);
  void keepDiskLook(const QString& projectFolder, photo_selection::ProjectOnDisk found);
  QCoro::Task<> lookAgain(QString projectId);

  // The data state of the working state; none while no record is loaded or a folder stack is empty.
  std::optional<State::Data> dataState() const;
  void emitData();
  void emitProgress(const QString& label, double progress);
  void setLoading(std::optional<QString> label);
  std::optional<Target> currentTarget() const;

  std::shared_ptr<CreateRawFileReferencesUsecase> createRawFileReferencesUsecase;
  std::shared_ptr<DeleteRawFileReferencesUsecase> deleteRawFileReferencesUsecase;
  std::shared_ptr<GetPhotoSelectionProjectUsecase> getPhotoSelectionProjectUsecase;
  std::shared_ptr<UploadRawFileUsecase> uploadRawFileUsecase;
  std::shared_ptr<CreateRemoteFilesUsecase> createRemoteFilesUsecase;
  std::shared_ptr<DeleteRemoteFilesUsecase> deleteRemoteFilesUsecase;

  // The working state.
  std::shared_ptr<std::vector<QString>> selection_ = std::make_shared<std::vector<QString>>();
  std::vector<LocalObjectEntity> rawFolderStack_;
  std::vector<LocalObjectEntity> cpFolderStack_;
  std::optional<PhotoSelectionProjectModel> project_;
  bool clearExportFolder_ = false;
  bool isLoading_ = false;
  std::optional<QString> loadingLabel_;

  // What the disk held of the open project when last looked at.
  std::optional<QString> missingProjectFolder_;
  int missingFiles_ = 0;
  FilesOnDisk onDisk_;
  quint64 looks_ = 0;     // looks begun
  quint64 lookKept_ = 0;  // the latest look kept

  // Each start's number: only the latest start's load is applied.
  quint64 lastStart_ = 0;
  // Destinations that running imports have planned, so that two imports never plan one name.
  std::set<QString> plannedDestinations_;
  TaskPool importPlanning_{1};
  std::shared_ptr<int> runningSyncs_ = std::make_shared<int>(0);
  std::unique_ptr<SyncHostOfBloc> syncHost_;
  std::unique_ptr<PhotoSelectionSync> sync_;
};

}  // namespace tarnovella
