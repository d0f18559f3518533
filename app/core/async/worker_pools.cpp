#include "core/async/worker_pools.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "tv/work_registry.h"

namespace tarnovella {
namespace {

// What ends with the application object, before Qt unloads its plugins: a picture still being decoded in a worker
// at exit, or a reply still open on a download thread, would otherwise run on code that is gone.
QMutex endingMutex;
std::vector<std::function<void()>>& atApplicationEnd() {
  static std::vector<std::function<void()>> steps;
  return steps;
}

void endAll() {
  std::vector<std::function<void()>> steps;
  {
    QMutexLocker lock(&endingMutex);
    steps = atApplicationEnd();
  }
  for (const auto& step : steps) step();
}

void endWithTheApplication(std::function<void()> step) {
  QMutexLocker lock(&endingMutex);
  if (atApplicationEnd().empty()) qAddPostRoutine(&endAll);
  atApplicationEnd().push_back(std::move(step));
}

int busyThreads(QThreadPool& pool) { return pool.activeThreadCount(); }

// A pool of the application: queued work is dropped at exit and the running work waited for.
struct Pool {
  QThreadPool pool;
  WorkRegistry::Source registered;
  Pool(const char* name, int threads, QThread::Priority priority = QThread::InheritPriority)
      : registered(name, [this] { return busyThreads(pool); }) {
    pool.setMaxThreadCount(std::max(1, threads));
    if (priority != QThread::InheritPriority) pool.setThreadPriority(priority);
    endWithTheApplication([this] {
      pool.clear();
      pool.waitForDone();
    });
  }
  ~Pool() {
    pool.clear();
    pool.waitForDone();
  }
};

// Qt's own pool is not ours, but what runs in it runs all the same.
const WorkRegistry::Source qtPool("Qt's thread pool", [] { return busyThreads(*QThreadPool::globalInstance()); });

// A download thread, ended (with the replies still open on it) while the application object still delivers events.
struct Downloads {
  NetworkThread thread;
  Downloads(const char* name, NetworkThread::Priority priority) : thread(name, priority) {
    endWithTheApplication([this] { thread.stop(); });
  }
};

}  // namespace

QThreadPool& WorkerPools::background() {
  static Pool holder("background workers", QThread::idealThreadCount());
  return holder.pool;
}

QThreadPool& WorkerPools::compression() {
  static Pool holder("compression workers", QThread::idealThreadCount() - 1);
  return holder.pool;
}

QThreadPool& WorkerPools::decode() {
  static Pool holder("picture decoders", QThread::idealThreadCount() - 1, QThread::LowPriority);
  return holder.pool;
}

QThreadPool& WorkerPools::pages() {
  static Pool holder("album page workers", 2);
  return holder.pool;
}

NetworkThread& WorkerPools::pictureDownloads() {
  static Downloads holder("picture downloads", NetworkThread::Priority::low);
  return holder.thread;
}

NetworkThread& WorkerPools::pageDownloads() {
  static Downloads holder("album page downloads", NetworkThread::Priority::normal);
  return holder.thread;
}

void WorkerPools::startThreadsAhead(QThreadPool& pool, std::function<void()> done) {
  pool.setExpiryTimeout(-1);
  const int count = pool.maxThreadCount();
  struct Gathering {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
  };
  auto gathering = std::make_shared<Gathering>();
  // Each task waits until all of them run: only then has the pool made a thread for every one. Not for ever: a
  // pool busy with other work, or drained at exit, may never run them all at once.
  auto gather = [gathering, count, done = std::move(done)] {
    std::unique_lock lock(gathering->mutex);
    if (++gathering->count == count && done) done();
    gathering->arrived.notify_all();
    gathering->arrived.wait_for(lock, std::chrono::seconds(2), [&] { return gathering->count >= count; });
  };
  background().start([&pool, count, gather] {
    for (int i = 0; i < count; ++i) pool.start(gather);
  });
}

void WorkerPools::setCompressionThreads(int threads) { compression().setMaxThreadCount(std::max(1, threads)); }

int WorkerPools::compressionThreads() { return compression().maxThreadCount(); }

}  // namespace tarnovella
