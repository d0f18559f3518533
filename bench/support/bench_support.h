#pragma once

// Helpers the benchmarks share: memory figures from /proc and camera-sized test frames.
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>

#include <cstring>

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

}  // namespace tarnovella::bench
