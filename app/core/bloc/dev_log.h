#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

namespace tarnovella {

// The developer log: category "tarnovella.dev", off unless enabled, e.g.
//   QT_LOGGING_RULES="tarnovella.dev.debug=true"
Q_DECLARE_LOGGING_CATEGORY(lcDev)

// Writes one line to the developer log.
void devLog(const QString& line);
// Whether a line written now is read by anyone (the category is on, or a capture lives): lines that cost
// much to make are made only then.
bool devLogOn();

// Records developer-log lines while it lives (tests); nests, every live capture sees every line.
class DevLogCapture {
 public:
  DevLogCapture();
  ~DevLogCapture();
  DevLogCapture(const DevLogCapture&) = delete;
  DevLogCapture& operator=(const DevLogCapture&) = delete;

  const QStringList& lines() const { return lines_; }
  bool contains(const QString& line) const { return lines_.contains(line); }
  void clear() { lines_.clear(); }

 private:
  friend void devLog(const QString& line);
  QStringList lines_;
};

}  // namespace tarnovella
