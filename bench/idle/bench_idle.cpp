// bench_idle: the program at rest. Starts corbelline (a fresh home: the sign-in page; --home DIR for another
// one) and, beside it, the plain Qt Widgets window of bench/start (the anchor, at rest over the same time), lets
// both settle, then counts over --seconds (60) the processor ticks and the wake-ups (context switches of all
// threads) of each, and names the thread that woke most. --runs repeats it (1). Runs on the display in
// DISPLAY (or QT_QPA_PLATFORM).
#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>

#include "support/program_run.h"

using namespace tarnovella;

namespace {

// Until neither program has used a tick over two seconds, for at most 20 s: the start's own work is not rest.
void settle(bench::ProgramRun& a, bench::ProgramRun& b) {
  for (int waited = 0; waited < 20; waited += 2) {
    const long before = a.use().ticks + b.use().ticks;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (a.use().ticks + b.use().ticks - before <= 1) return;
  }
}

void print(const char* name, const bench::ProgramUse& use, int seconds) {
  const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
  std::printf("    %-14s %4ld ticks (%.3f %% of a core), %6ld wake-ups (%.1f a second)\n", name, use.ticks,
              double(use.ticks) * tick * 100 / seconds, use.wakeUps(), double(use.wakeUps()) / seconds);
  std::printf("    %-14s threads that woke: %s\n", "", use.threadsThatWoke().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  auto option = [args = app.arguments()](const char* name, const QString& fallback) {
    return bench::optionValue(args, name, fallback);
  };
  const int seconds = option("--seconds", QStringLiteral("60")).toInt();
  const int runs = option("--runs", QStringLiteral("1")).toInt();
  const QString bin = app.applicationDirPath();
  std::printf("bench_idle: at rest over %d s, the program beside a plain window\n", seconds);
  for (int run = 1; run <= runs; ++run) {
    QTemporaryDir freshHome;
    const QString home = option("--home", freshHome.path());
    QTemporaryDir plainHome;
    bench::ProgramRun program({bin + QStringLiteral("/corbelline")}, {{"HOME", home.toUtf8()}});
    bench::ProgramRun plain({bin + QStringLiteral("/bench_plain_window")}, {{"HOME", plainHome.path().toUtf8()}});
    settle(program, plain);
    const bench::ProgramUse programBefore = program.use();
    const bench::ProgramUse plainBefore = plain.use();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (!program.running() || !plain.running()) {
      std::fprintf(stderr, "a program ended before the measure did\n");
      return 1;
    }
    const bench::ProgramUse programUse = program.use() - programBefore;
    const bench::ProgramUse plainUse = plain.use() - plainBefore;
    std::printf("  run %d:\n", run);
    print("program", programUse, seconds);
    print("plain window", plainUse, seconds);
    std::printf("    ratio to the plain window: ticks %.1fx, wake-ups %.1fx\n",
                double(programUse.ticks) / double(std::max(1L, plainUse.ticks)),
                double(programUse.wakeUps()) / double(std::max(1L, plainUse.wakeUps())));
  }
  return 0;
}
