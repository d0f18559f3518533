/*
 * Checks how a selection is cut out of the local tree by remote status and written into an export
 * folder, and ends with the project PIN and the stored user. The export cases build nodes by hand
 * over small source files in a temporary directory, let run() carry the task to its result, and
 * compare the report with what lies on disk. The failure and quit cases act in the middle of a
 * write through the LocalFileWriter device wrapper; the whole process shares that wrapper, so it
 * has to be put back before another export runs.
 */
#include "core/services/app_functions.h"
#include "core/bloc/dev_log.h"
#include "core/services/running_work.h"
#include "core/storage/local_file_writer.h"
#include "support/failing_device.h"
#include "support/image_makers.h"
#include "support/tasks.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <set>

namespace tarnovella {
namespace {

using testing::run;

// The size stays 3 whatever the source holds. The export cases copy sources of other lengths too,
// such as the five bytes of "NEWER", so a size that disagrees with the disk does not cost a pick.
LocalObjectEntity file(const QString& id, const QString& name, const QString& path) {
  LocalObjectEntity n;
  n.id = id;
  n.name = name;
  n.type = QStringLiteral(".jpg");
  n.size = 3;
  n.localFilePath = path;
  return n;
}

// An empty argument still gives the folder a child list; a folder with no list at all needs
// children reset afterwards, as the export case does.
LocalObjectEntity folder(const QString& id, const QString& name, std::vector<LocalObjectEntity> children) {
  LocalObjectEntity n;
  n.id = id;
  n.name = name;
  n.type = QStringLiteral("folder");
  n.children = makeNodeList(std::move(children));
  return n;
}

// Unlike folder(), an empty argument leaves children unset, so a remote file and a remote folder
// without children look the same here.
RemoteObjectEntity remote(const QString& id, const QString& status, std::vector<RemoteObjectEntity> children = {}) {
  RemoteObjectEntity n;
  n.id = id;
  n.status = status;
  if (!children.empty()) n.children = makeNodeList(std::move(children));
  return n;
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(SelectedTreeTest, PickedFoldersFilesAndStatuses) {
  const std::vector<LocalObjectEntity> local{
      folder(QStringLiteral("F1"), QStringLiteral("picked-folder"),
             {file(QStringLiteral("a"), QStringLiteral("a.jpg"), {}),
              file(QStringLiteral("b"), QStringLiteral("b.jpg"), {})}),
      folder(QStringLiteral("F2"), QStringLiteral("other"),
             {file(QStringLiteral("c"), QStringLiteral("c.jpg"), {}),
              file(QStringLiteral("d"), QStringLiteral("d.jpg"), {}),
              folder(QStringLiteral("F3"), QStringLiteral("nothing"),
                     {file(QStringLiteral("e"), QStringLiteral("e.jpg"), {})})}),
      file(QStringLiteral("g"), QStringLiteral("g.jpg"), {}),
      file(QStringLiteral("h"), QStringLiteral("h.jpg"), {}),
  };
  // Status decides what is taken. F1 is "C" and brings all its children, though a is "NS" and b
  // has no remote entry. F2 is "NS" but stays as the parent of c, whose lower-case "c" counts as
  // well; d is "SYNCED" and F3 has no entry, so both drop out. At the top level g falls away and h
  // is taken, which leaves F1, F2 and h.
  const std::vector<RemoteObjectEntity> remoteTree{
      remote(QStringLiteral("F1"), QStringLiteral("C"), {remote(QStringLiteral("a"), QStringLiteral("NS"))}),
      remote(QStringLiteral("F2"), QStringLiteral("NS"),
             {remote(QStringLiteral("c"), QStringLiteral("c")), remote(QStringLiteral("d"), QStringLiteral("SYNCED"))}),
      remote(QStringLiteral("g"), QStringLiteral("NS")),
      remote(QStringLiteral("h"), QStringLiteral("C")),
  };
  const auto picked = AppFunctions::buildSelectedLocalTree(local, remoteTree);
  ASSERT_EQ(picked.size(), 3u);
  EXPECT_EQ(picked[0], local[0]);  // whole folder, picked or not
  // ... as a copy: a later change to the raw tree's folder does not reach the tree of picks.
  EXPECT_NE(picked[0].children, local[0].children);
  EXPECT_EQ(picked[1].id, QStringLiteral("F2"));
  ASSERT_EQ(picked[1].children->size(), 1u);
  EXPECT_EQ((*picked[1].children)[0].id, QStringLiteral("c"));
  EXPECT_EQ(picked[2].id, QStringLiteral("h"));
  EXPECT_FALSE(picked[2].children);
  // Without a remote tree nothing carries a status, so nothing is picked.
  EXPECT_TRUE(AppFunctions::buildSelectedLocalTree(local, {}).empty());
}

TEST(ExportTest, CopiesPicksSkipsMissingAndReplacesEarlierExport) {
  QTemporaryDir dir;
  const QString src = dir.path() + QStringLiteral("/project");
  ASSERT_TRUE(testing::writeBytes(src + QStringLiteral("/a.jpg"), "AAA"));
  ASSERT_TRUE(testing::writeBytes(src + QStringLiteral("/sub/b.jpg"), "BBB"));
  // The disk folder is "sub" but its node is named "Sub Folder": the export has to build target
  // paths from node names and read the bytes from localFilePath.
  const std::vector<LocalObjectEntity> nodes{
      file(QStringLiteral("1"), QStringLiteral("a.jpg"), src + QStringLiteral("/a.jpg")),
      folder(QStringLiteral("2"), QStringLiteral("Sub Folder"),
             {file(QStringLiteral("3"), QStringLiteral("b.jpg"), src + QStringLiteral("/sub/b.jpg")),
              file(QStringLiteral("4"), QStringLiteral("gone.jpg"), src + QStringLiteral("/sub/gone.jpg"))}),
      [] {
        auto f = folder(QStringLiteral("5"), QStringLiteral("no-children"), {});
        f.children.reset();
        return f;
      }(),
  };
  const QString out = dir.path() + QStringLiteral("/export/deeper");
  DevLogCapture log;
  const ExportReport report = run(AppFunctions::exportCPFilesWithReport(out, nodes));
  // Picks left out make the export fail, by name; the others are still copied.
  EXPECT_FALSE(report.success);
  EXPECT_EQ(report.filesCopied, 2);
  EXPECT_EQ(report.missingSkipped, 2);  // the missing file and the folder without a child list
  EXPECT_EQ(report.leftOut, (QStringList{QStringLiteral("Sub Folder/gone.jpg: its file is missing"),
                                         QStringLiteral("no-children: its file is missing")}));
  EXPECT_EQ(readAll(out + QStringLiteral("/a.jpg")), QByteArray("AAA"));
  EXPECT_EQ(readAll(out + QStringLiteral("/Sub Folder/b.jpg")), QByteArray("BBB"));
  EXPECT_FALSE(QFile::exists(out + QStringLiteral("/no-children")));
  EXPECT_FALSE(log.contains(QStringLiteral("✅ Export completed: 3 items")));
  EXPECT_FALSE(run(AppFunctions::exportCPFiles(out, nodes)));

  // Every pick there: success, and a second export replaces the first one's files.
  const std::vector<LocalObjectEntity> present{
      nodes[0], folder(QStringLiteral("2"), QStringLiteral("Sub Folder"), {(*nodes[1].children)[0]})};
  ASSERT_TRUE(testing::writeBytes(src + QStringLiteral("/a.jpg"), "NEWER"));
  const ExportReport whole = run(AppFunctions::exportCPFilesWithReport(out, present));
  EXPECT_TRUE(whole.success) << whole.error.toStdString();
  EXPECT_TRUE(whole.leftOut.isEmpty());
  EXPECT_TRUE(log.contains(QStringLiteral("✅ Export completed: 2 items")));
  EXPECT_EQ(readAll(out + QStringLiteral("/a.jpg")), QByteArray("NEWER"));

  const QString empty = dir.path() + QStringLiteral("/empty-export");
  EXPECT_TRUE(run(AppFunctions::exportCPFiles(empty, {})));
  EXPECT_TRUE(QDir(empty).exists());

  // A folder that cannot be made: false.
  ASSERT_TRUE(testing::writeBytes(dir.path() + QStringLiteral("/plain-file"), "x"));
  EXPECT_FALSE(run(AppFunctions::exportCPFiles(dir.path() + QStringLiteral("/plain-file/sub"), nodes)));
}

// Of the seven names in the loop six are refused; the backslash one is accepted. The folder named
// ".." is the seventh refusal and counts once, without a line for its child. The backslash name
// and fine.jpg are copied, so refusals do not stop the run.
TEST(ExportTest, UnsafeNamesAreRefusedAndNothingLeavesTheFolder) {
  QTemporaryDir dir;
  const QString src = dir.path() + QStringLiteral("/src.jpg");
  ASSERT_TRUE(testing::writeBytes(src, "SRC"));
  const QString out = dir.path() + QStringLiteral("/export");
  std::vector<LocalObjectEntity> nodes;
  // The explicit length 8 keeps the NUL and the ".jpg" behind it; without a length the string
  // would end at "nul" and be an ordinary name.
  for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../escape.jpg"),
                             QStringLiteral("a/b.jpg"), QStringLiteral("a\\b.jpg"), QString::fromUtf8("nul\0.jpg", 8)})
    nodes.push_back(file(QStringLiteral("x"), bad, src));
  nodes.push_back(
      folder(QStringLiteral("f"), QStringLiteral(".."), {file(QStringLiteral("y"), QStringLiteral("in.jpg"), src)}));
  nodes.push_back(file(QStringLiteral("ok"), QStringLiteral("fine.jpg"), src));
  const ExportReport report = run(AppFunctions::exportCPFilesWithReport(out, nodes));
  EXPECT_FALSE(report.success);
  EXPECT_EQ(report.unsafeNamesRefused, 7);
  EXPECT_EQ(report.leftOut.size(), 7);
  EXPECT_EQ(report.filesCopied, 2);
  // A backslash is an ordinary character of a file name here.
  EXPECT_EQ(QDir(out).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            (QStringList{QStringLiteral("a\\b.jpg"), QStringLiteral("fine.jpg")}));
  // The parent directory is checked too, since "../escape.jpg" or the child of the ".." folder
  // would land here and not inside the export.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            (QStringList{QStringLiteral("export"), QStringLiteral("src.jpg")}));
}

// A name longer than any folder here takes: refused at its naming, as a FAT stick refuses ":" or an emoji.
const QString kTooLong = QString(300, u'n') + QStringLiteral(".jpg");

// A refused file name costs one pick, a refused folder name its whole branch. a.jpg, "Day 1/b.jpg"
// and e.jpg make 3 copies; the long file name and the long folder name make 2 refusals. The
// folder's two files are mentioned in its line and count neither as refused nor as not tried.
TEST(ExportTest, APickTheExportFolderRefusesIsLeftOutWithItsReasonAndTheRunGoesOn) {
  QTemporaryDir dir;
  const QString src = dir.path() + QStringLiteral("/src.jpg");
  ASSERT_TRUE(testing::writeBytes(src, "SRC"));
  const QString out = dir.path() + QStringLiteral("/export");
  const std::vector<LocalObjectEntity> nodes{
      file(QStringLiteral("1"), QStringLiteral("a.jpg"), src),
      folder(QStringLiteral("2"), QStringLiteral("Day 1"),
             {file(QStringLiteral("3"), kTooLong, src), file(QStringLiteral("4"), QStringLiteral("b.jpg"), src)}),
      folder(QStringLiteral("5"), QString(300, u'f'),
             {file(QStringLiteral("6"), QStringLiteral("c.jpg"), src),
              file(QStringLiteral("7"), QStringLiteral("d.jpg"), src)}),
      file(QStringLiteral("8"), QStringLiteral("e.jpg"), src),
  };
  const ExportReport report = run(AppFunctions::exportCPFilesWithReport(out, nodes));
  EXPECT_FALSE(report.success);
  EXPECT_TRUE(report.error.isEmpty()) << report.error.toStdString();
  EXPECT_EQ(report.notTried, 0);
  EXPECT_EQ(report.filesCopied, 3);
  EXPECT_EQ(report.namesRefused, 2);
  EXPECT_EQ(
      report.leftOut,
      (QStringList{QStringLiteral("Day 1/") + kTooLong +
                       QStringLiteral(": the export folder refuses this name (File name too long)"),
                   QString(300, u'f') +
                       QStringLiteral(": the export folder refuses this name (File name too long) (2 files in it)")}));
  EXPECT_EQ(QDir(out).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden, QDir::Name | QDir::IgnoreCase),
            (QStringList{QStringLiteral("a.jpg"), QStringLiteral("Day 1"), QStringLiteral("e.jpg")}));
  // Nothing half-written is left where the name was refused.
  EXPECT_EQ(QDir(out + QStringLiteral("/Day 1")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
            QStringList{QStringLiteral("b.jpg")});
}

// Both cases end alike. Of 25 picks, gone.jpg is left out, IMG_01 to IMG_03 are copied, IMG_04
// fails and IMG_05 to IMG_24 are not reached: 3 copied, 20 not tried. The pick that failed is in
// neither count; the error names it.
TEST(ExportTest, AFailureOfTheExportFolderItselfStopsTheRunAndCountsThePicksNotTried) {
  struct Case {
    const char* name;
    // Makes the export folder fail while the fourth pick is written, for as long as it lives.
    std::function<std::shared_ptr<void>(const QString& exportFolder)> fail;
    const char* error;  // the end of the run's error
  };
  const Case cases[] = {
      {"full",
       [](const QString&) { return std::make_shared<testing::FailingDisk>(0, "No space left on device", "/IMG_04"); },
       "No space left on device"},
      {"gone (a stick pulled out)",
       [](const QString& exportFolder) {
         // The folder goes while the fourth file is being written, so three copies are already
         // made and the later picks have nowhere to go.
         LocalFileWriter::setDeviceWrapperForTesting([exportFolder](const QString& path, QIODevice&) {
           if (path.endsWith(QStringLiteral("/IMG_04.jpg"))) QDir(exportFolder).removeRecursively();
           // With no device returned the writer goes on with its own.
           return std::unique_ptr<QIODevice>();
         });
         // A shared_ptr built on a null pointer still runs its deleter when the last owner goes,
         // so it can serve as a guard that takes the wrapper out.
         return std::shared_ptr<void>(nullptr, [](void*) { LocalFileWriter::setDeviceWrapperForTesting({}); });
       },
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString src = dir.path() + QStringLiteral("/src.jpg");
    ASSERT_TRUE(testing::writeBytes(src, "SRC"));
    const QString out = dir.path() + QStringLiteral("/stick");
    std::vector<LocalObjectEntity> day;
    for (int i = 1; i <= 24; ++i) {
      const QString name = QStringLiteral("IMG_%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
      day.push_back(file(name, name, src));
    }
    // A pick left out before the failure is still named.
    day.insert(day.begin(),
               file(QStringLiteral("gone"), QStringLiteral("gone.jpg"), dir.path() + QStringLiteral("/gone.jpg")));
    // Has to live until the export has run. It ends with the loop body, so the next case starts
    // with a normal writer.
    const auto failing = c.fail(out);
    const ExportReport report =
        run(AppFunctions::exportCPFilesWithReport(out, {folder(QStringLiteral("d"), QStringLiteral("Day"), day)}));
    EXPECT_FALSE(report.success);
    EXPECT_EQ(report.filesCopied, 3);
    EXPECT_EQ(report.notTried, 20);
    EXPECT_TRUE(report.error.startsWith(QStringLiteral("Cannot write '") + out + QStringLiteral("/Day/IMG_04.jpg'")))
        << report.error.toStdString();
    EXPECT_TRUE(report.error.endsWith(QString::fromLatin1(c.error))) << report.error.toStdString();
    EXPECT_EQ(report.leftOut, QStringList{QStringLiteral("Day/gone.jpg: its file is missing")});
  }
}

TEST(ExportTest, AQuitStopsTheExportBeforeItsNextFile) {
  QTemporaryDir dir;
  const QString src = dir.path() + QStringLiteral("/src.jpg");
  ASSERT_TRUE(testing::writeBytes(src, "SRC"));
  const QString out = dir.path() + QStringLiteral("/stick");
  std::vector<LocalObjectEntity> picks;
  for (int i = 1; i <= 5; ++i) {
    const QString name = QStringLiteral("IMG_%1.jpg").arg(i);
    picks.push_back(file(name, name, src));
  }
  // The quit comes while the second file is written: its copy ends, the export stops after it.
  QString asked;
  // Holds the writer until the quit is decided. Without it the export could copy further files
  // before stopAll() takes effect, and the counts would depend on timing.
  QSemaphore quitDecided;
  LocalFileWriter::setDeviceWrapperForTesting([&](const QString& path, QIODevice&) {
    if (path.endsWith(QStringLiteral("/IMG_2.jpg"))) {
      QMetaObject::invokeMethod(QCoreApplication::instance(), [&] {
        asked = RunningWork::instance().question();
        RunningWork::instance().stopAll();
        quitDecided.release();
      });
      quitDecided.acquire();
    }
    return std::unique_ptr<QIODevice>();
  });
  // The wrapper refers to asked and quitDecided, locals of this test. The guard is declared after
  // them, so it removes the wrapper before they are gone, also when the test leaves early.
  const auto putBack = qScopeGuard([] {
    LocalFileWriter::setDeviceWrapperForTesting({});
    RunningWork::instance().resetForTesting();
  });
  const ExportReport report = run(AppFunctions::exportCPFilesWithReport(out, picks));
  // One done, not two: the question was put while IMG_2 was still being written. That copy then
  // completes, hence 2 copied and 3 not tried below.
  EXPECT_EQ(asked, QStringLiteral("An export is running: 1 of 5 done. Stop and quit?"));
  EXPECT_FALSE(RunningWork::instance().any());
  EXPECT_FALSE(report.success);
  EXPECT_EQ(report.error, QStringLiteral("The export was stopped"));
  EXPECT_EQ(report.filesCopied, 2);
  EXPECT_EQ(report.notTried, 3);
  EXPECT_EQ(QDir(out).entryList(QDir::Files), (QStringList{QStringLiteral("IMG_1.jpg"), QStringLiteral("IMG_2.jpg")}));
}

// Source and target are one file. Opening the target for writing before the source is read would
// empty both, and the photo would be lost.
TEST(ExportTest, ExportOntoItselfKeepsTheFile) {
  QTemporaryDir dir;
  const QString project = dir.path() + QStringLiteral("/project");
  ASSERT_TRUE(testing::writeBytes(project + QStringLiteral("/a.jpg"), "ORIGINAL"));
  const std::vector<LocalObjectEntity> nodes{
      file(QStringLiteral("1"), QStringLiteral("a.jpg"), project + QStringLiteral("/a.jpg"))};
  EXPECT_TRUE(run(AppFunctions::exportCPFiles(project, nodes)));
  EXPECT_EQ(readAll(project + QStringLiteral("/a.jpg")), QByteArray("ORIGINAL"));
  // Through a link to the same folder as well.
  ASSERT_TRUE(QFile::link(project, dir.path() + QStringLiteral("/alias")));
  // The alias path differs as text from localFilePath, so comparing strings would not reveal that
  // both lead to one file.
  EXPECT_TRUE(run(AppFunctions::exportCPFiles(dir.path() + QStringLiteral("/alias"), nodes)));
  EXPECT_EQ(readAll(project + QStringLiteral("/a.jpg")), QByteArray("ORIGINAL"));
}

TEST(ProjectPinTest, AlwaysSixDigitsAndUniform) {
  constexpr int draws = 200000;
  // A six-digit PIN starts with 1 to 9, held at index 0 to 8: 482913 is counted at index 3. The
  // last digit can be 0 as well and needs ten places.
  std::array<int, 9> firstDigit{};
  std::array<int, 10> lastDigit{};
  // Catches a generator that repeats a short cycle, which could still pass both digit checks.
  std::set<QString> seen;
  for (int i = 0; i < draws; ++i) {
    const QString pin = AppFunctions::generateProjectPIN();
    ASSERT_EQ(pin.size(), 6) << pin.toStdString();
    bool ok = false;
    const int value = pin.toInt(&ok);
    ASSERT_TRUE(ok);
    ASSERT_GE(value, 100000);
    ASSERT_LE(value, 999999);
    ++firstDigit[value / 100000 - 1];
    ++lastDigit[value % 10];
    seen.insert(pin);
  }
  // Chi-square against uniform digits; 99.99% critical values: 31.8 (8 dof), 33.7 (9 dof).
  auto chi = [](auto& counts, double expected) {
    double sum = 0;
    // For the last digit 20000 hits are expected in each place; one with 20200 adds 200 * 200 /
    // 20000 = 2 to the sum.
    for (int c : counts) sum += (c - expected) * (c - expected) / expected;
    return sum;
  };
  // The draws are random, so even a uniform generator exceeds one of the two limits in about 1 of
  // 5000 runs.
  EXPECT_LT(chi(firstDigit, draws / 9.0), 31.8);
  EXPECT_LT(chi(lastDigit, draws / 10.0), 33.7);
  // 200k draws of 900k values: about 179k distinct are expected.
  EXPECT_GT(int(seen.size()), 175000);
}

// The stored text comes back character for character, and a second store replaces the first. "{}"
// still counts as a stored value; clearing gives nullopt.
TEST(StoredUserTest, StoreReadAndClear) {
  const QString json = QStringLiteral("{\"id\":\"u1\",\"password\":\"\"}");
  run(AppFunctions::storeUser(json));
  EXPECT_EQ(run(AppFunctions::getStoredUser()), std::optional<QString>(json));
  run(AppFunctions::storeUser(QStringLiteral("{}")));
  EXPECT_EQ(run(AppFunctions::getStoredUser()), std::optional<QString>(QStringLiteral("{}")));
  run(AppFunctions::clearStoredUser());
  EXPECT_EQ(run(AppFunctions::getStoredUser()), std::nullopt);
}

}  // namespace
}  // namespace tarnovella
