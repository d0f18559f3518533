// Every local write path against a failing disk: the caller hears why, and the earlier file (or, for the
// files made to be uploaded, the store) is as it was.
#include <QDirIterator>
#include <QHttpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include "core/services/app_functions.h"
#include "core/services/image_upload_service.h"
#include "core/services/pdf_generation_service.h"
#include "core/services/run_temp_dir.h"
#include "core/storage/key_value_store.h"
#include "support/cloud_channel_fixture.h"
#include "support/failing_device.h"
#include "support/image_makers.h"
#include "support/project_tree.h"

namespace tarnovella {
namespace {

using testing::FailingDisk;
using testing::run;

// The marker keeps a lost file apart from an emptied one, so a check for the earlier content fails
// with a telling value in either case.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Files of the run's temporary folder whose names start with `prefix`.
QStringList tempFilesStartingWith(const QString& prefix) {
  // Sub-folders are searched as well, because a name claimed a second time in the run folder lands
  // in one.
  QStringList found;
  QDirIterator it(RunTempDir::path(), QDir::Files, QDirIterator::Subdirectories);
  // next() has to run before fileName(), which describes the entry the iterator last moved to; the
  // comma operator keeps that order inside the condition.
  while (it.hasNext())
    if (it.next(), it.fileName().startsWith(prefix)) found << it.filePath();
  return found;
}

// Runs the task to its end and turns a thrown exception into its text. The fallback text begins
// with none of the expected prefixes, so a write that wrongly succeeds fails the prefix check in
// the test.
QString failureOf(QCoro::Task<QString> task) {
  try {
    run(std::move(task));
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return QStringLiteral("<no failure>");
}

// Adds to the cloud channel fixture a real JPEG and a local HTTP server that serves it, so the
// album PDF can fetch its page while the disk fails only for the file under test.
class LocalWriteFaultTest : public testing::CloudChannelFixture {
 protected:
  void SetUp() override {
    CloudChannelFixture::SetUp();
    picture = dir.filePath(QStringLiteral("page.jpg"));
    ASSERT_TRUE(testing::writeImage(picture, testing::gradientImage(400, 300), "JPEG"));
    // The picture is read again on each request. The handler uses members through `this`, which
    // holds because `server` is declared after `picture` and is therefore destroyed before it.
    server.route(QStringLiteral("/page.jpg"),
                 [this] { return QHttpServerResponse(QByteArrayLiteral("image/jpeg"), readAll(picture)); });
    // Port 0 lets the system pick a free one, and the number returned goes into the album page's
    // URL.
    port = server.listen(QHostAddress::LocalHost, 0);
    ASSERT_GT(port, 0);
  }

  // One write path: `prepare` leaves the earlier file (when the path has one), `write` runs the path under
  // the failing disk and gives the text the caller got; `leftAlone` checks what must be unchanged.
  struct WritePath {
    const char* name;
    // Has to match the file being written and not the ones read. The export case uses "/export/"
    // because its source under picked/ has the same file name.
    QString pathPart;  // the disk fails only for these files
    std::function<void()> prepare;
    std::function<QString()> write;
    const char* expected;  // the start of the caller's text; the disk's own error ends it
    std::function<void()> leftAlone;
  };

  // The lambdas copy the path strings, so they outlive this call, but they also reach members such
  // as `picture` and `port` and must not outlive the fixture.
  std::vector<WritePath> writePaths() {
    const QString storeFile = dir.filePath(QStringLiteral("data/preferences.json"));
    const QString exportFolder = dir.filePath(QStringLiteral("export"));
    const QString exportSource = dir.filePath(QStringLiteral("picked/a.jpg"));
    return {
        {"key-value store", QStringLiteral("preferences.json"),
         [=] { KeyValueStore(storeFile).setString(QStringLiteral("user"), QStringLiteral("ana")); },
         [=] {
           try {
             // The value of 200 characters makes the stored text longer than 10 bytes, so the disk
             // that accepts 10 bytes fails in the middle of the write.
             KeyValueStore(storeFile).setString(QStringLiteral("user"), QString(200, u'x'));
           } catch (const KeyValueStoreError& e) {
             return QString::fromUtf8(e.what());
           }
           return QStringLiteral("<no failure>");
         },
         "Cannot write the local store ",
         [=] {
           // A newly built store has to get its value from the file, so this shows what is on disk
           // and not what the failed store object held in memory.
           EXPECT_EQ(KeyValueStore(storeFile).getString(QStringLiteral("user")), QStringLiteral("ana"));
           EXPECT_EQ(QDir(dir.filePath(QStringLiteral("data"))).entryList(QDir::Files),
                     QStringList{QStringLiteral("preferences.json")});  // no temporary file left
         }},
        {"export copy", QStringLiteral("/export/"),
         [=] {
           ASSERT_TRUE(testing::writeBytes(exportFolder + QStringLiteral("/a.jpg"), "EARLIER EXPORT"));
           ASSERT_TRUE(testing::writeBytes(exportSource, QByteArray(5000, 'n')));
         },
         [=] {
           LocalObjectEntity file;
           file.id = QStringLiteral("1");
           file.name = QStringLiteral("a.jpg");
           file.type = QStringLiteral(".jpg");
           file.localFilePath = exportSource;
           // This path reports its failure in the returned report instead of throwing, so the text
           // is taken from there.
           const ExportReport report = run(AppFunctions::exportCPFilesWithReport(exportFolder, {file}));
           EXPECT_FALSE(report.success);
           return report.error;
         },
         "Cannot write '",
         [=] {
           EXPECT_EQ(readAll(exportFolder + QStringLiteral("/a.jpg")), QByteArray("EARLIER EXPORT"));
           // A single entry means that neither a partial copy under another name nor a temporary
           // file was left beside the earlier export.
           EXPECT_EQ(QDir(exportFolder).entryList(QDir::Files), QStringList{QStringLiteral("a.jpg")});
         }},
        {"album PDF", QStringLiteral("album_"), [] {},
         [=] {
           DigitalAlbumEntity album;
           album.id = QStringLiteral("album-1");
           album.projectId = QStringLiteral("p1");
           album.name = QStringLiteral("Album");
           AlbumPageEntity page;
           page.id = QStringLiteral("1");
           page.imageUrl = QStringLiteral("http://127.0.0.1:%1/page.jpg").arg(port);
           page.order = 1;
           album.pages = {page};
           return failureOf(PdfGenerationService::generateAlbumPdf(album, QStringLiteral("p1")));
         },
         "Failed to generate PDF: ",
         [] {
           // No object may appear in the project for a PDF that was never completely written.
           EXPECT_TRUE(testing::ProjectTree::read({}, QStringLiteral("p1")).objects.empty());
           EXPECT_EQ(tempFilesStartingWith(QStringLiteral("album_")), QStringList());
         }},
        {"thumbnail", QStringLiteral("thumbnail_"), [] {},
         [=] {
           return failureOf(ImageUploadService::generateThumbnail(QStringLiteral("a1"), picture, QStringLiteral("p1")));
         },
         "Failed to generate thumbnail: Failed to create thumbnail file: ",
         [] {
           // Before, a short write was uploaded as a truncated thumbnail.
           EXPECT_TRUE(testing::ProjectTree::read({}, QStringLiteral("p1")).objects.empty());
           EXPECT_EQ(tempFilesStartingWith(QStringLiteral("thumbnail_")), QStringList());
         }},
    };
  }

  QTemporaryDir dir;
  QString picture;
  QHttpServer server;
  quint16 port = 0;
};

TEST_F(LocalWriteFaultTest, EveryWritePathReportsTheFailureAndKeepsTheEarlierFile) {
  struct Disk {
    const char* name;
    std::function<std::unique_ptr<FailingDisk>(const QString& pathPart)> make;
    const char* error;
  };
  // The first disk refuses from the first byte; the second accepts 10 bytes and then fails, which
  // covers a file that is already partly written.
  const Disk disks[] = {
      {"full", [](const QString& part) { return std::make_unique<FailingDisk>(0, "No space left on device", part); },
       "No space left on device"},
      {"failing after 10 bytes",
       [](const QString& part) { return std::make_unique<FailingDisk>(10, "Input/output error", part); },
       "Input/output error"},
  };
  for (const Disk& disk : disks) {
    for (const WritePath& path : writePaths()) {
      SCOPED_TRACE(std::string(path.name) + " on a disk " + disk.name);
      // Runs before the failing disk exists, so the earlier file is written normally. It runs
      // again for the second disk, giving both the same starting state.
      path.prepare();
      QString text;
      {
        // The failing disk lasts only for this block, so the checks after it work on a sound disk.
        const auto failing = disk.make(path.pathPart);
        text = path.write();
        // Proves that the write went through the failing disk. Without it, a path part that
        // matches no file would go unnoticed here.
        EXPECT_GT(failing->filesCaught(), 0);
      }
      // Only the start and the end of the text are fixed, since the part between may name a file
      // whose path changes from run to run.
      EXPECT_TRUE(text.startsWith(QString::fromUtf8(path.expected))) << text.toStdString();
      EXPECT_TRUE(text.endsWith(QString::fromUtf8(disk.error))) << text.toStdString();
      path.leftAlone();
    }
  }
  // The same paths write again once the disk is sound.
  EXPECT_NO_THROW(KeyValueStore(dir.filePath(QStringLiteral("data/preferences.json")))
                      .setString(QStringLiteral("user"), QStringLiteral("ivan")));
}

}  // namespace
}  // namespace tarnovella
