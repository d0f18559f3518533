// The anchor of the start and idle benchmarks: a plain Qt Widgets window of the program's size with one line
// of text, built with the same Qt and flags as the program. Built a second time with TV_START_PHASES as the
// plain child of bench_start_phases, which notes its steps (start_phases.h).
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#ifdef TV_START_PHASES
#include "start_phases.h"
#endif

int main(int argc, char** argv) {
#ifdef TV_START_PHASES
  const qint64 mainNs = tarnovella::bench::phaseNowNs();
  const qint64 mainCpuNs = tarnovella::bench::threadCpuNs();
  tarnovella::bench::PhaseApplication app(argc, argv);
  app.mark("main", mainNs, mainCpuNs);
  app.mark("application");
#else
  QApplication app(argc, argv);
#endif
  QWidget window;
  window.setWindowTitle(QStringLiteral("Plain window"));
  window.move(10, 10);
  window.resize(1280, 720);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(QStringLiteral("A plain window"), &window), 0, Qt::AlignCenter);
  window.show();
  return app.exec();
}
