#pragma once

// A program the benchmark starts and watches from outside: its processor time and its wake-ups (the
// context switches of all its threads) read from /proc, each thread by its name, and its end.
//
//   bench::ProgramRun run({"bin/corbelline"}, {{"HOME", home}});
//   bench::ProgramUse before = run.use();  ... later ...  run.use() - before;
//   run.stop();
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tarnovella::bench {

// What a program has used so far; the difference of two readings is what it used between them.
struct ProgramUse {
  long ticks = 0;  // user and system, in clock ticks (sysconf(_SC_CLK_TCK) a second)
  // Voluntary and involuntary context switches of each thread, by its id, with its name.
  std::map<long, std::pair<std::string, long>> switchesByThread;

  // A thread that ended between the readings is left out; one that began counts from its start.
  ProgramUse operator-(const ProgramUse& earlier) const {
    ProgramUse d{ticks - earlier.ticks, switchesByThread};
    for (auto& [tid, entry] : d.switchesByThread) {
      const auto before = earlier.switchesByThread.find(tid);
      if (before != earlier.switchesByThread.end()) entry.second -= before->second.second;
    }
    return d;
  }
  long wakeUps() const {
    long sum = 0;
    for (const auto& [tid, entry] : switchesByThread) sum += entry.second;
    return sum;
  }
  // The threads that woke, by name, most first, as "name: count, name: count".
  std::string threadsThatWoke() const {
    std::map<std::string, long> byName;
    for (const auto& [tid, entry] : switchesByThread) byName[entry.first] += entry.second;
    std::vector<std::pair<long, std::string>> woke;
    for (const auto& [name, count] : byName)
      if (count > 0) woke.emplace_back(count, name);
    std::sort(woke.rbegin(), woke.rend());
    std::string text;
    for (const auto& [count, name] : woke) text += (text.empty() ? "" : ", ") + name + ": " + std::to_string(count);
    return text.empty() ? "none" : text;
  }
};

// The value after `name` on a command line, or `fallback`.
inline QString optionValue(const QStringList& args, const char* name, const QString& fallback) {
  const qsizetype at = args.indexOf(QLatin1String(name));
  return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
}

inline qint64 monotonicNowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

class ProgramRun final {
 public:
  // Starts `command` (the program first) with `environment` added to this one's, its output thrown away.
  ProgramRun(const QStringList& command, const std::vector<std::pair<QByteArray, QByteArray>>& environment) {
    std::vector<QByteArray> args;
    for (const QString& part : command) args.push_back(QFile::encodeName(part));
    startedNs_ = monotonicNowNs();
    pid_ = fork();
    if (pid_ == 0) {
      for (const auto& [name, value] : environment) setenv(name.constData(), value.constData(), 1);
      std::vector<char*> argv;
      for (QByteArray& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      if (FILE* null = std::fopen("/dev/null", "w")) {
        dup2(fileno(null), 1);
        dup2(fileno(null), 2);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~ProgramRun() { stop(); }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return pid_; }
  // The monotonic clock just before the program was started.
  qint64 startedNs() const { return startedNs_; }
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  ProgramUse use() const {
    ProgramUse use;
    const QString base = QStringLiteral("/proc/%1").arg(pid_);
    const QList<QByteArray> stat = readFile(base + QStringLiteral("/stat")).split(')').value(1).split(' ');
    // After the name: state is field 3, utime 14 and stime 15 of the whole line.
    use.ticks = stat.value(12).toLong() + stat.value(13).toLong();
    for (const QString& task : QDir(base + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const QString folder = base + QStringLiteral("/task/") + task;
      long switches = 0;
      for (const QByteArray& line : readFile(folder + QStringLiteral("/status")).split('\n'))
        if (line.contains("ctxt_switches:")) switches += line.split(':').value(1).trimmed().toLong();
      use.switchesByThread[task.toLong()] = {readFile(folder + QStringLiteral("/comm")).trimmed().toStdString(),
                                             switches};
    }
    return use;
  }

  // Asks it to end (SIGTERM), then makes it (SIGKILL after 5 s).
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 500 && running(); ++i) usleep(10000);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  static QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  pid_t pid_ = -1;
  qint64 startedNs_ = 0;
};

}  // namespace tarnovella::bench
