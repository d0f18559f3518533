// Shared by the application frame's tests.
#pragma once

#include <QCoreApplication>
#include <QtGlobal>

namespace tarnovella::testing {

// The reachability check never leaves the machine in tests: its shared instance reads this before it is
// made. Port 9 of the loopback address has no listener, so the check fails at once.
inline const bool kReachabilityStaysOnLoopback = [] {
  qputenv("TV_REACHABILITY_TARGETS", "127.0.0.1:9");
  return true;
}();

}  // namespace tarnovella::testing
