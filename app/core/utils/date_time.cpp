#include "core/utils/date_time.h"

#include "core/async/clock.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>
#include <stdexcept>

namespace tarnovella {
namespace {

qint64 floorDiv(qint64 a, qint64 b) {
  qint64 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

DateTime DateTime::now() { return DateTime(WallClock::instance().nowMicros()); }

DateTime DateTime::fromMicrosecondsSinceEpoch(qint64 micros) { return DateTime(micros); }

DateTime DateTime::fromMillisecondsSinceEpoch(qint64 millis) { return DateTime(millis * 1000); }

DateTime DateTime::fromQDateTime(const QDateTime& time) { return DateTime(time.toMSecsSinceEpoch() * 1000); }

qint64 DateTime::millisecondsSinceEpoch() const { return floorDiv(micros_, 1000); }

QDateTime DateTime::toQDateTime() const {
  return QDateTime::fromMSecsSinceEpoch(millisecondsSinceEpoch(), Qt::LocalTime);
}

QString DateTime::format(QChar separator) const {
  const QDateTime local = toQDateTime();
  const QDate date = local.date();
  const QTime time = local.time();
  QString text = QStringLiteral("%1-%2-%3%4%5:%6:%7.%8")
                     .arg(date.year(), 4, 10, QLatin1Char('0'))
                     .arg(date.month(), 2, 10, QLatin1Char('0'))
                     .arg(date.day(), 2, 10, QLatin1Char('0'))
                     .arg(separator)
                     .arg(time.hour(), 2, 10, QLatin1Char('0'))
                     .arg(time.minute(), 2, 10, QLatin1Char('0'))
                     .arg(time.second(), 2, 10, QLatin1Char('0'))
                     .arg(time.msec(), 3, 10, QLatin1Char('0'));
  const qint64 micros = micros_ - millisecondsSinceEpoch() * 1000;
  if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
  return text;
}

QString DateTime::toIso8601String() const { return format(QLatin1Char('T')); }

QString DateTime::toString() const { return format(QLatin1Char(' ')); }

std::optional<DateTime> DateTime::parseIso(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
  const auto match = pattern.match(text.trimmed());
  if (!match.hasMatch()) return std::nullopt;
  const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  const int hour = match.captured(4).toInt();
  const int minute = match.captured(5).toInt();
  const int second = match.captured(6).isEmpty() ? 0 : match.captured(6).toInt();
  if (!date.isValid() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const QTime time(hour, minute, second);
  qint64 fraction = 0;
  if (const QString digits = match.captured(7); !digits.isEmpty()) {
    fraction = (digits + QStringLiteral("000000")).left(6).toLongLong();
  }
  const QString zone = match.captured(8);
  qint64 millis = 0;
  if (zone.isEmpty()) {
    const QDateTime local(date, time, Qt::LocalTime);
    if (!local.isValid()) return std::nullopt;
    millis = local.toMSecsSinceEpoch();
  } else {
    int offsetSeconds = 0;
    if (zone != QLatin1String("Z")) {
      const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
      const int hours = digits.left(2).toInt();
      const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
      if (minutes > 59) return std::nullopt;
      offsetSeconds = (hours * 60 + minutes) * 60 * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    millis = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch() - qint64(offsetSeconds) * 1000;
  }
  return DateTime(millis * 1000 + fraction);
}

DateTime DateTime::parse(const QString& text) {
  if (auto parsed = parseIso(text)) return *parsed;
  throw std::invalid_argument(("Invalid date format: \"" + text + "\"").toStdString());
}

}  // namespace tarnovella
