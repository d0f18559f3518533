/*
 * Copies files and makes folders, handing failures back as values. Both copies open the source
 * through openRegularFileForReading before they touch the destination, then pass it in blocks of
 * up to 1 MiB to a LocalFileWriter, whose commit() is the last step. The replacing copy and
 * makeFolder sort each failure by side; the copy that refuses an existing name returns text alone
 * and holds that name with an empty file while it works.
 */
#include "core/services/file_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/storage/local_file_writer.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace tarnovella::detail {

bool isSameFile(const QString& a, const QString& b) {
#ifdef Q_OS_UNIX
  struct stat sa {
  }, sb{};
  // A path that cannot be looked up counts as a different file, so a destination that does not
  // exist yet lets the copy go on.
  if (::stat(QFile::encodeName(a).constData(), &sa) != 0) return false;
  if (::stat(QFile::encodeName(b).constData(), &sb) != 0) return false;
  // An inode number is unique only within its device, so both must match.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#else
  const QString ca = QFileInfo(a).canonicalFilePath();
  // The canonical path of a missing file is empty; without the first test two missing paths would
  // compare as the same file.
  return !ca.isEmpty() && ca.compare(QFileInfo(b).canonicalFilePath(), Qt::CaseInsensitive) == 0;
#endif
}

std::optional<QString> openRegularFileForReading(QFile& file, const QString& path) {
#ifdef Q_OS_UNIX
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return QStringLiteral("Not a regular file");
  }
  // Reads of a regular file never wait anyway; the flag only kept the open from waiting for a writer.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file.setFileName(path);
  // On success the QFile owns the descriptor and closes it; on failure it is closed here.
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return file.errorString();
  }
  return std::nullopt;
#else
  file.setFileName(path);
  if (!QFileInfo(path).isFile()) return QStringLiteral("Not a regular file");
  if (!file.open(QIODevice::ReadOnly)) return file.errorString();
  return std::nullopt;
#endif
}

std::optional<CopyFailure> copyFileReplacing(const QString& source, const QString& destination) {
  using Side = CopyFailure::Side;
  QFile in;
  if (const auto error = openRegularFileForReading(in, source))
    return CopyFailure{Side::source, QStringLiteral("Cannot open source file '%1': %2").arg(source, *error)};
  // This comes after the open, so an unreadable source is reported even when it is copied onto
  // itself.
  if (isSameFile(source, destination)) return std::nullopt;
  if (QFileInfo(destination).isDir())
    return CopyFailure{Side::name, QStringLiteral("'%1' is a folder").arg(destination)};
  LocalFileWriter out(destination);
  // Reads the writer's state when called, so it belongs directly after the writer call that
  // failed.
  const auto written = [&]() -> std::optional<CopyFailure> {
    return CopyFailure{out.nameRefused() ? Side::name : Side::target,
                       QStringLiteral("Cannot write '%1': %2").arg(destination, out.errorString())};
  };
  if (!out.open()) return written();
  QByteArray buffer;
  while (true) {
    buffer = in.read(1 << 20);
    // An empty block means either the end or a read error; the check after the loop tells them
    // apart. It must stay ahead of commit(), or a file cut short would replace the destination.
    if (buffer.isEmpty()) break;
    if (!out.write(buffer)) return written();
  }
  if (in.error() != QFileDevice::NoError)
    return CopyFailure{Side::source, QStringLiteral("Cannot read '%1': %2").arg(source, in.errorString())};
  if (!out.commit()) return written();
  return std::nullopt;
}

std::optional<CopyFailure> makeFolder(const QString& path) {
  using Side = CopyFailure::Side;
  const QFileInfo info(path);
  if (info.isDir()) return std::nullopt;
  const QString parent = info.absolutePath();
#ifdef Q_OS_UNIX
  if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0) return std::nullopt;
  // Saved at once, because the calls below can overwrite errno.
  const int code = errno;
  const QString text =
      QStringLiteral("Cannot create folder '%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
  if (code == EEXIST && QFileInfo(path).isDir()) return std::nullopt;  // made meanwhile
  // A failing disk or a missing parent would stop other names too, so the target is blamed;
  // whatever is left is put down to this name.
  if (isDiskFailure(code) || !QFileInfo(parent).isDir()) return CopyFailure{Side::target, text};
  return CopyFailure{Side::name, text};
#else
  if (QDir().mkdir(path) || QFileInfo(path).isDir()) return std::nullopt;
  const QString text = QStringLiteral("Cannot create folder '%1'").arg(path);
  return CopyFailure{QFileInfo(parent).isDir() ? Side::name : Side::target, text};
#endif
}

std::optional<QString> copyFileNoReplace(const QString& source, const QString& destination) {
  QFile in;
  // Opened before the name is claimed, so a bad source leaves nothing at the destination to take
  // away.
  if (const auto error = openRegularFileForReading(in, source))
    return QStringLiteral("Cannot open source file '%1': %2").arg(source, *error);
  QFile claim(destination);
  if (!claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    // The exclusive open can fail for other reasons, such as a missing folder, so a second look
    // picks the message.
    if (QFileInfo::exists(destination)) return QStringLiteral("'%1' already exists").arg(destination);
    return QStringLiteral("Cannot write '%1': %2").arg(destination, claim.errorString());
  }
  // Closing keeps the empty file in place, and with it the name, until the commit puts the
  // finished copy there.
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
  // The dots are compared with the whole segment, so "..a" passes while ".." and "a/b" do not.
  return !segment.isEmpty() && segment != u"." && segment != u".." && !segment.contains(u'/') &&
         !segment.contains(QChar(u'\0'));
}

}  // namespace tarnovella::detail
