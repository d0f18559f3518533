/*
 * Carries picked image files into a project's distribution, with a progress dialog and a closing
 * snack bar. run() collects the picks, has filterPickedFiles sort them in a worker, opens the
 * dialog and awaits uploadFilesWithProgress. That step and onState work together through member
 * flags: onState sets them as the bloc's states arrive, and the step polls them until they tell of
 * an end or its waits run out. Errors travel as exceptions back to run(), which words the outcome.
 * A run has to be owned by a shared_ptr, since run() and the delayed closing call
 * shared_from_this.
 */
#include "features/photo_selection/presentation/widgets/add_to_distribution_run.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <set>

#include "core/async/clock.h"
#include "core/async/run_in_worker.h"
#include "core/async/sleep.h"
#include "core/bloc/dev_log.h"
#include "core/services/files_on_disk.h"
#include "core/services/service_error.h"
#include "core/widgets/snack_bars.h"
#include "features/photo_selection/presentation/widgets/add_to_distribution_dialog.h"
#include "features/photo_selection/presentation/widgets/customer_picks.h"

namespace tarnovella {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstLoadWait = 1s;
constexpr auto kLoadPoll = 100ms;
// 30 polls of 100 ms give the load 3 s, the 3000ms that the timeout text names; change them
// together.
constexpr int kLoadPolls = 30;
constexpr auto kUploadPoll = 1s;
// At one poll a second this is the 300 seconds of the timeout text.
constexpr int kUploadPolls = 300;

// A count for each name, not a set, since a distribution can hold several photos of one name;
// onState compares the counts from before and after the upload.
std::map<QString, int> photoNames(const DistributionEntity& distribution) {
  std::map<QString, int> names;
  for (const DistributionPhoto& photo : distribution.photos) ++names[photo.name];
  return names;
}

QString stateName(const DistributionState& state) {
  return state.when([](const DistributionInitial&) { return QStringLiteral("DistributionInitial"); },
                    [](const DistributionLoading&) { return QStringLiteral("DistributionLoading"); },
                    [](const DistributionLoaded&) { return QStringLiteral("DistributionLoaded"); },
                    [](const DistributionError&) { return QStringLiteral("DistributionError"); });
}

}  // namespace

FileProcessingResult filterPickedFiles(const FileProcessingData& data) {
  FileProcessingResult result;
  try {
    std::set<QString> seen;
    for (const QString& path : data.paths) {
      const QFileInfo info(path);
      if (!info.exists()) {
        if (!result.missing.contains(path)) result.missing << path;
        continue;
      }
      if (info.isDir()) continue;
      const QString lower = path.toLower();
      // The text after the last dot of the whole path decides: "/in/IMG.JPG" gives "jpg" and is
      // kept, "/in.v2/scan" gives "v2/scan" and is left out.
      const qsizetype dot = lower.lastIndexOf(u'.');
      const QString extension = dot < 0 ? lower : lower.mid(dot + 1);
      if (extension != u"jpg" && extension != u"jpeg" && extension != u"png" && extension != u"webp") continue;
      // Paths are compared as given, not lower-cased, so two that differ in case alone are both
      // kept.
      if (!seen.insert(path).second) continue;
      result.paths << path;
    }
    result.success = true;
  } catch (const std::exception& e) {
    result = {};
    result.error = errorText(e);
  }
  return result;
}

AddToDistributionRun::AddToDistributionRun(QWidget* section, QDialog* confirmation, PhotoSelectionState photoSelection,
                                           std::shared_ptr<DistributionBloc> distributionBloc)
    : section_(section),
      confirmation_(confirmation),
      photoSelection_(std::move(photoSelection)),
      distributionBloc_(std::move(distributionBloc)) {}

AddToDistributionRun::~AddToDistributionRun() = default;

void AddToDistributionRun::push(const DistributionUploadProgress& record) { progress_.push(record); }

// The user's close action, a timeout and the timers can all end up here; the flag lets the first
// one close the dialog and turns the rest into no-ops.
void AddToDistributionRun::closeDialog() {
  if (!sectionShown() || dialogClosed_) return;
  dialogClosed_ = true;
  if (progressDialog_) progressDialog_->close();
}

void AddToDistributionRun::closeDialogAfter(std::chrono::milliseconds delay) {
  // The timer keeps the run, so that the dialog still closes after the run has ended.
  Clock::instance().callAfter(delay, [self = shared_from_this()] { self->closeDialog(); });
}

QCoro::Task<> AddToDistributionRun::run() {
  // Holds the run alive over each co_await, even if the caller drops its pointer. finish is
  // declared later and so destroyed first, while the flag it refers to still exists.
  const auto self = shared_from_this();
  struct Finish {
    bool& finished;
    ~Finish() { finished = true; }
  } finish{finished_};

  const CustomerPicks picks = customerPicksOf(photoSelection_);
  if (picks.paths.isEmpty()) {
    if (sectionShown()) SnackBars::showFailure(section_, QStringLiteral("No customer picked files to upload"));
    co_return;
  }
  if (confirmation_) confirmation_->close();

  std::optional<QString> failure;
  bool nothingKept = false;
  int stored = 0;
  QString missing;  // what the outcome says of picks whose files are not on disk
  try {
    // The worker gets its own FileProcessingData and touches no member of the run.
    auto filter = [data = FileProcessingData{picks.paths}] { return filterPickedFiles(data); };
    auto filtering = runInWorker(std::move(filter));
    const FileProcessingResult kept = co_await filtering;
    if (!kept.success) throw ServiceError(kept.error);
    if (!kept.missing.isEmpty()) {
      QStringList names;
      for (const QString& path : kept.missing) names << lastPathSegment(path);
      missing = missingFilesMessage(names, QStringLiteral("uploaded"));
    }
    if (kept.paths.isEmpty()) {
      nothingKept = true;
    } else {
      if (sectionShown()) {
        auto* dialog = new DistributionUploadProgressDialog(
            {0, int(kept.paths.size()), QStringLiteral("Starting upload..."), 0, 0}, section_->window());
        dialog->follow(progress_);
        // The dialog's close action holds the run weakly, so an open dialog does not prolong the
        // run's life.
        std::weak_ptr<AddToDistributionRun> weak = self;
        dialog->setCloseAction([weak] {
          if (const auto run = weak.lock()) run->closeDialog();
        });
        progressDialog_ = dialog;
        dialog->open();
      }
      auto uploading = uploadFilesWithProgress(kept.paths, picks.projectId);
      stored = co_await uploading;
    }
  } catch (...) {
    // Kept as text, so that a failure too passes through progress_.close() before the outcome is
    // told.
    failure = exceptionText(std::current_exception());
  }
  progress_.close();

  if (!missing.isEmpty()) devLog(QStringLiteral("Hand-over: ") + missing);
  if (nothingKept) {
    if (sectionShown())
      SnackBars::showFailure(section_, missing.isEmpty() ? QStringLiteral("No valid image files found to upload")
                                                         : QStringLiteral("Nothing was uploaded. ") + missing);
    co_return;
  }
  if (failure) {
    devLog(QStringLiteral("Error uploading files to distribution: ") + *failure);
    if (sectionShown())
      SnackBars::showFailure(section_, QStringLiteral("Error uploading files to distribution: ") + *failure);
    co_return;
  }
  if (!sectionShown()) co_return;
  const QString uploaded = QStringLiteral("Successfully uploaded %1 files to distribution").arg(stored);
  if (missing.isEmpty())
    SnackBars::showSuccess(section_, uploaded);
  else
    SnackBars::showFailure(section_, uploaded + QStringLiteral(". ") + missing);
}

// Both parameters are taken by value, because references could dangle while the coroutine is
// suspended.
QCoro::Task<int> AddToDistributionRun::uploadFilesWithProgress(QStringList paths, QString projectId) {
  distributionBloc_->add(LoadDistribution{projectId});
  {
    auto pause = sleep(kFirstLoadWait);
    co_await pause;
  }
  std::set<QString> existing;
  // If nothing is loaded after the fixed wait, existing stays empty and every path goes on to the
  // upload.
  if (const DistributionLoaded* loaded = distributionBloc_->loaded())
    for (const DistributionPhoto& photo : loaded->distribution.photos) existing.insert(photo.name);
  toUpload_.clear();
  // Names are compared with the distribution, not with one another: "a/1.jpg" and "b/1.jpg" are
  // both sent unless it already holds "1.jpg".
  for (const QString& path : paths)
    if (!existing.contains(lastPathSegment(path))) toUpload_ << path;

  if (toUpload_.isEmpty()) {
    push({0, 0, QStringLiteral("All files already exist in distribution"), 0, 0});
    closeDialogAfter(2s);
    co_return 0;
  }
  const int n = int(toUpload_.size());
  push({0, n, QStringLiteral("Loading distribution..."), 0, 0});
  // Reset before listening, since onState decides by these flags what a state means.
  distributionLoaded_ = uploadStarted_ = uploadSeen_ = uploadCompleted_ = errorOccurred_ = false;
  errorMessage_.clear();
  auto listener = [this](const DistributionState& state) { onState(state); };
  ScopedSubscription subscription = distributionBloc_->listen(std::move(listener));
  // Once more, so that a loaded state follows the subscription.
  distributionBloc_->add(LoadDistribution{projectId});

  for (int waits = 0; waits < kLoadPolls && !distributionLoaded_ && !errorOccurred_; ++waits) {
    auto pause = sleep(kLoadPoll);
    co_await pause;
  }
  if (errorOccurred_) {
    subscription.cancel();
    throw ServiceError(QStringLiteral("Distribution load failed: ") + errorMessage_);
  }
  if (!distributionLoaded_) {
    subscription.cancel();
    // Neither a loaded nor an error state came, so no delayed close is pending and the dialog is
    // closed at once.
    closeDialog();
    throw ServiceError(QStringLiteral("Distribution load timeout after 3000ms"));
  }

  for (int waits = 0; waits < kUploadPolls && !uploadCompleted_ && !errorOccurred_; ++waits) {
    auto pause = sleep(kUploadPoll);
    co_await pause;
    if ((waits + 1) % 10 == 0) devLog(QStringLiteral("Waiting for upload to complete... %1s").arg(waits + 1));
  }
  subscription.cancel();
  if (errorOccurred_) throw ServiceError(QStringLiteral("Upload failed: ") + errorMessage_);
  if (!uploadCompleted_) {
    closeDialog();
    throw ServiceError(QStringLiteral("Upload timeout after 300 seconds"));
  }
  devLog(QStringLiteral("Upload completed: %1 of %2 files stored in the distribution").arg(storedCount_).arg(n));
  co_return storedCount_;
}

// Moves the run along: the first loaded state takes the name counts and sends the upload, those
// with isUploading report progress, and the first idle one after them ends the wait. An error ends
// it at either point.
void AddToDistributionRun::onState(const DistributionState& state) {
  devLog(QStringLiteral("DistributionBloc state changed: ") + stateName(state));
  const int n = int(toUpload_.size());
  if (const auto* loaded = state.as<DistributionLoaded>()) {
    if (!distributionLoaded_) {
      // Set before the upload is sent, so that later loaded states take the other branches and the
      // upload goes out once.
      distributionLoaded_ = true;
      namesBefore_ = photoNames(loaded->distribution);
      push({0, n, QStringLiteral("Uploading files to distribution..."), 0, 0});
      distributionBloc_->add(UploadPhotos{toUpload_});
      uploadStarted_ = true;
    } else if (loaded->isUploading) {
      if (uploadStarted_) uploadSeen_ = true;
      const double p = loaded->uploadProgress;
      // Rounded to the nearest file, while the percentage is rounded down: 7 files at 0.5 give
      // 3.5, so 4, beside "50%". The clamp holds the figure between 0 and n.
      const int current = std::clamp(int(std::lround(n * p)), 0, n);
      push({current, n,
            QStringLiteral("Uploading files to distribution... ") + QString::number(int(std::floor(p * 100))) + u'%', 0,
            0});
    } else if (uploadSeen_ && loaded->uploadProgress == 0.0 && !uploadCompleted_) {
      // Only after this run's upload was seen under way: a late loaded state of the load before it would
      // otherwise end the wait before anything was stored.
      uploadCompleted_ = true;
      const std::map<QString, int> after = photoNames(loaded->distribution);
      std::map<QString, int> sent;
      for (const QString& path : toUpload_) ++sent[lastPathSegment(path)];
      storedCount_ = 0;
      for (const auto& [name, count] : sent) {
        const auto now = after.find(name);
        const auto before = namesBefore_.find(name);
        const int added = (now == after.end() ? 0 : now->second) - (before == namesBefore_.end() ? 0 : before->second);
        // The gain per name is held between 0 and the number sent. A name sent twice, held 0 times
        // before and once after, counts 1 as stored and leaves 1 as failed; a photo removed
        // meanwhile counts 0 instead of lowering the sum.
        storedCount_ += std::clamp(added, 0, count);
      }
      push({n, n, QStringLiteral("Upload completed!"), storedCount_, n - storedCount_});
      closeDialogAfter(3s);
    }
  } else if (const auto* error = state.as<DistributionError>()) {
    errorOccurred_ = true;
    errorMessage_ = error->message;
    push({0, n, QStringLiteral("Upload failed: ") + error->message, 0, n});
    closeDialogAfter(5s);
  }
}

}  // namespace tarnovella
