// Album PDF: page images served on loopback, the document checked with poppler's tools, the upload on the
// real cloud stand-in.
#include "support/cloud_channel_fixture.h"
#include "core/cloud/cloud_storage.h"
#include "core/config/app_config.h"
#include "core/services/pdf_generation_service.h"
#include "support/image_makers.h"
#include "support/tasks.h"
#include "support/virtual_time.h"
#include "tv/work_registry.h"

#include <QBuffer>
#include <QHttpServer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include "core/async/clock.h"
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnovella {
namespace {

using testing::run;

// Encodes a one-colour picture at quality 85. With a single colour throughout, a test can probe
// one pixel and allow only a small margin for JPEG loss.
QByteArray jpegOf(int w, int h, QColor color) {
  return testing::encodeImage(testing::solidImage(w, h, color), "JPEG", 85);
}

// Returns standard output alone. The exit code and error stream are dropped, so a tool that fails
// to start shows up as an empty string and is caught by the caller's checks on the text.
QString runTool(const QString& tool, const QStringList& args) {
  QProcess p;
  p.start(tool, args);
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// "Page    3 size: 841.89 x 400 pts" lines of pdfinfo, as heights in page order.
std::vector<double> pageHeights(const QString& pdf) {
  // A page range makes pdfinfo print one size line per page instead of a single one for the
  // document; 999 is merely past the end of the albums used here.
  const QString info = runTool(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                                           QStringLiteral("-l"), QStringLiteral("999"), pdf});
  std::vector<double> heights;
  static const QRegularExpression line(QStringLiteral("Page +\\d+ size: +([\\d.]+) x ([\\d.]+) pts"));
  for (auto it = line.globalMatch(info); it.hasNext();) {
    const auto m = it.next();
    // The width is compared as text, exactly as pdfinfo prints it. EXPECT is needed here, as
    // gtest's ASSERT macros can only be used in functions returning void.
    EXPECT_EQ(m.captured(1), QStringLiteral("841.89"));
    heights.push_back(m.captured(2).toDouble());
  }
  return heights;
}

AlbumPageEntity page(const QString& id, const QString& url, int order) {
  AlbumPageEntity p;
  p.id = id;
  p.imageUrl = url;
  p.order = order;
  return p;
}

// Serves the pictures in `images` over loopback HTTP. The server has no thread of its own, so
// requests are answered only while the test thread's event loop turns.
class AlbumPdfTest : public testing::CloudChannelFixture {
 protected:
  void SetUp() override {
    CloudChannelFixture::SetUp();
    // The shapes cover the ways the 1000-pixel limit can apply: too wide, far too wide, too tall,
    // and a square that already sits on the limit.
    images[QStringLiteral("wide")] = jpegOf(3000, 1500, QColor(200, 40, 40));
    images[QStringLiteral("panorama")] = jpegOf(4000, 1000, QColor(40, 200, 40));
    images[QStringLiteral("tower")] = jpegOf(1000, 4000, QColor(40, 40, 200));
    images[QStringLiteral("square")] = jpegOf(1000, 1000, QColor(200, 200, 40));
    // The table is looked up at request time, so a test may add pictures after SetUp. A name that
    // is not in it gets a 404, which is what the "missing" page of album() relies on.
    server.route(QStringLiteral("/img/<arg>"), [this](const QString& name) {
      if (!images.contains(name)) return QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound);
      return QHttpServerResponse(QByteArrayLiteral("image/jpeg"), images.value(name));
    });
    // Port 0 lets the system pick a free one, and listen() returns the one chosen, or 0 on
    // failure. The addresses made by url() are valid only after this.
    port = server.listen(QHostAddress::LocalHost, 0);
    ASSERT_GT(port, 0);
  }
  QString url(const QString& name) const { return QStringLiteral("http://127.0.0.1:%1/img/%2").arg(port).arg(name); }

  // Builds a fresh album on each call, so a test can change its copy, as the one with no pages
  // does, without touching another. Needs the port, hence a finished SetUp.
  DigitalAlbumEntity album() const {
    DigitalAlbumEntity a;
    a.id = QStringLiteral("album-1");
    a.projectId = QStringLiteral("p1");
    // Cyrillic here and Chinese in the description, so that a single Latin font cannot draw the
    // cover; the text and font checks on the document depend on both scripts.
    a.name = QStringLiteral("Сватба на Мария и Иван");
    a.description = QStringLiteral("Юни 2026 · 婚礼写真");
    // Stored order differs from page order; the 404 page sits third.
    a.pages = {page(QStringLiteral("s"), url(QStringLiteral("square")), 5),
               page(QStringLiteral("w"), url(QStringLiteral("wide")), 1),
               page(QStringLiteral("p"), url(QStringLiteral("panorama")), 2),
               page(QStringLiteral("m"), url(QStringLiteral("missing")), 3),
               page(QStringLiteral("t"), url(QStringLiteral("tower")), 4)};
    return a;
  }

  // Declared before the server and therefore destroyed after it, since the route handler reads
  // this table.
  QHash<QString, QByteArray> images;
  QHttpServer server;
  quint16 port = 0;
  QTemporaryDir dir;
};

TEST_F(AlbumPdfTest, ImagesAreShrunkAndFailuresKept) {
  // The temporary album lives until the end of the full expression, so its pages outlast the run()
  // call.
  const PdfProcessedImages entries = run(PdfGenerationService::downloadAndProcessImages(album().pages));
  // A failed page still yields an entry under its page id, so all five are here. ASSERT stops the
  // test before at() is asked for an id that is absent.
  ASSERT_EQ(entries.size(), 5u);
  // The longer side is brought to 1000 and the ratio kept: 3000x1500 is divided by 3 into
  // 1000x500, 4000x1000 by 4 into 1000x250, and 1000x4000 by 4 into 250x1000. The 1000x1000 square
  // stays as it is.
  EXPECT_EQ(QSize(entries.at(QStringLiteral("w")).width, entries.at(QStringLiteral("w")).height), QSize(1000, 500));
  EXPECT_EQ(entries.at(QStringLiteral("w")).originalWidth, 3000);
  EXPECT_EQ(QSize(entries.at(QStringLiteral("p")).width, entries.at(QStringLiteral("p")).height), QSize(1000, 250));
  EXPECT_EQ(QSize(entries.at(QStringLiteral("t")).width, entries.at(QStringLiteral("t")).height), QSize(250, 1000));
  EXPECT_EQ(QSize(entries.at(QStringLiteral("s")).width, entries.at(QStringLiteral("s")).height), QSize(1000, 1000));
  // Decodes the stored bytes as well, because the width and height fields alone would not show
  // that the data was really re-encoded at the smaller size.
  EXPECT_EQ(QImage::fromData(entries.at(QStringLiteral("w")).bytes).size(), QSize(1000, 500));
  const PdfPageEntry& missing = entries.at(QStringLiteral("m"));
  EXPECT_FALSE(missing.hasBytes());
  // The prefix stands twice because the error is wrapped at two levels; removing either wrap
  // changes the text compared here.
  EXPECT_EQ(missing.error, QStringLiteral("Failed to download image: Failed to download image: HTTP 404"));
  EXPECT_EQ(missing.url, url(QStringLiteral("missing")));

  // Only web addresses are fetched.
  const QString local = dir.path() + QStringLiteral("/secret.jpg");
  // The local file is a real, readable JPEG, so a refusal can only come from the address and not
  // from a file that could not be opened.
  ASSERT_TRUE(testing::writeBytes(local, jpegOf(20, 20, Qt::red)));
  // A file address, a bare path with no scheme at all, and a network scheme other than HTTP must
  // all end in the same refusal, reported in the entry and not thrown.
  for (const QString& address : {QStringLiteral("file://") + local, local, QStringLiteral("ftp://127.0.0.1/x.jpg")}) {
    const PdfPageEntry e = run(PdfGenerationService::processSingleImage(page(QStringLiteral("x"), address, 1)));
    EXPECT_FALSE(e.hasBytes()) << address.toStdString();
    EXPECT_TRUE(e.error.startsWith(QStringLiteral("Failed to download image: Unsupported address scheme")))
        << e.error.toStdString();
  }
}

TEST_F(AlbumPdfTest, DocumentPagesFontsAndCover) {
  // pdfinfo stands for the whole poppler-utils package, which also brings pdftotext, pdffonts,
  // pdfimages and pdftoppm used further down.
  if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty()) GTEST_SKIP() << "poppler-utils missing";
  const DigitalAlbumEntity a = album();
  PdfGenerationData data{a, run(PdfGenerationService::downloadAndProcessImages(a.pages))};
  // The data is moved into the call, so only `a` may be used afterwards.
  const QByteArray pdf = run(PdfGenerationService::generatePdfInWorker(std::move(data)));
  ASSERT_TRUE(pdf.startsWith("%PDF-1.4"));
  const QString file = dir.path() + QStringLiteral("/album.pdf");
  ASSERT_TRUE(testing::writeBytes(file, pdf));

  // Cover, then pages by order: wide (1), panorama (2), missing (3), tower (4), square (5).
  const std::vector<double> heights = pageHeights(file);
  // One cover and five pages; the page that failed to download keeps its place and is not left
  // out.
  ASSERT_EQ(heights.size(), 6u);
  EXPECT_DOUBLE_EQ(heights[0], 400);
  // Height follows from the fixed width and the picture's ratio: 841.89 * 500 / 1000 = 420.945.
  // The tolerance covers the rounding in pdfinfo's output. Results outside 400 to 1200 are
  // clamped, as the panorama and the tower show.
  EXPECT_NEAR(heights[1], 420.945, 0.01);
  EXPECT_DOUBLE_EQ(heights[2], 400);   // 210.47 raised
  EXPECT_DOUBLE_EQ(heights[3], 300);   // failed page
  EXPECT_DOUBLE_EQ(heights[4], 1200);  // 3367.56 lowered
  EXPECT_NEAR(heights[5], 841.89, 0.01);

  // The final "-" sends the text to standard output, where runTool picks it up. Finding the titles
  // also shows that the embedded fonts map their glyphs back to Unicode, without which extraction
  // would not give these words.
  const QString text = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
  EXPECT_TRUE(text.contains(QStringLiteral("Сватба на Мария и Иван"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("婚礼写真")));
  // The count on the cover includes the page whose picture could not be loaded.
  EXPECT_TRUE(text.contains(QStringLiteral("Digital Album - 5 Pages")));
  EXPECT_TRUE(text.contains(QStringLiteral("Generated on ")));
  EXPECT_TRUE(text.contains(QStringLiteral("Page 3 - Image Error")));
  EXPECT_TRUE(text.contains(QStringLiteral("Failed to load image")));

  // Every font embedded; the page images are the JPEG data itself.
  const QString fonts = runTool(QStringLiteral("pdffonts"), {file});
  // The first two lines of pdffonts are the column titles and a row of dashes; what remains is one
  // line per font.
  const QStringList fontLines = fonts.split(u'\n', Qt::SkipEmptyParts).mid(2);
  ASSERT_FALSE(fontLines.isEmpty()) << fonts.toStdString();
  for (const QString& line : fontLines) EXPECT_TRUE(line.contains(QStringLiteral(" yes "))) << line.toStdString();
  EXPECT_TRUE(fonts.contains(QStringLiteral("DejaVu")));
  EXPECT_TRUE(fonts.contains(QStringLiteral("Noto")));
  const QString imagesList = runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), file});
  // Four and not five, as the failed page has no picture to embed.
  EXPECT_EQ(imagesList.count(QStringLiteral(" jpeg ")), 4) << imagesList.toStdString();

  // The cover drawn by poppler: the gradient from deep blue, white text in the middle.
  const QString prefix = dir.path() + QStringLiteral("/cover");
  // At 72 dpi one pixel equals one point, so the 841.89 x 400 cover becomes about 842 x 400
  // pixels. pdftoppm pads page numbers to the digits of the page count; with six pages the file
  // ends in "-1.png", with ten or more it would not.
  runTool(QStringLiteral("pdftoppm"),
          {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-r"),
           QStringLiteral("72"), QStringLiteral("-png"), file, prefix});
  const QImage cover(prefix + QStringLiteral("-1.png"));
  ASSERT_FALSE(cover.isNull());
  EXPECT_NEAR(cover.width(), 842, 1);
  EXPECT_NEAR(cover.height(), 400, 1);
  // Probed a little inside the corner, away from the edge pixels that the fractional page width
  // may blend.
  const QColor corner = cover.pixelColor(2, 2);
  EXPECT_LT(corner.red(), 40);
  EXPECT_GT(corner.blue(), 140);
  if (!qEnvironmentVariableIsEmpty("TV_KEEP_COVER")) {  // for looking at by hand
    cover.save(qEnvironmentVariable("TV_KEEP_COVER"));
    // QFile::copy does not overwrite, so a PDF kept from an earlier run has to be removed first
    // for this one to be stored.
    QFile::copy(file, qEnvironmentVariable("TV_KEEP_COVER") + QStringLiteral(".pdf"));
  }
  // Counts nearly white pixels in a 640 x 200 window in the middle, 128000 in all. More than 500
  // means text was really drawn there, while its exact shape and position stay free to change.
  int white = 0;
  for (int x = 100; x < 740; ++x)
    for (int y = 100; y < 300; ++y) white += qGray(cover.pixel(x, y)) > 240;
  EXPECT_GT(white, 500);
}

TEST_F(AlbumPdfTest, GeneratedAndStoredOnTheCloud) {
  const QString address = run(PdfGenerationService::generateAlbumPdf(album(), QStringLiteral("p1")));
  ASSERT_TRUE(address.startsWith(QStringLiteral("http://127.0.0.1:"))) << address.toStdString();
  const FullMetadata meta = run(CloudStorage::instance().refFromURL(address).getMetadata());
  // Only the two ends of the path are compared, since the part of the file name after "album_" is
  // not fixed by the test.
  EXPECT_TRUE(meta.fullPath.startsWith(QStringLiteral("projects/p1/albums/album-1/album_")));
  EXPECT_TRUE(meta.fullPath.endsWith(QStringLiteral(".pdf")));
  EXPECT_EQ(meta.contentType, QStringLiteral("application/pdf"));
  // Copied into a std::map so that operator[] gives an empty string for an absent key, which then
  // fails the comparison instead of breaking off the test.
  std::map<QString, QString> custom(meta.customMetadata.begin(), meta.customMetadata.end());
  EXPECT_EQ(custom[QStringLiteral("type")], QStringLiteral("album_pdf"));
  EXPECT_EQ(custom[QStringLiteral("albumId")], QStringLiteral("album-1"));
  EXPECT_FALSE(custom[QStringLiteral("uploadedAt")].isEmpty());

  QNetworkAccessManager nam;
  // A plain request with no credentials: the returned address alone must be enough to fetch the
  // document.
  QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(address)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 10000));
  EXPECT_TRUE(reply->readAll().startsWith("%PDF-1.4"));
  reply->deleteLater();

  DigitalAlbumEntity empty = album();
  empty.pages = {};
  // FAIL() records the failure and returns from the test, so reaching it means that no exception
  // came. The catch blocks compare the message because its wording is part of what callers
  // receive.
  try {
    run(PdfGenerationService::generateAlbumPdf(empty, QStringLiteral("p1")));
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Failed to generate PDF: Exception: Album must have at least one page to generate PDF");
  }
  try {
    // A project id containing slashes would shift the storage path:
    // "projects/p1/albums/other/albums/album-1/..." would lie under another album of p1. It must
    // be refused before it becomes part of a path.
    run(PdfGenerationService::generateAlbumPdf(album(), QStringLiteral("p1/albums/other")));
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Failed to generate PDF: Exception: Invalid project id: p1/albums/other");
  }
  // Here only the wrapping prefix is compared, and the cause that follows it is left open; the
  // canceled upload below has its whole message pinned.
  faults().cutUploadsAfter(0, "unauthorized");
  try {
    run(PdfGenerationService::generateAlbumPdf(album(), QStringLiteral("p1")));
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
        QStringLiteral("Failed to generate PDF: Exception: Failed to upload PDF: ")))
        << e.what();
  }
  // An upload that ends in another state reads like every other upload failure.
  faults().cutUploadsAfter(0, "canceled");
  try {
    run(PdfGenerationService::generateAlbumPdf(album(), QStringLiteral("p1")));
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "Failed to generate PDF: Exception: Failed to upload PDF: PDF upload failed with state: canceled");
  }
}

TEST_F(AlbumPdfTest, AReusedBodyHoldsOnlyItsOwnPagesBytes) {
  // Pages read one after another into the same blocks: a page cut short after a whole one of the same
  // picture must not be made whole by the bytes the block still holds.
  const QByteArray whole = jpegOf(2000, 1400, QColor(220, 30, 30));
  // Added after SetUp, which works because the route handler reads the table anew for each
  // request.
  images[QStringLiteral("whole")] = whole;
  // A JPEG states its size and tables at the start, so the first half still decodes as a picture
  // of full dimensions with its lower part lacking data. That is why this page gets bytes and not
  // an error.
  images[QStringLiteral("cut")] = whole.left(whole.size() / 2);
  // Batches of two: by the third batch every block the cut page can be given has held the whole one.
  const QStringList names = {QStringLiteral("whole"), QStringLiteral("whole"), QStringLiteral("whole"),
                             QStringLiteral("whole"), QStringLiteral("cut"),   QStringLiteral("whole")};
  std::vector<AlbumPageEntity> pages;
  for (int i = 0; i < names.size(); ++i) pages.push_back(page(QStringLiteral("p%1").arg(i), url(names[i]), i));
  const PdfProcessedImages entries =
      run(PdfGenerationService::downloadAndProcessImages(AlbumPageList(std::move(pages))));
  ASSERT_EQ(entries.size(), 6u);
  const auto decoded = [&](int i) { return QImage::fromData(entries.at(QStringLiteral("p%1").arg(i)).bytes); };
  // The thresholds leave room for JPEG loss around the source colour 220, 30, 30, yet exclude the
  // filler a decoder leaves where data ran out.
  const auto reddish = [](QColor c) { return c.red() > 180 && c.green() < 80 && c.blue() < 80; };
  // Index 4, the cut page, is left out. The others are halved from 2000x1400 to 1000x700, and row
  // 690 near the bottom proves that their last bytes arrived too.
  for (int i : {0, 1, 2, 3, 5}) {
    const QImage page = decoded(i);
    ASSERT_EQ(page.size(), QSize(1000, 700));
    EXPECT_TRUE(reddish(page.pixelColor(500, 690))) << "whole page " << i;
  }
  // The cut page decodes as far as its bytes go (as it did when every page had a block of its own).
  const QImage cut = decoded(4);
  ASSERT_EQ(cut.size(), QSize(1000, 700));
  // Row 10 lies in the half that was sent, row 690 in the half that was not. Red at the bottom
  // could only come from what an earlier whole page left in the block.
  EXPECT_TRUE(reddish(cut.pixelColor(500, 10)));
  EXPECT_FALSE(reddish(cut.pixelColor(500, 690))) << "the bytes of the whole page showed through";
}

// Pages stored on the stand-in, of some size, downloaded and shrunk in virtual time: while a download or a shrink is
// under way the clock stands still, so that no page meets its 30 s limit early, however slow the machine.
TEST_F(AlbumPdfTest, ADownloadOrAShrinkUnderWayKeepsVirtualTimeStill) {
  std::vector<AlbumPageEntity> pages;
  for (int i = 0; i < 6; ++i) {
    const QString name = QStringLiteral("projects/p1/albums/album-1/pages/page_%1").arg(i);
    const StorageReference ref = CloudStorage::instance().ref(name);
    // Uploads and address lookups finish before the virtual clock is installed, so they neither
    // depend on it nor add to the time measured at the end.
    run(ref.putData(jpegOf(4000, 3000, QColor(40 * i, 90, 160))).result());
    pages.push_back(page(QStringLiteral("p%1").arg(i), run(ref.getDownloadURL()), i));
  }
  VirtualClock clock;
  ScopedClock scoped(clock);
  testing::VirtualTime time(clock);
  // watch() is used in place of run() because the test must drive the clock itself while the task
  // is pending.
  auto entries = watch(PdfGenerationService::downloadAndProcessImages(AlbumPageList(std::move(pages))));
  ASSERT_TRUE(time.runUntil([&] { return entries.isDone(); }));
  ASSERT_EQ(entries.value().size(), 6u);
  for (const auto& [id, entry] : entries.value()) {
    EXPECT_TRUE(entry.hasBytes()) << id.toStdString() << ": " << entry.error.toStdString();
    EXPECT_EQ(QSize(entry.width, entry.height), QSize(1000, 750)) << id.toStdString();
  }
  // Only the pauses between batches passed.
  EXPECT_EQ(clock.nowMs(), 200);
}

TEST(AlbumPdfDownloadTest, ABodyShorterOrLongerThanItsAnnouncedLength) {
  const QByteArray jpeg = jpegOf(1600, 1200, QColor(30, 160, 30));
  // Answers /short with a length 1000 bytes larger than it sends before it hangs up, /long with bytes past
  // the length it announces.
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  // Raw sockets allow a Content-Length that does not match the body. The lambdas hold references
  // to `jpeg` and `server`, which outlive the sockets: these are children of the server, and
  // `jpeg` is declared before it.
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    QTcpSocket* socket = server.nextPendingConnection();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &jpeg] {
      const QByteArray request = socket->readAll();
      const bool shortBody = request.contains("GET /short");
      // The short answer still carries the complete JPEG and would decode without trouble; only
      // comparing the received length with the announced one can tell that the body was cut.
      const qsizetype announced = shortBody ? jpeg.size() + 1000 : jpeg.size();
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + QByteArray::number(announced) +
                    "\r\n\r\n");
      socket->write(jpeg);
      // The surplus follows the announced length and the connection is left open, so the client
      // has to finish by counting bytes and not by waiting for the close.
      if (!shortBody) socket->write(QByteArray(5000, 'x'));
      // disconnectFromHost() closes only after the pending bytes are written, so the client
      // receives all of the picture before the connection ends early.
      if (shortBody) socket->disconnectFromHost();
    });
  });
  const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());
  const PdfPageEntry cut = run(PdfGenerationService::processSingleImage(page(QStringLiteral("s"), base + "short", 1)));
  EXPECT_FALSE(cut.hasBytes());
  EXPECT_TRUE(cut.error.startsWith(QStringLiteral("Failed to download image: "))) << cut.error.toStdString();
  const PdfPageEntry longer =
      run(PdfGenerationService::processSingleImage(page(QStringLiteral("l"), base + "long", 1)));
  // Bytes past the announced length do no harm to the page: 1600x1200 is shrunk to 1000x750 as
  // usual and the original size is kept.
  ASSERT_TRUE(longer.hasBytes()) << longer.error.toStdString();
  EXPECT_EQ(QSize(longer.width, longer.height), QSize(1000, 750));
  EXPECT_EQ(QSize(longer.originalWidth, longer.originalHeight), QSize(1600, 1200));
}

TEST(AlbumPdfDownloadTest, SilentServerTimesOutInVirtualTimeAndItsDownloadStops) {
  // A server that accepts and never answers; it sees its connection dropped once the download has stopped.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  std::vector<QTcpSocket*> held;
  int dropped = 0;
  QObject::connect(&silent, &QTcpServer::newConnection, [&] {
    QTcpSocket* socket = silent.nextPendingConnection();
    QObject::connect(socket, &QTcpSocket::disconnected, [&dropped] { ++dropped; });
    held.push_back(socket);
  });
  VirtualClock clock;
  // Installed before the download starts, so that its time limit is set on the virtual clock and
  // 30 seconds pass without real waiting.
  ScopedClock scoped(clock);
  testing::VirtualTime time(clock);
  auto entry = watch(PdfGenerationService::processSingleImage(
      page(QStringLiteral("x"), QStringLiteral("http://127.0.0.1:%1/slow.jpg").arg(silent.serverPort()), 1)));
  // Waits in real time for the connection, so the time limit is tested on a download that has
  // truly reached the server.
  ASSERT_TRUE(testing::waitUntil([&] { return !held.empty(); }));
  {
    // A download under way normally keeps virtual time still, and this one would do so for good.
    // One holding is taken for the one stalled download, for this block only, so that the clock
    // can reach the limit.
    const WorkRegistry::Held holding("album page downloads");
    ASSERT_TRUE(time.runUntil([&] { return entry.isDone(); }));
  }
  // Exactly the limit: the entry is complete at the moment the timer fires, with nothing further
  // added.
  EXPECT_EQ(clock.nowMs(), 30'000);
  EXPECT_EQ(entry.value().error, QStringLiteral("Image download timeout"));
  EXPECT_FALSE(entry.value().hasBytes());
  // The entry being done does not show that the transfer ended; the server seeing its connection
  // close does. The close arrives through the event loop, hence another wait.
  EXPECT_TRUE(testing::waitUntil([&] { return dropped == 1; }));
}

TEST(AlbumPdfDownloadTest, PagesGivenUpOnMidBodyLeaveTheBlocksToTheNextPagesWhole) {
  // The first batch's two pages send half their bodies and stall until they have run out of time; the rest of
  // their bodies, in another colour, comes after. The pages behind them are read into the same blocks.
  const QByteArray red = jpegOf(2000, 1400, QColor(220, 30, 30));
  // Same dimensions as the red picture but another colour, so late bytes from a stalled page would
  // be visible in a page that reuses its block.
  const QByteArray blue = jpegOf(2000, 1400, QColor(30, 30, 220));
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  std::vector<QTcpSocket*> stalled;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    QTcpSocket* socket = server.nextPendingConnection();
    // `socket` is captured by value because it is a local of the outer lambda, which has returned
    // by the time data arrives; the rest belongs to the test body and may be taken by reference.
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
      const bool stall = socket->readAll().contains("GET /stall");
      const QByteArray& body = stall ? blue : red;
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n");
      if (stall) {
        socket->write(body.left(body.size() / 2));
        stalled.push_back(socket);
      } else {
        socket->write(body);
        socket->disconnectFromHost();
      }
    });
  });
  const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());
  std::vector<AlbumPageEntity> pages;
  for (int i = 0; i < 6; ++i)
    pages.push_back(page(QStringLiteral("p%1").arg(i), base + (i < 2 ? "stall" : "whole"), i));
  VirtualClock clock;
  ScopedClock scoped(clock);
  testing::VirtualTime time(clock);
  auto entries = watch(PdfGenerationService::downloadAndProcessImages(AlbumPageList(std::move(pages))));
  // Both stalled pages must have sent their first halves before time moves, otherwise the limit
  // would pass without a body half read.
  ASSERT_TRUE(testing::waitUntil([&] { return stalled.size() == 2; }));
  {
    // The two stalled pages' time limits, the only timers yet.
    const WorkRegistry::Held first("album page downloads");
    const WorkRegistry::Held second("album page downloads");
    ASSERT_TRUE(time.runUntil([&] { return clock.nowMs() >= 30'000; }));
  }
  // Sends the part that left(size / 2) held back, after the pages have timed out. These bytes must
  // not land in blocks now used by the red pages.
  for (QTcpSocket* socket : stalled) socket->write(blue.mid(blue.size() / 2));
  // The pauses between batches pass on the clock; the later downloads' time limits never do.
  ASSERT_TRUE(time.runUntil([&] { return entries.isDone(); }));
  // The limit at 30000 ms plus two short pauses stays far below 60000; reaching that would mean
  // that a later page had also run out its 30 seconds.
  EXPECT_LT(clock.nowMs(), 60'000);
  const PdfProcessedImages& done = entries.value();
  ASSERT_EQ(done.size(), 6u);
  for (int i : {0, 1}) {
    const PdfPageEntry& entry = done.at(QStringLiteral("p%1").arg(i));
    EXPECT_FALSE(entry.hasBytes());
    EXPECT_EQ(entry.error, QStringLiteral("Image download timeout"));
    // A failed entry keeps the address it was asked for, as well as the error.
    EXPECT_EQ(entry.url, base + "stall");
  }
  for (int i = 2; i < 6; ++i) {
    const QImage picture = QImage::fromData(done.at(QStringLiteral("p%1").arg(i)).bytes);
    ASSERT_EQ(picture.size(), QSize(1000, 700)) << "page " << i;
    // Probes near the top and near the bottom, since stray blue data could spoil either half; a
    // blue pixel of about 30, 30, 220 fails both conditions.
    for (const QPoint at : {QPoint(500, 10), QPoint(500, 690)}) {
      const QColor c = picture.pixelColor(at);
      EXPECT_TRUE(c.red() > 180 && c.blue() < 80) << "page " << i << " at " << at.y() << ": " << c.name().toStdString();
    }
  }
}

TEST(AppConfigTest, ShareLinkAndDateForm) {
  EXPECT_EQ(AppConfig::generateShareUrl(QStringLiteral("012345")),
            AppConfig::webAppBaseUrl() + QStringLiteral("/app/albums/012345"));
  // The id goes into the link unchanged, with no percent-encoding: the space, slash and question
  // mark come out as they went in.
  EXPECT_EQ(AppConfig::generateShareUrl(QStringLiteral("a b/?")),
            AppConfig::webAppBaseUrl() + QStringLiteral("/app/albums/a b/?"));
  EXPECT_TRUE(AppConfig::webAppBaseUrl().startsWith(QStringLiteral("https://")));
  // The path appended to the base begins with a slash, so a trailing one here would give "//app"
  // in the share link.
  EXPECT_FALSE(AppConfig::webAppBaseUrl().endsWith(u'/'));
  // Day comes before month and neither is padded, while hour and minute have two digits: 7 March
  // at 9:05 reads "7/3/2026 at 09:05".
  EXPECT_EQ(PdfGenerationService::formatDate(QDateTime(QDate(2026, 3, 7), QTime(9, 5))),
            QStringLiteral("7/3/2026 at 09:05"));
}

}  // namespace
}  // namespace tarnovella
