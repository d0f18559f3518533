/*
 * Keeps the runs under way in a map with growing ids, so that a quit can describe them, ask them
 * to stop and wait until none is left. A run enters with begin and leaves when its Registration
 * ends; the removal that empties the map completes everyone waiting in ended. stopAll also sets a
 * flag that stays, so that a run beginning later is asked to stop right away.
 */
#include "core/services/running_work.h"

#include <QStringList>

#include <utility>

namespace tarnovella {
namespace {

QString runName(RunningWork::Kind kind) {
  switch (kind) {
    case RunningWork::Kind::sync: return QStringLiteral("A sync");
    case RunningWork::Kind::import: return QStringLiteral("An import");
    case RunningWork::Kind::upload: return QStringLiteral("An upload");
    case RunningWork::Kind::albumGeneration: return QStringLiteral("An album generation");
    case RunningWork::Kind::exportPicks: return QStringLiteral("An export");
  }
  return QStringLiteral("A task");
}

}  // namespace

RunningWork::Registration::Registration(Registration&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(std::exchange(other.id_, 0)) {}

RunningWork::Registration& RunningWork::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // The run held so far must end first: with owner_ merely overwritten, its entry would stay in
    // the map and ended would never finish.
    end();
    owner_ = std::exchange(other.owner_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

RunningWork::Registration::~Registration() { end(); }

void RunningWork::Registration::end() {
  // owner_ is cleared before the call, so a second end, or the destructor after an end, does
  // nothing.
  if (RunningWork* owner = std::exchange(owner_, nullptr)) owner->finish(id_);
}

RunningWork& RunningWork::instance() {
  // Never destroyed, so that a registration ending late in the process still finds its owner.
  static RunningWork* work = new RunningWork;
  return *work;
}

RunningWork::Registration RunningWork::begin(Kind kind, std::function<Progress()> progress,
                                             std::function<void()> stop) {
  const std::uint64_t id = nextId_++;
  // stop is copied here, not moved, because it may still be called below.
  runs_.emplace(id, Run{kind, std::move(progress), stop});
  Registration registration(this, id);
  if (stopping_ && stop) stop();
  return registration;
}

QStringList RunningWork::describe() const {
  QStringList sentences;
  for (const auto& [id, run] : runs_) {
    const Progress progress = run.progress ? run.progress() : Progress{};
    if (progress.total > 0) {
      sentences << QStringLiteral("%1 is running: %2 of %3 done.")
                       .arg(runName(run.kind))
                       .arg(progress.done)
                       .arg(progress.total);
    } else {
      sentences << QStringLiteral("%1 is running.").arg(runName(run.kind));
    }
  }
  return sentences;
}

QString RunningWork::question() const { return (describe() << QStringLiteral("Stop and quit?")).join(u' '); }

void RunningWork::stopAll() {
  stopping_ = true;
  std::vector<std::function<void()>> stops;
  for (const auto& [id, run] : runs_)
    if (run.stop) stops.push_back(run.stop);
  // A stop may end its run (and others) at once: the list is taken first.
  for (const auto& stop : stops) stop();
}

QCoro::Task<> RunningWork::ended() {
  if (runs_.empty()) co_return;
  Completer<> done;
  waiting_.push_back(done);
  co_await done;
}

void RunningWork::finish(std::uint64_t id) {
  if (runs_.erase(id) == 0 || !runs_.empty()) return;
  // The list is taken out first, so that a waiter which calls ended again while being completed
  // does not change the list under the loop.
  for (Completer<>& done : std::exchange(waiting_, {})) done.complete();
}

void RunningWork::resetForTesting() {
  runs_.clear();
  stopping_ = false;
  for (Completer<>& done : std::exchange(waiting_, {})) done.complete();
}

}  // namespace tarnovella
