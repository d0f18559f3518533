#include "features/photo_selection/domain/services/photo_selection_upserts.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/async/sleep.h"
#include "core/async/wait.h"
#include "core/bloc/dev_log.h"
#include "core/services/service_error.h"
#include "features/photo_selection/domain/services/photo_selection_sync_rules.h"

namespace tarnovella::photo_selection {

UpsertQueue::UpsertQueue(Writer writer, BatchSize batchSize, Keep keep)
    : writer_(std::move(writer)), batchSize_(std::move(batchSize)), keep_(std::move(keep)) {}

UpsertQueue::~UpsertQueue() {
  *alive_ = false;
  if (timer_) Clock::instance().cancel(timer_);
  if (dueTimer_) Clock::instance().cancel(dueTimer_);
  // A flush waiting out its second, and those waiting for that flush, would never resume otherwise: the timer that
  // would have woken it is gone. They resume inside this call, so it comes last: each sees the queue gone and ends
  // without touching it.
  std::optional<Completer<>> due = std::exchange(due_, std::nullopt);
  Completer<> flushEnded = flushEnded_;
  if (due) due->complete();
  flushEnded.complete();
}

void UpsertQueue::enqueue(QString projectId, RemoteObjectEntity chain, Report report, const void* owner) {
  queue_.push_back(Item{std::move(projectId), std::move(chain), std::move(report), owner});
  devLog(QStringLiteral("⬆️ queued upsert; queue=%1").arg(queue_.size()));
  arrangeFlush();
}

void UpsertQueue::forget(const QString& projectId, const std::set<QString>& fileIds) {
  std::vector<Item> dropped;
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->projectId == projectId && fileIds.contains(chainFile(it->chain).id)) {
      dropped.push_back(std::move(*it));
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
  const Outcome outcome{Outcome::Kind::dropped, QStringLiteral("Its photo was deleted")};
  for (const Item& item : dropped) {
    devLog(QStringLiteral("🗑️ upsert dropped, its photo was deleted: ") + chainFile(item.chain).name);
    if (item.report) item.report(outcome);
  }
}

std::vector<UpsertQueue::Taken> UpsertQueue::takeOwnedBy(const void* owner) {
  std::vector<Taken> taken;
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->owner == owner) {
      taken.push_back(Taken{std::move(it->projectId), std::move(it->chain)});
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

std::vector<bool> UpsertQueue::writable(const QString& projectId,
                                        const std::vector<const RemoteObjectEntity*>& chains) const {
  std::vector<bool> kept = keep_ && !chains.empty() ? keep_(projectId, chains) : std::vector<bool>(chains.size(), true);
  for (std::size_t i = 0; i < chains.size(); ++i)
    if (withheld_.contains({projectId, chainFile(*chains[i]).id})) kept[i] = false;
  return kept;
}

QCoro::Task<bool> UpsertQueue::withhold(QString projectId, std::set<QString> fileIds) {
  auto alive = alive_;
  const Stoppable writes = writes_[projectId];
  for (const QString& id : fileIds) withheld_.emplace(projectId, id);
  bool unsure = std::ranges::any_of(queue_, [&](const Item& item) {
    return item.projectId == projectId && item.triedInFlush != 0 && fileIds.contains(chainFile(item.chain).id);
  });
  const auto inWrite = [&] {
    return std::ranges::any_of(fileIds, [&](const QString& id) { return inWrite_.contains({projectId, id}); });
  };
  while (inWrite()) {
    unsure = true;
    Completer<> ended = batchEnded_;
    co_await ended;
    if (!*alive) co_return true;
  }
  if (!writes.hasEnded()) unsure = true;
  auto ending = writes.untilEnded();
  co_await std::move(ending);
  co_return unsure;
}

void UpsertQueue::release(const QString& projectId, const std::set<QString>& fileIds) {
  for (const QString& id : fileIds)
    if (const auto it = withheld_.find({projectId, id}); it != withheld_.end()) withheld_.erase(it);
}

const RemoteObjectEntity& chainFile(const RemoteObjectEntity& chain) {
  const RemoteObjectEntity* node = &chain;
  while (node->children && !node->children->empty()) node = &node->children->front();
  return *node;
}

namespace {
QCoro::Task<> arrangeWhenSized(UpsertQueue::BatchSize batchSize, std::shared_ptr<bool> alive,
                               std::function<void(int)> then) {
  int size = 4;
  try {
    size = co_await batchSize();
  } catch (...) {
    devLog(QStringLiteral("⚠️ Batch size unreadable, using 4: ") + errorText(std::current_exception()));
  }
  if (*alive) then(size);
}
}  // namespace

void UpsertQueue::arrangeFlush() {
  auto then = [this](int size) {
    if (queued() >= std::max(1, size)) {
      Clock::instance().callAfter(std::chrono::milliseconds(0), [this, alive = alive_] {
        if (*alive) startFlush();
      });
    } else if (!timer_) {
      timer_ = Clock::instance().callAfter(kTimerDelay, [this, alive = alive_] {
        if (!*alive) return;
        // Forgotten even when the queue is empty by now, so that later items start a timer of their own.
        timer_ = 0;
        startFlush();
      });
    }
  };
  (void)arrangeWhenSized(batchSize_, alive_, std::move(then));
}

void UpsertQueue::startFlush() { (void)flush(); }

QCoro::Task<> UpsertQueue::flush(bool waitForRunning) { return flushQueue(waitForRunning); }

QCoro::Task<> UpsertQueue::flushAtRunEnd() {
  auto alive = alive_;
  atOnce_ = true;
  if (due_) due_->complete();
  auto flushing = flushQueue(true);
  co_await std::move(flushing);
  if (*alive) atOnce_ = false;
}

QCoro::Task<> UpsertQueue::waitUntilDue(qint64 dueMs) {
  auto alive = alive_;
  Completer<> due;
  due_ = due;
  dueTimer_ = Clock::instance().callAfter(std::chrono::milliseconds(dueMs - Clock::instance().nowMs()),
                                          [due]() mutable { due.complete(); });
  co_await due;
  if (!*alive) co_return;
  Clock::instance().cancel(dueTimer_);
  dueTimer_ = 0;
  due_.reset();
}

QCoro::Task<> UpsertQueue::flushQueue(bool waitForRunning) {
  auto alive = alive_;
  while (flushing_) {
    if (!waitForRunning) co_return;
    Completer<> ended = flushEnded_;
    co_await ended;
    if (!*alive) co_return;
  }
  if (queue_.empty()) co_return;
  flushing_ = true;
  flushEnded_ = Completer<>();
  const quint64 flush = ++flushes_;
  devLog(QStringLiteral("⏳ flushing upserts; queued=%1").arg(queue_.size()));
  try {
    for (;;) {
      const auto first = std::ranges::find_if(queue_, [flush](const Item& item) { return item.triedInFlush != flush; });
      if (first == queue_.end()) break;
      const QString projectId = first->projectId;
      // One project's record at most about once a second; what arrives meanwhile joins the write.
      if (const auto last = lastWriteMs_.find(projectId); last != lastWriteMs_.end()) {
        const qint64 due = last->second + kMinWriteInterval.count();
        const qint64 now = Clock::instance().nowMs();
        if (due > now && !atOnce_) {
          auto waiting = waitUntilDue(due);
          co_await std::move(waiting);
          if (!*alive) co_return;
        }
      }
      std::vector<const RemoteObjectEntity*> taken;
      for (const Item& item : queue_)
        if (item.projectId == projectId && item.triedInFlush != flush) taken.push_back(&item.chain);
      const std::vector<bool> kept = writable(projectId, taken);
      std::vector<Item> batch;
      std::vector<Item> dropped;
      std::size_t next = 0;
      for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->projectId == projectId && it->triedInFlush != flush) {
          (kept[next++] ? batch : dropped).push_back(std::move(*it));
          it = queue_.erase(it);
        } else {
          ++it;
        }
      }
      // A photo deleted while its chain waited is never written back into the record.
      const Outcome gone{Outcome::Kind::dropped, QStringLiteral("Its photo was deleted")};
      for (const Item& item : dropped) {
        devLog(QStringLiteral("🗑️ upsert dropped, its photo was deleted: ") + chainFile(item.chain).name);
        if (item.report) item.report(gone);
      }
      if (!*alive) co_return;
      if (batch.empty()) continue;
      lastWriteMs_[projectId] = Clock::instance().nowMs();
      for (Item& item : batch) item.triedInFlush = flush;
      auto writing = writeBatch(projectId, std::move(batch));
      co_await std::move(writing);
      if (!*alive) co_return;
    }
  } catch (...) {
    devLog(QStringLiteral("⚠️ Upsert flush error: ") + errorText(std::current_exception()));
  }
  if (timer_) Clock::instance().cancel(timer_);
  timer_ = 0;
  devLog(QStringLiteral("✅ flush complete"));
  flushing_ = false;
  Completer<> ended = flushEnded_;
  ended.complete();
}

QCoro::Task<> UpsertQueue::writeBatch(QString projectId, std::vector<Item> batch) {
  auto alive = alive_;
  for (const Item& item : batch) inWrite_.emplace(projectId, chainFile(item.chain).id);
  // Shared with the attempts: before each, an item whose photo has gone since (a Delete, a reload without it)
  // is left out, so that a retry never writes a deleted photo back.
  auto items = std::make_shared<std::vector<Item>>(std::move(batch));
  auto leftOut = std::make_shared<std::vector<bool>>(items->size(), false);
  // A failure value fails the attempt like an error, so the retry rules try it again, except a refusal for the
  // record's size: no later try can store it, so it ends the retry as the attempt's value. Each attempt counts
  // as under way until it ends, also when the retry gave up on it.
  auto attempt = [this, alive, writer = writer_, projectId, items,
                  leftOut](std::stop_token stop) -> QCoro::Task<Result<bool>> {
    // Once the queue is gone, so is its holder (whose use cases write): its runs' notes settle what it held.
    if (!*alive) co_return true;
    std::vector<std::size_t> left;
    std::vector<const RemoteObjectEntity*> asked;
    for (std::size_t i = 0; i < items->size(); ++i) {
      if ((*leftOut)[i]) continue;
      left.push_back(i);
      asked.push_back(&(*items)[i].chain);
    }
    const std::vector<bool> kept = writable(projectId, asked);
    std::vector<RemoteObjectEntity> chains;
    for (std::size_t k = 0; k < left.size(); ++k) {
      if (kept[k]) {
        chains.push_back((*items)[left[k]].chain);
      } else {
        (*leftOut)[left[k]] = true;
      }
    }
    if (chains.empty()) co_return true;
    auto writing = writer(projectId, std::move(chains), std::move(stop));
    const Result<bool> written = co_await std::move(writing);
    if (written.isLeft() && written.left().code() != Failure::Code::documentFull)
      throw ServiceError(written.left().message());
    co_return written;
  };
  RetryOptions options = syncRetryOptions(kWriteTimeout, QStringLiteral("Firestore upsert batch timed out"));
  options.stop = writes_[projectId].part();
  Outcome outcome;
  try {
    auto retrying = withRetry(QStringLiteral("Upsert batch of %1 for %2").arg(items->size()).arg(projectId),
                              std::move(attempt), Clock::instance(), std::move(options));
    const Result<bool> written = co_await std::move(retrying);
    if (written.isLeft()) {
      devLog(QStringLiteral("⚠️ Upsert batch error: ") + written.left().message());
      outcome = {Outcome::Kind::refused, written.left().message()};
    }
  } catch (...) {
    const QString error = errorText(std::current_exception());
    devLog(QStringLiteral("⚠️ Upsert batch error: ") + error);
    outcome = {Outcome::Kind::failed, error};
  }
  if (!*alive) co_return;
  if (outcome.kind == Outcome::Kind::failed) {
    // Kept, ahead of what came later, for the next flush.
    for (std::size_t i = items->size(); i-- > 0;)
      if (!(*leftOut)[i]) queue_.push_front((*items)[i]);
  }
  // In the queue's order, a slice a turn: a write takes a second's uploads, and what each report sets off (its
  // photo merged into the tree, its note dropped, a progress state) would hold the window up for all of them at once.
  const Outcome gone{Outcome::Kind::dropped, QStringLiteral("Its photo was deleted")};
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (i > 0 && i % kReportsPerTurn == 0) {
      co_await nextTurn();
      if (!*alive) co_return;
    }
    const Item& item = (*items)[i];
    if ((*leftOut)[i])
      devLog(QStringLiteral("🗑️ upsert dropped, its photo was deleted: ") + chainFile(item.chain).name);
    if (item.report) item.report((*leftOut)[i] ? gone : outcome);
    if (!*alive) co_return;
  }
  for (const Item& item : *items) inWrite_.erase(inWrite_.find({projectId, chainFile(item.chain).id}));
  Completer<> ended = std::exchange(batchEnded_, Completer<>());
  ended.complete();
}

std::vector<QString> UpsertQueue::queuedFiles(const QString& projectId) const {
  std::vector<QString> files;
  for (const Item& item : queue_)
    if (item.projectId == projectId) files.push_back(chainFile(item.chain).id);
  return files;
}

int UpsertQueue::writesUnderWay(const QString& projectId) const {
  const auto found = writes_.find(projectId);
  return found == writes_.end() ? 0 : found->second.underWay();
}

QCoro::Task<> UpsertQueue::writesEnded(QString projectId) {
  const Stoppable writes = writes_[projectId];
  auto ending = writes.untilEnded();
  co_await std::move(ending);
}

// --- the remote-files cache ---

namespace {
void enter(const RemoteObjectEntity& node, std::unordered_map<QString, RemoteObjectEntity>& files,
           std::set<QString>& ids) {
  files.insert_or_assign(node.id, node);
  ids.insert(node.id);
  if (node.children)
    for (const RemoteObjectEntity& child : *node.children) enter(child, files, ids);
}
}  // namespace

void RemoteFilesCache::update(const std::vector<RemoteObjectEntity>& nodes) {
  std::unordered_map<QString, RemoteObjectEntity> files;
  std::set<QString> ids;
  for (const RemoteObjectEntity& node : nodes) enter(node, files, ids);
  files_ = std::move(files);
  ids_ = std::move(ids);
  updatedAtMs_ = Clock::instance().nowMs();
}

bool RemoteFilesCache::isValid() const {
  return updatedAtMs_ && Clock::instance().nowMs() - *updatedAtMs_ < kValidFor.count();
}

void RemoteFilesCache::invalidate() {
  files_.reset();
  ids_.reset();
  updatedAtMs_.reset();
}

}  // namespace tarnovella::photo_selection
