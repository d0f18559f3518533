// Image upload against the real cloud stand-in (engine, file store plug-in, embedded backend).
#include "support/cloud_channel_fixture.h"
#include "core/cloud/cloud_storage.h"
#include "core/services/image_upload_service.h"
#include "core/services/service_error.h"
#include "core/services/uuid_generator.h"
#include "support/image_makers.h"
#include "support/tasks.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace tarnovella {
namespace {

using testing::run;

// Runs the task to its end and gives the text of the exception it threw. The task's own result is
// dropped; a task that succeeds yields a marker that matches no expected message, so the
// comparison fails with a readable text.
QString failureOf(QCoro::Task<QString> task) {
  try {
    run(std::move(task));
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return QStringLiteral("<no failure>");
}

// Gives the first value stored under the key. The marker tells a key that is absent from one
// stored with an empty value.
QString metadataValue(const FullMetadata& m, const QString& key) {
  for (const auto& [k, v] : m.customMetadata)
    if (k == key) return v;
  return QStringLiteral("<none>");
}

// Every object of the file store, as full paths.
QStringList allObjects(const StorageReference& under) {
  // One listing covers a single level, so each prefix is listed again by recursion. Objects of a
  // level come before those nested under it, and callers compare the lists in that order.
  const StorageListResult listed = run(under.listAll());
  QStringList paths;
  for (const auto& item : listed.items) paths << item.fullPath();
  for (const auto& prefix : listed.prefixes) paths << allObjects(prefix);
  return paths;
}

// GoogleTest builds a new fixture object for each test, so each one gets its own temporary
// directory, and files of the same name in two tests do not meet.
class ImageUploadTest : public testing::CloudChannelFixture {
 protected:
  // A small picture (a PNG for a ".png" name, else a JPEG) padded past its end to `size` bytes when it is
  // smaller: only a picture is stored as an album page.
  QString writeFile(const QString& name, qint64 size) {
    const bool png = name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive);
    QByteArray bytes = testing::encodeImage(testing::gradientImage(16, 12), png ? "PNG" : "JPEG");
    // Image readers stop at the picture's end, so the trailing zeros change the file size and not
    // the picture. A file is never shortened: asking for 10 bytes leaves the whole encoded
    // picture.
    if (bytes.size() < size) bytes.append(size - bytes.size(), '\0');
    // ASSERT macros need a function returning void, so a failed write is only recorded here and
    // the path is returned all the same.
    EXPECT_TRUE(testing::writeBytes(dir.path() + u'/' + name, bytes));
    return dir.path() + u'/' + name;
  }
  // Writes bytes that are no picture under a picture's name, so a refusal has to come from the
  // content. A size of 0 makes an empty file.
  QString writeJunk(const QString& name, qint64 size) {
    EXPECT_TRUE(testing::writeBytes(dir.path() + u'/' + name, testing::noiseBytes(size)));
    return dir.path() + u'/' + name;
  }
  // Goes from the returned address back to a reference and asks the store, so the checks see what
  // was really stored and not what the upload claims.
  FullMetadata metadataOf(const QString& url) { return run(CloudStorage::instance().refFromURL(url).getMetadata()); }
  QTemporaryDir dir;
};

TEST_F(ImageUploadTest, SizeLimitNamesAndContentTypes) {
  // The limit itself is still accepted: 10 * 1024 * 1024 = 10485760 bytes, the number expected in
  // the fileSize metadata below.
  const QString exact = writeFile(QStringLiteral("exact.jpg"), ImageUploadService::maxFileSize);
  // The optional fourth argument names the stored object as it stands, with no extension added.
  // The uploads below leave it out and get a generated name.
  const QString url =
      run(ImageUploadService::uploadImage(QStringLiteral("a1"), exact, QStringLiteral("p1"), QStringLiteral("page_3")));
  EXPECT_TRUE(url.startsWith(QStringLiteral("http://127.0.0.1:")));
  const FullMetadata meta = metadataOf(url);
  EXPECT_EQ(meta.fullPath, QStringLiteral("projects/p1/albums/a1/pages/page_3"));
  EXPECT_EQ(meta.size, ImageUploadService::maxFileSize);
  EXPECT_EQ(meta.contentType, QStringLiteral("image/jpeg"));
  EXPECT_EQ(metadataValue(meta, QStringLiteral("originalName")), QStringLiteral("exact.jpg"));
  EXPECT_EQ(metadataValue(meta, QStringLiteral("fileSize")), QStringLiteral("10485760"));

  // One byte more is refused. 10485761 bytes round to 10.0MB, so the message shows the same figure
  // for the file as for the limit.
  const QString over = writeFile(QStringLiteral("over.jpg"), ImageUploadService::maxFileSize + 1);
  EXPECT_EQ(failureOf(ImageUploadService::uploadImage(QStringLiteral("a1"), over, QStringLiteral("p1"))),
            QStringLiteral("Failed to upload image: File too large: 10.0MB. Maximum size is 10MB."));
  EXPECT_EQ(failureOf(ImageUploadService::uploadImage(QStringLiteral("a1"), dir.path() + QStringLiteral("/none.jpg"),
                                                      QStringLiteral("p1"))),
            QStringLiteral("Failed to upload image: Image file does not exist"));

  const QString png = writeFile(QStringLiteral("Shot.PNG"), 1000);
  const FullMetadata pngMeta =
      metadataOf(run(ImageUploadService::uploadImage(QStringLiteral("a1"), png, QStringLiteral("p1"))));
  // A generated name is "image_", a millisecond stamp and the extension of the source file, whose
  // upper case is kept.
  EXPECT_TRUE(pngMeta.name.startsWith(QStringLiteral("image_")));
  EXPECT_TRUE(pngMeta.name.endsWith(QStringLiteral(".PNG")));
  // Only the length can be compared, as the stamp differs in each run: 6 characters of prefix, 13
  // digits and 4 of extension make 23.
  EXPECT_EQ(pngMeta.name.size(), QStringLiteral("image_1765840000000.PNG").size());
  EXPECT_EQ(pngMeta.contentType, QStringLiteral("image/png"));

  // writeFile puts JPEG bytes under this name. The upload takes the file although isValidImageFile
  // says no to it, so that check is not a condition of uploading.
  const QString tiff = writeFile(QStringLiteral("scan.tiff"), 100);
  EXPECT_EQ(
      metadataOf(run(ImageUploadService::uploadImage(QStringLiteral("a1"), tiff, QStringLiteral("p1")))).contentType,
      QStringLiteral("image/jpeg"));
  EXPECT_FALSE(ImageUploadService::isValidImageFile(tiff));
  EXPECT_TRUE(ImageUploadService::isValidImageFile(png));
  // This relies on the encoded 16 x 12 PNG being no longer than 1000 bytes, because writeFile only
  // pads.
  EXPECT_EQ(ImageUploadService::getImageFileSize(png), 1000);

  // The extension is matched without regard to case, and a name without one falls back to
  // image/jpeg.
  const std::pair<const char*, const char*> types[] = {{"a.jpeg", "image/jpeg"},
                                                       {"a.GIF", "image/gif"},
                                                       {"a.bmp", "image/bmp"},
                                                       {"a.webp", "image/webp"},
                                                       {"noext", "image/jpeg"}};
  for (const auto& [name, type] : types) EXPECT_EQ(ImageUploadService::contentTypeFor(name), QString(type)) << name;
}

TEST_F(ImageUploadTest, AFileThatIsNoPictureWeCanOpenIsRefusedByNameAndNothingIsStored) {
  // Both writeJunk files are created while this table is being built. The third row only names its
  // file, which the assertion below writes before the loop runs.
  const std::pair<QString, QString> refused[] = {
      {writeJunk(QStringLiteral("noise.jpg"), 5000), QStringLiteral("noise.jpg (it is not a picture)")},
      {writeJunk(QStringLiteral("empty.jpg"), 0), QStringLiteral("empty.jpg (it is empty)")},
      {dir.path() + QStringLiteral("/huge.png"),
       QStringLiteral("huge.png (it is too large to open (30000 x 30000 pixels))")},
  };
  // Decoded at four bytes a pixel this picture would take 30000 * 30000 * 4 = 3.6 GB. The
  // assertion stops the test if the file is not there, since the loop would then meet the text for
  // a missing file instead.
  ASSERT_TRUE(testing::writeBytes(dir.path() + QStringLiteral("/huge.png"), testing::hugePng(30000, 30000)));
  // The message holds the bare file name and the reason, without the directory.
  for (const auto& [file, text] : refused)
    EXPECT_EQ(failureOf(ImageUploadService::uploadImage(QStringLiteral("a1"), file, QStringLiteral("p1"))),
              QStringLiteral("Failed to upload image: ") + text);
  // Checked after all three refusals, so an object left behind by one of them would show here.
  EXPECT_EQ(allObjects(CloudStorage::instance().ref(QStringLiteral("projects"))), QStringList());
}

TEST_F(ImageUploadTest, UploadsInOneMillisecondGetDifferentNames) {
  const QString a = writeFile(QStringLiteral("a.jpg"), 10);
  // The second upload is started before the first is waited for, so both can ask for a stamp
  // within the same millisecond.
  auto first = watch(ImageUploadService::uploadImage(QStringLiteral("a1"), a, QStringLiteral("p1")));
  auto second = watch(ImageUploadService::uploadImage(QStringLiteral("a1"), a, QStringLiteral("p1")));
  // Both results are read below, so both tasks have to be done first.
  spinEventLoopUntil([&] { return first.isDone() && second.isDone(); }, std::chrono::seconds(30));
  EXPECT_NE(metadataOf(first.value()).name, metadataOf(second.value()).name);
  // The set drops repeats. A thousand calls take far less than a second, so a bare clock reading
  // would give the same value many times; the full count shows that each call got its own stamp.
  std::set<qint64> stamps;
  for (int i = 0; i < 1000; ++i) stamps.insert(uniqueMillisecondStamp());
  EXPECT_EQ(stamps.size(), 1000u);
}

TEST_F(ImageUploadTest, StoreErrorsAreMappedToTheirTexts) {
  const QString a = writeFile(QStringLiteral("a.jpg"), 5000);
  // Takes one refusal through the whole upload. The text of a store error stands alone, without
  // the "Failed to upload image: " that the other failures carry in front.
  faults().cutUploadsAfter(0, "unauthorized");
  EXPECT_EQ(failureOf(ImageUploadService::uploadImage(QStringLiteral("a1"), a, QStringLiteral("p1"))),
            QStringLiteral(
                "Firebase Storage error: You are not authorized to upload files. Please check your authentication."));
  // The last row has no wording of its own, so it falls back to the code followed by the store's
  // message.
  const std::pair<const char*, const char*> upload[] = {
      {"forbidden", "Access denied. Please check your permissions."},
      {"object-not-found", "Storage location not found. Please check your project configuration."},
      {"unauthenticated", "Authentication required. Please sign in again."},
      {"unknown", "Unknown error occurred. This might be due to network issues or server problems."},
      {"quota-exceeded", "quota-exceeded: store says no"}};
  for (const auto& [code, text] : upload)
    EXPECT_EQ(ImageUploadService::uploadErrorText(code, QStringLiteral("store says no")),
              QStringLiteral("Firebase Storage error: ") + text);
  // Thumbnails have their own table: "unknown", which has a sentence for uploads, falls back to
  // code and message here.
  const std::pair<const char*, const char*> thumb[] = {
      {"unauthorized", "You are not authorized to upload thumbnails. Please check your authentication."},
      {"forbidden", "Access denied for thumbnail upload. Please check your permissions."},
      {"unauthenticated", "Authentication required for thumbnail upload. Please sign in again."},
      {"unknown", "unknown: store says no"}};
  for (const auto& [code, text] : thumb)
    EXPECT_EQ(ImageUploadService::thumbnailErrorText(code, QStringLiteral("store says no")),
              QStringLiteral("Firebase Storage error (thumbnail): ") + text);

  // deleteImage gives no string, so a small coroutine wraps it into the task type that failureOf
  // takes. It captures nothing, so the coroutine does not depend on the life of the lambda object.
  EXPECT_TRUE(failureOf([]() -> QCoro::Task<QString> {
                co_await ImageUploadService::deleteImage(QStringLiteral("not an address"));
                co_return QString();
              }())
                  .startsWith(QStringLiteral("Failed to delete image: ")));
}

TEST_F(ImageUploadTest, ThumbnailIsUprightOnBlack) {
  // 2000 x 1000 -> a 300 x 150 picture with 75-pixel black bands above and below.
  QImage wide(2000, 1000, QImage::Format_RGB32);
  // Nearly white, so the picture's rows stand out clearly from the black bands in the brightness
  // checks.
  wide.fill(QColor(250, 250, 250));
  const QString source = dir.path() + QStringLiteral("/wide.jpg");
  ASSERT_TRUE(wide.save(source, "JPEG", 95));
  const QString url = run(ImageUploadService::generateThumbnail(QStringLiteral("a1"), source, QStringLiteral("p1")));
  const FullMetadata meta = metadataOf(url);
  EXPECT_TRUE(meta.fullPath.startsWith(QStringLiteral("projects/p1/albums/a1/thumbnails/thumb_")));
  // The name splits at underscores: for "thumb_1765840000000_0000.jpg" the middle part is the
  // stamp, and the last part repeats its final four digits before the extension.
  const QString ms = meta.name.section(u'_', 1, 1);
  EXPECT_EQ(meta.name, QStringLiteral("thumb_%1_%2.jpg").arg(ms, ms.right(4)));
  EXPECT_EQ(meta.contentType, QStringLiteral("image/jpeg"));
  EXPECT_EQ(metadataValue(meta, QStringLiteral("dimensions")), QStringLiteral("300x300"));
  EXPECT_EQ(metadataValue(meta, QStringLiteral("type")), QStringLiteral("thumbnail"));
  EXPECT_EQ(metadataValue(meta, QStringLiteral("originalFile")), QStringLiteral("wide.jpg"));
  // The size noted in the metadata is that of the stored thumbnail, not of the source picture.
  EXPECT_EQ(metadataValue(meta, QStringLiteral("thumbnailSize")), QString::number(meta.size));

  QFile f(source);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // makeThumbnail works on bytes alone, so the pixels can be checked without downloading the
  // stored object.
  const QImage thumb = QImage::fromData(ImageUploadService::makeThumbnail(f.readAll()));
  ASSERT_EQ(thumb.size(), QSize(300, 300));
  // Samples the middle column. The picture fills rows 75 to 224, so 72 and 228 lie in the bands,
  // and 78 and 222 in the picture. Staying three rows off each edge leaves room for JPEG blur.
  auto brightness = [&](int y) { return qGray(thumb.pixel(150, y)); };
  EXPECT_LT(brightness(10), 20);
  EXPECT_LT(brightness(72), 20);
  EXPECT_GT(brightness(78), 230);
  EXPECT_GT(brightness(150), 230);
  EXPECT_GT(brightness(222), 230);
  EXPECT_LT(brightness(228), 20);

  // Orientation 6: stored 1000 x 500 (left dark, right light) shows 500 x 1000, dark on top.
  QImage stored(1000, 500, QImage::Format_RGB32);
  stored.fill(QColor(250, 250, 250));
  // The painter is a temporary and ends with this statement, so the drawing is finished before the
  // image is encoded.
  QPainter(&stored).fillRect(0, 0, 500, 500, QColor(20, 20, 200));
  // Orientation 6 asks for a quarter turn clockwise, which takes the left edge to the top. The 500
  // x 1000 result scales to 150 x 300, with bands over columns 0 to 74 and 225 to 299.
  const QImage upright = QImage::fromData(ImageUploadService::makeThumbnail(testing::jpegWithOrientation(stored, 6)));
  ASSERT_EQ(upright.size(), QSize(300, 300));
  EXPECT_LT(qGray(upright.pixel(20, 150)), 20);   // band at the side
  // The blue channel is read because this colour's grey value is only about 48, which would be
  // hard to tell from a black band.
  EXPECT_GT(qBlue(upright.pixel(150, 40)), 150);  // the dark-blue half is now on top
  EXPECT_GT(qGray(upright.pixel(150, 260)), 230);

  const QString narrow = dir.path() + QStringLiteral("/narrow.png");
  // One short side is enough for a refusal, however long the other one is.
  ASSERT_TRUE(QImage(9, 2000, QImage::Format_RGB32).save(narrow, "PNG"));
  EXPECT_EQ(failureOf(ImageUploadService::generateThumbnail(QStringLiteral("a1"), narrow, QStringLiteral("p1"))),
            QStringLiteral("Failed to generate thumbnail: Image too small for thumbnail generation: 9x2000"));
  // Bytes that cannot be decoded fail before there is a size to judge, so they get a different
  // text.
  const QString junk = writeJunk(QStringLiteral("junk.jpg"), 100);
  EXPECT_EQ(failureOf(ImageUploadService::generateThumbnail(QStringLiteral("a1"), junk, QStringLiteral("p1"))),
            QStringLiteral("Failed to generate thumbnail: Could not decode image for thumbnail generation"));
}

TEST_F(ImageUploadTest, IdsHoldingPercentSignsStayAsGiven) {
  // An id is text from a record: a "%3" inside it is not a place for the stamp.
  QImage picture(400, 200, QImage::Format_RGB32);
  picture.fill(QColor(120, 120, 120));
  const QString source = dir.path() + QStringLiteral("/p.jpg");
  ASSERT_TRUE(picture.save(source, "JPEG", 90));
  // With chained QString::arg calls, a marker brought in by an id would be filled by a later
  // argument: "p%3" could end up as "p" followed by the stamp.
  const QString url = run(ImageUploadService::generateThumbnail(QStringLiteral("a%4"), source, QStringLiteral("p%3")));
  const FullMetadata meta = metadataOf(url);
  EXPECT_TRUE(meta.fullPath.startsWith(QStringLiteral("projects/p%3/albums/a%4/thumbnails/thumb_")))
      << meta.fullPath.toStdString();
  EXPECT_TRUE(meta.name.startsWith(QStringLiteral("thumb_"))) << meta.name.toStdString();
  // A percent sign here would be a place left unfilled because its argument had gone into one of
  // the ids.
  EXPECT_FALSE(meta.name.contains(u'%')) << meta.name.toStdString();
}

TEST_F(ImageUploadTest, IdsThatAreNotOneSegmentAreRefusedBeforeAnythingIsStored) {
  const QString source = dir.path() + QStringLiteral("/p.jpg");
  ASSERT_TRUE(testing::writeImage(source, testing::gradientImage(400, 300), "JPEG"));
  // A neighbour's objects, which a nesting id would reach into.
  run(ImageUploadService::uploadImage(QStringLiteral("a"), source, QStringLiteral("2024")));
  // Listed from the root and not from "projects", so an object that escaped to another place would
  // be noticed too.
  const QStringList before = allObjects(CloudStorage::instance().ref());
  ASSERT_EQ(before.size(), 1);

  // Without a fileName the service generates one. The refused text leaves out the prefix, as
  // uploads and thumbnails put different words in front of it.
  struct Case {
    QString album, project;
    std::optional<QString> fileName;
    QString refused;
  };
  // Each row has one bad part and the others good, so the message must name the right one. ".."
  // holds no slash and is refused as well, since it does not name a segment of its own.
  const Case cases[] = {
      {QStringLiteral("a1"), QStringLiteral("2024/06-ivanovi"), std::nullopt,
       QStringLiteral("Invalid project id: 2024/06-ivanovi")},
      {QStringLiteral("a/b"), QStringLiteral("p1"), std::nullopt, QStringLiteral("Invalid album id: a/b")},
      {QStringLiteral(".."), QStringLiteral("p1"), std::nullopt, QStringLiteral("Invalid album id: ..")},
      {QStringLiteral("a1"), QStringLiteral("p1"), QStringLiteral("../../2024/albums/a/pages/x"),
       QStringLiteral("Invalid file name: ../../2024/albums/a/pages/x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused.toStdString());
    EXPECT_EQ(failureOf(ImageUploadService::uploadImage(c.album, source, c.project, c.fileName)),
              QStringLiteral("Failed to upload image: ") + c.refused);
    // generateThumbnail takes no file name, so the row with a bad one applies to uploads only.
    if (!c.fileName)
      EXPECT_EQ(failureOf(ImageUploadService::generateThumbnail(c.album, source, c.project)),
                QStringLiteral("Failed to generate thumbnail: ") + c.refused);
  }
  // Comparing the paths, not just their number, would also reveal an object that had been replaced
  // by one elsewhere.
  EXPECT_EQ(allObjects(CloudStorage::instance().ref()), before) << "nothing new is stored";
}

}  // namespace
}  // namespace tarnovella
