// The session bus, reached beside the start. Qt's accessibility bridge asks for it as the first page sets its
// first text, on the UI thread, and waits there until libdbus has reached the bus, or, where there is none, has
// tried to start one (a fork of the whole program, some milliseconds). Asked on a thread of its own as soon as
// the application object is there, the connection is made meanwhile; the bridge takes that same connection, or
// waits only for what is left of its making.
#include "tv_win32_qt.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <mutex>
#include <thread>

namespace tarnovella::win32 {

void connectSessionBusAhead() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!QCoreApplication::instance()) return;
    static std::thread* connecting = new std::thread([] { (void)QDBusConnection::sessionBus(); });
    // Joined as the application object ends, before Qt's own statics (the bus's thread among them) go.
    qAddPostRoutine([] {
      connecting->join();
      delete connecting;
    });
  });
}

}  // namespace tarnovella::win32
