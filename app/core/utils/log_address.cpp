#include "core/utils/log_address.h"

namespace tarnovella {

QString addressForLog(const QString& address) {
  qsizetype end = address.size();
  for (const QChar c : {u'?', u'#'}) {
    const qsizetype at = address.indexOf(c);
    if (at >= 0 && at < end) end = at;
  }
  QString kept = address.left(end);
  // User information sits between "//" and the first "/" after it, ended by the last "@" there.
  const qsizetype scheme = kept.indexOf(QStringLiteral("://"));
  if (scheme >= 0) {
    const qsizetype hostStart = scheme + 3;
    qsizetype hostEnd = kept.indexOf(u'/', hostStart);
    if (hostEnd < 0) hostEnd = kept.size();
    const qsizetype at = kept.lastIndexOf(u'@', hostEnd - 1);
    if (at >= hostStart) kept.remove(hostStart, at + 1 - hostStart);
  }
  return kept;
}

}  // namespace tarnovella
