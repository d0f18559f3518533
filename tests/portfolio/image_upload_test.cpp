// A portfolio image from the picked file to the file store: the compressed copy under the picked name,
// stored without metadata, and which file is deleted afterwards.
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QTemporaryDir>

#include "core/cloud/cloud_storage.h"
#include "core/services/picture_check.h"
#include "core/services/run_temp_dir.h"
#include "core/services/service_error.h"
#include "features/portfolio/presentation/widgets/portfolio_image_upload.h"
#include "support/cloud_channel_fixture.h"
#include "support/image_makers.h"

namespace tarnovella::testing {
namespace {

// Writes each picture to `picked`, hands it to uploadPortfolioImage with a PortfolioImagePlace,
// and judges the outcome from both ends: the object as CloudStorage reports it, and the files left
// on disk. The place supplies the user, the portfolio, the folder, the name prefix and the start
// of the error text, so one upload path serves projects and gallery alike. Refusals and failures
// arrive as exceptions, after which the folder is listed to show it empty. Those listings and
// counts need a store that starts each test without objects in these folders.
class PortfolioImageUploadTest : public CloudChannelFixture {
 protected:
  PortfolioImagePlace place{"u1", "p1", "projects", "project_", "Failed to upload project image: "};

  // Files of that name anywhere in the run's temporary folder: compressed copies keep the picked name.
  static int copiesNamed(const QString& name) {
    // The name acts as a wildcard filter, so a test name must not hold *, ? or [, or other files
    // would be counted too.
    int count = 0;
    QDirIterator it(RunTempDir::path(), {name}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      it.next();
      ++count;
    }
    return count;
  }
  // Base64 rather than hex, because that is the form in which the stored object's md5Hash is
  // compared.
  static QString md5Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64());
  }

  QTemporaryDir picked;
};

TEST_F(PortfolioImageUploadTest, ObjectPathKeepsThePickedNameWhole) {
  // The names cover an upper-case extension, a second dot, nothing before the dot and no dot at
  // all. None is split or changed: prefix, milliseconds, an underscore and then the name as
  // picked.
  const std::vector<std::pair<QString, QString>> cases = {
      {"portrait.PNG", "portfolios/u1/p1/projects/project_1700000000123_portrait.PNG"},
      {"sunset.beach.jpg", "portfolios/u1/p1/projects/project_1700000000123_sunset.beach.jpg"},
      {".jpg", "portfolios/u1/p1/projects/project_1700000000123_.jpg"},
      {"noext", "portfolios/u1/p1/projects/project_1700000000123_noext"},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(portfolioImagePath(place, name, 1700000000123), path);
}

TEST_F(PortfolioImageUploadTest, ReencodedCopyIsStoredAndDeletedPassedThroughFileIsKept) {
  struct Case {
    QString name;
    QByteArray bytes;
    bool reencoded;
  };
  // The JPEG is only 900 wide and is re-encoded all the same, so small size does not exempt a
  // picture.
  const std::vector<Case> cases = {
      {"upload-wide.PNG", encodeImage(gradientImage(1600, 1200), "PNG"), true},
      {"upload-photo.jpg", encodeImage(gradientImage(900, 600), "JPEG"), true},
      // A GIF or a BMP that is a picture we can open is stored with its own bytes.
      {"upload-loop.gif", gifOf(solidImage(8, 8, Qt::red)), false},
      {"upload-plain.bmp", encodeImage(solidImage(40, 30, Qt::blue), "BMP"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const QString file = picked.filePath(c.name);
    ASSERT_TRUE(writeBytes(file, c.bytes));
    int uploadingCalls = 0;
    const PortfolioImageUpload upload = run(uploadPortfolioImage(file, place, [&] { ++uploadingCalls; }));
    EXPECT_EQ(uploadingCalls, 1);
    EXPECT_TRUE(upload.objectPath.startsWith("portfolios/u1/p1/projects/project_")) << upload.objectPath.toStdString();
    EXPECT_TRUE(upload.objectPath.endsWith("_" + c.name));
    EXPECT_TRUE(upload.downloadUrl.startsWith("http://127.0.0.1:"));
    const StorageReference ref = CloudStorage::instance().ref(upload.objectPath);
    // Asking the store again for the same path must give the same address, which ties the returned
    // URL to the returned path.
    EXPECT_EQ(run(ref.getDownloadURL()), upload.downloadUrl);
    const FullMetadata stored = run(ref.getMetadata());
    EXPECT_EQ(stored.contentType, "application/octet-stream") << "no content type is set";
    EXPECT_TRUE(stored.customMetadata.empty());
    EXPECT_TRUE(QFile::exists(file)) << "the picked file is never deleted";
    // Zero is possible only because `picked` lies outside the run's folder; the picked file has
    // the same name and would be counted there.
    EXPECT_EQ(copiesNamed(c.name), 0) << "no compressed copy is left behind";
    if (c.reencoded) {
      EXPECT_NE(stored.md5Hash, md5Of(c.bytes));
      EXPECT_LT(stored.size, c.bytes.size());
    } else {
      EXPECT_EQ(stored.md5Hash, md5Of(c.bytes));
    }
  }
}

TEST_F(PortfolioImageUploadTest, AFileThatIsNoPictureWeCanOpenIsRefusedByNameAndNothingIsStored) {
  // No bytes at all, text that merely begins like a GIF, and a PNG of 30000 by 30000, which is 900
  // million pixels. Each has a picture's extension, so the extension alone must not decide.
  const std::vector<std::pair<QString, QByteArray>> cases = {
      {"empty.jpg", {}},
      {"notes.gif", "GIF89a, but only the name"},
      {"huge.png", hugePng(30000, 30000)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name.toStdString());
    const QString file = picked.filePath(name);
    ASSERT_TRUE(writeBytes(file, bytes));
    try {
      run(uploadPortfolioImage(file, place));
      FAIL() << "uploaded";
    } catch (const PictureRefused& e) {
      EXPECT_EQ(e.message(), name + " (" + PictureCheck::ofFile(file).refusal.value_or("<none>") + ")");
    }
  }
  EXPECT_TRUE(run(CloudStorage::instance().ref("portfolios/u1/p1/projects").listAll()).items.empty());
}

// The print shop's CMYK and YCCK JPEGs (Adobe marker), as a gallery takes them: stored as JPEGs of the
// compression's size in their own colours, red on the left, blue on the right.
TEST_F(PortfolioImageUploadTest, CmykAndYcckJpegsAreStoredInTheirOwnColours) {
  // A folder of its own lets the listing at the end count exactly the two uploads of this test.
  const PortfolioImagePlace gallery{"u1", "p1", "gallery", "gallery_", "Failed to upload gallery image: "};
  const QImage halves = halvesImage(1600, 1200, QColor(220, 30, 30), QColor(30, 40, 210));
  for (const auto& [name, colour] : {std::pair{"print_cmyk.jpg", JpegForm::Colour::adobeCmyk},
                                     std::pair{"print_ycck.jpg", JpegForm::Colour::adobeYcck}}) {
    SCOPED_TRACE(name);
    const QString file = picked.filePath(name);
    ASSERT_TRUE(writeBytes(file, jpegOf(halves, {.colour = colour})));
    const PortfolioImageUpload upload = run(uploadPortfolioImage(file, gallery));
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(upload.downloadUrl)));
    // The wait keeps the event loop turning, without which the reply would never finish.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 10000));
    QImage stored;
    ASSERT_TRUE(stored.loadFromData(reply->readAll(), "JPEG"));
    reply->deleteLater();
    // 1600 by 1200 times 0.675 gives 1080 by 810, so the proportions are kept.
    EXPECT_EQ(stored.size(), QSize(1080, 810));
    // The samples sit at a quarter and three quarters of the width, at mid height, well away from
    // the seam at 540 where compression mixes the two colours.
    for (const auto& [x, expected] : {std::pair{270, QColor(220, 30, 30)}, std::pair{810, QColor(30, 40, 210)}}) {
      const QColor seen = stored.pixelColor(x, 405);
      EXPECT_LT(colourDistance(seen, expected), 30) << "at " << x << ": " << seen.name().toStdString();
    }
  }
  EXPECT_EQ(run(CloudStorage::instance().ref("portfolios/u1/p1/gallery").listAll()).items.size(), 2u);
}

TEST_F(PortfolioImageUploadTest, FailedUploadNamesItsCauseAndKeepsTheCopy) {
  const QString file = picked.filePath("upload-failing.jpg");
  ASSERT_TRUE(writeImage(file, gradientImage(1400, 900), "JPEG"));
  // Counted first so that the later check measures only the copy this upload adds.
  const int before = copiesNamed("upload-failing.jpg");
  // Must be set before the upload starts; it applies to one upload call.
  faults().failNext("upload", 1, "unauthorized", "No access");
  try {
    run(uploadPortfolioImage(file, place));
    FAIL() << "the upload succeeded";
  } catch (const ServiceError& e) {
    // The start of the text comes from `place`, the cause from the fault set above; both have to
    // reach the caller.
    EXPECT_TRUE(e.message().startsWith("Failed to upload project image: ")) << e.message().toStdString();
    EXPECT_TRUE(e.message().contains("No access")) << e.message().toStdString();
  }
  EXPECT_EQ(copiesNamed("upload-failing.jpg"), before + 1) << "the copy of a failed upload stays";
  EXPECT_TRUE(QFile::exists(file));
  EXPECT_TRUE(run(CloudStorage::instance().ref("portfolios/u1/p1/projects").listAll()).items.empty());
}

}  // namespace
}  // namespace tarnovella::testing
