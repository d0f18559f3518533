#pragma once

#include <QString>

#include <optional>

class QFile;

namespace tarnovella::detail {

// True when both paths name one file on disk (links and hard links included).
bool isSameFile(const QString& a, const QString& b);

// Why a copy (or the making of a folder) failed, and whose failure it was: the source's (it cannot be read),
// the target folder's (it takes no file: full, gone, read-only, failing; the next file would fail too), or only
// the name's (the folder took the bytes but refused the name, or holds something else of that name).
struct CopyFailure {
  enum class Side { source, target, name };
  Side side = Side::target;
  QString text;
};

// Copies source onto destination, replacing it only once the copy is complete (written beside it and
// renamed), so a failed copy never loses the file that was there. Copying a file onto itself succeeds
// without touching it. Gives the failure, or none on success.
std::optional<CopyFailure> copyFileReplacing(const QString& source, const QString& destination);

// Makes the folder `path` (its parent must exist); a folder already there is fine. Gives the failure, or none.
std::optional<CopyFailure> makeFolder(const QString& path);

// Copies source to destination only when no file of that name exists, and never replaces one that appears
// meanwhile: the name is claimed by an exclusive create before anything is read, the copy is written beside it
// and renamed onto the claim when complete. Of two copies racing for one name one wins; the other fails with
// "'<destination>' already exists" and leaves the winner's file alone. On any failure nothing is left behind.
// Gives the error text, or none on success.
std::optional<QString> copyFileNoReplace(const QString& source, const QString& destination);

// True when the text can be joined into a path as one segment here: not empty, not "." or "..", and
// without "/" or NUL. A backslash is an ordinary character of a file name on this system.
bool isSafePathSegment(const QString& segment);

// Opens `path` (links followed) for reading only when it is a regular file. The check is made on the
// opened descriptor, and the open itself never waits, so a named pipe, a socket or a device that carries a
// picture's name is refused at once instead of blocking the thread. Gives the error text, or none.
std::optional<QString> openRegularFileForReading(QFile& file, const QString& path);

}  // namespace tarnovella::detail
