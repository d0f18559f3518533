/*
 * Converts the text before locking, then writes text, newline and flush under one mutex so lines
 * never interleave.
 */
#include "core/services/media_log.h"

#include <QMutex>

#include <cstdio>

namespace tarnovella {

void printLine(const QString& line) {
  static QMutex mutex;
  const QByteArray bytes = line.toUtf8();
  QMutexLocker lock(&mutex);
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace tarnovella
