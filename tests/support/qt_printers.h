// How a failing expectation prints the Qt values it compares: a text as its characters in quotes (with the
// escapes of a C++ literal for quotes, backslashes and control characters), bytes likewise with \xNN for what is
// not printable ASCII, a character with its code point, and the geometry, colour, date and time types, addresses
// and variants in their usual debug form. Lists of them (QStringList, QList<QSize>, ...) print element by
// element through these. Without them GoogleTest prints a QString as the raw bytes of its object.
//
// Every source of every test area sees these first (tests/support/CMakeLists.txt forces them in), so a type
// prints one way throughout a test program.
#pragma once

#include <QtGlobal>

#include <iosfwd>

QT_BEGIN_NAMESPACE

class QByteArray;
class QChar;
class QColor;
class QDate;
class QDateTime;
class QLatin1String;
class QMargins;
class QPoint;
class QPointF;
class QRect;
class QRectF;
class QSize;
class QSizeF;
class QString;
class QStringView;
class QTime;
class QUrl;
class QVariant;

void PrintTo(const QString& text, std::ostream* os);
void PrintTo(QStringView text, std::ostream* os);
void PrintTo(QLatin1String text, std::ostream* os);
void PrintTo(const QByteArray& bytes, std::ostream* os);
void PrintTo(QChar c, std::ostream* os);
void PrintTo(const QColor& colour, std::ostream* os);
void PrintTo(const QSize& size, std::ostream* os);
void PrintTo(const QSizeF& size, std::ostream* os);
void PrintTo(const QPoint& point, std::ostream* os);
void PrintTo(const QPointF& point, std::ostream* os);
void PrintTo(const QRect& rect, std::ostream* os);
void PrintTo(const QRectF& rect, std::ostream* os);
void PrintTo(const QMargins& margins, std::ostream* os);
void PrintTo(const QDate& date, std::ostream* os);
void PrintTo(const QTime& time, std::ostream* os);
void PrintTo(const QDateTime& moment, std::ostream* os);
void PrintTo(const QUrl& url, std::ostream* os);
void PrintTo(const QVariant& value, std::ostream* os);

QT_END_NAMESPACE
