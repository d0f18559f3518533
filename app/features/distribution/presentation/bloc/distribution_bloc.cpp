/*
 * Turns the events of one distribution into repository calls and new states. onEvent hands each
 * event to a handler; those that change the record remember its id before they first wait, then
 * publish through held() and emitLoaded(), so a result that comes back after another record was
 * loaded changes nothing on screen. An upload run keeps its stop flag, outage budget and count of
 * unfinished work in a shared UploadRun, which its handler, its stores and the later cleanup hold
 * together. Creates are queued per project across the process, and partly failed or stopped
 * uploads are told through separate notice listeners, after the run's last loaded state.
 */
#include "features/distribution/presentation/bloc/distribution_bloc.h"

#include <QFileInfo>
#include <QObject>
#include <QScopeGuard>

#include <chrono>
#include <exception>
#include <iostream>
#include <map>
#include <set>

#include "core/async/completer.h"
#include "core/async/sleep.h"
#include "core/async/timeout.h"
#include "core/bloc/dev_log.h"
#include "core/cloud/cloud_status.h"
#include "core/services/project_activity.h"
#include "core/services/running_work.h"
#include "core/services/service_error.h"
#include "core/services/uuid_generator.h"
#include "features/distribution/data/services/photo_compression_service.h"
#include "features/distribution/data/services/upload_manager.h"

namespace tarnovella {
namespace {

// Looked for inside failure messages to tell a project without a distribution from a failed read.
// It has to stay part of the repository's wording: without a match no document is created and the
// load ends as an error.
const QString kNotFound = QStringLiteral("Distribution not found");
const QString kStopped = QStringLiteral("the upload was stopped");

QString fileNameOf(const QString& path) { return QFileInfo(path).fileName(); }

// The record with `added` at the end of its photos, leaving out ids it already holds (two runs that store
// one photo, or a refresh that came first, never show it twice).
DistributionEntity withPhotosAppended(const DistributionEntity& record, const std::vector<DistributionPhoto>& added) {
  // The set serves both as lookup and as guard: insert() reports whether the id was new, so an id
  // repeated within `added` is dropped too. A record holding a, b with b, c added becomes a, b, c,
  // with the existing order kept.
  std::set<QString> present;
  std::vector<DistributionPhoto> photos = record.photos.items();
  for (const DistributionPhoto& photo : photos) present.insert(photo.id);
  for (const DistributionPhoto& photo : added) {
    if (present.insert(photo.id).second) photos.push_back(photo);
  }
  return record.copyWith({.photos = SharedList<DistributionPhoto>(std::move(photos))});
}

// Rebuilds the list in its old order without the given ids. Ids the record doesn't hold are
// ignored, and an empty set gives back the same photos, which a bulk deletion with no success
// relies on.
DistributionEntity withoutPhotos(const DistributionEntity& record, const std::set<QString>& ids) {
  std::vector<DistributionPhoto> photos;
  for (const DistributionPhoto& photo : record.photos) {
    if (!ids.contains(photo.id)) photos.push_back(photo);
  }
  return record.copyWith({.photos = SharedList<DistributionPhoto>(std::move(photos))});
}

// The creates of the process, by project: the turn of the newest one queued. Only the UI thread uses it.
std::map<QString, std::shared_ptr<Completer<>>>& createTurns() {
  static std::map<QString, std::shared_ptr<Completer<>>> turns;
  return turns;
}

// Holds one project's create turn; passes it on when it goes, however the create ended.
class CreateTurn final {
 public:
  // Queues behind the newest turn of the project by swapping its own into the map. operator[]
  // makes a null entry for a project with no queue, so the first turn gets a null previous_. With
  // A, B and C queued, B waits for A, C waits for B, and the map holds C's.
  explicit CreateTurn(QString projectId) : projectId_(std::move(projectId)), mine_(std::make_shared<Completer<>>()) {
    std::shared_ptr<Completer<>>& last = createTurns()[projectId_];
    previous_ = std::exchange(last, mine_);
  }
  ~CreateTurn() {
    auto& turns = createTurns();
    const auto entry = turns.find(projectId_);
    // Only the newest turn removes the entry. If A ends while B is queued, the entry is B's and
    // must stay, or a third create would find no one to wait for and run beside B.
    if (entry != turns.end() && entry->second == mine_) turns.erase(entry);
    // Wakes the turn queued behind this one. Being in the destructor, it also runs when the create
    // fails or throws; otherwise the later creates of the project would wait forever.
    mine_->complete();
  }
  CreateTurn(const CreateTurn&) = delete;
  CreateTurn& operator=(const CreateTurn&) = delete;

  // The turn before this one, to wait for; none when this one is first.
  std::shared_ptr<Completer<>> previous() const { return previous_; }

 private:
  QString projectId_;
  std::shared_ptr<Completer<>> mine_;
  std::shared_ptr<Completer<>> previous_;
};

}  // namespace

QString DistributionUploadNotice::text() const {
  // Three names at most keep the line short: five failures give three names and then "...", while
  // the count still says 5.
  QString names = failedNames.mid(0, 3).join(QStringLiteral(", "));
  if (failedNames.size() > 3) names += QStringLiteral("...");
  // A count of zero comes from a run stopped after its last file was already stored: such a run
  // still sends a notice. The names are filled in last, so a file name that contains something
  // like %1 is not taken for a placeholder.
  const QString line =
      failedCount == 0
          ? QStringLiteral("every photo of it was uploaded")
          : QStringLiteral("%1 of %2 photos were not uploaded: %3").arg(failedCount).arg(totalCount).arg(names);
  // A stop outranks a full distribution when both are set, as it is what ended the run.
  if (stoppedBy) return QStringLiteral("Upload stopped (%1): ").arg(*stoppedBy) + line;
  return distributionFull ? QStringLiteral("Distribution is full: ") + line : line;
}

// One upload run: why it was stopped, if it was, and its budget for waiting on a cloud that does not answer.
struct DistributionBloc::UploadRun {
  // Set at most once, by stopRun(), so the first reason is the one reported. Empty means the run
  // was not stopped, even when `stop` has been completed by the run's end.
  std::optional<QString> stoppedBy;
  Completer<> stop;  // completed when it stops, and at its end
  std::unique_ptr<OutageBudget> budget;
  bool ended = false;
  int pending = 0;   // its preparing and stores still going, which a stop no longer waits for
  Completer<> idle;  // completed when `pending` comes down to 0
  int done = 0;      // files tried so far, of `total`
  int total = 0;
  // A quit asks about the run while anything of it goes on (its stores after a stop included), and stops it.
  RunningWork::Registration working;
};

namespace {

// The task, counted among the run's pending work while it goes.
template <typename T, typename Run>
QCoro::Task<T> counted(std::shared_ptr<Run> run, QCoro::Task<T> task) {
  // Counts from the moment of the call, since a QCoro task starts running at once and not when it
  // is awaited. The guard lowers the count when this coroutine ends, by a result or an exception,
  // even if the upload handler has long stopped waiting. The frame's own `run` keeps the counters
  // alive until then.
  ++run->pending;
  const auto done = qScopeGuard([run] {
    if (--run->pending == 0) run->idle.complete();
  });
  co_return co_await std::move(task);
}

}  // namespace

struct DistributionBloc::NoticeSlot final : detail::ListenerSlotBase {
  explicit NoticeSlot(NoticeListener cb) : callback(std::move(cb)) {}
  void drop() override { callback = nullptr; }
  NoticeListener callback;
  // A QPointer turns null when its object is destroyed. A slot without an owner is null from the
  // start, so `ownerBound` is needed to tell a dead owner from none at all.
  QPointer<QObject> owner;
  bool ownerBound = false;
};

DistributionBloc::DistributionBloc(std::shared_ptr<DistributionRepository> repository)
    : Bloc(DistributionInitial{}, PublishEveryState{}), repository_(std::move(repository)) {}

// The base destructor could no longer reach this class's onClose(), so it is called here. After an
// earlier close it finds the slot list empty and does nothing more.
DistributionBloc::~DistributionBloc() { onClose(); }

Subscription DistributionBloc::listenUploadNotices(const QObject* owner, NoticeListener callback) {
  if (isClosed() || !owner) return {};
  auto slot = std::make_shared<NoticeSlot>(std::move(callback));
  // The const is cast away only because QPointer<QObject> needs a non-const pointer; the slot just
  // checks whether the owner still exists.
  slot->owner = const_cast<QObject*>(owner);
  slot->ownerBound = true;
  noticeSlots_.push_back(slot);
  return Subscription(slot);
}

Subscription DistributionBloc::listenUploadNotices(NoticeListener callback) {
  if (isClosed()) return {};
  auto slot = std::make_shared<NoticeSlot>(std::move(callback));
  noticeSlots_.push_back(slot);
  return Subscription(slot);
}

// Subscriptions given out may outlive the bloc and still hold their slots. Marking each slot
// inactive and dropping its callback frees what the callback captured, rather than leaving it
// until the subscription goes.
void DistributionBloc::onClose() {
  for (const auto& slot : noticeSlots_) {
    slot->active = false;
    slot->drop();
  }
  noticeSlots_.clear();
}

void DistributionBloc::tellNotice(const DistributionUploadNotice& notice) {
  if (isClosed()) return;
  const auto slots = noticeSlots_;  // a listener may add or end listeners
  for (const auto& slot : slots) {
    // A slot whose owner has died is only marked here; the erase after the loop removes it
    // together with the slots cancelled meanwhile.
    if (!slot->active || (slot->ownerBound && !slot->owner)) {
      slot->active = false;
      continue;
    }
    // Called through a copy, because a listener that ends its own subscription clears
    // slot->callback while that very function is running.
    auto callback = slot->callback;
    if (callback) callback(notice);
    // A listener may close the bloc, after which no further listener may be told.
    if (isClosed()) return;
  }
  std::erase_if(noticeSlots_, [](const auto& slot) { return !slot->active; });
}

// The handlers read loaded() without a check in their first lines. That holds because the check
// below and the start of the handler run without a wait between them: a QCoro task runs at once up
// to its first suspension. A wait added before the dispatch would break this.
QCoro::Task<> DistributionBloc::onEvent(Event event) {
  // Every event but a load needs a held record.
  if (!event.is<LoadDistribution>() && !loaded()) co_return;
  if (const auto* e = event.as<LoadDistribution>()) {
    auto handling = onLoadDistribution(*e);
    co_await std::move(handling);
  } else if (const auto* e = event.as<UpdateDistributionInfo>()) {
    auto handling = onUpdateDistributionInfo(*e);
    co_await std::move(handling);
  } else if (const auto* e = event.as<UploadPhotos>()) {
    auto handling = onUploadPhotos(*e);
    co_await std::move(handling);
  } else if (event.is<StopUpload>()) {
    onStopUpload();
  } else if (const auto* e = event.as<DeletePhoto>()) {
    auto handling = onDeletePhoto(*e);
    co_await std::move(handling);
  } else if (const auto* e = event.as<DeleteSelectedPhotos>()) {
    auto handling = onDeleteSelectedPhotos(*e);
    co_await std::move(handling);
  } else if (event.is<PublishDistribution>()) {
    auto handling = onPublishDistribution();
    co_await std::move(handling);
  } else if (event.is<UnpublishDistribution>()) {
    auto handling = onUnpublishDistribution();
    co_await std::move(handling);
  } else if (event.is<UpdateDistributionUrl>()) {
    auto handling = onUpdateDistributionUrl();
    co_await std::move(handling);
  } else if (const auto* e = event.as<TogglePhotoSelection>()) {
    onTogglePhotoSelection(*e);
  } else if (event.is<ClearPhotoSelection>()) {
    onClearPhotoSelection();
  }
}

// --- emitting ---

const DistributionLoaded* DistributionBloc::held(const QString& distributionId) const {
  // The pointer refers into the current state, so it is good only until the next emit or wait.
  // Callers ask again after each co_await instead of keeping it. After an error state it is null
  // even for the same id, which silences the later steps of a handler that has failed.
  const DistributionLoaded* current = loaded();
  return current && current->distribution.id == distributionId ? current : nullptr;
}

void DistributionBloc::emitLoaded(const QString& distributionId, const DistributionLoaded::Changes& changes) {
  // copyWith keeps the fields that `changes` leaves out, so a progress step does not undo a
  // selection or a photo change made by an overlapping handler.
  if (const DistributionLoaded* current = held(distributionId)) emit(current->copyWith(changes));
}

void DistributionBloc::emitProgress(const QString& distributionId, bool isUploading, double uploadProgress) {
  emitLoaded(distributionId, {.isUploading = isUploading, .uploadProgress = uploadProgress});
}

void DistributionBloc::emitError(const QString& distributionId, const QString& message) {
  // Replaces the loaded state as a whole: until the next load, loaded() is null and onEvent
  // ignores everything but a load.
  if (held(distributionId)) emit(DistributionError{message});
}

// --- load ---

QCoro::Task<> DistributionBloc::onLoadDistribution(LoadDistribution event) {
  // Each load takes the next number and compares it after its waits. If load 1 is still fetching
  // when load 2 starts, the counter is 2, so load 1 drops its outcome, errors included, whichever
  // of them answers first.
  const quint64 generation = ++loadGeneration_;
  emit(DistributionLoading{});
  std::optional<Result<DistributionEntity>> outcome;
  try {
    auto fetching = repository_->getDistribution(event.projectId);
    Result<DistributionEntity> fetched = co_await std::move(fetching);
    // Only a missing document leads to a create. Another failure, such as an unreachable server,
    // says nothing about whether the document exists and is reported as it is.
    if (fetched.isLeft() && fetched.left().message().contains(kNotFound)) {
      auto creating = createDistributionOnce(event.projectId);
      fetched = co_await std::move(creating);
    }
    outcome.emplace(std::move(fetched));
  } catch (...) {
    outcome.emplace(Failure(QStringLiteral("Failed to load distribution: ") + exceptionText(std::current_exception())));
  }
  // A newer load owns the state: this one's record must not come back over it.
  if (generation != loadGeneration_) co_return;
  if (outcome->isRight()) {
    emit(DistributionLoaded{outcome->right(), false, 0.0, {}});
  } else {
    emit(DistributionError{outcome->left().message()});
  }
}

QCoro::Task<Result<DistributionEntity>> DistributionBloc::createDistributionOnce(QString projectId) {
  // Two holders that both found nothing must not make two documents: the later one waits for the earlier
  // create and then finds its document.
  CreateTurn turn(projectId);
  // Copied into this coroutine's frame so that the awaited object lives there for the whole wait.
  if (const std::shared_ptr<Completer<>> previous = turn.previous()) {
    Completer<> before = *previous;
    co_await before;
  }
  // Asked again even when no turn came before, because the document may have been made since the
  // caller's first read. A found document or a failure other than "not found" is returned; only a
  // second "not found" goes on to create. `turn` is held to the end, so the next in line reads
  // after this create has finished.
  auto asking = repository_->getDistribution(projectId);
  Result<DistributionEntity> again = co_await std::move(asking);
  if (again.isRight() || !again.left().message().contains(kNotFound)) co_return again;

  DistributionEntity fresh;
  fresh.id = QStringLiteral("dist_") + QString::number(uniqueMillisecondStamp());
  fresh.projectId = projectId;
  fresh.userId = QStringLiteral("current_user");
  fresh.name = QStringLiteral("Distribution");
  fresh.isPublished = false;
  fresh.createdAt = DateTime::now();
  fresh.updatedAt = DateTime::now();
  auto creating = repository_->createDistribution(fresh);
  Result<DistributionEntity> created = co_await std::move(creating);
  co_return created;
}

// --- name and description ---

QCoro::Task<> DistributionBloc::onUpdateDistributionInfo(UpdateDistributionInfo event) {
  const QString id = loaded()->distribution.id;
  std::cout << "Updating distribution info: name=" << event.name.toStdString()
            << ", description=" << event.description.value_or(QStringLiteral("null")).toStdString() << std::endl;
  const DateTime updatedAt = DateTime::now();
  // The same set of changes is used twice: on the copy that is sent, and after the answer on
  // whatever record is held by then.
  DistributionEntity::Changes changes{.name = event.name, .updatedAt = updatedAt};
  // An event without a description leaves the stored one alone; one with an empty text writes that
  // empty text.
  if (event.description) changes.description = std::optional<QString>(*event.description);
  const DistributionEntity copy = loaded()->distribution.copyWith(changes);
  auto updating = repository_->updateDistribution(copy);
  const Result<DistributionEntity> updated = co_await std::move(updating);
  if (updated.isLeft()) {
    emitError(id, updated.left().message());
    co_return;
  }
  if (const DistributionLoaded* current = held(id)) {
    // Only what was written: an upload or deletion may have changed the photos meanwhile.
    emitLoaded(id, {.distribution = current->distribution.copyWith(changes)});
  }
  auto noting = ProjectActivity::noteWork(copy.projectId);
  co_await std::move(noting);
}

// --- upload ---

void DistributionBloc::onStopUpload() {
  // Reaches each upload run still alive, also one whose distribution is no longer shown. Runs that
  // are over or already stopped are passed over in stopRun().
  for (const std::weak_ptr<UploadRun>& weak : uploadRuns_)
    if (const auto run = weak.lock()) stopRun(*run, kStopped);
}

void DistributionBloc::stopRun(UploadRun& run, const QString& reason) {
  if (run.ended || run.stoppedBy) return;
  devLog(QStringLiteral("⏹️ Upload stopped: ") + reason);
  // The reason has to be in place before `stop` completes: the upload loop, freed by it, reads
  // *stoppedBy to explain the file it was waiting for.
  run.stoppedBy = reason;
  run.stop.complete();
}

QCoro::Task<Result<std::vector<DistributionPhoto>>> DistributionBloc::storePhoto(std::shared_ptr<UploadRun> run,
                                                                                 QString distributionId,
                                                                                 PhotoDataMap photo) {
  // Held while the store goes on, which may be past its run's end.
  const auto keepAlive = weak_from_this().lock();
  auto storing = repository_->uploadPhotos(distributionId, {std::move(photo)});
  Result<std::vector<DistributionPhoto>> photos = co_await std::move(storing);
  // Its run no longer waits for it: the photo the record now holds is shown all the same.
  if (run->stoppedBy && photos.isRight()) {
    devLog(QStringLiteral("Upload: a photo stored after its run was stopped is kept"));
    if (const DistributionLoaded* current = held(distributionId))
      emitLoaded(distributionId, {.distribution = withPhotosAppended(current->distribution, photos.right())});
  }
  co_return photos;
}

// Uploads the files one after another: prepares a copy, stores it, and shows the photo at once. A
// file that fails is noted and the next one is tried, while a stop or a full distribution leaves
// the rest untried. The end depends on the outcome: stopped runs stay loaded, runs that stored
// something refresh from the server, and runs that stored nothing end in an error state.
QCoro::Task<> DistributionBloc::onUploadPhotos(UploadPhotos event) {
  const QString id = loaded()->distribution.id;
  const QString projectId = loaded()->distribution.projectId;
  const PhotoCompressionService::CopyRun run = PhotoCompressionService::beginRun();
  auto upload = std::make_shared<UploadRun>();
  // The list holds weak pointers only, so it never prolongs a run; entries of finished runs are
  // cleared out when the next one begins.
  std::erase_if(uploadRuns_, [](const std::weak_ptr<UploadRun>& r) { return r.expired(); });
  uploadRuns_.push_back(upload);
  // The registration is a member of the run itself, so its callbacks hold the run weakly: a strong
  // pointer would be a cycle that never ends. It lasts as long as anything holds the run, which
  // includes stores still going after a stop.
  upload->working = RunningWork::instance().begin(
      RunningWork::Kind::upload,
      [weak = std::weak_ptr<UploadRun>(upload)] {
        const auto counted = weak.lock();
        return counted ? RunningWork::Progress{counted->done, counted->total} : RunningWork::Progress{};
      },
      [this, holder = weak_from_this(), weak = std::weak_ptr<UploadRun>(upload)] {
        const auto alive = holder.lock();
        if (const auto stopped = weak.lock(); stopped && alive) stopRun(*stopped, kStopped);
      });
  // Runs however the handler ends. `ended` makes later stop requests do nothing, and dropping the
  // budget also cuts the CloudStatus connection below, whose context object it is.
  const auto ending = qScopeGuard([upload] {
    upload->ended = true;
    upload->stop.complete();
    upload->budget.reset();
  });
  // One budget for the run's waiting on outages; the notice comes and goes with them.
  // Both live as long as the run's budget, which this handler holds.
  const std::weak_ptr<UploadRun> weak = upload;
  upload->budget = std::make_unique<OutageBudget>(CloudStatus::instance(), [this, weak](qint64 budgetMs) {
    if (const auto spent = weak.lock())
      stopRun(*spent, QStringLiteral("the cloud did not answer for ") + budgetText(budgetMs));
  });
  QObject::connect(&CloudStatus::instance(), &CloudStatus::changed, upload->budget.get(), [this, id] {
    // The isUploading check matters at the end of the run, when the connection still exists for a
    // moment: an outage change arriving then must not put back the notice that the last emit
    // removed.
    if (const DistributionLoaded* current = held(id); current && current->isUploading)
      emitLoaded(id, {.cloudOutage = std::make_optional(CloudStatus::instance().outage())});
  });
  emitLoaded(id, {.isUploading = true,
                  .uploadProgress = 0.0,
                  .cloudOutage = std::make_optional(CloudStatus::instance().outage())});

  QStringList failedNames;
  int storedCount = 0;
  bool full = false;  // the distribution refused a photo: the files after it are not tried
  // C++ does not allow co_await inside a catch block, so the exception is kept here and the
  // cleanup, which has to be awaited, runs after the try.
  std::exception_ptr unexpected;
  try {
    QStringList kept;
    for (const QString& path : event.filePaths) {
      // A path that is no regular file is left out, but counts as failed in the notice. With 5
      // paths of which one is missing, n is 4, while the notice still speaks of 5.
      if (QFileInfo(path).isFile()) {
        kept << path;
      } else {
        failedNames << fileNameOf(path);
      }
    }
    if (kept.isEmpty()) {
      emitError(id, QStringLiteral("No valid files found to upload"));
    } else {
      QStringList entries;
      const int n = int(kept.size());
      upload->total = n;
      for (int i = 0; i < n; ++i) {
        upload->done = i;
        // Files left untried are named for the notice but add nothing to `entries`, which holds
        // only the reasons of files that were tried.
        if (full || upload->stoppedBy) {
          failedNames << fileNameOf(kept[i]);
          continue;
        }
        // The share of files finished before this one: for the second of 4 files p is 0.25, and
        // storing it brings the progress to 2 / 4 = 0.5.
        const double p = double(i) / n;
        const QString entry = QStringLiteral("Photo %1: ").arg(i + 1);
        bool stored = false;
        try {
          emitProgress(id, true, p + 0.01);
          auto pause = sleep(std::chrono::milliseconds(100));
          co_await std::move(pause);
          auto preparing =
              unlessStopped(counted(upload, UploadManager::processWithRetry({kept[i]}, run)), upload->stop);
          // Empty when the stop came first. The preparing itself is not cancelled and stays
          // counted in `pending`.
          const std::optional<BatchProcessingResult> prepared = co_await std::move(preparing);
          const PhotoProcessingResult* result =
              !prepared || prepared->results.empty() ? nullptr : &prepared->results.front();
          // Asked before the result is looked at, so a file whose preparing finished just as the
          // run was stopped is not stored any more.
          if (upload->stoppedBy) {
            entries << entry + *upload->stoppedBy;
          } else if (!result || !result->success || !result->photoData) {
            entries << entry + (result && result->error ? *result->error : QStringLiteral("Unknown error"));
          } else {
            emitProgress(id, true, p);
            // A stop ends the wait at once; the store goes on, and its photo shows if it is stored after all.
            auto storing = unlessStopped(counted(upload, storePhoto(upload, id, *result->photoData)), upload->stop);
            const std::optional<Result<std::vector<DistributionPhoto>>> stored_ = co_await std::move(storing);
            // An empty wait means the run was stopped, so stoppedBy is set and can be read; the
            // stop is then handled like any failed store.
            const Result<std::vector<DistributionPhoto>> photos =
                stored_ ? *stored_ : Result<std::vector<DistributionPhoto>>(ServerFailure(*upload->stoppedBy));
            if (photos.isLeft()) {
              entries << entry + photos.left().message();
              // Takes effect at the top of the loop, where the files that follow are skipped.
              full = isDistributionFull(photos.left());
            } else {
              stored = true;
              ++storedCount;
              // When another distribution is held by now, the photo is stored and counted all the
              // same, just not shown.
              if (const DistributionLoaded* current = held(id)) {
                emitLoaded(id, {.distribution = withPhotosAppended(current->distribution, photos.right()),
                                .isUploading = true,
                                .uploadProgress = double(i + 1) / n});
              }
            }
          }
        } catch (...) {
          // Caught per file, so an exception from one photo costs only that photo and the loop
          // goes on.
          entries << entry + exceptionText(std::current_exception());
        }
        if (!stored) failedNames << fileNameOf(kept[i]);
      }

      if (upload->pending > 0) {
        // A stopped run's preparing or store still goes on and reads its copies: they go once it ends.
        upload->idle = Completer<>();
        (void)cleanupWhenIdle(upload, run);
      } else {
        auto cleaning = UploadManager::cleanupAfterProcessing(run);
        co_await std::move(cleaning);
      }
      emitProgress(id, true, 1.0);

      if (upload->stoppedBy) {
        // Ends loaded whatever it stored, without the refresh, which would wait on the cloud: the notice says
        // what was left.
        devLog(QStringLiteral("Upload stopped after %1 photos: %2").arg(storedCount).arg(*upload->stoppedBy));
      } else if (storedCount > 0) {
        devLog(QStringLiteral("Upload completed: %1 photos uploaded successfully").arg(storedCount));
        if (!entries.isEmpty()) devLog(QStringLiteral("Upload completed with %1 errors").arg(entries.size()));
        if (const DistributionLoaded* current = held(id)) {
          // The upload is shown as finished before the refresh, so a slow answer from the server
          // does not keep the progress on screen.
          emitLoaded(id, {.distribution = current->distribution.copyWith({.updatedAt = DateTime::now()}),
                          .isUploading = false,
                          .uploadProgress = 0.0});
        }
        devLog(QStringLiteral("Refreshing distribution from server..."));
        if (held(id)) {
          auto refreshing = repository_->getDistribution(projectId);
          const Result<DistributionEntity> fresh = co_await std::move(refreshing);
          if (fresh.isRight()) {
            devLog(QStringLiteral("Distribution refreshed with %1 photos").arg(fresh.right().photos.size()));
            // The refresh asks by project, so the id is compared too: a different document found
            // for the project must not take the place of the held one.
            if (held(id) && fresh.right().id == id) emit(DistributionLoaded{fresh.right(), false, 0.0, {}});
          } else {
            devLog(QStringLiteral("Failed to refresh distribution: ") + fresh.left().message());
            // A failed refresh is no failed upload: the photos were added to the held record as
            // they were stored, so it stays loaded.
            emitProgress(id, false, 0.0);
          }
        }
      } else if (full) {
        // One message for the whole run: every file after the refused one would be refused too.
        const QString message =
            kDistributionFullMessage + (n == 1 ? QStringLiteral(". The photo was not uploaded.")
                                               : QStringLiteral(". None of the %1 photos was uploaded.").arg(n));
        devLog(QStringLiteral("Upload failed: ") + message);
        emitError(id, message);
      } else {
        QString message;
        if (entries.isEmpty()) {
          message = QStringLiteral("No photos were uploaded successfully");
        } else {
          message = QStringLiteral("Upload failed: ") + entries.mid(0, 3).join(QStringLiteral("; "));
          if (entries.size() > 3) message += QStringLiteral("...");
        }
        devLog(QStringLiteral("Upload failed: ") + message);
        emitError(id, message);
      }
    }
  } catch (...) {
    unexpected = std::current_exception();
  }
  if (unexpected) {
    const QString text = exceptionText(unexpected);
    devLog(QStringLiteral("Upload failed with exception: ") + text);
    auto cleaning = UploadManager::cleanupAfterProcessing(run);
    co_await std::move(cleaning);
    emitError(id, QStringLiteral("Failed to upload photos: ") + text);
  }
  // Does nothing after an error state. The inner empty optional is the new value, no outage, while
  // the outer one says that the field is to change; a plain empty optional would leave the old
  // notice standing.
  emitLoaded(
      id,
      {.isUploading = false, .uploadProgress = 0.0, .cloudOutage = std::make_optional(std::optional<CloudOutage>())});
  if (upload->stoppedBy) {
    tellNotice({int(failedNames.size()), int(event.filePaths.size()), failedNames, full, upload->stoppedBy});
  } else if (storedCount > 0 && !failedNames.isEmpty()) {
    tellNotice({int(failedNames.size()), int(event.filePaths.size()), failedNames, full});
  }
  auto noting = ProjectActivity::noteWork(storedCount > 0 ? projectId : QString());
  co_await std::move(noting);
}

QCoro::Task<> DistributionBloc::cleanupWhenIdle(std::shared_ptr<UploadRun> upload,
                                                PhotoCompressionService::CopyRun run) {
  // Needs nothing of the bloc, only its own parameters: `upload` keeps the run and its counters
  // alive until the last pending work has ended.
  Completer<> idle = upload->idle;
  co_await idle;
  auto cleaning = UploadManager::cleanupAfterProcessing(run);
  co_await std::move(cleaning);
}

// --- deletions ---

QCoro::Task<> DistributionBloc::onDeletePhoto(DeletePhoto event) {
  const QString id = loaded()->distribution.id;
  const QString projectId = loaded()->distribution.projectId;
  bool deletedOne = false;
  devLog(QStringLiteral("Starting photo deletion: ") + event.photoId);
  try {
    // Deletions share the upload's progress fields, so isUploading is true during a deletion as
    // well. The percentages are fixed marks between steps, not measured progress.
    emitProgress(id, true, 0.1);
    devLog(QStringLiteral("Photo deletion progress: 10% - Starting deletion"));
    emitProgress(id, true, 0.3);
    devLog(QStringLiteral("Photo deletion progress: 30% - Deleting from Storage"));
    auto deleting = repository_->deletePhoto(id, event.photoId);
    const Result<bool> deleted = co_await std::move(deleting);
    if (deleted.isLeft()) {
      devLog(QStringLiteral("Photo deletion failed: ") + deleted.left().message());
      emitError(id, deleted.left().message());
      co_return;
    }
    // Set once the repository has confirmed, so that an exception in the later display steps does
    // not hide from the activity note that a photo is gone.
    deletedOne = true;
    devLog(QStringLiteral("Photo deletion progress: 70% - Updating UI"));
    emitProgress(id, true, 0.7);
    if (const DistributionLoaded* current = held(id)) {
      emitLoaded(id, {.distribution = withoutPhotos(current->distribution, {event.photoId}),
                      .isUploading = false,
                      .uploadProgress = 0.0});
    }
    devLog(QStringLiteral("Photo deletion completed successfully"));
  } catch (...) {
    const QString text = exceptionText(std::current_exception());
    devLog(QStringLiteral("Photo deletion failed with exception: ") + text);
    emitError(id, QStringLiteral("Failed to delete photo: ") + text);
  }
  auto noting = ProjectActivity::noteWork(deletedOne ? projectId : QString());
  co_await std::move(noting);
}

// Deletes one photo after another and goes on past failures, which are only logged. Even when each
// one fails the state stays loaded, with the photos unchanged and the selection cleared; only an
// exception leads to an error state.
QCoro::Task<> DistributionBloc::onDeleteSelectedPhotos(DeleteSelectedPhotos event) {
  const QString id = loaded()->distribution.id;
  const QString projectId = loaded()->distribution.projectId;
  const int n = int(event.photoIds.size());
  int deleted = 0;
  try {
    devLog(QStringLiteral("Starting bulk deletion of %1 photos").arg(n));
    emitProgress(id, true, 0.1);
    devLog(QStringLiteral("Bulk deletion progress: 10% - Starting deletion"));
    std::set<QString> gone;
    for (const QString& photoId : event.photoIds) {
      devLog(QStringLiteral("Deleting photo %1 (%2/%3)").arg(photoId).arg(deleted + 1).arg(n));
      // Moves from 0.1 towards 0.7 with the successful deletions: after 2 of 4 it is 0.1 + 0.6 * 2
      // / 4 = 0.4. The product is a double before the division, so nothing is cut off, and with no
      // ids the loop never divides by zero.
      emitProgress(id, true, 0.1 + 0.6 * deleted / n);
      auto deleting = repository_->deletePhoto(id, photoId);
      const Result<bool> result = co_await std::move(deleting);
      if (result.isRight()) {
        ++deleted;
        gone.insert(photoId);
        devLog(QStringLiteral("Successfully deleted photo ") + photoId);
      } else {
        devLog(QStringLiteral("Failed to delete photo %1: %2").arg(photoId, result.left().message()));
      }
    }
    devLog(QStringLiteral("Bulk deletion progress: 70% - Updating UI"));
    emitProgress(id, true, 0.7);
    // Only the photos actually deleted leave the record: the others are still stored, so they stay shown.
    if (const DistributionLoaded* current = held(id)) {
      emitLoaded(id, {.distribution = withoutPhotos(current->distribution, gone),
                      .isUploading = false,
                      .uploadProgress = 0.0,
                      .selectedPhotos = QStringList()});
    }
    devLog(QStringLiteral("Bulk deletion completed: %1/%2 photos deleted").arg(deleted).arg(n));
  } catch (...) {
    const QString text = exceptionText(std::current_exception());
    devLog(QStringLiteral("Bulk deletion failed with exception: ") + text);
    emitError(id, QStringLiteral("Failed to delete photos: ") + text);
  }
  // Judged by the count and not by how the loop ended: deletions made before an exception are
  // still work on the project.
  auto noting = ProjectActivity::noteWork(deleted > 0 ? projectId : QString());
  co_await std::move(noting);
}

// --- publishing and the share link ---

QCoro::Task<> DistributionBloc::onPublishDistribution() {
  const QString id = loaded()->distribution.id;
  const QString projectId = loaded()->distribution.projectId;
  auto publishing = repository_->publishDistribution(id);
  const Result<QString> link = co_await std::move(publishing);
  if (link.isLeft()) {
    emitError(id, link.left().message());
    co_return;
  }
  // The link is put on the record held now, not on one read before the wait, so photos added or
  // removed while publishing was under way are kept.
  if (const DistributionLoaded* current = held(id)) {
    const DateTime publishedAt = DateTime::now();
    const DateTime updatedAt = DateTime::now();
    emitLoaded(id,
               {.distribution = current->distribution.copyWith({.isPublished = true,
                                                                .shareUrl = std::optional<QString>(link.right()),
                                                                .updatedAt = updatedAt,
                                                                .publishedAt = std::optional<DateTime>(publishedAt)})});
  }
  auto noting = ProjectActivity::noteWork(projectId);
  co_await std::move(noting);
}

QCoro::Task<> DistributionBloc::onUnpublishDistribution() {
  const QString id = loaded()->distribution.id;
  const QString projectId = loaded()->distribution.projectId;
  auto unpublishing = repository_->unpublishDistribution(id);
  const Result<bool> done = co_await std::move(unpublishing);
  if (done.isLeft()) {
    emitError(id, done.left().message());
    co_return;
  }
  if (const DistributionLoaded* current = held(id)) {
    // The empty optionals are given as values and so clear the link and the publishing time;
    // fields left out of the change would keep theirs.
    emitLoaded(id, {.distribution = current->distribution.copyWith({.isPublished = false,
                                                                    .shareUrl = std::optional<QString>(),
                                                                    .updatedAt = DateTime::now(),
                                                                    .publishedAt = std::optional<DateTime>()})});
  }
  auto noting = ProjectActivity::noteWork(projectId);
  co_await std::move(noting);
}

QCoro::Task<> DistributionBloc::onUpdateDistributionUrl() {
  const QString id = loaded()->distribution.id;
  auto rewriting = repository_->updateDistributionUrl(id);
  const Result<QString> link = co_await std::move(rewriting);
  if (link.isLeft()) {
    emitError(id, link.left().message());
    co_return;
  }
  // Only the link and the time of change are replaced. Whether the distribution counts as
  // published is left as it was.
  if (const DistributionLoaded* current = held(id)) {
    emitLoaded(id, {.distribution = current->distribution.copyWith(
                        {.shareUrl = std::optional<QString>(link.right()), .updatedAt = DateTime::now()})});
  }
}

// --- selection ---

void DistributionBloc::onTogglePhotoSelection(const TogglePhotoSelection& event) {
  QStringList selected = loaded()->selectedPhotos;
  // removeOne() returns true if the id was selected, which settles both directions in one step.
  // With a, b selected, toggling a leaves b; toggling it again gives b, a, so the order is that of
  // selecting.
  if (!selected.removeOne(event.photoId)) selected << event.photoId;
  emit(loaded()->copyWith({.selectedPhotos = selected}));
}

void DistributionBloc::onClearPhotoSelection() { emit(loaded()->copyWith({.selectedPhotos = QStringList()})); }

}  // namespace tarnovella
