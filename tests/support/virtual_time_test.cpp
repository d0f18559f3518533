// Virtual time moves only while no work of the process runs: a step still at work in any pool or on any network
// thread of the application never meets a time-out early.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/async/clock.h"
#include "core/async/worker_pools.h"
#include "support/virtual_time.h"
#include "tv/work_registry.h"

namespace tarnovella::testing {
namespace {

using namespace std::chrono_literals;

// A piece of work that takes real time: it ends by itself a moment after it begins, or at once when the clock
// reaches its timer (which it must not while the work runs).
struct RealWork {
  std::mutex mutex;
  std::condition_variable wake;
  bool timerFired = false;
  bool ended = false;

  std::function<void()> body() {
    return [this] {
      std::unique_lock lock(mutex);
      wake.wait_for(lock, 100ms, [this] { return timerFired; });
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [this] { ended = true; }, Qt::QueuedConnection);
    };
  }
  void fireTimer() {
    std::lock_guard lock(mutex);
    timerFired = true;
    wake.notify_all();
  }
};

struct Place {
  const char* name;
  std::function<void(std::function<void()>)> start;
};

TEST(VirtualTime, StandsStillWhileAnyPoolOrNetworkThreadOfTheApplicationWorks) {
  const Place places[] = {
      {"background workers", [](auto work) { WorkerPools::background().start(std::move(work)); }},
      {"compression workers", [](auto work) { WorkerPools::compression().start(std::move(work)); }},
      {"picture decoders", [](auto work) { WorkerPools::decode().start(std::move(work)); }},
      {"album page workers", [](auto work) { WorkerPools::pages().start(std::move(work)); }},
      {"Qt's own pool", [](auto work) { QThreadPool::globalInstance()->start(std::move(work)); }},
      {"picture downloads", [](auto work) { WorkerPools::pictureDownloads().post(std::move(work)); }},
      {"album page downloads", [](auto work) { WorkerPools::pageDownloads().post(std::move(work)); }},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    VirtualClock clock;
    ScopedClock scoped(clock);
    VirtualTime time(clock);
    RealWork work;
    clock.callAfter(10ms, [&work] { work.fireTimer(); });
    place.start(work.body());
    ASSERT_TRUE(time.runUntil([&] { return work.ended; }));
    EXPECT_FALSE(work.timerFired) << "the clock moved while the work ran";
    EXPECT_EQ(clock.nowMs(), 0);
    EXPECT_TRUE(time.runUntil([&] { return work.timerFired; }));
    EXPECT_EQ(clock.nowMs(), 10);
  }
}

// Work that waits on purpose (a test's server holding a download back) is said to be held, and the clock moves on.
TEST(VirtualTime, MovesOnPastWorkHeldOnPurpose) {
  VirtualClock clock;
  ScopedClock scoped(clock);
  VirtualTime time(clock);
  RealWork work;
  clock.callAfter(10ms, [&work] { work.fireTimer(); });
  {
    const WorkRegistry::Held held("album page downloads");
    WorkerPools::pageDownloads().post(work.body());
    ASSERT_TRUE(time.runUntil([&] { return work.timerFired; }));
  }
  EXPECT_TRUE(time.runUntil([&] { return work.ended; }));
  EXPECT_EQ(clock.nowMs(), 10);
}

}  // namespace
}  // namespace tarnovella::testing
