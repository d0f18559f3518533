/*
 * Turns album values into the short English texts the widgets show. The three functions are
 * independent of each other and keep no state; the date text alone also depends on the current
 * time.
 */
#include "features/digital_album/presentation/widgets/album_texts.h"

#include "core/async/clock.h"

namespace tarnovella {

QString albumStatusLabel(AlbumStatus status) {
  switch (status) {
    case AlbumStatus::draft: return QStringLiteral("Draft");
    case AlbumStatus::generating: return QStringLiteral("Generating");
    case AlbumStatus::ready: return QStringLiteral("Ready");
    case AlbumStatus::shared: return QStringLiteral("Shared");
  }
  // Reached by a value outside the four enumerators, which gives a null string.
  return {};
}

QString formatAlbumFileSize(qint64 bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  // The units are binary with one decimal: 1536 bytes become 1536 / 1024 = "1.5 KB".
  if (bytes < 1024LL * 1024) return QString::number(double(bytes) / 1024, 'f', 1) + QStringLiteral(" KB");
  if (bytes < 1024LL * 1024 * 1024)
    return QString::number(double(bytes) / (1024.0 * 1024), 'f', 1) + QStringLiteral(" MB");
  return QString::number(double(bytes) / (1024.0 * 1024 * 1024), 'f', 1) + QStringLiteral(" GB");
}

QString formatAlbumDate(const DateTime& time) {
  const qint64 micros = WallClock::instance().nowMicros() - time.microsecondsSinceEpoch();
  // Counts elapsed 24-hour spans, not calendar days, so something from 23 hours ago is "Today"
  // even across midnight.
  const qint64 days = micros / 86'400'000'000LL;
  if (days == 0) return QStringLiteral("Today");
  if (days == 1) return QStringLiteral("Yesterday");
  if (days < 7) return QString::number(days) + QStringLiteral(" days ago");
  if (days < 30) {
    // Days 7 to 29 arrive here, and whole division rounds down: 13 gives 1 week, 29 gives 4.
    const qint64 weeks = days / 7;
    return weeks == 1 ? QStringLiteral("1 week ago") : QString::number(weeks) + QStringLiteral(" weeks ago");
  }
  const QDate date = time.toQDateTime().toLocalTime().date();
  return QStringLiteral("%1/%2/%3").arg(date.day()).arg(date.month()).arg(date.year());
}

}  // namespace tarnovella
