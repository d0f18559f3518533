// The shared picture loader against a loopback server: one fetch per address, kept pictures, refused schemes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QHttpServer>
#include <QImage>
#include <QTest>

#include <memory>

#include "core/services/network_image_loader.h"
#include "support/image_makers.h"

namespace tarnovella {
namespace {

QByteArray pngOf(const QSize& size, const QColor& colour) {
  return testing::encodeImage(testing::solidImage(size.width(), size.height(), colour), "PNG");
}

class NetworkImageLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetworkImageLoader::clearCache();
    NetworkImageLoader::setFetching(true);
    pictures[QStringLiteral("wide")] = pngOf(QSize(8, 4), Qt::red);
    pictures[QStringLiteral("tall")] = pngOf(QSize(3, 9), Qt::blue);
    pictures[QStringLiteral("junk")] = QByteArrayLiteral("not a picture");
    server.route(QStringLiteral("/pic/<arg>"), [this](const QString& name) {
      ++hits[name];
      if (!pictures.contains(name)) return QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound);
      return QHttpServerResponse(QByteArrayLiteral("image/png"), pictures.value(name));
    });
    port = server.listen(QHostAddress::LocalHost, 0);
    ASSERT_GT(port, 0);
  }
  void TearDown() override {
    NetworkImageLoader::clearCache();
    NetworkImageLoader::setFetching(true);
  }

  QString url(const QString& name) const { return QStringLiteral("http://127.0.0.1:%1/pic/%2").arg(port).arg(name); }

  QHash<QString, QByteArray> pictures;
  QHash<QString, int> hits;
  QHttpServer server;
  quint16 port = 0;
};

TEST_F(NetworkImageLoaderTest, RequestsForOneAddressShareOneFetchAndTheResultIsKept) {
  QObject first;
  QObject second;
  QList<QSize> got;
  NetworkImageLoader::load(url("wide"), &first, [&](const QPixmap& p) { got << p.size(); });
  NetworkImageLoader::load(url("wide"), &second, [&](const QPixmap& p) { got << p.size(); });
  NetworkImageLoader::load(url("tall"), &second, [&](const QPixmap& p) { got << p.size(); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() == 3; }, 5000));
  EXPECT_EQ(got.count(QSize(8, 4)), 2);
  EXPECT_EQ(got.count(QSize(3, 9)), 1);
  EXPECT_EQ(hits.value("wide"), 1) << "the second request waited for the first fetch";
  EXPECT_EQ(NetworkImageLoader::cached(url("wide")).size(), QSize(8, 4));

  // A kept picture is handed over at once, without a request, even with fetching off.
  NetworkImageLoader::setFetching(false);
  QSize now;
  NetworkImageLoader::load(url("tall"), &first, [&](const QPixmap& p) { now = p.size(); });
  EXPECT_EQ(now, QSize(3, 9));
  EXPECT_EQ(hits.value("tall"), 1);
}

TEST_F(NetworkImageLoaderTest, FailuresAreNotKeptAndAreTriedAgain) {
  QObject receiver;
  int calls = 0;
  for (const char* name : {"missing", "junk"}) {
    SCOPED_TRACE(name);
    NetworkImageLoader::load(url(name), &receiver, [&](const QPixmap&) { ++calls; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return hits.value(name) == 1; }, 5000));
    // Asking again joins the failing fetch while it runs, and starts a new one once it has failed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          NetworkImageLoader::load(url(name), &receiver, [&](const QPixmap&) { ++calls; });
          return hits.value(name) == 2;
        },
        5000));
    EXPECT_TRUE(NetworkImageLoader::cached(url(name)).isNull());
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(NetworkImageLoaderTest, AGoneReceiverIsNotCalledButThePictureIsKept) {
  auto receiver = std::make_unique<QObject>();
  bool called = false;
  NetworkImageLoader::load(url("wide"), receiver.get(), [&](const QPixmap&) { called = true; });
  receiver.reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !NetworkImageLoader::cached(url("wide")).isNull(); }, 5000));
  EXPECT_FALSE(called);
}

TEST_F(NetworkImageLoaderTest, OnlyHttpAndHttpsAddressesAreFetched) {
  EXPECT_TRUE(NetworkImageLoader::isFetchable(url("wide")));
  EXPECT_TRUE(NetworkImageLoader::isFetchable(QStringLiteral("https://127.0.0.1/pic/wide")));
  const QByteArray png = pictures.value("wide").toBase64();
  const QStringList refused = {QString(),
                               QStringLiteral("file:///etc/hostname"),
                               QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png),
                               QStringLiteral("ftp://127.0.0.1:%1/pic/wide").arg(port),
                               QStringLiteral("/pic/wide"),
                               QStringLiteral("http://exa mple.com/%zz")};
  QObject receiver;
  int calls = 0;
  for (const QString& address : refused) {
    EXPECT_FALSE(NetworkImageLoader::isFetchable(address)) << address.toStdString();
    NetworkImageLoader::load(address, &receiver, [&](const QPixmap&) { ++calls; });
  }
  // Fetching off: nothing goes out for an address that is not kept.
  NetworkImageLoader::setFetching(false);
  NetworkImageLoader::load(url("tall"), &receiver, [&](const QPixmap&) { ++calls; });
  QTest::qWait(100);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(hits.value("tall"), 0);
}

}  // namespace
}  // namespace tarnovella
