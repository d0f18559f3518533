#pragma once

// The long work under way that a quit would cut short: a sync, an import, an upload, an album generation, an
// export. Each run is registered while it runs (`begin`), with how far it has come and how it is stopped. The
// close of the main window asks about what runs ("A sync is running: 12 of 40 done. Stop and quit?"); a quit
// stops every run and waits for their ends, at which each records what it did (what it uploaded but could not
// record is settled through core/services/unrecorded_uploads.h). UI thread.
#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "core/async/completer.h"

namespace tarnovella {

class RunningWork final {
 public:
  enum class Kind { sync, import, upload, albumGeneration, exportPicks };
  struct Progress {
    int done = 0;
    int total = 0;  // 0: not known yet
  };

  // A run's registration: ends when it goes (or at end()).
  class Registration final {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();
    void end();

   private:
    friend class RunningWork;
    Registration(RunningWork* owner, std::uint64_t id) : owner_(owner), id_(id) {}
    RunningWork* owner_ = nullptr;
    std::uint64_t id_ = 0;
  };

  static RunningWork& instance();

  // `stop` asks the run to end early: it starts nothing new, lets go of what it can, and records what it has
  // done on its way out. A run that begins after a quit was decided is asked at once.
  Registration begin(Kind kind, std::function<Progress()> progress, std::function<void()> stop);

  bool any() const { return !runs_.empty(); }
  int count() const { return int(runs_.size()); }
  // One sentence per run in the order they began: "A sync is running: 12 of 40 done."
  QStringList describe() const;
  // The question of a close: the sentences and "Stop and quit?".
  QString question() const;

  // Asks every run to stop, and every run that begins from now on (a quit).
  void stopAll();
  bool stopping() const { return stopping_; }
  // Ends once no run is left (at once when none runs).
  QCoro::Task<> ended();

  // Tests: forgets the runs and the quit.
  void resetForTesting();

 private:
  struct Run {
    Kind kind;
    std::function<Progress()> progress;
    std::function<void()> stop;
  };
  void finish(std::uint64_t id);

  std::map<std::uint64_t, Run> runs_;
  std::uint64_t nextId_ = 1;
  bool stopping_ = false;
  std::vector<Completer<>> waiting_;
};

}  // namespace tarnovella
