#include "core/services/file_copy.h"

#include <QFile>
#include <QFileInfo>

#include "core/storage/local_file_writer.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace tarnovella::detail {

bool isSameFile(const QString& a, const QString& b) {
#ifdef Q_OS_UNIX
  struct stat sa {
  }, sb{};
  if (::stat(QFile::encodeName(a).constData(), &sa) != 0) return false;
  if (::stat(QFile::encodeName(b).constData(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#else
  const QString ca = QFileInfo(a).canonicalFilePath();
  return !ca.isEmpty() && ca.compare(QFileInfo(b).canonicalFilePath(), Qt::CaseInsensitive) == 0;
#endif
}

std::optional<QString> copyFileReplacing(const QString& source, const QString& destination) {
  QFile in(source);
  if (!QFileInfo(source).isFile() || !in.open(QIODevice::ReadOnly))
    return QStringLiteral("Cannot open source file '%1': %2").arg(source, in.errorString());
  if (isSameFile(source, destination)) return std::nullopt;
  LocalFileWriter out(destination);
  if (!out.open()) return QStringLiteral("Cannot write '%1': %2").arg(destination, out.errorString());
  QByteArray buffer;
  while (true) {
    buffer = in.read(1 << 20);
    if (buffer.isEmpty()) break;
    if (!out.write(buffer)) return QStringLiteral("Cannot write '%1': %2").arg(destination, out.errorString());
  }
  if (in.error() != QFileDevice::NoError) return QStringLiteral("Cannot read '%1': %2").arg(source, in.errorString());
  if (!out.commit()) return QStringLiteral("Cannot write '%1': %2").arg(destination, out.errorString());
  return std::nullopt;
}

std::optional<QString> copyFileNoReplace(const QString& source, const QString& destination) {
  QFile in(source);
  if (!QFileInfo(source).isFile() || !in.open(QIODevice::ReadOnly))
    return QStringLiteral("Cannot open source file '%1': %2").arg(source, in.errorString());
  QFile claim(destination);
  if (!claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    if (QFileInfo::exists(destination)) return QStringLiteral("'%1' already exists").arg(destination);
    return QStringLiteral("Cannot write '%1': %2").arg(destination, claim.errorString());
  }
  claim.close();
  // The claim is ours from here on: every failure takes it away again, so the name is free for a retry.
  auto failed = [&](const QString& error) -> std::optional<QString> {
    QFile::remove(destination);
    return error;
  };
  LocalFileWriter out(destination);
  if (!out.open()) return failed(QStringLiteral("Cannot write '%1': %2").arg(destination, out.errorString()));
  QByteArray buffer;
  while (true) {
    buffer = in.read(1 << 20);
    if (buffer.isEmpty()) break;
    if (!out.write(buffer)) return failed(QStringLiteral("Cannot write '%1': %2").arg(destination, out.errorString()));
  }
  if (in.error() != QFileDevice::NoError)
    return failed(QStringLiteral("Cannot read '%1': %2").arg(source, in.errorString()));
  if (!out.commit()) return failed(QStringLiteral("Cannot write '%1': %2").arg(destination, out.errorString()));
  return std::nullopt;
}

bool isSafePathSegment(const QString& segment) {
  return !segment.isEmpty() && segment != u"." && segment != u".." && !segment.contains(u'/') &&
         !segment.contains(u'\\') && !segment.contains(QChar(u'\0'));
}

}  // namespace tarnovella::detail
