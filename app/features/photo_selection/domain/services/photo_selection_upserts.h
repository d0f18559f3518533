#pragma once

// The two shared helpers of the photo-selection sync and unsync: the queue that writes uploaded files' remote
// chains into their project's record in batches, and a lookup of the remote tree by id that stays valid for
// 300 seconds.
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/async/clock.h"
#include "core/async/completer.h"
#include "core/async/stoppable.h"
#include "core/failures/result.h"
#include "core/models/remote_object.h"

namespace tarnovella::photo_selection {

// The upsert queue. Chains wait here until a write of their project's record takes them: at once when the
// queue holds a batch, else when a 600 ms timer started by an item fires, or when a run asks for the flush at
// its end. One project's record is written at most about once per second; a write takes all of that
// project's queued items. A write is tried by the sync's retry rules (45 s per attempt; an attempt whose time
// runs out is stopped: it writes nothing unless its write was sent already); a write that still fails leaves its
// items queued for the next flush, except one refused for the record's size limit, whose items are dropped
// (writing them again cannot succeed). An item is written only while its photo is still
// there: `keep` is asked as its write is formed and again before each retry of it, `forget` drops the items of
// photos taken out, and `withhold` keeps the items of photos being deleted out of every write until `release`.
// Use on the UI thread only.
class UpsertQueue {
 public:
  static constexpr std::chrono::milliseconds kTimerDelay{600};
  static constexpr std::chrono::milliseconds kWriteTimeout{45000};
  static constexpr std::chrono::milliseconds kMinWriteInterval{1000};
  // A write's reports are heard this many a turn of the event loop.
  static constexpr std::size_t kReportsPerTurn = 20;

  // What one write did with an item.
  struct Outcome {
    enum class Kind { committed, failed, refused, dropped };
    Kind kind = Kind::committed;
    QString reason;  // the write's error, when it did not commit
  };
  using Report = std::function<void(const Outcome&)>;
  // Writes the chains into the record, and nothing once `stop` is asked before its write is sent.
  using Writer = std::function<QCoro::Task<Result<bool>>(QString projectId, std::vector<RemoteObjectEntity> chains,
                                                         std::stop_token stop)>;
  using BatchSize = std::function<QCoro::Task<int>()>;
  // Whether the photos whose chains they are still stand in their project's raw tree: one answer per chain, asked
  // once for a whole batch.
  using Keep =
      std::function<std::vector<bool>(const QString& projectId, const std::vector<const RemoteObjectEntity*>& chains)>;

  UpsertQueue(Writer writer, BatchSize batchSize, Keep keep = {});
  ~UpsertQueue();
  UpsertQueue(const UpsertQueue&) = delete;
  UpsertQueue& operator=(const UpsertQueue&) = delete;

  // Queues the chain and arranges a flush; never waits for the write. `report` hears of every write that took
  // the item, until one committed it or refused it, or of its drop. `owner` marks whose item it is. A write's
  // reports come in the queue's order, kReportsPerTurn a turn of the event loop.
  void enqueue(QString projectId, RemoteObjectEntity chain, Report report, const void* owner = nullptr);

  // Drops the queued items of these photos (by the file at the end of the chain), reporting each as dropped.
  void forget(const QString& projectId, const std::set<QString>& fileIds);

  // Takes the owner's items out of the queue without a report, for the owner to settle itself.
  struct Taken {
    QString projectId;
    RemoteObjectEntity chain;
  };
  std::vector<Taken> takeOwnedBy(const void* owner);

  // For a Delete of these photos: from now on no write takes their items (a flush or a retry drops them, as for
  // a photo `keep` no longer holds), and this waits until no write that took them before is under way, its
  // reports heard, and until every write attempt of the project has ended (those given up on for their time
  // included). True when the record may hold one of these photos although no write of it was reported
  // committed: a write of it was under way, or had failed, and a failed write may have committed all the same.
  QCoro::Task<bool> withhold(QString projectId, std::set<QString> fileIds);
  // Ends a `withhold` of these photos.
  void release(const QString& projectId, const std::set<QString>& fileIds);
  // Ends a `withhold` when it goes, however the delete that withholds ends; the names it is given outlive it.
  struct Release {
    UpsertQueue& queue;
    const QString& projectId;
    const std::set<QString>& fileIds;
    ~Release() { queue.release(projectId, fileIds); }
  };

  // Writes everything queued, one batch per project at a time, each item tried once by this flush (items
  // that arrive meanwhile join it). Returns at once when nothing is queued, or when another flush runs and
  // `waitForRunning` is false; with it true, waits for that flush and then writes what it left.
  QCoro::Task<> flush(bool waitForRunning = false);
  // The flush at a run's end: nothing of the run is left to join a write, so no write waits out the second
  // since its record's last one (a flush already waiting for it writes at once too). Waits for a running
  // flush, as flush(true).
  QCoro::Task<> flushAtRunEnd();

  // Waits until every write attempt of the project's record that has begun has ended, those given up on for their
  // time included: an attempt stopped once its write was sent may still commit, and what the record holds is known
  // only once none is under way.
  QCoro::Task<> writesEnded(QString projectId);
  int writesUnderWay(const QString& projectId) const;

  int queued() const { return int(queue_.size()); }
  // The photos (the files at the ends of the chains) of the project's queued items, in the queue's order.
  std::vector<QString> queuedFiles(const QString& projectId) const;
  bool isFlushing() const { return flushing_; }
  bool hasTimer() const { return timer_ != 0; }

 private:
  struct Item {
    QString projectId;
    RemoteObjectEntity chain;
    Report report;
    const void* owner = nullptr;
    quint64 triedInFlush = 0;
  };

  // Whether each of the items may be written now: its photo is still there and not being deleted.
  std::vector<bool> writable(const QString& projectId, const std::vector<const RemoteObjectEntity*>& chains) const;
  void arrangeFlush();
  void startFlush();
  QCoro::Task<> flushQueue(bool waitForRunning);
  // Waits until `due` on the clock, or until a run's end asks for the write at once.
  QCoro::Task<> waitUntilDue(qint64 dueMs);
  QCoro::Task<> writeBatch(QString projectId, std::vector<Item> batch);

  Writer writer_;
  BatchSize batchSize_;
  Keep keep_;
  std::deque<Item> queue_;
  Clock::TimerId timer_ = 0;
  bool flushing_ = false;
  bool atOnce_ = false;             // a run's end asked for the writes now
  std::optional<Completer<>> due_;  // completed when the write a flush waits for is due
  Clock::TimerId dueTimer_ = 0;     // the timer that completes it
  quint64 flushes_ = 0;
  Completer<> flushEnded_;
  std::map<QString, qint64> lastWriteMs_;  // by project, on the clock's scale
  // By project: the write attempts, each a part of its batch's retry, itself a part of this; those under way,
  // those given up on for their time included, count until they have ended.
  std::map<QString, Stoppable> writes_;
  // By (project, file id): the photos withheld, and the items of the batches being written (until their reports
  // are heard); completed and replaced whenever a batch has ended.
  std::multiset<std::pair<QString, QString>> withheld_;
  std::multiset<std::pair<QString, QString>> inWrite_;
  Completer<> batchEnded_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The file node at the end of an uploaded file's chain (the chain itself for a top-level file).
const RemoteObjectEntity& chainFile(const RemoteObjectEntity& chain);

// A lookup of the remote tree: every node at every depth by id (a later node of an id replacing an earlier
// one) and the set of ids, valid for 300 seconds after it was filled.
class RemoteFilesCache {
 public:
  static constexpr std::chrono::milliseconds kValidFor{300000};

  void update(const std::vector<RemoteObjectEntity>& nodes);
  bool isValid() const;
  void invalidate();

  // None while empty.
  const std::unordered_map<QString, RemoteObjectEntity>* files() const { return files_ ? &*files_ : nullptr; }
  const std::set<QString>* ids() const { return ids_ ? &*ids_ : nullptr; }

 private:
  std::optional<std::unordered_map<QString, RemoteObjectEntity>> files_;
  std::optional<std::set<QString>> ids_;
  std::optional<qint64> updatedAtMs_;
};

}  // namespace tarnovella::photo_selection
