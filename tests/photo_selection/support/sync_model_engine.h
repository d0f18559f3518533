// The seeded model's studio without the state holder: the sync engine over a recording host, on the real data
// layer. What the holder does around the engine (a start's read of the record, an import, a delete, the open
// folder) is done here in its plainest form through the feature's use cases and domain services, so that the
// model's steps and checks serve both ways.
#pragma once

#include <QString>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "features/photo_selection/data/repositories/photo_selection_repo_impl.h"
#include "features/photo_selection/domain/services/photo_selection_sync.h"
#include "features/photo_selection/domain/usecases/create_raw_file_references_usecase.h"
#include "features/photo_selection/domain/usecases/delete_raw_file_references_usecase.h"
#include "support/recording_sync_host.h"

namespace tarnovella::testing {

class EngineStudio final {
 public:
  EngineStudio();
  ~EngineStudio();
  EngineStudio(const EngineStudio&) = delete;
  EngineStudio& operator=(const EngineStudio&) = delete;

  // Work started and not ended.
  int inFlight() const { return inFlight_; }
  PhotoSelectionSync& sync() { return *engine_; }
  RecordingSyncHost& host() { return host_; }
  // The record in memory (a start read it); the model's checks compare it with the stored one.
  const PhotoSelectionProjectModel& record() const;
  // Whether the last start read the record and nothing failed since.
  bool shown() const { return host_.hasOpenFolder() && host_.failures.size() == failuresAtStart_; }
  std::string describe() const;

  // The studio's actions, each started now and ended in its own time.
  void start(const QString& projectId);
  void import(std::vector<LocalObjectEntity> dropped);
  void remove(std::vector<QString> ids);
  void syncAll() { track(engine_->syncAllFiles()); }
  void syncSelected(std::vector<QString> ids) { track(engine_->syncSelectedFiles(ReadOnlyList<QString>(ids))); }
  void unsyncAll() { track(engine_->unSyncAllFiles()); }
  void unsyncSelected(std::vector<QString> ids) { track(engine_->unSyncSelectedFiles(ReadOnlyList<QString>(ids))); }

  // The open raw folder: none (the root) for an empty id, or when the record holds it no longer.
  void open(const QString& id) { openId_ = id; }
  QString openId() const;
  const std::vector<LocalObjectEntity>& openChildren() const;

 private:
  void track(QCoro::Task<> task);
  QCoro::Task<> starting(QString projectId);
  QCoro::Task<> importing(std::vector<LocalObjectEntity> dropped, QString folderId);
  QCoro::Task<> removing(std::vector<QString> ids, QString folderId);
  QCoro::Task<bool> keepUnsynced(QString projectId, std::set<QString> withheld,
                                 std::vector<LocalObjectEntity>& removable);

  std::shared_ptr<PhotoSelectionRepoImpl> repository_;
  std::shared_ptr<CreateRawFileReferencesUsecase> createRaw_;
  std::shared_ptr<DeleteRawFileReferencesUsecase> deleteRaw_;
  std::shared_ptr<GetPhotoSelectionProjectUsecase> get_;
  RecordingSyncHost host_;
  std::unique_ptr<PhotoSelectionSync> engine_;
  std::vector<QCoro::Task<>> tasks_;
  int inFlight_ = 0;
  std::size_t failuresAtStart_ = 0;
  quint64 lastStart_ = 0;
  QString openId_;
};

}  // namespace tarnovella::testing
