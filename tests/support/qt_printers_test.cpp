/*
 * Pins the exact text that GoogleTest makes of Qt values, by sending them through PrintToString,
 * the route a failing expectation takes. Each test builds a table of printed and expected strings
 * and compares them row by row; a mismatch does not stop the rows after it.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QDate>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <string>

namespace {

using ::testing::PrintToString;

TEST(QtPrinters, TextsPrintAsTheirCharactersAndBytesAsEscapedText) {
  struct Case {
    std::string printed;
    std::string expected;
  };
  // The byte array is given its length, 6, because it holds a zero byte that would otherwise end
  // it. The long rows show that the limits count source characters and bytes: 5000 are cut to
  // 4096, and 2000 to 1024.
  const Case cases[] = {
      {PrintToString(QStringLiteral("Grüße, 写真 📷")), "\"Grüße, 写真 📷\""},
      {PrintToString(QStringLiteral("a \"b\" \\ c\n\t") + QChar(0x1b)), R"("a \"b\" \\ c\n\t\x1b")"},
      {PrintToString(QString()), "\"\""},
      {PrintToString(QString(5000, u'x')), '"' + std::string(4096, 'x') + "\"... (5000 characters)"},
      {PrintToString(QStringView(u"view")), "\"view\""},
      {PrintToString(QLatin1String("latin")), "\"latin\""},
      {PrintToString(QByteArray("ab\"\\\x00\xff", 6)), R"("ab\"\\\x00\xff")"},
      {PrintToString(QByteArray(2000, 'b')), '"' + std::string(1024, 'b') + "\"... (2000 bytes)"},
      {PrintToString(QChar(u'é')), "'é' (U+00E9)"},
      {PrintToString(QStringList{"one", "two"}), "{ \"one\", \"two\" }"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.printed, c.expected);
}

TEST(QtPrinters, ValuesPrintInTheirDebugForms) {
  struct Case {
    std::string printed;
    std::string expected;
  };
  // The list row shows that elements inside a container are printed through the same overloads.
  const Case cases[] = {
      {PrintToString(QSize(800, 600)), "QSize(800, 600)"},
      {PrintToString(QList<QSize>{QSize(1, 2)}), "{ QSize(1, 2) }"},
      {PrintToString(QPoint(-3, 4)), "QPoint(-3,4)"},
      {PrintToString(QRect(1, 2, 30, 40)), "QRect(1,2 30x40)"},
      {PrintToString(QColor(255, 0, 128)), "QColor(#ff0080)"},
      {PrintToString(QColor(0, 0, 0, 16)), "QColor(#10000000)"},
      {PrintToString(QColor()), "QColor(invalid)"},
      {PrintToString(QDate(2024, 3, 3)), "QDate(\"2024-03-03\")"},
      {PrintToString(QUrl("https://picks.example/a?b=1")), "QUrl(\"https://picks.example/a?b=1\")"},
      {PrintToString(QVariant(5)), "QVariant(int, 5)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.printed, c.expected);
}

}  // namespace
