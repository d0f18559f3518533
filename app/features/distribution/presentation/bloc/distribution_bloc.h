#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "core/bloc/bloc.h"
#include "features/distribution/domain/repositories/distribution_repository.h"
#include "features/distribution/presentation/bloc/distribution_event.h"
#include "features/distribution/presentation/bloc/distribution_state.h"

class QObject;

namespace tarnovella {

// Told beside the states when an upload run stored some of its files but not all, or was stopped (its Stop, or
// its budget for waiting on the cloud spent): the run itself ends loaded, as a fully successful one does, so
// this is how the files left out reach the user.
struct DistributionUploadNotice {
  int failedCount = 0;
  int totalCount = 0;             // files the run was given
  QStringList failedNames;        // file names of those not stored, in the order given
  bool distributionFull = false;  // the run stopped at a photo the distribution could not hold
  // Why the run ended before its files: "the upload was stopped", "the cloud did not answer for 10 minutes".
  std::optional<QString> stoppedBy;

  // "2 of 5 photos were not uploaded: a.jpg, b.jpg" (the first three names, then "..."), after
  // "Distribution is full: " when the run stopped there, or after "Upload stopped (<why>): ".
  QString text() const;
};

// The state of one project's distribution and every operation on it: load (creating the distribution when
// the project has none), name and description, uploads, deletions, publishing, the share link and the
// editor's photo selection. Handlers overlap: each builds what it emits from the current state at that
// moment, and a step whose distribution is no longer the one held (another load came in between) emits
// nothing while its work goes on. Every emitted state is published, equal or not.
//
// Make it with std::make_shared (as the container does): a handler in flight keeps it alive after a close.
class DistributionBloc final : public Bloc<DistributionEvent, DistributionState> {
 public:
  using Event = DistributionEvent;
  using State = DistributionState;
  using NoticeListener = std::function<void(const DistributionUploadNotice&)>;

  explicit DistributionBloc(std::shared_ptr<DistributionRepository> repository);
  ~DistributionBloc() override;

  // The loaded state, or null in any other state.
  const DistributionLoaded* loaded() const { return state().as<DistributionLoaded>(); }

  // Notices of partly failed uploads, after the run's last state. Ends with the owner, by cancel(), or at
  // close; nothing is told after a close.
  Subscription listenUploadNotices(const QObject* owner, NoticeListener callback);
  Subscription listenUploadNotices(NoticeListener callback);

 protected:
  QCoro::Task<> onEvent(Event event) override;
  void onClose() override;

 private:
  QCoro::Task<> onLoadDistribution(LoadDistribution event);
  QCoro::Task<> onUpdateDistributionInfo(UpdateDistributionInfo event);
  QCoro::Task<> onUploadPhotos(UploadPhotos event);
  void onStopUpload();
  QCoro::Task<> onDeletePhoto(DeletePhoto event);
  QCoro::Task<> onDeleteSelectedPhotos(DeleteSelectedPhotos event);
  QCoro::Task<> onPublishDistribution();
  QCoro::Task<> onUnpublishDistribution();
  QCoro::Task<> onUpdateDistributionUrl();
  void onTogglePhotoSelection(const TogglePhotoSelection& event);
  void onClearPhotoSelection();

  // The project's distribution made when it has none, one create per project at a time in the process.
  QCoro::Task<Result<DistributionEntity>> createDistributionOnce(QString projectId);

  // The loaded state when it holds the distribution `distributionId`; null otherwise.
  const DistributionLoaded* held(const QString& distributionId) const;
  // Emits the held state changed, or nothing when the distribution is no longer held.
  void emitLoaded(const QString& distributionId, const DistributionLoaded::Changes& changes);
  void emitProgress(const QString& distributionId, bool isUploading, double uploadProgress);
  void emitError(const QString& distributionId, const QString& message);
  void tellNotice(const DistributionUploadNotice& notice);

  struct NoticeSlot;
  struct UploadRun;
  void stopRun(UploadRun& run, const QString& reason);
  // Stores one prepared photo; a store that ends after its run was stopped still shows its photo.
  QCoro::Task<Result<std::vector<DistributionPhoto>>> storePhoto(std::shared_ptr<UploadRun> run, QString distributionId,
                                                                 PhotoDataMap photo);
  QCoro::Task<> cleanupWhenIdle(std::shared_ptr<UploadRun> upload, quint64 copyRun);

  std::shared_ptr<DistributionRepository> repository_;
  quint64 loadGeneration_ = 0;  // the newest load owns what loads emit
  std::vector<std::shared_ptr<NoticeSlot>> noticeSlots_;
  std::vector<std::weak_ptr<UploadRun>> uploadRuns_;
};

}  // namespace tarnovella
