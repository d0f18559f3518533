#pragma once

// Helpers the benchmarks share: memory figures and threads' processor time from /proc, and camera-sized test
// frames.
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>

#include <QDir>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace tarnovella::bench {

// From /proc: the high-water mark belongs to this program image (getrusage's maximum survives exec and
// would show the parent's).
inline long statusKb(const char* key) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toLong();
  return 0;
}
inline long currentRssKb() { return statusKb("VmRSS:"); }
inline long maxRssKb() { return statusKb("VmHWM:"); }
// Starts the high-water mark afresh at the current size, so that one stage's peak can be read on its own.
inline void resetMaxRss() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

// A photo-like frame: smooth gradients with noise, so its JPEG is as large as a camera's.
inline QImage photoLikeFrame(int width, int height, int seed) {
  QImage img(width, height, QImage::Format_RGB32);
  QRandomGenerator rng(seed);
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const int n = int(rng.bounded(24));
      line[x] = qRgb((x / 24 + n + seed * 40) & 0xFF, (y / 16 + n) & 0xFF, ((x + y) / 40 + n) & 0xFF);
    }
  }
  return img;
}

// This process's threads' processor time so far, in ms, summed by thread name (from /proc/self/task).
inline std::map<QByteArray, double> threadCpuMsByName() {
  std::map<QByteArray, double> byName;
  const double tickMs = 1000.0 / double(sysconf(_SC_CLK_TCK));
  for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    byName[line.mid(open + 1, close - open - 1)] +=
        double(fields.value(11).toLong() + fields.value(12).toLong()) * tickMs;
  }
  return byName;
}

// "name 1234 ms, name 567 ms" for the threads that used the most processor time between two readings.
inline QByteArray busiestThreads(const std::map<QByteArray, double>& before, const std::map<QByteArray, double>& after,
                                 std::size_t shown = 6) {
  std::vector<std::pair<double, QByteArray>> used;
  for (const auto& [name, ms] : after) {
    const auto earlier = before.find(name);
    used.emplace_back(ms - (earlier == before.end() ? 0 : earlier->second), name);
  }
  std::sort(used.rbegin(), used.rend());
  QByteArray text;
  for (std::size_t i = 0; i < std::min(shown, used.size()) && used[i].first > 0; ++i)
    text += (text.isEmpty() ? "" : ", ") + used[i].second + ' ' + QByteArray::number(used[i].first, 'f', 0) + " ms";
  return text;
}

}  // namespace tarnovella::bench
