#pragma once

#include <QDateTime>
#include <QString>

#include <compare>
#include <cstddef>
#include <optional>

namespace tarnovella {

// A point in time with microseconds, shown in local time. QDateTime stops at milliseconds, but stored dates
// keep the microseconds they were written with, so a record read and written back stays byte for byte the
// same. Values compare by instant.
class DateTime final {
 public:
  DateTime() = default;  // the epoch

  static DateTime now();  // from the wall clock (WallClock), so tests can fix it
  static DateTime fromMicrosecondsSinceEpoch(qint64 micros);
  static DateTime fromMillisecondsSinceEpoch(qint64 millis);
  static DateTime fromQDateTime(const QDateTime& time);

  // ISO-8601: "yyyy-MM-ddTHH:mm:ss" (or a blank for the "T"), an optional fraction of up to nine digits
  // (kept to the microsecond), and an optional zone ("Z", "+hh:mm", "+hhmm", "+hh"). Without a zone the
  // text is local time. Nothing for anything else.
  static std::optional<DateTime> parseIso(const QString& text);
  // The same, throwing std::invalid_argument with the text quoted.
  static DateTime parse(const QString& text);

  qint64 microsecondsSinceEpoch() const { return micros_; }
  // Whole milliseconds; the fraction of a millisecond is dropped.
  qint64 millisecondsSinceEpoch() const;
  // Local time, to the millisecond.
  QDateTime toQDateTime() const;

  // The stored form: local "yyyy-MM-ddTHH:mm:ss.mmm", plus three digits when the microseconds are not zero.
  QString toIso8601String() const;
  // The shown form: the same with a blank in place of the "T".
  QString toString() const;

  auto operator<=>(const DateTime&) const = default;
  bool operator==(const DateTime&) const = default;

 private:
  explicit DateTime(qint64 micros) : micros_(micros) {}
  QString format(QChar separator) const;

  qint64 micros_ = 0;
};

}  // namespace tarnovella

template <>
struct std::hash<tarnovella::DateTime> {
  std::size_t operator()(const tarnovella::DateTime& time) const noexcept {
    return std::hash<qint64>()(time.microsecondsSinceEpoch());
  }
};
