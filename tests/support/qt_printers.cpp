/*
 * Turns Qt values into readable text for GoogleTest's failure messages. Texts are cut to a limit,
 * decoded to code points and escaped one by one, and a single character takes the same escapes.
 * Byte arrays have a loop of their own, as they have no encoding to decode. Colours are written by
 * hand, and the remaining types go through Qt's debug stream. Nothing is kept between calls.
 */
#include "support/qt_printers.h"

#include <QByteArray>
#include <QChar>
#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QLatin1String>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringView>
#include <QTime>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <ostream>

namespace {

// Past these a value is cut, with its whole length named: a failure over a megabyte record stays readable.
constexpr qsizetype kMostCharacters = 4096;
constexpr qsizetype kMostBytes = 1024;

// Writes one code point, escaped where it would break the quoted form or not be visible: 0x1b
// becomes \x1b, from its high and then its low four bits.
void putEscaped(char32_t c, std::ostream& os) {
  switch (c) {
    case U'"': os << "\\\""; return;
    case U'\\': os << "\\\\"; return;
    case U'\n': os << "\\n"; return;
    case U'\r': os << "\\r"; return;
    case U'\t': os << "\\t"; return;
    default: break;
  }
  if (c < 0x20 || c == 0x7f) {
    static const char* const digits = "0123456789abcdef";
    os << "\\x" << digits[(c >> 4) & 0xf] << digits[c & 0xf];
    return;
  }
  os << QString::fromUcs4(&c, 1).toStdString();
}

void printText(QStringView text, std::ostream& os) {
  os << '"';
  const QStringView shown = text.first(std::min(text.size(), kMostCharacters));
  // Decoding to UCS-4 joins surrogate pairs, so a character beyond U+FFFF reaches putEscaped whole
  // and not as two halves.
  for (const char32_t c : shown.toUcs4()) putEscaped(c, os);
  os << '"';
  if (shown.size() < text.size()) os << "... (" << text.size() << " characters)";
}

template <typename T>
void printDebugForm(const T& value, std::ostream& os) {
  QString text;
  // The temporary QDebug is destroyed at the end of this statement, so the text is complete when
  // it is read below.
  QDebug(&text).nospace() << value;
  os << text.toStdString();
}

}  // namespace

// GoogleTest finds PrintTo by argument-dependent lookup, so the overloads must stand in the
// namespace of the Qt types, even when Qt is built inside one.
QT_BEGIN_NAMESPACE

void PrintTo(const QString& text, std::ostream* os) { printText(text, *os); }
void PrintTo(QStringView text, std::ostream* os) { printText(text, *os); }
void PrintTo(QLatin1String text, std::ostream* os) { printText(QString(text), *os); }

void PrintTo(const QByteArray& bytes, std::ostream* os) {
  static const char* const digits = "0123456789abcdef";
  *os << '"';
  const qsizetype shown = std::min(bytes.size(), kMostBytes);
  for (qsizetype i = 0; i < shown; ++i) {
    // Made unsigned before the comparisons and shifts: as a signed char, 0xff would be negative
    // and index outside the digits.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '"' || byte == '\\') {
      *os << '\\' << char(byte);
    } else if (byte >= 0x20 && byte < 0x7f) {
      *os << char(byte);
    } else {
      *os << "\\x" << digits[byte >> 4] << digits[byte & 0xf];
    }
  }
  *os << '"';
  if (shown < bytes.size()) *os << "... (" << bytes.size() << " bytes)";
}

void PrintTo(QChar c, std::ostream* os) {
  *os << '\'';
  putEscaped(c.unicode(), *os);
  *os << "' (U+" << QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0').toStdString() << ')';
}

void PrintTo(const QColor& colour, std::ostream* os) {
  // An invalid colour has a name too, that of black, so it must be told apart first. Otherwise
  // alpha decides the form: 255 gives #ff0080, while black with alpha 16 gives #10000000, alpha in
  // front.
  if (!colour.isValid()) {
    *os << "QColor(invalid)";
    return;
  }
  *os << "QColor(" << colour.name(colour.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb).toStdString() << ')';
}

void PrintTo(const QSize& size, std::ostream* os) { printDebugForm(size, *os); }
void PrintTo(const QSizeF& size, std::ostream* os) { printDebugForm(size, *os); }
void PrintTo(const QPoint& point, std::ostream* os) { printDebugForm(point, *os); }
void PrintTo(const QPointF& point, std::ostream* os) { printDebugForm(point, *os); }
void PrintTo(const QRect& rect, std::ostream* os) { printDebugForm(rect, *os); }
void PrintTo(const QRectF& rect, std::ostream* os) { printDebugForm(rect, *os); }
void PrintTo(const QMargins& margins, std::ostream* os) { printDebugForm(margins, *os); }
void PrintTo(const QDate& date, std::ostream* os) { printDebugForm(date, *os); }
void PrintTo(const QTime& time, std::ostream* os) { printDebugForm(time, *os); }
void PrintTo(const QDateTime& moment, std::ostream* os) { printDebugForm(moment, *os); }
void PrintTo(const QUrl& url, std::ostream* os) { printDebugForm(url, *os); }
void PrintTo(const QVariant& value, std::ostream* os) { printDebugForm(value, *os); }

QT_END_NAMESPACE
