/*
 * Records what paths hold on disk and words the message about missing files. look() asks
 * OnDisk::at once for each distinct path, fills a table and hands it over as shared and const, so
 * copies of the result point at one table. Lookup, equality and hash read that table and not the
 * disk, so an answer is as old as its look().
 */
#include "core/services/files_on_disk.h"

#include <QFileInfo>

#include <algorithm>

#include "core/utils/hash.h"

namespace tarnovella {

OnDisk OnDisk::at(const QString& path) {
  OnDisk found;
  if (path.isEmpty()) return found;
  const QFileInfo info(path);
  if (!info.exists()) return found;
  if (info.isFile()) {
    found.kind = Kind::file;
    // Only a file gets a stamp; the other kinds keep the zero one, so two folders compare equal.
    found.stamp = FileStamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
  } else {
    found.kind = info.isDir() ? Kind::folder : Kind::other;
  }
  return found;
}

QString fileMissingReason() { return QStringLiteral("its file is missing"); }

QString missingFilesMessage(const QStringList& names, const QString& notDone, qsizetype named) {
  // At least one name is listed even when `named` is 0; five names with a limit of 3 list three
  // and end in "and 2 more".
  const qsizetype shown = std::min<qsizetype>(names.size(), std::max<qsizetype>(1, named));
  QString text =
      names.size() == 1
          ? QStringLiteral("1 file was not %1 because its file is missing: ").arg(notDone)
          : QStringLiteral("%1 files were not %2 because their files are missing: ").arg(names.size()).arg(notDone);
  text += names.mid(0, shown).join(QStringLiteral(", "));
  if (names.size() > shown) text += QStringLiteral(" and %1 more").arg(names.size() - shown);
  return text + u'.';
}

FilesOnDisk::FilesOnDisk() : entries_(std::make_shared<const QHash<QString, OnDisk>>()) {}

FilesOnDisk FilesOnDisk::look(const QStringList& paths) {
  auto entries = std::make_shared<QHash<QString, OnDisk>>();
  entries->reserve(paths.size());
  FilesOnDisk looked;
  for (const QString& path : paths) {
    // A repeated path is skipped, so it adds to the missing count once.
    if (entries->contains(path)) continue;
    const OnDisk found = OnDisk::at(path);
    if (found.isMissing()) ++looked.missing_;
    entries->insert(path, found);
  }
  looked.entries_ = std::move(entries);
  return looked;
}

std::optional<OnDisk> FilesOnDisk::find(const QString& path) const {
  const auto found = entries_->constFind(path);
  if (found == entries_->cend()) return std::nullopt;
  return *found;
}

bool FilesOnDisk::operator==(const FilesOnDisk& other) const {
  return entries_ == other.entries_ || (missing_ == other.missing_ && *entries_ == *other.entries_);
}

// Equal looks have equal counts and so equal hashes; different looks with the same counts collide,
// and equality settles those.
std::size_t FilesOnDisk::hashCode() const { return hashValues(entries_->size(), missing_); }

QString FilesOnDisk::toString() const {
  return QStringLiteral("FilesOnDisk(%1 paths, %2 missing)").arg(entries_->size()).arg(missing_);
}

}  // namespace tarnovella
