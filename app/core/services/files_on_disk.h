#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <optional>

namespace tarnovella {

// A file's size and modification time: what tells the content a path holds now from the one it held before (a
// photo retouched in place keeps its name).
struct FileStamp {
  qint64 size = 0;
  qint64 modifiedMs = 0;  // milliseconds since the epoch
  bool operator==(const FileStamp&) const = default;
};

// What the disk holds at a path now, links followed: a file with its stamp, a folder, something else (a pipe, a
// device), or nothing.
struct OnDisk {
  enum class Kind { missing, file, folder, other };
  Kind kind = Kind::missing;
  FileStamp stamp;  // a file's

  // Disk work: for many paths, in a worker.
  static OnDisk at(const QString& path);
  bool isMissing() const { return kind == Kind::missing; }
  bool operator==(const OnDisk&) const = default;
};

// What every action says of a file its record names that is not on disk.
QString fileMissingReason();
// What a run tells of the files it left out as missing (their names): "2 files were not synced because their
// files are missing: a.jpg, b.jpg." `notDone` is what the run did to the others ("synced", "uploaded"); up to
// `named` files are named, the rest counted.
QString missingFilesMessage(const QStringList& names, const QString& notDone, qsizetype named = 3);

// What the disk held at some paths when they were looked at together, shared by every copy, so a state shows it
// without copying it. Two are equal when they are the same look or hold the same.
class FilesOnDisk final {
 public:
  FilesOnDisk();  // nothing looked at
  // Disk work.
  static FilesOnDisk look(const QStringList& paths);

  // None: the path was not looked at.
  std::optional<OnDisk> find(const QString& path) const;
  int size() const { return int(entries_->size()); }
  // How many of the paths held nothing.
  int missing() const { return missing_; }

  // Whether both are the very same look (cheap; equal content from two looks is not the same look).
  bool isSameLookAs(const FilesOnDisk& other) const { return entries_ == other.entries_; }
  bool operator==(const FilesOnDisk& other) const;
  std::size_t hashCode() const;
  QString toString() const;

 private:
  std::shared_ptr<const QHash<QString, OnDisk>> entries_;
  int missing_ = 0;
};

}  // namespace tarnovella
