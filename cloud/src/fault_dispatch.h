// Runs a store's call on its workers as the fault rules say: at once, later, never until released, or not
// at all with the injected error.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarnovella/cloud/fault_injector.h"
#include "worker_pool.h"

namespace tarnovella::cloud {

// `Pool`: the store's workers (WorkerPool, NetworkThread), with post(work, delayMs).
template <class Pool>
void dispatchWithFaults(FaultInjector& faults, const void* owner, const std::shared_ptr<Pool>& pool,
                        const std::string& operation, const std::vector<std::string>& paths, std::function<void()> work,
                        std::function<void(Error)> failWith) {
  const auto action = faults.take(operation, paths);
  switch (action.kind) {
    case FaultInjector::Action::Kind::Fail:
      pool->post([failWith = std::move(failWith), error = action.error] { failWith(error); });
      return;
    case FaultInjector::Action::Kind::Hang:
      // A released call can run after its store has gone: it holds the workers weakly, never the store.
      faults.park(owner, [weak = std::weak_ptr<Pool>(pool), work = std::move(work)]() mutable {
        if (auto p = weak.lock()) p->post(std::move(work));
      });
      return;
    case FaultInjector::Action::Kind::Slow: {
      auto later = [weak = std::weak_ptr<Pool>(pool), work]() mutable {
        if (auto p = weak.lock()) p->post(std::move(work));
      };
      if (!faults.delay(action.delayMs, std::move(later))) pool->post(std::move(work), action.delayMs);
      return;
    }
    case FaultInjector::Action::Kind::None: pool->post(std::move(work)); return;
  }
}

}  // namespace tarnovella::cloud
