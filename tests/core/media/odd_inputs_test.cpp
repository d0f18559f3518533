// Odd real-world inputs through compression and export, each with the sound result and exportCPFiles' answer:
// a backslash in a name, a name at the 255-byte limit exported twice, a named pipe called like a photo, and
// two picks that differ only in case exported onto a folder that ignores case (a small FAT image mounted
// through fusefat; this kernel has no FAT driver of its own).
#include "core/services/app_functions.h"
#include "support/image_makers.h"
#include "support/tasks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace tarnovella {
namespace {

using testing::run;

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

LocalObjectEntity pick(const QString& name, const QString& path) {
  LocalObjectEntity n;
  n.id = name;
  n.name = name;
  n.type = QStringLiteral(".jpg");
  n.localFilePath = path;
  return n;
}

// A FAT file system in an image file, mounted through fusefat for the life of the object.
class FatFolder final {
 public:
  explicit FatFolder(const QString& under) : image_(under + QStringLiteral("/fat.img")), mount_(under + "/fat") {
    if (QStandardPaths::findExecutable(QStringLiteral("fusefat")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("mkfs.fat"), {"/usr/sbin", "/sbin"}).isEmpty() ||
        !QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
      why_ = "fusefat, mkfs.fat or /dev/fuse missing (scripts/install-deps installs the tools)";
      return;
    }
    QDir().mkpath(mount_);
    const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.fat"), {"/usr/sbin", "/sbin"});
    if (QProcess::execute(mkfs, {QStringLiteral("-C"), image_, QStringLiteral("2048")}) != 0) {
      why_ = "mkfs.fat failed";
      return;
    }
    QProcess mount;
    mount.start(QStringLiteral("fusefat"), {QStringLiteral("-o"), QStringLiteral("rw+"), image_, mount_});
    if (!mount.waitForFinished(20000) || mount.exitCode() != 0) {
      why_ = "fusefat could not mount: " + mount.readAllStandardError().toStdString();
      return;
    }
    // The mount is there once the folder's device differs from its parent's.
    struct stat inner {
    }, outer{};
    for (int i = 0; i < 200; ++i) {
      if (::stat(QFile::encodeName(mount_).constData(), &inner) == 0 &&
          ::stat(QFile::encodeName(under).constData(), &outer) == 0 && inner.st_dev != outer.st_dev) {
        mounted_ = true;
        return;
      }
      ::usleep(10000);
    }
    why_ = "the FAT folder did not appear";
  }
  ~FatFolder() {
    if (mounted_) QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), mount_});
  }
  const QString& path() const { return mount_; }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  QString image_;
  QString mount_;
  bool mounted_ = false;
  std::string why_;
};

class OddInputsTest : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  void TearDown() override {
    // A reader that a fault left waiting on a pipe is let go: the pipe's other end opens and closes.
    for (const QString& fifo : fifos) {
      const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  QString path(const QString& name) const { return dir.path() + u'/' + name; }
  QString photo(const QString& name, QColor colour = Qt::darkCyan) {
    const QString file = path(QStringLiteral("src/") + name);
    EXPECT_TRUE(testing::writeImage(file, testing::solidImage(1600, 1200, colour), "JPEG"));
    return file;
  }
  QString fifo(const QString& name) {
    QDir().mkpath(path(QStringLiteral("src")));
    const QString file = path(QStringLiteral("src/") + name);
    EXPECT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    fifos << file;
    return file;
  }
  QTemporaryDir dir;
  QStringList fifos;
};

TEST_F(OddInputsTest, CompressionAndExportOfOddNames) {
  // A name of exactly 255 bytes: the replacing copy's temporary name must not be longer.
  const QString longName = QString(251, u'L') + QStringLiteral(".jpg");
  ASSERT_EQ(QFile::encodeName(longName).size(), 255);

  struct Case {
    const char* what;
    QString name;
    std::function<QString(OddInputsTest&, const QString&)> make;
    bool compressed;  // compression gives a smaller copy (else the input itself, unchanged)
    bool exported;    // the pick reaches the export folder
  };
  const std::vector<Case> cases = {
      {"backslash in the name", QStringLiteral("wedding\\01.jpg"),
       [](OddInputsTest& t, const QString& n) { return t.photo(n); }, true, true},
      {"a 255-byte name", longName, [](OddInputsTest& t, const QString& n) { return t.photo(n); }, true, true},
      {"a named pipe called like a photo", QStringLiteral("pipe.jpg"),
       [](OddInputsTest& t, const QString& n) { return t.fifo(n); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString source = c.make(*this, c.name);
    // Compression: a result for every input, never a blocked worker.
    const QStringList results = run(AppFunctions::compressFiles({source}), std::chrono::seconds(20));
    ASSERT_EQ(results.size(), 1);
    if (c.compressed) {
      EXPECT_NE(results[0], source) << "the full-size photo would be uploaded";
      EXPECT_EQ(QFileInfo(results[0]).fileName(), c.name);
      EXPECT_EQ(QImageReader(results[0]).size().width(), AppFunctions::maxCompressedWidth);
    } else {
      EXPECT_EQ(results[0], source);
    }

    // Export, twice into the same folder: the second replaces the first.
    const QString out = path(QStringLiteral("export"));
    const std::vector<LocalObjectEntity> picks{pick(c.name, source)};
    const ExportReport first = run(AppFunctions::exportCPFilesWithReport(out, picks), std::chrono::seconds(20));
    EXPECT_EQ(first.success, c.exported) << first.error.toStdString();
    EXPECT_EQ(run(AppFunctions::exportCPFiles(out, picks), std::chrono::seconds(20)), c.exported);
    EXPECT_EQ(QFileInfo(out + u'/' + c.name).isFile(), c.exported);
    if (c.exported) {
      EXPECT_EQ(readAll(out + u'/' + c.name), readAll(source));
      // Nothing of the copies is left beside the target.
      EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".tv")), QStringList());
    } else {
      EXPECT_EQ(first.leftOut, QStringList{c.name + QStringLiteral(": its file is not a regular file")});
    }
  }
}

TEST_F(OddInputsTest, CaseTwinsOntoAFolderThatIgnoresCase) {
  FatFolder fat(dir.path());
  if (!fat.mounted()) GTEST_SKIP() << fat.why();
  const QString upper = photo(QStringLiteral("Photo.JPG"), Qt::red);
  const QString lower = photo(QStringLiteral("photo.jpg"), Qt::blue);
  ASSERT_TRUE(testing::writeBytes(path(QStringLiteral("src/a.jpg")), "AAA"));
  ASSERT_TRUE(testing::writeBytes(path(QStringLiteral("src/A/b.jpg")), "BBB"));
  LocalObjectEntity folderA;
  folderA.id = folderA.name = QStringLiteral("A");
  folderA.type = QStringLiteral("folder");
  folderA.children =
      makeNodeList(std::vector<LocalObjectEntity>{pick(QStringLiteral("b.jpg"), path(QStringLiteral("src/A/b.jpg")))});
  LocalObjectEntity folderLowerA = folderA;
  folderLowerA.id = folderLowerA.name = QStringLiteral("a");
  const std::vector<LocalObjectEntity> picks{
      pick(QStringLiteral("Photo.JPG"), upper), pick(QStringLiteral("photo.jpg"), lower),
      pick(QStringLiteral("a.jpg"), path(QStringLiteral("src/a.jpg"))), folderA, folderLowerA};

  const ExportReport report = run(AppFunctions::exportCPFilesWithReport(fat.path(), picks), std::chrono::seconds(30));
  EXPECT_FALSE(report.success);
  EXPECT_EQ(report.nameClashes, 2);
  EXPECT_EQ(report.leftOut,
            (QStringList{QStringLiteral("photo.jpg: another pick of this export has that name on the target"),
                         QStringLiteral("a: another pick of this export has that name on the target (1 file in it)")}));
  EXPECT_EQ(readAll(fat.path() + QStringLiteral("/Photo.JPG")), readAll(upper)) << "the first pick stays";
  EXPECT_EQ(readAll(fat.path() + QStringLiteral("/A/b.jpg")), QByteArray("BBB"));
  EXPECT_FALSE(run(AppFunctions::exportCPFiles(fat.path(), picks), std::chrono::seconds(30)));

  // On a folder that tells case apart, the same picks are all copied.
  const QString plain = path(QStringLiteral("plain"));
  EXPECT_TRUE(run(AppFunctions::exportCPFiles(plain, picks), std::chrono::seconds(30)));
  EXPECT_EQ(readAll(plain + QStringLiteral("/photo.jpg")), readAll(lower));
  EXPECT_EQ(readAll(plain + QStringLiteral("/Photo.JPG")), readAll(upper));
  EXPECT_EQ(readAll(plain + QStringLiteral("/a/b.jpg")), QByteArray("BBB"));
}

TEST_F(OddInputsTest, NamesAFatStickRefusesAreLeftOutWithTheirReasonAndTheRestIsCopied) {
  FatFolder fat(dir.path());
  if (!fat.mounted()) GTEST_SKIP() << fat.why();
  ASSERT_TRUE(testing::writeBytes(path(QStringLiteral("src/plain.jpg")), "PLAIN"));
  const QString source = path(QStringLiteral("src/plain.jpg"));
  // A FAT stick takes none of these names; the picks after them are still copied.
  const QStringList refused{QString::fromUtf8("Party \xF0\x9F\x8E\x89.jpg"), QStringLiteral("12:30 toast.jpg"),
                            QStringLiteral("a\\b.jpg")};
  std::vector<LocalObjectEntity> day;
  for (int i = 0; i < refused.size(); ++i) {
    day.push_back(pick(QStringLiteral("IMG_%1.jpg").arg(i), source));
    day.push_back(pick(refused[i], source));
  }
  day.push_back(pick(QStringLiteral("IMG_9.jpg"), source));
  LocalObjectEntity folder;
  folder.id = folder.name = QStringLiteral("Guests: table 4");
  folder.type = QStringLiteral("folder");
  folder.children = makeNodeList(std::vector<LocalObjectEntity>{pick(QStringLiteral("g.jpg"), source)});
  LocalObjectEntity dayFolder = folder;
  dayFolder.id = dayFolder.name = QStringLiteral("Day 1");
  dayFolder.children = makeNodeList(std::move(day));

  const ExportReport report =
      run(AppFunctions::exportCPFilesWithReport(fat.path(), {dayFolder, folder}), std::chrono::seconds(30));
  EXPECT_FALSE(report.success);
  EXPECT_TRUE(report.error.isEmpty()) << report.error.toStdString();
  EXPECT_EQ(report.notTried, 0);
  EXPECT_EQ(report.filesCopied, 4);
  EXPECT_EQ(report.namesRefused, 4);
  ASSERT_EQ(report.leftOut.size(), 4);
  for (int i = 0; i < refused.size(); ++i)
    EXPECT_TRUE(report.leftOut[i].startsWith(QStringLiteral("Day 1/") + refused[i] +
                                             QStringLiteral(": the export folder refuses this name (")))
        << report.leftOut[i].toStdString();
  EXPECT_TRUE(report.leftOut[3].startsWith(QStringLiteral("Guests: table 4: the export folder refuses this name (")))
      << report.leftOut[3].toStdString();
  EXPECT_TRUE(report.leftOut[3].endsWith(QStringLiteral(") (1 file in it)"))) << report.leftOut[3].toStdString();
  EXPECT_EQ(QDir(fat.path() + QStringLiteral("/Day 1")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
            (QStringList{QStringLiteral("IMG_0.jpg"), QStringLiteral("IMG_1.jpg"), QStringLiteral("IMG_2.jpg"),
                         QStringLiteral("IMG_9.jpg")}));
}

}  // namespace
}  // namespace tarnovella
