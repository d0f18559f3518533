/*
 * Cleans text without keeping state between calls: file names are reduced to a small ASCII set in
 * one pass, descriptions lose markup by pattern and are then cut to length.
 */
#include "core/sanitizer/input_sanitizer.h"

#include <QRegularExpression>

namespace tarnovella {
namespace {

// Tests ASCII ranges, so accented letters fail, as does each half of a surrogate pair.
bool isSafeUnit(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'.' ||
         u == u'-';
}

}  // namespace

QString InputSanitizer::sanitizeFileName(const QString& input) {
  QString out;
  out.reserve(input.size());
  for (const QChar c : input) {
    const QChar next = isSafeUnit(c) ? c : QChar(u'_');
    // Collapsing while writing gives the same text as replacing first and collapsing after.
    if (next == u'_' && !out.isEmpty() && out.back() == u'_') continue;
    out.append(next);
  }
  if (out.startsWith(u'_')) out.remove(0, 1);
  if (out.endsWith(u'_')) out.chop(1);
  return out;
}

bool InputSanitizer::isValidFileName(const QString& input) {
  if (input.isEmpty()) return false;
  for (const QChar c : input) {
    if (!isSafeUnit(c)) return false;
  }
  return true;
}

QString InputSanitizer::sanitizeDescription(const QString& input) {
  static const QRegularExpression scriptBlock(QStringLiteral("<script[^>]*>.*?</script>"),
                                              QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
  static const QRegularExpression jsScheme(QStringLiteral("javascript:"), QRegularExpression::CaseInsensitiveOption);

  QString out = input.trimmed();
  // Script blocks go before tags; the other way round, the script's text would remain once its
  // tags were gone.
  out.remove(scriptBlock);
  out.remove(tag);
  out.remove(jsScheme);
  // Measured last, so removed markup does not count towards the limit.
  if (out.size() > maxDescriptionLength) {
    qsizetype cut = maxDescriptionLength;
    // Never leave half of a surrogate pair behind: the stored text must stay valid UTF-16.
    if (out.at(cut - 1).isHighSurrogate()) --cut;
    out.truncate(cut);
  }
  return out;
}

}  // namespace tarnovella
