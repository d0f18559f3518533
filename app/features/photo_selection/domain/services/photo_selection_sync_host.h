#pragma once

// What the sync engine needs of the one who holds the photo selection's working state, and nothing more: the
// project's record, the open folder, where its progress and its messages go, and the busy guard. The engine
// owns this interface; the state holder implements it, and a test may stand in with a recording host.
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "core/cloud/cloud_status.h"
#include "core/failures/failures.h"
#include "features/photo_selection/domain/entities/photo_selection_project_entity.h"

namespace tarnovella::photo_selection {

// Held by a run for its length: while any is held, the holder deletes no files. Moving hands it on; the last
// holder's end releases it.
class BusyGuard final {
 public:
  BusyGuard() = default;
  explicit BusyGuard(std::weak_ptr<int> count) : count_(std::move(count)) {}
  BusyGuard(BusyGuard&& other) noexcept : count_(std::exchange(other.count_, {})) {}
  BusyGuard& operator=(BusyGuard&& other) noexcept {
    if (this != &other) {
      release();
      count_ = std::exchange(other.count_, {});
    }
    return *this;
  }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  ~BusyGuard() { release(); }

 private:
  void release() {
    if (auto count = count_.lock()) --*count;
  }
  std::weak_ptr<int> count_;
};

// A sync's progress as the screens show it.
struct SyncProgress {
  std::optional<double> progress;
  std::optional<QString> estimatedTimeRemaining;
  int totalFilesToCompress = 0;
  int compressedFiles = 0;
  int totalFilesToUpload = 0;
  int uploadedFiles = 0;
  int skippedFiles = 0;
  std::optional<QString> currentFileBeingProcessed;
  std::optional<CloudOutage> cloudOutage;
};

class SyncHost {
 public:
  virtual ~SyncHost() = default;

  // The project's record: the one loaded, changed in place by the engine (its remote tree); none before the
  // first start.
  virtual PhotoSelectionProjectEnity* record() = 0;
  // Whether a raw folder is open: none before the first start and while a start loads.
  virtual bool hasOpenFolder() const = 0;
  // Whether the project's page shows its data, so that a run tells it its progress.
  virtual bool isShown(const QString& projectId) const = 0;

  // The progress sink. The loading indication (the flag with its label; none clears both), the data state
  // of the working state alone, or with the run's progress; a failure.
  virtual void setLoading(std::optional<QString> label) = 0;
  virtual std::optional<QString> loadingLabel() const = 0;
  virtual void showData() = 0;
  virtual void showProgress(const SyncProgress& progress) = 0;
  virtual void showFailure(const Failure& failure) = 0;
  // The record's remote tree changed: what the holder draws from it is to be made again.
  virtual void remoteTreeChanged() = 0;

  // The message sink: a message for the user, with the lines that name what it is about.
  virtual void tell(const QString& message, const QStringList& details = {}) = 0;

  // The busy guard.
  virtual int runningSyncs() const = 0;
  virtual BusyGuard beginSync() = 0;
};

}  // namespace tarnovella::photo_selection
