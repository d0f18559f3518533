// The end of the session: SIGTERM is how Linux asks a program to end (a shutdown, a logout, `kill`). The layer
// hands it to the program's windows as Windows hands the end of a session to a program: WM_ENDSESSION to each
// top-level window. A window that does not end itself then is ended by DefWindowProcW, as Windows ends such a
// program. A second SIGTERM ends the process at once.
#include "program.h"

#include "internal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tarnovella::win32 {
namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
  const char byte = 1;
  // Only what a signal handler may do: one write, whose result does not matter (a full pipe already wakes).
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

void endSessionOnTerminationSignal() {
  if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char bytes[16];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    detail::log("SIGTERM");
    detail::closePopups();
    if (!detail::postToTopLevelWindows(WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP)) PostQuitMessage(0);
  });
  struct sigaction action {};
  action.sa_handler = &onTerminationSignal;
  sigemptyset(&action.sa_mask);
  // The handler runs once; the next SIGTERM finds the default action.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace tarnovella::win32
