// Local time of the process in a zone of the test's choosing.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace tarnovella::testing {

// Sets TZ for a scope; local times of the process follow it ("Europe/Paris", "UTC").
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) : previous_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_) {
      qputenv("TZ", previous_);
    } else {
      qunsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  QByteArray previous_;
  bool had_;
};

}  // namespace tarnovella::testing
