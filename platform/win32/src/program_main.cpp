// The process entry on Linux: the Qt application that the Windows layer runs on, then the program's wWinMain.
// Built twice: tv_win32_main for the shipped program, which reads no test variable, and, with TV_TEST_HOOKS,
// tv_win32_main_testing for corbelline-testing, the program the tests drive.
#include "program.h"

#include "tv_win32_qt.h"
#include "tv_win32_testing.h"

#include <QApplication>
#include <QByteArray>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

#ifdef TV_TEST_HOOKS
// TV_TEST_COMMAND_LINE_UTF16: the raw command line as hexadecimal UTF-16 code units (four digits each), so
// that a test can hand the program text that no argv can carry, such as an unpaired surrogate.
bool commandLineFromEnvironment() {
  const QByteArray hex = qgetenv("TV_TEST_COMMAND_LINE_UTF16");
  if (hex.isEmpty()) return false;
  if (hex.size() % 4 != 0) {
    std::fprintf(stderr, "TV_TEST_COMMAND_LINE_UTF16 must hold four hexadecimal digits per code unit.\n");
    return false;
  }
  std::u16string text;
  for (qsizetype i = 0; i < hex.size(); i += 4) {
    bool ok = false;
    const uint unit = hex.mid(i, 4).toUInt(&ok, 16);
    if (!ok) {
      std::fprintf(stderr, "TV_TEST_COMMAND_LINE_UTF16 must hold four hexadecimal digits per code unit.\n");
      return false;
    }
    text.push_back(static_cast<char16_t>(unit));
  }
  tarnovella::win32::testing::setCommandLine(text);
  return true;
}

// TV_TEST_DEBUG_CONSOLE=<file>: run as under a debugger with no parent console, where a console can be
// opened and <file> stands for its output.
void debugConsoleFromEnvironment() {
  const QByteArray path = qgetenv("TV_TEST_DEBUG_CONSOLE");
  if (path.isEmpty()) return;
  tarnovella::win32::testing::setDebuggerPresent(true);
  tarnovella::win32::testing::setConsoleState({false, true, path.toStdString()});
}

// TV_TEST_WINDOW_CONTROL=1: a test drives the program's windows from outside as the studio does. The program
// prints "WINDOW SHOWN" once its top-level window shows, "WINDOW FORWARD" each time a window is brought
// forward, and "MESSAGE BOX <caption>: <text>" for a message box, answered OK at once; a line "close" on its
// standard input closes its top-level windows as their close buttons do.
void windowControlFromEnvironment() {
  if (qgetenv("TV_TEST_WINDOW_CONTROL") != "1") return;
  tarnovella::win32::testing::setForegroundObserver([](HWND) {
    std::printf("WINDOW FORWARD\n");
    std::fflush(stdout);
  });
  tarnovella::win32::testing::setMessageBoxAnswer([](const std::u16string& caption, const std::u16string& text) {
    std::printf("MESSAGE BOX %s: %s\n", QString::fromStdU16String(caption).toUtf8().constData(),
                QString::fromStdU16String(text).toUtf8().constData());
    std::fflush(stdout);
    return IDOK;
  });
  auto* shown = new QTimer(QCoreApplication::instance());
  QObject::connect(shown, &QTimer::timeout, shown, [shown] {
    for (HWND window : tarnovella::win32::testing::topLevelWindows()) {
      if (!IsWindowVisible(window)) continue;
      std::printf("WINDOW SHOWN\n");
      std::fflush(stdout);
      shown->stop();
      return;
    }
  });
  shown->start(20);
  auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(input, &QSocketNotifier::activated, input, [input] {
    static QByteArray line;
    char byte = 0;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got <= 0) {
      input->setEnabled(false);
      return;
    }
    if (byte != '\n') {
      line.append(byte);
      return;
    }
    if (line == "close") {
      for (HWND window : tarnovella::win32::testing::topLevelWindows()) {
        if (QWidget* widget = tarnovella::win32::widgetForWindow(window)) widget->close();
      }
    }
    line.clear();
  });
}
#endif

}  // namespace

int main(int argc, char** argv) {
  tarnovella::win32::readFontsAhead();
  // The arguments belong to the program: Qt sees only the program name and is set up by its environment.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  tarnovella::win32::connectSessionBusAhead();
  // Windows programs end when their loop ends, not when their last window closes.
  QApplication::setQuitOnLastWindowClosed(false);
  tarnovella::win32::endSessionOnTerminationSignal();
#ifdef TV_TEST_HOOKS
  tarnovella::win32::testing::allowTestHooks();
  debugConsoleFromEnvironment();
  windowControlFromEnvironment();
  if (!commandLineFromEnvironment()) tarnovella::win32::setProgramArguments(argc, argv);
#else
  tarnovella::win32::setProgramArguments(argc, argv);
#endif
  return wWinMain(GetModuleHandleW(nullptr), nullptr, tarnovella::win32::commandLineTail(), SW_SHOWDEFAULT);
}
