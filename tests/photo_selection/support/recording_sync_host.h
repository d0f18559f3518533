// A host for the sync engine that stands in for the state holder: it holds the project's record and records what
// the engine tells it (its loading labels, progress, failures, messages), with a busy guard of its own.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "features/photo_selection/data/models/photo_selection_project_model.h"
#include "features/photo_selection/domain/services/photo_selection_sync_host.h"

namespace tarnovella::testing {

class RecordingSyncHost final : public photo_selection::SyncHost {
 public:
  RecordingSyncHost() = default;
  explicit RecordingSyncHost(PhotoSelectionProjectModel record) : record_(std::move(record)) {}

  // The record a start loaded, its root open; a start under way or failed leaves no folder open. The record is
  // replaced in place, as the holder's is: a run under way goes on with the one loaded last.
  void load(PhotoSelectionProjectModel record) {
    record_ = std::move(record);
    open_ = true;
  }
  void closeFolder() { open_ = false; }
  PhotoSelectionProjectModel* model() { return record_ ? &*record_ : nullptr; }

  PhotoSelectionProjectEnity* record() override { return model(); }
  bool hasOpenFolder() const override { return record_ && open_; }
  bool isShown(const QString& projectId) const override { return record_ && projectId == record_->id; }
  void setLoading(std::optional<QString> label) override { labels.push_back(label); }
  std::optional<QString> loadingLabel() const override { return labels.empty() ? std::nullopt : labels.back(); }
  void showData() override { ++dataShown; }
  void showProgress(const photo_selection::SyncProgress& progress) override { progresses.push_back(progress); }
  void showFailure(const Failure& failure) override { failures.push_back(failure.message()); }
  void remoteTreeChanged() override { ++treeChanges; }
  void tell(const QString& message, const QStringList&) override { messages << message; }
  int runningSyncs() const override { return *running_; }
  photo_selection::BusyGuard beginSync() override {
    ++*running_;
    return photo_selection::BusyGuard(std::weak_ptr<int>(running_));
  }

  std::vector<std::optional<QString>> labels;
  std::vector<photo_selection::SyncProgress> progresses;
  QStringList failures;
  QStringList messages;
  int dataShown = 0;
  int treeChanges = 0;

 private:
  std::optional<PhotoSelectionProjectModel> record_;
  bool open_ = true;
  std::shared_ptr<int> running_ = std::make_shared<int>(0);
};

}  // namespace tarnovella::testing
