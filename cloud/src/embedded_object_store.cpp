/*
 * Keeps uploaded objects on the local disk: contents in randomly named files, and one SQLite
 * record per path naming the current file. Uploads run as jobs on a worker pool, which write a
 * temporary file, rename it into place and then record it; the other asynchronous calls reach the
 * same pool through one scheduling helper that also applies injected faults. A task object shares
 * state between an upload job and its caller, so that a cancel and a commit exclude each other.
 * Opening starts a sweep of leftover files, which uploads wait for; destruction ends the download
 * server, the sweep and the workers, in that order.
 */
#include "tarnovella/cloud/embedded_object_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QUuid>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <optional>
#include <thread>

#include "download_server.h"
#include "sqlite_db.h"
#include "tarnovella/cloud/paths.h"
#include "worker_pool.h"

namespace fs = std::filesystem;

namespace tarnovella::cloud {

const char* taskStateName(TaskState state) {
  switch (state) {
    case TaskState::Running: return "running";
    case TaskState::Paused: return "paused";
    case TaskState::Success: return "success";
    case TaskState::Canceled: return "canceled";
    case TaskState::Error: return "error";
  }
  // Reached only by a value outside the cases above. With no default label, a compiler that warns
  // about switches can point out a state added later and not named here.
  return "unknown";
}

namespace {

constexpr int64_t kChunk = 256 * 1024;
// Progress events go out about once per this many bytes, which is four full chunks; the chunks
// between only update the snapshot.
constexpr int64_t kProgressStep = 1024 * 1024;
constexpr const char* kNotFound = store_message::kNotFound;
constexpr const char* kCanceledMessage = store_message::kCanceled;
constexpr const char* kDefaultContentType = "application/octet-stream";
// The store's upload workers, as the work registry names them.
constexpr const char* kWorkersName = "tv-cloud-files";
constexpr const char* kSweeperName = "tv-cloud-files-sweep";

std::string randomName() { return QUuid::createUuid().toString(QUuid::Id128).toStdString(); }

// "a/b.txt" gives "b.txt"; a path without a slash is returned whole.
std::string lastSegment(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Map customToMap(const CustomMetadata& custom) {
  Map m;
  for (const auto& [k, v] : custom) m.set(k, Value(v));
  return m;
}

// Values that are not strings are dropped, since custom metadata holds only text.
CustomMetadata customFromMap(const Map& m) {
  CustomMetadata out;
  for (const auto& [k, v] : m)
    if (const auto* s = v.get<std::string>()) out.emplace_back(k, *s);
  return out;
}

// One write may take fewer bytes than asked, so the loop goes on from where it stopped; an
// interrupted call is simply repeated. On false, part of the data may already be in the file, and
// the caller has to discard it.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A rename changes the directory, not the file, so the file's own fsync does not make its new name
// durable. This is best effort: a failure here is not reported.
void syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

// What an upload reads from. The flag decides, not which member is filled, because an empty byte
// vector is a valid upload of zero bytes.
struct EmbeddedObjectStore::Source {
  std::string file;            // putFile
  std::vector<uint8_t> bytes;  // putData
  bool isFile = false;
};

// State shared by the caller, who may cancel or take snapshots at any time, and the job that runs
// the upload. The job calls begin, then progress, then enterCommit, then finish; the first call to
// end the task wins and later ones change nothing. mutex_ guards the state and is released before
// the listener runs, so a listener may itself call snapshot or cancel.
class EmbeddedUploadTask final : public UploadTask {
 public:
  EmbeddedUploadTask(std::string path, TaskListener listener, std::weak_ptr<WorkerPool> pool)
      : listener_(std::move(listener)), pool_(std::move(pool)) {
    snap_.path = std::move(path);
  }

  TaskSnapshot snapshot() const override {
    std::lock_guard lock(mutex_);
    return snap_;
  }

  // True means that the object will not be stored, because enterCommit refuses once the flag is
  // set. False means that the task has ended or is already being stored. For a running upload this
  // only sets the flag and wakes a waiting job, which then cleans up and reports the end itself.
  bool cancel() override {
    std::unique_lock lock(mutex_);
    if (finished_ || committing_) return false;
    cancelRequested_ = true;
    stalled_.reset();
    cv_.notify_all();
    if (!started_) {
      // Not running (queued or held by a hang): end it here, the job will find it finished.
      finishLocked(TaskState::Canceled, Error{store_code::kCanceled, kCanceledMessage});
      TaskSnapshot final = snap_;
      lock.unlock();
      // The event goes through the pool, so the listener does not run inside the caller's cancel.
      // The job holds the task through self, which keeps it alive until the event is out.
      if (auto pool = pool_.lock()) pool->post([this, self = keepAlive_.lock(), final] { deliver(final); });
    }
    return true;
  }

  // ---- used by the store's upload job ----
  bool begin() {
    std::lock_guard lock(mutex_);
    if (finished_) return false;
    started_ = true;
    return true;
  }
  bool cancelRequested() const {
    std::lock_guard lock(mutex_);
    return cancelRequested_;
  }
  // A stalled transfer counts as no work running while it waits for its release or a cancel, as a hung call
  // does, so that a test's virtual time moves on to the time-out that gives it up. A cancel ends that at once,
  // before the job wakes to it.
  void holdStalled() {
    std::lock_guard lock(mutex_);
    // The test and the registration share one lock with cancel, so a cancel that came just before
    // cannot leave a registration behind.
    if (!cancelRequested_) stalled_.emplace(kWorkersName);
  }
  void endStalled() {
    std::lock_guard lock(mutex_);
    stalled_.reset();
  }
  // Waits up to `ms`; returns early (true) when a cancel comes.
  bool waitForCancel(int ms) {
    std::unique_lock lock(mutex_);
    // The predicate is also tested before waiting, so a cancel made earlier returns true at once;
    // a time-out returns false.
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return cancelRequested_; });
  }
  // Updates the snapshot and tells the listener. The event carries a copy taken under the lock, as
  // the listener must run without it.
  void progress(int64_t transferred, int64_t total) {
    TaskSnapshot copy;
    {
      std::lock_guard lock(mutex_);
      snap_.bytesTransferred = transferred;
      snap_.totalBytes = total;
      copy = snap_;
    }
    deliver(copy);
  }
  // As progress, but silent: a later snapshot or the final event still shows these counts.
  void setTotals(int64_t transferred, int64_t total) {
    std::lock_guard lock(mutex_);
    snap_.bytesTransferred = transferred;
    snap_.totalBytes = total;
  }
  // False when a cancel came first: the upload must not be stored.
  bool enterCommit() {
    // The test and the mark are made under one lock. Either a cancel came first and nothing is
    // stored, or the mark came first and each later cancel returns false.
    std::lock_guard lock(mutex_);
    if (cancelRequested_ || finished_) return false;
    committing_ = true;
    return true;
  }
  // Ends the task once and delivers the final event. If it has already ended, the first outcome
  // stands and no second event is sent.
  void finish(TaskState state, std::optional<Error> error, std::optional<ObjectMetadata> metadata = {}) {
    TaskSnapshot copy;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      snap_.metadata = std::move(metadata);
      finishLocked(state, std::move(error));
      copy = snap_;
    }
    deliver(copy);
  }
  bool finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  // Delivers the final event of an ended task if it has not gone out yet (its delivery job was dropped).
  void deliverEnd() {
    const TaskSnapshot s = snapshot();
    if (s.state != TaskState::Running) deliver(s);
  }
  void setKeepAlive(const std::shared_ptr<EmbeddedUploadTask>& self) { keepAlive_ = self; }

 private:
  // The caller must hold mutex_, and must deliver the final snapshot only after releasing it.
  void finishLocked(TaskState state, std::optional<Error> error) {
    finished_ = true;
    snap_.state = state;
    snap_.error = std::move(error);
  }
  void deliver(const TaskSnapshot& s) {
    // Nothing comes after the final event, so the listener goes with it: whatever it holds (often the
    // owner of this task) must not be kept alive by the task in turn. Declared before the lock so that it
    // is destroyed after the lock is released.
    TaskListener spent;
    // One event at a time, in order, even when a cancel and the job race.
    std::lock_guard lock(deliverMutex_);
    // Drops whatever arrives after the final event, such as the same end delivered both by its
    // pool job and by deliverEnd.
    if (deliveredFinal_) return;
    if (s.state != TaskState::Running) deliveredFinal_ = true;
    if (listener_) listener_(s);
    if (deliveredFinal_) {
      spent = std::move(listener_);
      listener_ = nullptr;
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::mutex deliverMutex_;
  bool deliveredFinal_ = false;
  TaskSnapshot snap_;
  TaskListener listener_;
  // Weak, because a caller may keep the task longer than the store; with the pool gone, cancel
  // posts nothing.
  std::weak_ptr<WorkerPool> pool_;
  // Points to the task itself. It is weak despite its name: a strong pointer would be a cycle, and
  // the task would never be freed.
  std::weak_ptr<EmbeddedUploadTask> keepAlive_;
  bool started_ = false;
  bool finished_ = false;
  bool committing_ = false;
  bool cancelRequested_ = false;
  std::optional<WorkRegistry::Held> stalled_;
};

// Without a given injector the store makes its own, so the rest of the code can use faults_
// without testing for null.
EmbeddedObjectStore::EmbeddedObjectStore(Options options)
    : options_(std::move(options)), faults_(options_.faults ? options_.faults : std::make_shared<FaultInjector>()) {}

// When initialising fails, the half-built store is destroyed on return. The destructor therefore
// has to cope with pools and a server that were never made.
Result<std::unique_ptr<EmbeddedObjectStore>> EmbeddedObjectStore::open(Options options) {
  std::unique_ptr<EmbeddedObjectStore> store(new EmbeddedObjectStore(std::move(options)));
  if (auto ok = store->initialise(); !ok) return std::unexpected(ok.error());
  return store;
}

// The order matters: folders before the database that lies in them, and the database and workers
// before the server, whose lookups may query as soon as it starts.
Status EmbeddedObjectStore::initialise() {
  const fs::path root(options_.folder);
  blobsDir_ = (root / "objects").string();
  tmpDir_ = (root / "incoming").string();
  std::error_code ec;
  fs::create_directories(blobsDir_, ec);
  // Skipped after a failure, so that the second call does not overwrite the first one's error.
  if (!ec) fs::create_directories(tmpDir_, ec);
  if (ec) return fail(store_code::kUnknown, "Cannot make the folder " + options_.folder + ": " + ec.message());
  ::chmod(options_.folder.c_str(), 0700);

  db_ = std::make_unique<SqliteDb>();
  // The blob column holds a file name within blobsDir_, not a full path; the sweep compares it
  // with the names it finds there. The table is made only when missing, so reopening keeps the
  // records.
  static constexpr const char* kSchema[] = {
      "CREATE TABLE IF NOT EXISTS objects(path TEXT PRIMARY KEY, blob TEXT NOT NULL, size INTEGER NOT NULL, "
      "content_type TEXT NOT NULL, custom BLOB NOT NULL, token TEXT NOT NULL, md5 TEXT NOT NULL, "
      "generation INTEGER NOT NULL, created_us INTEGER NOT NULL, updated_us INTEGER NOT NULL) WITHOUT ROWID"};
  if (auto ok = db_->openWal((root / "objects.sqlite").string(), kSchema); !ok)
    return fail(store_code::kUnknown, ok.error().message);

  pool_ = std::make_shared<WorkerPool>(options_.uploadThreads, kWorkersName);
  auto server =
      DownloadServer::start(options_.httpPort, [this](const std::string& path) { return lookupForServing(path); });
  if (!server) return std::unexpected(server.error());
  server_ = std::move(*server);

  // What a crash left behind is cleared on a thread of its own, so that the open (on the program's start) does
  // not wait for it; uploads wait for it instead.
  sweeper_ = std::make_shared<WorkerPool>(1, kSweeperName);
  auto sweep = [this] { sweepLeftovers(); };
  if (faults_->take("sweep").kind == FaultInjector::Action::Kind::Hang) {
    // The parked action holds the pool weakly, so a release that comes after the store has gone
    // does nothing. Until the sweep runs, uploads stay in awaitSweep.
    faults_->park(this, [sweeper = std::weak_ptr<WorkerPool>(sweeper_), sweep] {
      if (auto p = sweeper.lock()) p->post(sweep);
    });
  } else {
    sweeper_->post(sweep);
  }
  return {};
}

void EmbeddedObjectStore::sweepLeftovers() {
  // Unfinished uploads, and files no record points to (replaced or deleted objects). No upload writes meanwhile,
  // so a file renamed into place after the records were read cannot be taken for one of them.
  std::error_code ec;
  // Errors are passed over: a folder that cannot be opened gives no entries, and a file that
  // cannot be removed is tried again by the sweep of the next open.
  for (const auto& entry : fs::directory_iterator(tmpDir_, ec)) fs::remove(entry.path(), ec);
  std::set<std::string> referenced;
  {
    std::lock_guard lock(mutex_);
    SqliteStatement st(db_->handle(), "SELECT blob FROM objects");
    while (st.step() == SQLITE_ROW) referenced.emplace(st.text(0));
  }
  for (const auto& entry : fs::directory_iterator(blobsDir_, ec))
    if (!referenced.count(entry.path().filename().string())) fs::remove(entry.path(), ec);
  // Must come last, since it lets the waiting uploads begin to create files in the folders just
  // swept.
  endSweep();
}

void EmbeddedObjectStore::endSweep() {
  {
    // The flag is set under the mutex the waiters use, so none can test it, miss the notification
    // and then sleep on. Nothing here sets it back, so calling this a second time, from the
    // destructor, is harmless.
    std::lock_guard lock(sweepMutex_);
    swept_ = true;
  }
  sweepEnded_.notify_all();
}

void EmbeddedObjectStore::awaitSweep() {
  std::unique_lock lock(sweepMutex_);
  sweepEnded_.wait(lock, [this] { return swept_; });
}

// The steps depend on each other. The server goes first because its lookups use this object;
// parked work is dropped so that no release can post it later; the sweep is declared ended so that
// no worker stays blocked while the pool stops. Only then are the tasks canceled and the workers
// stopped, after which no job touches the members.
EmbeddedObjectStore::~EmbeddedObjectStore() {
  server_.reset();
  faults_->dropParked(this);
  // A sweep under way ends first; one not begun is left to the next open, and the uploads waiting for it go on
  // to their cancel.
  if (sweeper_) sweeper_->stop();
  endSweep();
  // Works on a copy because jobs that are ending erase themselves from liveTasks_ under
  // tasksMutex_; holding that lock while the pool stops would block them.
  std::set<std::shared_ptr<EmbeddedUploadTask>> tasks;
  {
    std::lock_guard lock(tasksMutex_);
    tasks = liveTasks_;
  }
  for (const auto& t : tasks) t->cancel();
  if (pool_) pool_->stop();
  // Uploads that never started (queued or hung) had their canceled event queued on the workers just
  // stopped; they still hear their end, here.
  for (const auto& t : tasks) t->deliverEnd();
  std::lock_guard lock(tasksMutex_);
  liveTasks_.clear();
}

uint16_t EmbeddedObjectStore::httpPort() const { return server_ ? server_->port() : 0; }

// Runs work on the pool and hands its result to done there, after asking the injector what to do
// with this operation and path. A failure replaces the work altogether, a hang parks it until
// released, and a slow action posts it later. Errors found by the work thus reach the callback and
// are not returned to the caller.
template <class T>
void EmbeddedObjectStore::schedule(const std::string& operation, const std::string& path,
                                   std::function<Result<T>()> work, Callback<T> done) {
  // The callback is held by a shared pointer, so the copies of run made for parking or delaying
  // all use the same one.
  auto shared = std::make_shared<Callback<T>>(std::move(done));
  auto run = [work = std::move(work), shared] { (*shared)(work()); };
  const auto action = faults_->take(operation, {path});
  switch (action.kind) {
    case FaultInjector::Action::Kind::Fail:
      pool_->post([shared, error = action.error] { (*shared)(std::unexpected(error)); });
      return;
    case FaultInjector::Action::Kind::Hang:
      // The pool is held weakly, so a release after the store has gone neither revives the pool
      // nor runs work on a dead store.
      faults_->park(this, [pool = std::weak_ptr<WorkerPool>(pool_), run]() {
        if (auto p = pool.lock()) p->post(run);
      });
      return;
    case FaultInjector::Action::Kind::Slow: {
      auto later = [pool = std::weak_ptr<WorkerPool>(pool_), run] {
        if (auto p = pool.lock()) p->post(run);
      };
      // The injector's delayer is tried first. If there is none to take the work, the pool waits
      // in real time; run was copied into later, so it is still usable here.
      if (!faults_->delay(action.delayMs, std::move(later))) pool_->post(run, action.delayMs);
      return;
    }
    case FaultInjector::Action::Kind::None: pool_->post(run); return;
  }
}

// A pool not yet made counts as idle.
bool EmbeddedObjectStore::workersIdle() const { return (!pool_ || pool_->idle()) && (!sweeper_ || sweeper_->idle()); }

std::shared_ptr<UploadTask> EmbeddedObjectStore::putFile(std::string path, std::string localFile,
                                                         SettableMetadata metadata, TaskListener listener) {
  auto source = std::make_shared<Source>();
  source->file = std::move(localFile);
  source->isFile = true;
  return startUpload(std::move(path), std::move(source), std::move(metadata), std::move(listener));
}

std::shared_ptr<UploadTask> EmbeddedObjectStore::putData(std::string path, std::vector<uint8_t> data,
                                                         SettableMetadata metadata, TaskListener listener) {
  auto source = std::make_shared<Source>();
  source->bytes = std::move(data);
  return startUpload(std::move(path), std::move(source), std::move(metadata), std::move(listener));
}

// Registers the task, then posts, parks or delays its job and returns at once. An invalid path is
// not refused here: the job reports it through the listener, like the other errors.
std::shared_ptr<UploadTask> EmbeddedObjectStore::startUpload(std::string path, std::shared_ptr<Source> source,
                                                             SettableMetadata metadata, TaskListener listener) {
  auto task = std::make_shared<EmbeddedUploadTask>(path, std::move(listener), pool_);
  task->setKeepAlive(task);
  {
    std::lock_guard lock(tasksMutex_);
    // Done before the job can run, as the job erases the task at its end; the other order could
    // leave an ended task in the set.
    liveTasks_.insert(task);
  }
  auto meta = std::make_shared<SettableMetadata>(std::move(metadata));
  auto action = faults_->take("upload", {path});
  // In virtual time a slow upload waits once, before it begins (a cancel meanwhile ends it unbegun).
  const bool delayedOnce = action.kind == FaultInjector::Action::Kind::Slow && faults_->hasDelayer();
  const int delayMs = action.delayMs;
  // The delay has been saved above. Clearing the action keeps runUpload from also waiting before
  // each chunk, which is how a slow upload behaves when there is no delayer.
  if (delayedOnce) action = FaultInjector::Action{};
  auto job = [this, task, source, meta, action, path] {
    if (!task->begin()) {
      std::lock_guard lock(tasksMutex_);
      liveTasks_.erase(task);
      return;
    }
    if (auto ok = validateObjectPath(path); !ok) {
      task->finish(TaskState::Error, ok.error());
    } else if (action.kind == FaultInjector::Action::Kind::Fail && !action.afterBytes) {
      task->finish(TaskState::Error, action.error);
    } else {
      runUpload(task, source, *meta, action);
    }
    std::lock_guard lock(tasksMutex_);
    liveTasks_.erase(task);
  };
  // Must precede the posting, or it could overwrite counts already set by the running job. The
  // size of a file is unknown until the job opens it, so it shows as 0 until then.
  task->setTotals(0, source->isFile ? 0 : static_cast<int64_t>(source->bytes.size()));
  if (action.kind == FaultInjector::Action::Kind::Hang && !action.afterBytes) {
    faults_->park(this, [pool = std::weak_ptr<WorkerPool>(pool_), job] {
      if (auto p = pool.lock()) p->post(job);
    });
  } else if (delayedOnce) {
    auto later = [pool = std::weak_ptr<WorkerPool>(pool_), job] {
      if (auto p = pool.lock()) p->post(job);
    };
    if (!faults_->delay(delayMs, std::move(later))) pool_->post(job, delayMs);
  } else {
    pool_->post(job);
  }
  return task;
}

// Copies the source into a temporary file while hashing it, makes it durable, renames it to a
// fresh name and lastly switches the record to it. Each way out ends the task exactly once and
// removes the files it made. Until the record is committed, an older object at the same path stays
// as it was.
void EmbeddedObjectStore::runUpload(const std::shared_ptr<EmbeddedUploadTask>& task,
                                    const std::shared_ptr<Source>& source, const SettableMetadata& meta,
                                    const FaultInjector::Action& action) {
  const std::string path = task->snapshot().path;
  // Must come before the temporary file is created, because the sweep removes everything it finds
  // in tmpDir_.
  awaitSweep();

  int in = -1;
  int64_t total = 0;
  if (source->isFile) {
    // Without O_NONBLOCK, opening a named pipe waits for a writer for ever (and no cancel reaches it): the
    // file is opened without waiting, and only a regular file is read.
    in = ::open(source->file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    const bool regular = in >= 0 && ::fstat(in, &st) == 0 && S_ISREG(st.st_mode);
    // Waiting mode is restored for the reads, now that the file is known to be regular.
    if (!regular || ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK) != 0) {
      if (in >= 0) ::close(in);
      task->finish(
          TaskState::Error,
          Error{store_code::kUnknown, regular || in < 0 ? "The file to upload cannot be read: " + source->file
                                                        : "The file to upload is not a regular file: " + source->file});
      return;
    }
    // The size is fixed here. Bytes appended later are not uploaded, and a file that becomes
    // shorter fails in the read loop.
    total = st.st_size;
  } else {
    total = static_cast<int64_t>(source->bytes.size());
  }

  const std::string tmp = (fs::path(tmpDir_) / (randomName() + ".part")).string();
  // O_EXCL makes the open fail rather than write into an existing file.
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // For use only while both descriptors are still open. After they are closed below, dropTmp takes
  // over: closing a number twice could close a file another thread has just opened.
  auto cleanup = [&] {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    std::error_code ec;
    fs::remove(tmp, ec);
  };
  if (out < 0) {
    cleanup();
    task->finish(TaskState::Error, Error{store_code::kUnknown, "The store cannot write its files."});
    return;
  }

  task->progress(0, total);
  QCryptographicHash md5(QCryptographicHash::Md5);
  std::vector<char> buffer(source->isFile ? kChunk : 0);  // bytes in memory are written from where they are
  int64_t written = 0;
  int64_t lastReported = 0;
  const bool cut = action.kind == FaultInjector::Action::Kind::Fail && action.afterBytes;
  const bool stall = action.kind == FaultInjector::Action::Kind::Hang && action.afterBytes;
  bool stalledOnce = false;
  // Read before the first byte, so a release made before the stall is reached counts too, and the
  // upload then passes the mark without stopping.
  const uint64_t generationAtStart = faults_->releaseGeneration();

  // The order of the tests matters. Cancel comes first, so it wins over an injected failure; the
  // byte marks come before the test for the end, so a mark equal to the total still takes effect,
  // while one beyond it never does. An upload of zero bytes without a mark leaves at once and is
  // stored as an empty object.
  while (true) {
    if (task->cancelRequested()) {
      cleanup();
      task->finish(TaskState::Canceled, Error{store_code::kCanceled, kCanceledMessage});
      return;
    }
    if (cut && written >= *action.afterBytes) {
      cleanup();
      task->finish(TaskState::Error, action.error);
      return;
    }
    if (stall && !stalledOnce && written >= *action.afterBytes) {
      stalledOnce = true;
      // Stays put, as a stalled connection does, until released or canceled.
      task->holdStalled();
      auto lastBeat = std::chrono::steady_clock::now();
      // Wakes every 10 ms to look for a release, while a cancel wakes it directly. Heartbeats
      // repeat the same byte count, so the listener hears events without any advance.
      while (faults_->releaseGeneration() == generationAtStart && !task->waitForCancel(10)) {
        if (action.heartbeatMs > 0 &&
            std::chrono::steady_clock::now() - lastBeat >= std::chrono::milliseconds(action.heartbeatMs)) {
          lastBeat = std::chrono::steady_clock::now();
          task->progress(written, total);
        }
      }
      task->endStalled();
      // Back to the top, so that a cancel which ended the wait is acted on before more is written.
      continue;
    }
    if (written >= total) break;
    // Waits before each chunk, the first included; a cancel cuts the wait short and is handled at
    // the top.
    if (action.kind == FaultInjector::Action::Kind::Slow && task->waitForCancel(action.delayMs)) continue;

    int64_t n = std::min<int64_t>(kChunk, total - written);
    // Shortens the chunk so that it ends exactly on the mark. With a mark of 300000, the first
    // chunk is 262144 bytes and the second 37856, so written equals 300000 and the mark is
    // reported before the upload breaks off or stalls.
    if ((cut || stall) && !stalledOnce && written < *action.afterBytes) n = std::min(n, *action.afterBytes - written);
    const char* chunk = buffer.data();
    if (source->isFile) {
      int64_t got = 0;
      while (got < n) {
        const ssize_t r = ::read(in, buffer.data() + got, static_cast<size_t>(n - got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += r;
      }
      // A short count means that the file ended early or a read failed; storing it would give an
      // object smaller than its recorded size.
      if (got != n) {
        cleanup();
        task->finish(TaskState::Error,
                     Error{store_code::kUnknown, "The file to upload changed while it was read: " + source->file});
        return;
      }
    } else {
      chunk = reinterpret_cast<const char*>(source->bytes.data()) + written;
    }
    if (!writeAll(out, chunk, static_cast<size_t>(n))) {
      cleanup();
      task->finish(TaskState::Error, Error{store_code::kQuotaExceeded, "The store has no room left for the upload."});
      return;
    }
    md5.addData(QByteArrayView(chunk, n));
    written += n;
    const bool atMark = (cut || stall) && written == *action.afterBytes;
    // For 2.5 MiB, events go out at 1 and 2 MiB. The last half only updates the snapshot, and the
    // final event then carries the full count.
    if (written - lastReported >= kProgressStep || atMark) {
      lastReported = written;
      task->progress(written, total);
    } else {
      task->setTotals(written, total);
    }
  }

  // The contents must be on disk before the record can point to them, or a power loss could leave
  // a record for an incomplete file.
  if (::fsync(out) != 0) {
    cleanup();
    task->finish(TaskState::Error, Error{store_code::kUnknown, "The store could not save the upload."});
    return;
  }
  ::close(out);
  if (in >= 0) ::close(in);
  in = -1;

  auto dropTmp = [&] {
    std::error_code ec;
    fs::remove(tmp, ec);
  };
  // The last point at which a cancel counts. The descriptors are closed by now, so only the
  // temporary file is left to remove.
  if (!task->enterCommit()) {
    dropTmp();
    task->finish(TaskState::Canceled, Error{store_code::kCanceled, kCanceledMessage});
    return;
  }

  // A fresh name for each upload, so an overwrite never writes into the file that the current
  // record names.
  const std::string blob = randomName();
  const std::string blobPath = (fs::path(blobsDir_) / blob).string();
  if (::rename(tmp.c_str(), blobPath.c_str()) != 0) {
    dropTmp();
    task->finish(TaskState::Error, Error{store_code::kUnknown, "The store could not save the upload."});
    return;
  }
  // Makes the new name durable before the record that uses it. A crash between the two leaves a
  // file without a record, which the next sweep removes.
  syncDirectory(blobsDir_);

  const std::string contentType =
      meta.contentType && !meta.contentType->empty() ? *meta.contentType : std::string(kDefaultContentType);
  const CustomMetadata& custom = meta.customMetadata;
  const std::string md5Hash = md5.result().toBase64().toStdString();
  const int64_t now = Timestamp::now().toMicros();

  // Starts as a failure and is replaced only after COMMIT succeeds, so each earlier way out of the
  // block below reports this error.
  Result<ObjectMetadata> stored = fail(store_code::kUnknown, "The store could not record the upload.");
  std::string oldBlob;
  {
    std::lock_guard lock(mutex_);
    std::string token;
    int64_t generation = 0, created = now;
    // IMMEDIATE takes the write lock at the start, so the generation read below cannot be changed
    // by another connection before it is written back.
    if (db_->exec("BEGIN IMMEDIATE")) {
      SqliteStatement st(db_->handle(), "SELECT token, blob, generation, created_us FROM objects WHERE path=?");
      st.bind(1, path);
      if (st.step() == SQLITE_ROW) {
        token = st.text(0);  // an overwritten object keeps its address
        oldBlob = st.text(1);
        generation = st.integer(2);
        created = st.integer(3);
      }
      // Only a new path gets a token. Its generation is then 0 + 1 = 1; the first overwrite reads
      // 1 and writes 2, keeping the token and the creation time.
      if (token.empty()) token = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
      SqliteStatement put(db_->handle(),
                          "INSERT OR REPLACE INTO objects(path, blob, size, content_type, custom, token, md5, "
                          "generation, created_us, updated_us) VALUES(?,?,?,?,?,?,?,?,?,?)");
      put.bind(1, path)
          .bind(2, blob)
          .bind(3, total)
          .bind(4, contentType)
          .bindBlob(5, encodeFields(customToMap(custom)));
      put.bind(6, token).bind(7, md5Hash).bind(8, generation + 1).bind(9, created).bind(10, now);
      if (put.step() == SQLITE_DONE && db_->exec("COMMIT")) {
        ObjectMetadata m;
        m.fullPath = path;
        m.name = lastSegment(path);
        m.bucket = options_.bucket;
        m.size = total;
        m.contentType = contentType;
        m.customMetadata = custom;
        m.timeCreated = Timestamp::fromMicros(created);
        m.updated = Timestamp::fromMicros(now);
        m.generation = generation + 1;
        m.md5Hash = md5Hash;
        stored = std::move(m);
      } else {
        db_->exec("ROLLBACK");
        // The old record is still in force, so its file must not be removed.
        oldBlob.clear();
      }
    }
  }
  std::error_code ec;
  if (!stored) {
    // No record names the new file, so it is removed at once rather than left for the sweep.
    fs::remove(blobPath, ec);
    task->finish(TaskState::Error, stored.error());
    return;
  }
  // Only after the commit: removing the old file earlier could leave a record without its
  // contents. A failure is ignored, as the sweep will find the file.
  if (!oldBlob.empty()) fs::remove(fs::path(blobsDir_) / oldBlob, ec);
  task->finish(TaskState::Success, std::nullopt, std::move(*stored));
}

// The caller must hold mutex_. Either pointer may be null when that value is not wanted, and both
// are left untouched when the path has no record.
Result<ObjectMetadata> EmbeddedObjectStore::readMetadataLocked(const std::string& path, std::string* token,
                                                               std::string* blob) {
  SqliteStatement st(db_->handle(),
                     "SELECT blob, size, content_type, custom, token, md5, generation, created_us, updated_us "
                     "FROM objects WHERE path=?");
  st.bind(1, path);
  if (st.step() != SQLITE_ROW) return fail(store_code::kObjectNotFound, kNotFound);
  ObjectMetadata m;
  m.fullPath = path;
  m.name = lastSegment(path);
  m.bucket = options_.bucket;
  m.size = st.integer(1);
  m.contentType = st.text(2);
  // Custom fields that cannot be decoded leave the custom metadata empty; the rest of the record
  // is still returned.
  if (auto custom = decodeFields(st.blob(3))) m.customMetadata = customFromMap(*custom);
  if (token) *token = st.text(4);
  if (blob) *blob = st.text(0);
  m.md5Hash = st.text(5);
  m.generation = st.integer(6);
  m.timeCreated = Timestamp::fromMicros(st.integer(7));
  m.updated = Timestamp::fromMicros(st.integer(8));
  return m;
}

// Fails for a path that has no object. Because an overwrite keeps the token, the address goes on
// to serve the new contents.
Result<std::string> EmbeddedObjectStore::downloadUrlNow(const std::string& path) {
  if (auto ok = validateObjectPath(path); !ok) return std::unexpected(ok.error());
  std::string token;
  {
    std::lock_guard lock(mutex_);
    auto m = readMetadataLocked(path, &token, nullptr);
    if (!m) return std::unexpected(m.error());
  }
  return "http://127.0.0.1:" + std::to_string(httpPort()) + "/" + escapeObjectPath(path) + "?token=" + token;
}

Result<ObjectMetadata> EmbeddedObjectStore::metadataNow(const std::string& path) {
  if (auto ok = validateObjectPath(path); !ok) return std::unexpected(ok.error());
  std::lock_guard lock(mutex_);
  return readMetadataLocked(path, nullptr, nullptr);
}

// The record goes before its file, so a stop in between leaves only an unreferenced file for the
// sweep. Lookup and delete share one lock, so the name read is that of the record deleted.
Status EmbeddedObjectStore::removeNow(const std::string& path) {
  if (auto ok = validateObjectPath(path); !ok) return ok;
  std::string blob;
  {
    std::lock_guard lock(mutex_);
    auto m = readMetadataLocked(path, nullptr, &blob);
    if (!m) return std::unexpected(m.error());
    SqliteStatement st(db_->handle(), "DELETE FROM objects WHERE path=?");
    st.bind(1, path);
    if (st.step() != SQLITE_DONE) return fail(store_code::kUnknown, "The store could not delete the object.");
  }
  std::error_code ec;
  fs::remove(fs::path(blobsDir_) / blob, ec);
  return {};
}

// Lists one level: with "a/1", "a/b/2" and "a/b/3" stored, listing "a" gives the item "a/1" and
// the prefix "a/b". An empty path is allowed and stands for the top level. A folder exists only
// through the objects in it, so an unknown one gives an empty result, not an error.
Result<ListResult> EmbeddedObjectStore::listAllNow(const std::string& path) {
  if (auto ok = validateObjectPath(path, true); !ok) return std::unexpected(ok.error());
  const std::string prefix = path.empty() ? std::string() : path + "/";
  ListResult result;
  std::lock_guard lock(mutex_);
  SqliteStatement st(db_->handle(), "SELECT path FROM objects WHERE substr(path, 1, ?) = ? ORDER BY path");
  st.bind(1, static_cast<int64_t>(prefix.size())).bind(2, prefix);
  while (st.step() == SQLITE_ROW) {
    const std::string full(st.text(0));
    if (full.size() <= prefix.size() || full.compare(0, prefix.size(), prefix) != 0) continue;
    const auto slash = full.find('/', prefix.size());
    if (slash == std::string::npos) {
      result.items.push_back(full);
    } else {
      std::string folder = full.substr(0, slash);
      // Sorting puts all paths of one subfolder next to each other, so comparing with the last
      // prefix is enough to avoid duplicates.
      if (result.prefixes.empty() || result.prefixes.back() != folder) result.prefixes.push_back(std::move(folder));
    }
  }
  return result;
}

void EmbeddedObjectStore::downloadUrl(std::string path, Callback<std::string> done) {
  schedule<std::string>(
      "downloadUrl", path, [this, path] { return downloadUrlNow(path); }, std::move(done));
}

void EmbeddedObjectStore::metadata(std::string path, Callback<ObjectMetadata> done) {
  schedule<ObjectMetadata>(
      "metadata", path, [this, path] { return metadataNow(path); }, std::move(done));
}

void EmbeddedObjectStore::remove(std::string path, DoneCallback done) {
  auto shared = std::make_shared<DoneCallback>(std::move(done));
  // schedule carries a value, which a plain Status lacks, so success travels as a bool and is
  // turned back into a Status for the caller.
  schedule<bool>(
      "delete", path,
      [this, path]() -> Result<bool> {
        auto ok = removeNow(path);
        if (!ok) return std::unexpected(ok.error());
        return true;
      },
      [shared](Result<bool> r) { (*shared)(r ? Status{} : Status(std::unexpected(r.error()))); });
}

void EmbeddedObjectStore::removeByUrl(std::string url, DoneCallback done) {
  auto shared = std::make_shared<DoneCallback>(std::move(done));
  // Rules by path see the object the address names (an address of another store names none).
  const auto named = pathFromUrl(url);
  schedule<bool>(
      "delete", named ? *named : std::string(),
      [this, url]() -> Result<bool> {
        auto path = pathFromUrl(url);
        if (!path) return std::unexpected(path.error());
        auto ok = removeNow(*path);
        if (!ok) return std::unexpected(ok.error());
        return true;
      },
      [shared](Result<bool> r) { (*shared)(r ? Status{} : Status(std::unexpected(r.error()))); });
}

void EmbeddedObjectStore::listAll(std::string path, Callback<ListResult> done) {
  schedule<ListResult>(
      "listAll", path, [this, path] { return listAllNow(path); }, std::move(done));
}

Result<std::string> EmbeddedObjectStore::pathFromUrl(std::string_view url) const {
  auto bad = [&] {
    return fail(store_code::kInvalidUrl, "The URL " + std::string(url) + " is not a download address of this store.");
  };
  std::string_view rest;
  for (std::string_view origin : {"http://127.0.0.1:", "http://localhost:"}) {
    if (url.substr(0, origin.size()) == origin) rest = url.substr(origin.size());
  }
  if (rest.empty()) return bad();
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0 || digits > 5 || digits >= rest.size() || rest[digits] != '/') return bad();
  rest = rest.substr(digits + 1);
  // Without a "?" or "#" the search returns npos, and substr then keeps the whole rest.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  if (!unescapeObjectPath(rest, path)) return bad();
  if (auto ok = validateObjectPath(path); !ok) return std::unexpected(ok.error());
  return path;
}

// Called by the download server for a requested path; nullopt means there is no such object. The
// file name holds only as of this query: once the lock is released, an overwrite or a delete may
// remove that file.
std::optional<EmbeddedObjectStore::Served> EmbeddedObjectStore::lookupForServing(const std::string& path) {
  std::string token, blob;
  std::lock_guard lock(mutex_);
  auto m = readMetadataLocked(path, &token, &blob);
  if (!m) return std::nullopt;
  return Served{(fs::path(blobsDir_) / blob).string(), m->contentType, token, m->size};
}

}  // namespace tarnovella::cloud
