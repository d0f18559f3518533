#include "support/virtual_time.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include "plugins/cloud_backend.h"
#include "tv/work_registry.h"

namespace tarnovella::testing {

namespace {

// Sleeps until the loop has an event (an answer of a worker, a call handed over) or 2 ms have passed: spinning
// instead takes a core from the workers it waits for, which on a machine of two cores halves their pace.
void waitForWork() {
  QEventLoop loop;
  QTimer::singleShot(std::chrono::milliseconds(2), &loop, [] {});
  loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// The one VirtualTime that places the stand-in's slow calls; one made while it lives (a fixture's helper in a
// test that has its own) leaves them where they are.
const VirtualTime* placingSlowCalls = nullptr;

}  // namespace

VirtualTime::VirtualTime(VirtualClock& clock, SlowCalls slowCalls) : clock_(clock) {
  if (slowCalls == SlowCalls::inRealTime || placingSlowCalls) return;
  placingSlowCalls = this;
  auto delayer = [this, alive = alive_](int delayMs, std::function<void()> resume) {
    auto schedule = [this, alive, delayMs, resume = std::move(resume)]() mutable {
      if (*alive) clock_.callAfter(std::chrono::milliseconds(delayMs), std::move(resume));
    };
    // A call made off the UI thread is handed over as an event, which keeps the loop from counting as idle.
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
      schedule();
    } else {
      QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(schedule), Qt::QueuedConnection);
    }
  };
  cloud_plugins::CloudBackend::instance().faults().setDelayer(std::move(delayer));
}

VirtualTime::~VirtualTime() {
  *alive_ = false;
  if (placingSlowCalls != this) return;
  placingSlowCalls = nullptr;
  cloud_plugins::CloudBackend::instance().faults().setDelayer({});
}

bool VirtualTime::quiet() {
  for (int round = 0; round < 10000; ++round) {
    // Idle first: a worker that ends after this look has posted its answer before it ended, and the turn
    // below delivers it.
    const bool idle = !WorkRegistry::anyRunning();
    const quint64 before = deliveredEvents();
    const std::optional<qint64> next = clock_.nextDueMs();
    const bool due = next && *next <= clock_.nowMs();
    clock_.flush();
    if (!idle) return false;
    if (!due && deliveredEvents() == before) return true;
  }
  return false;
}

bool VirtualTime::runUntil(const std::function<bool()>& done, int maxMoves, std::chrono::milliseconds realLimit) {
  QElapsedTimer busy;
  busy.start();
  for (int moves = 0; moves < maxMoves;) {
    if (done()) return true;
    if (!quiet()) {
      if (busy.hasExpired(realLimit.count())) return false;
      waitForWork();
      continue;
    }
    busy.restart();
    if (done()) return true;
    const std::optional<qint64> next = clock_.nextDueMs();
    if (!next) return false;
    clock_.advance(std::chrono::milliseconds(*next - clock_.nowMs()));
    ++moves;
  }
  return done();
}

bool VirtualTime::runFor(std::chrono::milliseconds span, std::chrono::milliseconds realLimit) {
  const qint64 end = clock_.nowMs() + span.count();
  QElapsedTimer busy;
  busy.start();
  for (;;) {
    if (!quiet()) {
      if (busy.hasExpired(realLimit.count())) return false;
      waitForWork();
      continue;
    }
    busy.restart();
    const std::optional<qint64> next = clock_.nextDueMs();
    if (!next || *next > end) break;
    clock_.advance(std::chrono::milliseconds(*next - clock_.nowMs()));
  }
  clock_.advance(std::chrono::milliseconds(end - clock_.nowMs()));
  return true;
}

}  // namespace tarnovella::testing
