#pragma once

// What the files of the sync engine share: its runs and the rules they read. For photo_selection_sync*.cpp and
// photo_selection_unsync.cpp only.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <utility>

#include "core/async/clock.h"
#include "core/async/run_in_worker.h"
#include "core/async/sleep.h"
#include "core/async/task_pool.h"
#include "core/async/timeout.h"
#include "core/async/wait.h"
#include "core/bloc/dev_log.h"
#include "core/cloud/cloud_status.h"
#include "core/services/app_functions.h"
#include "core/services/device_info.h"
#include "core/services/files_on_disk.h"
#include "core/services/local_storage_service.h"
#include "core/services/media_log.h"
#include "core/services/performance_settings_service.h"
#include "core/services/picture_check.h"
#include "core/services/project_activity.h"
#include "core/services/run_temp_dir.h"
#include "core/services/running_work.h"
#include "core/services/service_error.h"
#include "core/services/unrecorded_uploads.h"
#include "features/photo_selection/domain/services/photo_selection_capacity.h"
#include "features/photo_selection/domain/services/photo_selection_file_work.h"
#include "features/photo_selection/domain/services/photo_selection_sync_rules.h"
#include "features/photo_selection/domain/services/photo_selection_unrecorded.h"

namespace tarnovella {
namespace sync_detail {

const QString kFolder = QStringLiteral("folder");
const QString kPreparing = QStringLiteral("Preparing to compress");
const QString kSyncingFiles = QStringLiteral("Syncing Files");
const QString kUnsyncing = QStringLiteral("Unsyncing files");
const QString kBusy = QStringLiteral("Another sync is running. Please wait until it ends.");
const QString kStopped = QStringLiteral("the sync was stopped");

// The twin of a raw node: the first remote node of its id, the top-level nodes in order, each depth first.
struct Twin {
  std::optional<QString> url;
  QString status;
  bool synced() const { return url && !url->isEmpty(); }
};
using TwinIndex = std::unordered_map<QString, Twin>;

inline void indexTwins(const std::vector<RemoteObjectEntity>& nodes, TwinIndex& index) {
  for (const RemoteObjectEntity& node : nodes) {
    index.try_emplace(node.id, Twin{node.url, node.status});
    if (node.children) indexTwins(*node.children, index);
  }
}

inline QString nameAndId(const LocalObjectEntity& node) {
  return QStringLiteral("%1 (ID: %2)").arg(node.name, node.id);
}

// "32 files were not synced: the cloud did not answer for 10 minutes. Not synced: a, b, c and 29 more. 12 of
// them are uploaded and kept, to be recorded now or at the next sync." for a run that ended before its files.
inline QString stoppedMessage(const SyncRunResult& result, const QString& reason) {
  QStringList names;
  int kept = 0;
  for (const SyncFileOutcome& file : result.files) {
    if (file.kind != SyncFileOutcome::Kind::failed) continue;
    names << file.name;
    if (file.upload == SyncFileOutcome::Upload::kept) ++kept;
  }
  if (names.isEmpty()) return QStringLiteral("The sync ended early (%1); every file of it was synced.").arg(reason);
  QString text = names.size() == 1
                     ? QStringLiteral("1 file was not synced: %1. Not synced: ").arg(reason)
                     : QStringLiteral("%1 files were not synced: %2. Not synced: ").arg(names.size()).arg(reason);
  const qsizetype shown = std::min<qsizetype>(names.size(), 3);
  text += names.mid(0, shown).join(QStringLiteral(", "));
  if (names.size() > shown) text += QStringLiteral(" and %1 more").arg(names.size() - shown);
  text += u'.';
  if (kept == 1)
    text += names.size() == 1
                ? QStringLiteral(" It is uploaded and kept, to be recorded now or at the next sync.")
                : QStringLiteral(" 1 of them is uploaded and kept, to be recorded now or at the next sync.");
  if (kept > 1)
    text += QStringLiteral(" %1 of them are uploaded and kept, to be recorded now or at the next sync.").arg(kept);
  return text;
}

inline QCoro::Task<int> poolSize(QCoro::Task<int> asking) {
  try {
    const int size = co_await std::move(asking);
    co_return std::max(1, size);
  } catch (...) {
    devLog(QStringLiteral("⚠️ Pool size unreadable, using 1: ") + errorText(std::current_exception()));
  }
  co_return 1;
}

inline bool liesUnder(const QString& path, const QString& folder) {
  const QString base = QDir::cleanPath(folder);
  return !base.isEmpty() && QDir::cleanPath(path).startsWith(base + u'/');
}

// Deletes a compressed copy in a worker; the log lines come from the UI thread.
inline QCoro::Task<> deleteTempCopy(QString copy) {
  struct Deleted {
    bool there = false;
    QString error;  // why it could not be deleted
  };
  auto removing = [copy] {
    QFile file(copy);
    Deleted deleted;
    deleted.there = file.exists();
    if (deleted.there && !file.remove()) deleted.error = file.errorString();
    return deleted;
  };
  const Deleted deleted = co_await runInWorker(std::move(removing));
  if (!deleted.there) co_return;
  if (deleted.error.isEmpty()) {
    devLog(QStringLiteral("🧹 Cleaned up temp file: ") + copy);
  } else {
    devLog(QStringLiteral("⚠️ Failed to cleanup temp file %1: %2").arg(copy, deleted.error));
  }
}

}  // namespace sync_detail

// What one run holds: the project it captured at its start, its files and their outcomes, its pools.
struct PhotoSelectionSync::Run {
  bool selected = false;
  QString projectId;
  NodeList<RemoteObjectEntity> remoteFiles;  // the captured record's tree, where merges go when it is not open
  sync_detail::TwinIndex twins;
  std::unique_ptr<TaskPool> compressPool;
  std::unique_ptr<TaskPool> uploadPool;
  // The deletes of its compressed copies under way, each started at once.
  TaskPool tempDeletes{std::numeric_limits<int>::max()};
  std::vector<Leaf> queued;  // the files to process, in order; those before `next` have been taken
  std::size_t next = 0;
  int totalFiles = 0;
  int processedFiles = 0;
  bool ended = false;
  // Set once a write was refused for the record's size: no further upload starts.
  std::optional<QString> stopReason;
  SyncRunResult result;
  std::vector<bool> awaitingWrite;  // by outcome index: uploaded, its record write not yet done
  // By outcome index: the uploaded file's node and place while its record write has not committed (absent once
  // it has, or before the upload). Only the files between upload and write are in it.
  std::map<std::size_t, std::pair<Leaf, RemoteObjectEntity>> unrecorded;
  // By outcome index: the note of the file's upload (core/services/unrecorded_uploads.h), from just before the
  // upload until its record committed or the run settled it.
  std::map<std::size_t, QString> notes;
  // "<name> (<why>)" of the files refused as no pictures, by outcome index: the toast names them in the run's
  // order, whichever compression ended first.
  std::map<std::size_t, QString> notPictures;
  std::map<std::size_t, QString> missing;  // the names of the files not on disk, by outcome index
  // The record's room, measured at the start when the run has files to upload.
  std::optional<photo_selection::RecordRoom> room;
  std::vector<qint64> expectedBytes;  // by outcome index: the remote node's size counted before the upload
  int fitted = 0;                     // the files to upload that the record had room for
  bool roomClosed = false;            // a file found no room: no later one is let in
  QStringList noRoom;                 // the names of those it had none for
  // By outcome index: what the settling at the run's end did with the upload's note.
  std::map<std::size_t, SettledUpload::Outcome> settled;
  // Set once the run is stopped (its Stop, or its budget for outages spent): why, for the files it leaves.
  std::optional<QString> stoppedBy;
  Completer<> stopSignal;  // completed when it stops, and at its end
  std::unique_ptr<OutageBudget> budget;
  // The attempts of each upload under way, stopped when the run stops.
  std::vector<Stoppable> uploading;
  // A quit asks about the run while it lives, its settling after its end included, and stops it as its Stop does.
  RunningWork::Registration working;
};

}  // namespace tarnovella
