#pragma once

// The sync and the unsync of a project's photo selection, a service of the feature's domain. The sync takes a project's
// raw files to the cloud: each file compressed, uploaded, its remote chain written into the project's record in batches
// and merged into the record in memory once that write committed, with progress on the way. The unsync takes uploaded
// files back out of the cloud. Both run on the UI thread as steps of the holder's events, and reach the holder's
// working state through the host they are given (photo_selection_sync_host.h).
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/async/stoppable.h"
#include "core/models/local_object.h"
#include "core/models/remote_object.h"
#include "core/utils/read_only_list.h"
#include "features/photo_selection/domain/usecases/create_remote_files_usecase.h"
#include "features/photo_selection/domain/usecases/delete_remote_files_usecase.h"
#include "features/photo_selection/domain/usecases/get_photo_selection_project_usecase.h"
#include "features/photo_selection/domain/usecases/upload_raw_file_usecase.h"
#include "features/photo_selection/domain/services/photo_selection_sync_host.h"
#include "features/photo_selection/domain/services/photo_selection_sync_rules.h"
#include "features/photo_selection/domain/services/photo_selection_upserts.h"

namespace tarnovella {

// What a sync run did with each file it covered.
struct SyncFileOutcome {
  enum class Kind { synced, skipped, failed };
  QString id;
  QString name;
  Kind kind = Kind::failed;
  QString reason;  // why it failed
  // What became of a failed file's upload whose record was not written: kept (stored and noted; the next try
  // records it), or removed (its object deleted, the file to be uploaded again).
  enum class Upload { none, kept, removed };
  Upload upload = Upload::none;

  bool operator==(const SyncFileOutcome&) const = default;
};

struct SyncRunResult {
  QString projectId;
  bool selected = false;  // Sync Selected, else Sync All
  std::vector<SyncFileOutcome> files;
  // Set when the run broke down as a whole (its files' outcomes then say what each had reached).
  std::optional<QString> fatalError;
  // Set when the run ended before its files did: "the sync was stopped", or "the cloud did not answer for
  // 10 minutes" when it waited on an outage for its whole budget.
  std::optional<QString> stopped;

  int count(SyncFileOutcome::Kind kind) const;
  const SyncFileOutcome* find(const QString& id) const;
};

namespace photo_selection {

// The remote chain of an uploaded file: the file node wrapped in a new folder node for each folder of its
// path, innermost first ("NS", no address); the node itself for a top-level file.
RemoteObjectEntity buildRemoteChainForFile(const std::vector<LocalObjectEntity>& path, const RemoteObjectEntity& node);
// Merges an uploaded file into a remote tree in memory, creating the folders of its path that are missing; a
// file the tree holds already changes nothing.
void updateProjectWithFileInFolder(std::vector<RemoteObjectEntity>& remoteFiles, const RemoteObjectEntity& node,
                                   const std::vector<LocalObjectEntity>& path);
// Drops the nodes with these ids, with all below them, and the folders left empty.
std::vector<RemoteObjectEntity> filterTree(const std::vector<RemoteObjectEntity>& nodes, const std::set<QString>& ids);

}  // namespace photo_selection

class PhotoSelectionSync final {
 public:
  // The use cases the sync and the unsync call.
  struct Usecases {
    std::shared_ptr<UploadRawFileUsecase> uploadRawFile;
    std::shared_ptr<CreateRemoteFilesUsecase> createRemoteFiles;
    std::shared_ptr<DeleteRemoteFilesUsecase> deleteRemoteFiles;
    std::shared_ptr<GetPhotoSelectionProjectUsecase> getPhotoSelectionProject;
  };

  PhotoSelectionSync(photo_selection::SyncHost& host, Usecases usecases);
  ~PhotoSelectionSync();
  PhotoSelectionSync(const PhotoSelectionSync&) = delete;
  PhotoSelectionSync& operator=(const PhotoSelectionSync&) = delete;

  QCoro::Task<> syncAllFiles();
  QCoro::Task<> syncSelectedFiles(ReadOnlyList<QString> fileIds);
  QCoro::Task<> unSyncAllFiles();
  QCoro::Task<> unSyncSelectedFiles(ReadOnlyList<QString> fileIds);

  // Every running sync run ends now, as its Stop does.
  void stop();

  // Queued record writes of these raw nodes are dropped: the photos are gone.
  void forgetRawNodes(const QString& projectId, const std::set<QString>& ids);

  // The outcome of the latest sync run that ended.
  const std::optional<SyncRunResult>& lastResult() const { return lastResult_; }
  photo_selection::UpsertQueue& upserts() { return upserts_; }
  photo_selection::RemoteFilesCache& cache() { return cache_; }
  const photo_selection::ActiveWork& active() const { return active_; }

 private:
  struct Run;
  struct Leaf {
    LocalObjectEntity leaf;
    std::vector<LocalObjectEntity> path;
    std::size_t outcome = 0;  // index into the run's outcomes
  };

  // A sync run, step by step: admitted (no other run, the project's folder there), begun, what earlier runs left
  // unrecorded settled, its pools sized, its files taken, the record's room measured, the files processed, then
  // its end told.
  QCoro::Task<> runSync(bool selected, std::vector<QString> fileIds);
  bool admitRun();
  std::shared_ptr<Run> beginRun(bool selected);
  QCoro::Task<> settleLeftOver(std::shared_ptr<Run> run);
  // Sizes the run's pools and reads the settings it logs; gives the size of the file-processing pool.
  QCoro::Task<int> preparePools(std::shared_ptr<Run> run);
  void showPreparing(Run& run);
  // The files the run takes from the record's raw tree at its start, each with its outcome entered.
  std::vector<Leaf> takeFiles(Run& run, const std::vector<LocalObjectEntity>& rawFiles,
                              const std::vector<QString>& fileIds);
  QCoro::Task<> measureRoom(std::shared_ptr<Run> run);
  void startCounts(Run& run, int planned);
  // Processes the run's files in its lanes, then flushes and settles what they left; the error that broke the
  // run down as a whole, if one did.
  QCoro::Task<std::optional<QString>> runFiles(std::shared_ptr<Run> run, int fileSize);
  // The run's outcome: the writes that did not finish, the uploads left unrecorded, the result and its log.
  void endRun(const std::shared_ptr<Run>& run, const std::optional<QString>& fatal);
  void failRun(Run& run, const QString& fatal);
  // The run's messages at its end: the files no pictures, missing, without room, and why it stopped.
  void tellEnd(Run& run);
  void finishRun(Run& run);
  QCoro::Task<> syncSteps(std::shared_ptr<Run> run);
  // One place of the run's file-processing pool: takes the run's next file until none is left.
  QCoro::Task<> fileLane(std::shared_ptr<Run> run);
  // One file: ended at once, or begun, compressed, uploaded and queued for its record write.
  QCoro::Task<> processFileLeaf(std::shared_ptr<Run> run, Leaf leaf);
  struct FileWork {
    Leaf leaf;
    RemoteObjectEntity node;  // the file's remote node
    QString object;           // its object's name in the file store
    qint64 size = 0;          // the file's size on disk
    QString copy;             // the compressed copy to upload
    bool copyMade = false;    // the copy is one of the run's own, to be deleted
  };
  // Skipped as synced, the run stopped or the file missing: its end is told, and true.
  bool endsAtOnce(Run& run, const Leaf& leaf);
  void startFile(Run& run, FileWork& work);
  // Each false (or none) once the file ended, its end told.
  QCoro::Task<bool> compressFile(std::shared_ptr<Run> run, FileWork& work);
  // The compression, in the run's compression pool: the copy (set in `work`), or why there is none.
  struct CompressTry {
    std::optional<QString> error;    // it failed
    std::optional<QString> refusal;  // the file is no picture
  };
  QCoro::Task<CompressTry> tryCompress(std::shared_ptr<Run> run, FileWork& work,
                                       std::chrono::milliseconds compressLimit);
  QCoro::Task<std::optional<QString>> uploadFile(std::shared_ptr<Run> run, FileWork& work);
  // The upload's attempts, in the run's upload pool: its address, or why it failed (the run's stop when the run
  // stopped while it waited).
  struct UploadTry {
    std::optional<QString> error;
    QString url;
    bool stoppedMidway = false;
  };
  // A failed upload's end: stopped with the run (its note settles what it stored), or failed (what it stored
  // goes).
  QCoro::Task<> failUpload(std::shared_ptr<Run> run, const FileWork& work, QString error, bool stored);
  QCoro::Task<UploadTry> tryUpload(std::shared_ptr<Run> run, const FileWork& work, Stoppable attempts,
                                   std::chrono::milliseconds uploadLimit);
  // The uploaded file counted against the record's room with its real address, noted and queued for its write.
  QCoro::Task<bool> recordUpload(std::shared_ptr<Run> run, FileWork& work, QString url);
  void endFile(Run& run);
  // Ends the run before its files: none starts any more, uploads under way are canceled, and the run waits for
  // nothing of the cloud's.
  void stopRun(Run& run, const QString& reason);
  // The run's uploaded files whose record was not written, each named in the result and the log: kept for the
  // next try, or removed.
  void tellUnrecorded(Run& run);
  // A stopped run's notes, after its end: recorded where the record can take them now, else kept.
  QCoro::Task<> settleStopped(std::shared_ptr<Run> run);
  // Whether the record has room for the file, measured as its turn comes: counts it in when it has.
  static bool letIn(Run& run, const Leaf& leaf);
  void recordOutcome(Run& run, std::size_t index, SyncFileOutcome::Kind kind, QString reason = {});
  void onWrite(const std::shared_ptr<Run>& run, const Leaf& leaf, const RemoteObjectEntity& node,
               const photo_selection::UpsertQueue::Outcome& outcome);
  // At the run's end, the uploads it noted whose record write has not committed are settled: recorded (merged
  // in memory too) when the record can take them, else their objects deleted (the file stays unsynced, its
  // reason in the result); what can be neither now stays noted for the next try.
  QCoro::Task<> settleUnrecorded(std::shared_ptr<Run> run);
  // The file's upload is not to be recorded: its object goes (or its note stays for the next try).
  QCoro::Task<> removeNoted(std::shared_ptr<Run> run, std::size_t index, RemoteObjectEntity node);
  // Its queued write was dropped after its run, its photo gone: as removeNoted, once no write of the record is
  // under way any more.
  QCoro::Task<> removeDropped(std::shared_ptr<Run> run, std::size_t index, RemoteObjectEntity node);
  // Its record committed, or nothing was stored: its note goes.
  void forgetNote(Run& run, std::size_t index);
  void emitProgress(Run& run, const QString& stage);
  bool isOpen(const QString& projectId) const;
  // Deletes the run's compressed copy (never the source, nor anything outside the run's temporary folder).
  void cleanupTempFile(Run& run, const QString& copy, const QString& source);
  void cleanupOnError();
  QCoro::Task<int> getEffectiveBatchSize();

  // Deletes the uploaded files batch by batch, then drops `pruned` from the record in memory; false (with the
  // failed state emitted) when a batch failed.
  QCoro::Task<bool> deleteInBatches(QString projectId, std::vector<RemoteObjectEntity> files, std::set<QString> pruned);
  void emitUnsyncProgress(const QString& projectId, const QString& label, double progress);
  void pruneRemoteFiles(const QString& projectId, const std::set<QString>& ids);

  photo_selection::SyncHost& host_;
  Usecases usecases_;
  photo_selection::UpsertQueue upserts_;
  photo_selection::RemoteFilesCache cache_;

  photo_selection::ActiveWork active_;
  // The progress of the latest run; a run that starts while another runs takes them over.
  std::optional<qint64> syncStartMs_;
  int syncFileCount_ = 0;
  int totalFilesToCompress_ = 0;
  int compressedFiles_ = 0;
  int totalFilesToUpload_ = 0;
  int uploadedFiles_ = 0;
  int skippedFiles_ = 0;
  std::optional<QString> currentFileBeingProcessed_;

  std::optional<SyncRunResult> lastResult_;
  std::vector<std::weak_ptr<Run>> runs_;  // the runs under way
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarnovella
