/*
 * Exercises the two static text cleaners of InputSanitizer, one for file names and one for
 * descriptions. Both tests run a table of inputs and compare whole strings, and the description
 * test then adds two inputs that are longer than the limit.
 */
#include "core/sanitizer/input_sanitizer.h"

#include <gtest/gtest.h>

namespace tarnovella {
namespace {

// The valid flag judges the raw input, not whether sanitizing would change it: "__a__b__" is valid
// and still becomes "a_b".
struct FileNameCase {
  QString input;
  QString sanitized;
  bool valid;
};

TEST(InputSanitizerTest, FileNames) {
  const FileNameCase cases[] = {
      {QStringLiteral("My Photo (1).jpg"), QStringLiteral("My_Photo_1_.jpg"), false},
      {QStringLiteral("__a__b__"), QStringLiteral("a_b"), true},
      {QStringLiteral("\u00e9.png"), QStringLiteral(".png"), false},
      {QStringLiteral("   "), QString(), false},
      {QStringLiteral(""), QString(), false},
      {QStringLiteral("IMG_0001-final.v2.jpg"), QStringLiteral("IMG_0001-final.v2.jpg"), true},
      {QStringLiteral("a b.jpg"), QStringLiteral("a_b.jpg"), false},
      {QStringLiteral("../etc/passwd"), QStringLiteral(".._etc_passwd"), false},
      {QStringLiteral(".."), QStringLiteral(".."), true},
      {QStringLiteral("\U0001F600x"), QStringLiteral("x"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InputSanitizer::sanitizeFileName(c.input), c.sanitized) << c.input.toStdString();
    EXPECT_EQ(InputSanitizer::isValidFileName(c.input), c.valid) << c.input.toStdString();
  }
}

TEST(InputSanitizerTest, Descriptions) {
  // A script block goes together with its content, while other tags leave their inner text behind.
  // A lone "<" is not taken for a tag.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("  a <b>bold</b> word  "), QStringLiteral("a bold word")},
      {QStringLiteral("x<script>alert(1)</script>y"), QStringLiteral("xy")},
      {QStringLiteral("x<SCRIPT type=\"t\">alert(1)</ScRiPt>y"), QStringLiteral("xy")},
      // Over two lines the block stays; only its tags go.
      {QStringLiteral("x<script>\nalert(1)</script>y"), QStringLiteral("x\nalert(1)y")},
      {QStringLiteral("JavaScript:go() now"), QStringLiteral("go() now")},
      {QStringLiteral("a < b"), QStringLiteral("a < b")},
      {QStringLiteral("  plain  "), QStringLiteral("plain")},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(InputSanitizer::sanitizeDescription(input), expected) << input.toStdString();

  EXPECT_EQ(InputSanitizer::sanitizeDescription(QString(600, u'x')), QString(500, u'x'));
  // A cut that would split a surrogate pair keeps the text valid.
  const QString emoji = QString(499, u'x') + QStringLiteral("\U0001F600") + QStringLiteral("tail");
  // The emoji is two UTF-16 units, at indexes 499 and 500, so a plain cut to 500 units would keep
  // half of it. The result therefore ends at 499.
  const QString cut = InputSanitizer::sanitizeDescription(emoji);
  EXPECT_EQ(cut, QString(499, u'x'));
}

}  // namespace
}  // namespace tarnovella
