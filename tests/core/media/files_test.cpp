// Copies that never replace a file, the run folder's private files, stamps that never repeat, and what the disk
// holds at a project's paths.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <optional>
#include <thread>

#include "core/async/clock.h"
#include "core/services/file_copy.h"
#include "core/services/files_on_disk.h"
#include "core/services/run_temp_dir.h"
#include "core/services/uuid_generator.h"

namespace tarnovella {
namespace {

// WriteOnly empties a file that already exists, so a second call on one path replaces its content,
// as the last test does with photo.jpg. The QFile closes on return, so the bytes are on disk
// before the next step. A failed ASSERT leaves only this helper, not the calling test.
void writeFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(data), data.size());
}

// A file that can't be opened reads as empty, just like an empty file, so the tests compare
// against known content or check existence separately.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(CoreFiles, NoReplaceCopyCopiesOnlyToAFreeName) {
  QTemporaryDir dir;
  const QString source = dir.filePath("source.jpg");
  writeFile(source, QByteArray(300 * 1024, 's'));
  const QString existing = dir.filePath("existing.jpg");
  writeFile(existing, "keep me");

  // The returned optional carries the failure text, and an empty optional means the copy
  // succeeded. The ASSERT below guards the dereference that follows it.
  const auto refused = detail::copyFileNoReplace(source, existing);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "'" + existing + "' already exists");
  EXPECT_EQ(readFile(existing), "keep me");
  EXPECT_TRUE(detail::copyFileNoReplace(existing, existing).has_value());  // onto itself: also an existing file

  const QString fresh = dir.filePath("fresh.jpg");
  EXPECT_FALSE(detail::copyFileNoReplace(source, fresh).has_value());
  EXPECT_EQ(readFile(fresh), readFile(source));

  // Failures leave nothing behind, so the name stays free.
  const QString target = dir.filePath("target.jpg");
  // Two different failures: first the source is absent, then the source is good but the target's
  // folder does not exist.
  EXPECT_TRUE(detail::copyFileNoReplace(dir.filePath("missing.jpg"), target).has_value());
  EXPECT_TRUE(detail::copyFileNoReplace(source, dir.filePath("no-folder/target.jpg")).has_value());
  EXPECT_FALSE(QFileInfo::exists(target));
  // Hidden files are listed too, so a leftover temporary with a dotted name would show up.
  // entryList sorts by name, which makes the joined text predictable.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(','), "existing.jpg,fresh.jpg,source.jpg");
}

TEST(CoreFiles, TwoCopiesRacingForOneNameHaveOneWinnerAndOneClearFailure) {
  QTemporaryDir dir;
  const QString a = dir.filePath("a.jpg"), b = dir.filePath("b.jpg");
  writeFile(a, QByteArray(512 * 1024, 'a'));
  writeFile(b, QByteArray(512 * 1024, 'b'));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Each round needs a name that is still free, otherwise both copies would be refused.
    const QString target = dir.filePath(QStringLiteral("race-%1.jpg").arg(round));
    std::optional<QString> resultA, resultB;
    // Both threads wait here until the other arrives, so the copies start as close together as
    // possible. Each thread writes only its own optional, and the joins come before the reads, so
    // no lock is needed.
    std::barrier start(2);
    std::thread first([&] {
      start.arrive_and_wait();
      resultA = detail::copyFileNoReplace(a, target);
    });
    std::thread second([&] {
      start.arrive_and_wait();
      resultB = detail::copyFileNoReplace(b, target);
    });
    first.join();
    second.join();
    // Exactly one optional may hold a failure. Two failures would mean nobody got the name, and
    // two successes would mean one copy replaced the other.
    ASSERT_NE(resultA.has_value(), resultB.has_value());
    const QString& failure = resultA ? *resultA : *resultB;
    EXPECT_EQ(failure, "'" + target + "' already exists");
    EXPECT_EQ(readFile(target), readFile(resultA ? b : a));  // whole, and the winner's
  }
  // The two sources a.jpg and b.jpg plus one target for each of the 20 rounds make 22.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 22);  // no temporary left
}

TEST(CoreFiles, FilesClaimedInTheRunFolderAreTheOwnersOnly) {
  const QString first = RunTempDir::claimFile(QStringLiteral("private.jpg"));
  const QString second = RunTempDir::claimFile(QStringLiteral("private.jpg"));  // in a sub-folder
  EXPECT_NE(first, second);
  for (const QString& path : {first, second}) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path.toStdString();
  }
}

TEST(CoreFiles, StampsNeverRepeatAndStartAtTheWallClock) {
  // The first stamp can equal the clock's reading only if no earlier stamp has reached it, so the
  // far date keeps ahead of stamps taken from the real clock in the same program.
  VirtualWallClock wall(QDateTime(QDate(2100, 1, 1), QTime(0, 0)));
  ScopedWallClock scope(wall);
  const qint64 reading = wall.nowMicros();
  for (const auto& [name, stamp, scale] : {std::tuple{"micro", &uniqueMicrosecondStamp, qint64{1}},
                                           std::tuple{"milli", &uniqueMillisecondStamp, qint64{1000}}}) {
    SCOPED_TRACE(name);
    qint64 last = stamp();
    // The microsecond pass takes 1,001 stamps and ends at reading + 1000, a whole millisecond on.
    // The first millisecond stamp must still be reading / 1000, so the two kinds may not share one
    // counter.
    EXPECT_EQ(last, reading / scale);
    for (int i = 0; i < 1000; ++i) {
      const qint64 next = stamp();
      ASSERT_EQ(next, last + 1);  // the clock stands still: each call takes the next value
      last = next;
    }
  }
}

TEST(CoreFiles, ALookAtPathsTellsFilesWithTheirStampsFoldersOtherThingsAndNothing) {
  QTemporaryDir dir;
  writeFile(dir.filePath("photo.jpg"), QByteArray(2000, 'p'));
  ASSERT_TRUE(QDir(dir.path()).mkdir("Day 1"));
  // A named pipe exists but is neither a regular file nor a folder, which gives the look a case
  // for Kind::other.
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(dir.filePath("gone.jpg"), dir.filePath("dangling.jpg")));
  const QStringList paths{dir.filePath("photo.jpg"), dir.filePath("Day 1"),        dir.filePath("pipe"),
                          dir.filePath("gone.jpg"),  dir.filePath("dangling.jpg"), dir.filePath("photo.jpg")};
  const FilesOnDisk look = FilesOnDisk::look(paths);
  // Six paths go in, but photo.jpg is there twice and counts once. Missing paths count as entries
  // too: gone.jpg and dangling.jpg are among the five.
  EXPECT_EQ(look.size(), 5);
  EXPECT_EQ(look.missing(), 2);
  const QFileInfo photo(dir.filePath("photo.jpg"));
  EXPECT_EQ(look.find(dir.filePath("photo.jpg")),
            (OnDisk{OnDisk::Kind::file, FileStamp{2000, photo.lastModified().toMSecsSinceEpoch()}}));
  EXPECT_EQ(look.find(dir.filePath("Day 1"))->kind, OnDisk::Kind::folder);
  EXPECT_EQ(look.find(dir.filePath("pipe"))->kind, OnDisk::Kind::other);
  EXPECT_TRUE(look.find(dir.filePath("gone.jpg"))->isMissing());
  EXPECT_TRUE(look.find(dir.filePath("dangling.jpg"))->isMissing());  // a link to nothing
  // A path that was not part of the look gives nullopt, which differs from a path that was looked
  // at and found missing.
  EXPECT_EQ(look.find(dir.filePath("never looked at")), std::nullopt);
  EXPECT_TRUE(OnDisk::at(QString()).isMissing());

  // Another look holding the same is equal but not the same look; a changed file makes it differ.
  const FilesOnDisk again = FilesOnDisk::look(paths);
  EXPECT_EQ(again, look);
  EXPECT_FALSE(again.isSameLookAs(look));
  // A copy remains the same look, while a fresh look with equal content does not.
  EXPECT_TRUE(FilesOnDisk(look).isSameLookAs(look));
  // One byte more than before, so the stamp differs by size even if both writes fall within the
  // same millisecond.
  writeFile(dir.filePath("photo.jpg"), QByteArray(2001, 'p'));
  EXPECT_NE(FilesOnDisk::look(paths), look);
  EXPECT_EQ(look.toString(), "FilesOnDisk(5 paths, 2 missing)");
}

}  // namespace
}  // namespace tarnovella
