// Every thread of a pool held busy until released, so that work given to the pool meanwhile waits its turn: a
// test sees what shows before that work ends, however fast the pool or however loaded the machine.
#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <chrono>
#include <memory>

#include "support/tasks.h"

namespace tarnovella::testing {

class PoolHold {
 public:
  explicit PoolHold(QThreadPool& pool) : threads_(pool.maxThreadCount()) {
    for (int i = 0; i < threads_; ++i)
      pool.start([state = state_] {
        state->holding.release();
        state->hold.acquire();
      });
    held_ = state_->holding.tryAcquire(threads_, int(std::chrono::milliseconds(kSuiteTimeout).count()));
  }
  ~PoolHold() { release(); }
  PoolHold(const PoolHold&) = delete;
  PoolHold& operator=(const PoolHold&) = delete;

  // Whether every thread was held (false only when the pool never ran them all).
  bool held() const { return held_; }
  // Lets the threads go (once); the holders keep their semaphores alive however late they wake.
  void release() {
    if (released_) return;
    released_ = true;
    state_->hold.release(threads_);
  }

 private:
  struct State {
    QSemaphore hold;
    QSemaphore holding;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  int threads_ = 0;
  bool held_ = false;
  bool released_ = false;
};

}  // namespace tarnovella::testing
