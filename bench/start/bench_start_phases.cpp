// bench_start_phases: where the program's start goes, step by step, each run in fresh processes taken in turn,
// beside the plain Qt Widgets window (the anchor of bench_start, built again as bench_start_phases_plain to note
// its steps). The program's child goes the host's own way with the real pieces, one step after the other:
//   program loaded      exec to main: its libraries linked and their static data made
//   Qt and the display  the QApplication
//   library             the application library (data/app.so) loaded, as the engine loads it
//   engine and window   the engine, its view, the plug-ins registered and the main window made, still hidden
//   stores              the embedded document and file stores opened, as the application's first call opens them
//   application         the application's own start up to its first frame, when the window is shown: the look,
//                       the cloud app, the registrations, the root screen, the session check, the frame drawn
//   first paint         the shown window's first paint
// and prints each step's median (and range) over --runs (5), with the processor time the UI thread had in it (which
// a busy machine moves far less than the clock), and the whole beside the plain window's whole, pair by pair. With
// --home DIR the program also starts on that home (a signed-in studio: the home page). With --trace, the heaviest
// events the UI thread delivered in the program's last run are listed. Needs an X display (DISPLAY).
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine_project.h"
#include "host_window.h"
#include "plugins/cloud_backend.h"
#include "start_phases.h"
#include "support/program_run.h"
#include "tv_win32_qt.h"

using namespace tarnovella;

namespace {

int programChild(char* program) {
  const qint64 mainNs = bench::phaseNowNs();
  const qint64 mainCpuNs = bench::threadCpuNs();
  win32::readFontsAhead();  // as the program's entry
  // As the program's own start: Qt sees only the program's name.
  int qtArgc = 1;
  char* qtArgv[] = {program, nullptr};
  bench::PhaseApplication app(qtArgc, qtArgv);
  win32::connectSessionBusAhead();  // as the program's entry
  app.mark("main", mainNs, mainCpuNs);
  // The program's data folders, named after it: the home start finds its session there.
  QCoreApplication::setApplicationName(QStringLiteral("corbelline"));
  QApplication::setQuitOnLastWindowClosed(false);
  app.mark("application");
  // Loaded here first, the engine's own load of it below finds it loaded.
  const QByteArray library = QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/data/app.so"));
  if (!dlopen(library.constData(), RTLD_NOW | RTLD_LOCAL)) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  app.mark("library");
  EngineProject project(TEXT("data"));
  HostWindow window(project);
  if (!window.Open(TEXT("Tarnovella"), {10, 10}, {1280, 720})) return 4;
  window.SetQuitWhenClosed(true);
  app.mark("engine");
  // The embedded backend, which the application's start chooses (no cloud options name another).
  if (!cloud_plugins::CloudBackend::instance().openStores()) return 5;
  app.mark("stores");
  return app.exec();
}

struct Report {
  std::map<std::string, qint64> marks;
  std::map<std::string, qint64> cpuMarks;  // the UI thread's processor time at each mark
  std::vector<std::string> events;
  double ms(const std::string& from, const std::string& to) const {
    return double(marks.at(to) - marks.at(from)) / 1e6;
  }
  // The UI thread's processor time between two marks (the exec counts as none yet).
  double cpuMs(const std::string& from, const std::string& to) const {
    return double(cpuMarks.at(to) - (from == "exec" ? 0 : cpuMarks.at(from))) / 1e6;
  }
};

// Runs one child to its first paint; none when it did not get there within 30 s.
std::optional<Report> runChild(const QStringList& command, const QString& home) {
  QTemporaryDir folder;
  const QString file = folder.filePath(QStringLiteral("phases"));
  const qint64 execNs = bench::monotonicNowNs();
  {
    bench::ProgramRun run(command, {{"HOME", home.toUtf8()},
                                    {"QT_QPA_PLATFORM", "xcb"},
                                    {"TV_BENCH_EXEC_NS", QByteArray::number(execNs)},
                                    {"TV_BENCH_PHASES_FILE", QFile::encodeName(file)}});
    for (int i = 0; i < 3000 && run.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
  Report report;
  for (const QByteArray& line : in.readAll().split('\n')) {
    const qsizetype space = line.indexOf(' ');
    if (space < 0) continue;
    const std::string name = line.left(space).toStdString();
    if (name == "event") {
      report.events.push_back(line.mid(space + 1).toStdString());
    } else {
      const QList<QByteArray> fields = line.mid(space + 1).split(' ');
      report.marks[name] = fields[0].toLongLong();
      if (fields.size() > 1) report.cpuMarks[name] = fields[1].toLongLong();
    }
  }
  if (!report.marks.contains("painted")) return std::nullopt;
  return report;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Step {
  const char* name;
  const char* from;
  const char* to;
};

void print(const char* title, const std::vector<Report>& runs, const std::vector<Step>& steps,
           const std::vector<double>& ratios) {
  std::printf("  %s (%zu runs)\n", title, runs.size());
  if (runs.empty()) return;
  for (const Step& step : steps) {
    std::vector<double> values, cpu;
    for (const Report& run : runs) {
      values.push_back(run.ms(step.from, step.to));
      cpu.push_back(run.cpuMs(step.from, step.to));
    }
    std::printf("    %-20s %7.1f ms (%.1f-%.1f), UI thread at work %5.1f ms (%.1f-%.1f)\n", step.name, median(values),
                *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
                median(cpu), *std::min_element(cpu.begin(), cpu.end()), *std::max_element(cpu.begin(), cpu.end()));
  }
  if (!ratios.empty()) std::printf("    the whole %.2fx the plain window's whole\n", median(ratios));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--program-child") return programChild(argv[0]);
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const int runs = bench::optionValue(args, "--runs", QStringLiteral("5")).toInt();
  const QString home = bench::optionValue(args, "--home", QString());
  const bool trace = args.contains(QStringLiteral("--trace"));
  if (qgetenv("DISPLAY").isEmpty()) {
    std::fprintf(stderr, "bench_start_phases needs an X display (DISPLAY)\n");
    return 2;
  }
  const QString bin = app.applicationDirPath();
  std::printf("bench_start_phases: the steps of a start to its first paint, %d runs each, taken in turn\n", runs);
  const QStringList programChild{bin + QStringLiteral("/bench_start_phases"), QStringLiteral("--program-child")};
  std::vector<Report> plain, signIn, homePage;
  std::vector<double> signInRatios, homeRatios;
  for (int run = 0; run < runs; ++run) {
    QTemporaryDir plainHome, freshHome;
    const std::optional<Report> anchor =
        runChild({bin + QStringLiteral("/bench_start_phases_plain")}, plainHome.path());
    if (!anchor) continue;
    plain.push_back(*anchor);
    const double anchorMs = anchor->ms("exec", "painted");
    if (const std::optional<Report> program = runChild(programChild, freshHome.path())) {
      signIn.push_back(*program);
      signInRatios.push_back(program->ms("exec", "painted") / anchorMs);
    }
    if (home.isEmpty()) continue;
    if (const std::optional<Report> program = runChild(programChild, home)) {
      homePage.push_back(*program);
      homeRatios.push_back(program->ms("exec", "painted") / anchorMs);
    }
  }
  print("plain window", plain,
        {{"program loaded", "exec", "main"},
         {"Qt and the display", "main", "application"},
         {"window made, shown", "application", "shown"},
         {"first paint", "shown", "painted"},
         {"the whole", "exec", "painted"}},
        {});
  const std::vector<Step> steps{{"program loaded", "exec", "main"},    {"Qt and the display", "main", "application"},
                                {"library", "application", "library"}, {"engine and window", "library", "engine"},
                                {"stores", "engine", "stores"},        {"application", "stores", "shown"},
                                {"first paint", "shown", "painted"},   {"the whole", "exec", "painted"}};
  print("program, sign-in page", signIn, steps, signInRatios);
  if (!home.isEmpty()) print("program, home page", homePage, steps, homeRatios);
  if (trace) {
    for (const auto& [title, series] : {std::pair{"sign-in page", &signIn}, std::pair{"home page", &homePage}}) {
      if (series->empty()) continue;
      std::printf("  the heaviest events of the program's last start (%s):\n", title);
      for (const std::string& event : series->back().events) std::printf("    %s\n", event.c_str());
    }
  }
  return 0;
}
