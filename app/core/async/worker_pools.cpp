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

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tarnovella {
namespace {

QMutex drainedMutex;
std::vector<QThreadPool*>& drained() {
  static std::vector<QThreadPool*> pools;
  return pools;
}

void drainPools() {
  std::vector<QThreadPool*> pools;
  {
    QMutexLocker lock(&drainedMutex);
    pools = drained();
  }
  for (QThreadPool* pool : pools) {
    pool->clear();
    pool->waitForDone();
  }
}

struct Pool {
  QThreadPool pool;
  explicit Pool(int threads) {
    pool.setMaxThreadCount(std::max(1, threads));
    WorkerPools::drainAtApplicationEnd(pool);
  }
  ~Pool() {
    pool.clear();
    pool.waitForDone();
  }
};

}  // namespace

QThreadPool& WorkerPools::background() {
  static Pool holder(QThread::idealThreadCount());
  return holder.pool;
}

QThreadPool& WorkerPools::compression() {
  static Pool holder(QThread::idealThreadCount() - 1);
  return holder.pool;
}

void WorkerPools::drainAtApplicationEnd(QThreadPool& pool) {
  QMutexLocker lock(&drainedMutex);
  if (drained().empty()) qAddPostRoutine(&drainPools);
  drained().push_back(&pool);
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

void lowerThisThreadPriority() {
#ifdef Q_OS_LINUX
  thread_local bool lowered = false;
  if (!lowered) {
    lowered = true;
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
  }
#endif
}

}  // namespace tarnovella
