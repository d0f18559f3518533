#include "core/async/worker_pools.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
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
