// The shared picture loader against loopback servers: one download per address, decoding at the asked size,
// failures, progress, dropped downloads, the bounded cache and refused schemes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QHttpServer>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "core/services/network_image_loader.h"
#include "support/image_makers.h"
#include "support/tasks.h"

namespace tarnovella {
namespace {

// Waits on real decodes and downloads: generous, since a machine busy with builds may be slow; a passing run
// takes a fraction of it.
constexpr auto kLongWait = std::chrono::seconds(30);

QByteArray pngOf(const QSize& size, const QColor& colour) {
  return testing::encodeImage(testing::solidImage(size.width(), size.height(), colour), "PNG");
}

// Everything a request was told, by its callbacks.
struct Outcome {
  // Sizes are enough for these tests, so the pixmaps themselves are not held on to.
  QList<QSize> pictures;
  QStringList errors;
  QList<QPair<qint64, qint64>> progress;

  // The callbacks point at this object, so it has to stay in place until the request has ended or
  // its receiver is gone.
  PictureCallbacks callbacks() {
    return {.done = [this](const QPixmap& p) { pictures << p.size(); },
            .failed = [this](const QString& e) { errors << e; },
            .progress = [this](qint64 got, qint64 total) { progress << qMakePair(got, total); }};
  }
  // Progress alone does not count as an end; only a picture or an error does.
  bool ended() const { return !pictures.isEmpty() || !errors.isEmpty(); }
};

// One HTTP reply that trickles: the head at once, then the body in four parts a little apart (the network
// reports progress at most every 100 ms).
class SlowServer {
 public:
  // The handlers are connected before listening starts, so the first connection cannot be missed.
  // One socket is remembered, which suits a single download per server.
  explicit SlowServer(QByteArray body) : body_(std::move(body)) {
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      socket_ = server_.nextPendingConnection();
      // This is how a test sees from the server's side that the loader has given a download up.
      QObject::connect(socket_, &QTcpSocket::disconnected, [this] { closed_ = true; });
      QObject::connect(socket_, &QTcpSocket::readyRead, [this] {
        // A request may arrive in several pieces, so it is gathered until the blank line that ends
        // its head. The headSent_ flag keeps later data from starting a second reply.
        request_ += socket_->readAll();
        if (headSent_ || !request_.contains("\r\n\r\n")) return;
        headSent_ = true;
        // Sending the full length first lets the client report a total while the body is still on
        // its way.
        socket_->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                       QByteArray::number(body_.size()) + "\r\n\r\n");
        timer_.start();
      });
    });
    // Longer than the 100 ms between progress reports, so separate parts can give separate
    // reports.
    timer_.setInterval(150);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // The extra byte rounds up, so no fifth part is needed: 203 bytes go as 51, 51, 51 and 50,
      // where parts of 50 would leave 3 over.
      const qsizetype part = body_.size() / 4 + 1;
      if (socket_ && sent_ < body_.size()) socket_->write(body_.mid(sent_, part));
      sent_ += part;
      if (sent_ >= body_.size()) timer_.stop();
    });
    // Port 0 lets the system pick a free port, which url() then reads back; the address is of use
    // only after this call.
    server_.listen(QHostAddress::LocalHost, 0);
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/slow.png?token=secret").arg(server_.serverPort()); }
  qsizetype size() const { return body_.size(); }
  // Lets a test wait until a download is truly under way before it disturbs it.
  bool headSent() const { return headSent_; }
  bool closed() const { return closed_; }

 private:
  QByteArray body_;
  QTcpServer server_;
  // Stays owned by server_, as sockets from nextPendingConnection are its children.
  QTcpSocket* socket_ = nullptr;
  QTimer timer_;
  QByteArray request_;
  qsizetype sent_ = 0;
  bool headSent_ = false;
  bool closed_ = false;
};

// Many small pictures quickly: every request on a kept-alive connection is answered with one write, without
// waiting for the peer's acknowledgement (QHttpServer answers in pieces, which loopback delays by 40 ms).
class QuickServer {
 public:
  explicit QuickServer(QByteArray png) : png_(std::move(png)) {
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      // One signal may stand for several waiting connections, so the queue is emptied each time.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // Turns off the delay that holds back small writes until earlier ones are acknowledged.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          // Each connection keeps its own unread bytes, as requests from different sockets arrive
          // interleaved.
          QByteArray& pending = requests_[socket];
          pending += socket->readAll();
          // One read may hold several requests or only part of one. Each blank line ends a
          // request, which is answered and then cut from the front; an unfinished rest waits for
          // the next read.
          for (qsizetype end; (end = pending.indexOf("\r\n\r\n")) >= 0; pending.remove(0, end + 4)) {
            ++served;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                          QByteArray::number(png_.size()) + "\r\n\r\n" + png_);
          }
        });
      }
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }
  // The path is never looked at: the number only makes addresses differ, so that each is
  // downloaded and kept separately.
  QString url(int n) const { return QStringLiteral("http://127.0.0.1:%1/n%2").arg(server_.serverPort()).arg(n); }
  int served = 0;

 private:
  QByteArray png_;
  QTcpServer server_;
  QHash<QTcpSocket*, QByteArray> requests_;
};

// The loader's cache, limit and fetching switch are static and outlive a test, so they are put
// back both before and after each one.
class NetworkImageLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetworkImageLoader::clearCache();
    NetworkImageLoader::setFetching(true);
    NetworkImageLoader::setCacheLimit(NetworkImageLoader::defaultCacheLimit);
    pictures[QStringLiteral("wide")] = pngOf(QSize(80, 40), Qt::red);
    pictures[QStringLiteral("tall")] = pngOf(QSize(3, 9), Qt::blue);
    pictures[QStringLiteral("junk")] = QByteArrayLiteral("not a picture");
    // Requests are counted before the name is looked up, so those answered with 404 count too.
    server.route(QStringLiteral("/pic/<arg>"), [this](const QString& name) {
      ++hits[name];
      if (!pictures.contains(name)) return QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound);
      return QHttpServerResponse(QByteArrayLiteral("image/png"), pictures.value(name));
    });
    // Gives the port chosen by the system; zero would mean that listening failed, and no address
    // could then be built.
    port = server.listen(QHostAddress::LocalHost, 0);
    ASSERT_GT(port, 0);
  }
  void TearDown() override {
    NetworkImageLoader::clearCache();
    NetworkImageLoader::setFetching(true);
    NetworkImageLoader::setCacheLimit(NetworkImageLoader::defaultCacheLimit);
  }

  QString url(const QString& name) const { return QStringLiteral("http://127.0.0.1:%1/pic/%2").arg(port).arg(name); }

  QHash<QString, QByteArray> pictures;
  QHash<QString, int> hits;
  QHttpServer server;
  quint16 port = 0;
};

TEST_F(NetworkImageLoaderTest, OneDownloadPerAddressDecodedAtEachAskedSize) {
  QObject first;
  QObject second;
  Outcome cover, cover2, contain, whole;
  const QSize box(20, 20);
  // All four requests are made before the event loop turns, so no reply can arrive in between. Two
  // are alike but have different receivers, one differs in fit, and one asks for the picture's own
  // size.
  NetworkImageLoader::load(url("wide"), box, ImageFit::cover, &first, cover.callbacks());
  NetworkImageLoader::load(url("wide"), box, ImageFit::cover, &second, cover2.callbacks());
  NetworkImageLoader::load(url("wide"), box, ImageFit::contain, &second, contain.callbacks());
  NetworkImageLoader::load(url("wide"), QSize(), ImageFit::cover, &second, whole.callbacks());
  EXPECT_FALSE(cover.ended()) << "a picture not kept comes later, decoded in a worker";
  ASSERT_TRUE(testing::waitUntil([&] { return cover.ended() && cover2.ended() && contain.ended() && whole.ended(); },
                                 kLongWait));
  // Cover takes the larger scale, max(20/80, 20/40) = 0.5, giving 40 x 20, with the overhang not
  // cropped. Contain takes the smaller, 0.25, giving 20 x 10. An empty size leaves 80 x 40.
  EXPECT_EQ(cover.pictures, QList<QSize>{QSize(40, 20)});
  EXPECT_EQ(cover2.pictures, QList<QSize>{QSize(40, 20)});
  EXPECT_EQ(contain.pictures, QList<QSize>{QSize(20, 10)});
  EXPECT_EQ(whole.pictures, QList<QSize>{QSize(80, 40)});
  EXPECT_EQ(hits.value("wide"), 1) << "every size waited for the one download";
  EXPECT_EQ(NetworkImageLoader::cached(url("wide"), box, ImageFit::contain).size(), QSize(20, 10));
  // Three entries and not four, since the two equal cover requests share one: (800 + 200 + 3200)
  // pixels at four bytes make 16800.
  EXPECT_EQ(NetworkImageLoader::cacheBytes(), (40 * 20 + 20 * 10 + 80 * 40) * 4);

  // A kept picture is handed over inside the call, without a request, even with fetching off.
  NetworkImageLoader::setFetching(false);
  Outcome again;
  NetworkImageLoader::load(url("wide"), box, ImageFit::cover, &first, again.callbacks());
  // Checked without waiting, so the callback must have run before load returned.
  EXPECT_EQ(again.pictures, QList<QSize>{QSize(40, 20)});
  EXPECT_EQ(hits.value("wide"), 1);
}

TEST_F(NetworkImageLoaderTest, FailuresReachTheFailureCallbackAndAreNotKept) {
  QTcpServer closedPort;
  ASSERT_TRUE(closedPort.listen(QHostAddress::LocalHost, 0));
  const QString refused = QStringLiteral("http://127.0.0.1:%1/pic/x?token=secret").arg(closedPort.serverPort());
  // The port was free a moment ago and now has no listener, so a connection to it is refused at
  // once.
  closedPort.close();
  struct Case {
    QString address;
    QString error;
  };
  // "junk" is served with status 200 as image/png, so it can fail only at decoding.
  const QList<Case> cases = {{url("missing"), QStringLiteral("HTTP 404")},
                             {url("junk"), QStringLiteral("Could not decode picture")},
                             {refused, QStringLiteral("Connection refused")}};
  QObject receiver;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.toStdString());
    Outcome outcome;
    NetworkImageLoader::load(c.address, QSize(10, 10), ImageFit::cover, &receiver, outcome.callbacks());
    ASSERT_TRUE(testing::waitUntil([&] { return outcome.ended(); }, kLongWait));
    // The list must hold exactly one error, and its text is the bare reason without the address.
    EXPECT_EQ(outcome.errors, QStringList{c.error});
    EXPECT_TRUE(outcome.pictures.isEmpty());
    EXPECT_TRUE(NetworkImageLoader::cached(c.address, QSize(10, 10), ImageFit::cover).isNull());
  }
  // Asking again downloads again.
  Outcome retry;
  NetworkImageLoader::load(url("missing"), QSize(10, 10), ImageFit::cover, &receiver, retry.callbacks());
  ASSERT_TRUE(testing::waitUntil([&] { return retry.ended(); }, kLongWait));
  // One request from the loop and one from the retry: the earlier failure was not remembered as an
  // answer.
  EXPECT_EQ(hits.value("missing"), 2);
}

TEST_F(NetworkImageLoaderTest, ProgressArrivesWhileASlowDownloadRuns) {
  SlowServer slow(pngOf(QSize(64, 64), Qt::green));
  QObject receiver;
  Outcome outcome;
  qsizetype progressBeforeTheEnd = 0;
  PictureCallbacks callbacks = outcome.callbacks();
  // Only done is replaced; failed and progress still write to outcome. Counting the reports at
  // this moment leaves out any that might come after the picture.
  callbacks.done = [&](const QPixmap& p) {
    outcome.pictures << p.size();
    progressBeforeTheEnd = outcome.progress.size();
  };
  NetworkImageLoader::load(slow.url(), QSize(16, 16), ImageFit::cover, &receiver, std::move(callbacks));
  ASSERT_TRUE(testing::waitUntil([&] { return outcome.ended(); }, kLongWait));
  EXPECT_EQ(outcome.pictures, QList<QSize>{QSize(16, 16)});
  ASSERT_GE(progressBeforeTheEnd, 2);
  const qint64 total = slow.size();
  // At least one report must show a download partly done with its total already known, which a
  // single report at the end could not satisfy.
  EXPECT_TRUE(std::any_of(outcome.progress.begin(), outcome.progress.end(),
                          [&](const auto& p) { return p.first > 0 && p.first < total && p.second == total; }));
  EXPECT_EQ(outcome.progress.last(), qMakePair(total, total));
  // Pairs compare by their first number and then the second. With a constant total, this says that
  // the received count never goes down.
  EXPECT_TRUE(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));
}

TEST_F(NetworkImageLoaderTest, ADownloadWhoseReceiversAreGoneIsDropped) {
  SlowServer slow(pngOf(QSize(64, 64), Qt::green));
  auto receiver = std::make_unique<QObject>();
  Outcome outcome;
  NetworkImageLoader::load(slow.url(), QSize(16, 16), ImageFit::cover, receiver.get(), outcome.callbacks());
  // Without this wait the receiver could vanish before the request went out, and the server would
  // have no connection to see closing.
  ASSERT_TRUE(testing::waitUntil([&] { return slow.headSent(); }, kLongWait));
  // Destroying the receiver is the only sign given; the test makes no call to cancel.
  receiver.reset();
  ASSERT_TRUE(testing::waitUntil([&] { return slow.closed(); }, kLongWait)) << "the download was stopped";
  EXPECT_FALSE(outcome.ended());

  // A picture that arrives for a receiver gone meanwhile is handed to no one.
  auto late = std::make_unique<QObject>();
  Outcome other;
  QObject stays;
  Outcome kept;
  NetworkImageLoader::load(url("tall"), QSize(), ImageFit::cover, late.get(), other.callbacks());
  // The second receiver keeps the shared download alive. Its picture therefore arrives, which
  // shows that the first one was passed over and not merely left without a download.
  NetworkImageLoader::load(url("tall"), QSize(), ImageFit::cover, &stays, kept.callbacks());
  late.reset();
  ASSERT_TRUE(testing::waitUntil([&] { return kept.ended(); }, kLongWait));
  EXPECT_FALSE(other.ended());
}

TEST_F(NetworkImageLoaderTest, TheCacheStaysWithinItsBoundAfterTwoThousandPictures) {
  QuickServer quick(pngOf(QSize(3, 9), Qt::blue));
  // Each picture is 3 x 9 at four bytes a pixel: the bound holds fifty.
  const qint64 cost = 3 * 9 * 4;
  // A cost of 27 pixels * 4 = 108 bytes makes the limit 5400. The empty size passed below keeps
  // every picture at 3 x 9, so all entries cost the same.
  NetworkImageLoader::setCacheLimit(50 * cost);
  QObject receiver;
  int delivered = 0;
  // Number -1 lies outside the loop's 0 to 1999, so the favourite has an address of its own.
  const QString favourite = quick.url(-1);
  NetworkImageLoader::load(favourite, QSize(), ImageFit::cover, &receiver,
                           {.done = [&](const QPixmap&) { ++delivered; }});
  qint64 largest = 0;
  const int count = 2000;
  for (int i = 0; i < count; ++i) {
    // The callbacks refer to local variables, so the test has to wait for all deliveries before it
    // goes on. Each delivery samples the cache size, which would catch a passing excess that the
    // final size hides.
    NetworkImageLoader::load(quick.url(i), QSize(), ImageFit::cover, &receiver, {.done = [&](const QPixmap&) {
                               ++delivered;
                               largest = std::max(largest, NetworkImageLoader::cacheBytes());
                               // Used again and again, so never the least recently used.
                               (void)NetworkImageLoader::cached(favourite, QSize(), ImageFit::cover);
                             }});
  }
  ASSERT_TRUE(testing::waitUntil([&] { return delivered == count + 1; }, std::chrono::seconds(60)));
  // One reply for each address, the favourite included, so dropping a picture from the cache did
  // not cause a second download.
  EXPECT_EQ(quick.served, count + 1);
  EXPECT_LE(largest, 50 * cost);
  // Equal costs fill the limit exactly, with no gap too small for another picture.
  EXPECT_EQ(NetworkImageLoader::cacheBytes(), 50 * cost);
  EXPECT_FALSE(NetworkImageLoader::cached(favourite, QSize(), ImageFit::cover).isNull());
  EXPECT_FALSE(NetworkImageLoader::cached(quick.url(count - 1), QSize(), ImageFit::cover).isNull());
  // The first numbered picture was not used again, so newer ones have pushed it out.
  EXPECT_TRUE(NetworkImageLoader::cached(quick.url(0), QSize(), ImageFit::cover).isNull());

  // A lower bound drops pictures at once.
  NetworkImageLoader::setCacheLimit(10 * cost);
  EXPECT_LE(NetworkImageLoader::cacheBytes(), 10 * cost);
}

TEST_F(NetworkImageLoaderTest, OnlyHttpAndHttpsAddressesAreFetched) {
  EXPECT_TRUE(NetworkImageLoader::isFetchable(url("wide")));
  EXPECT_TRUE(NetworkImageLoader::isFetchable(QStringLiteral("https://127.0.0.1/pic/wide")));
  // The data address carries a real picture and the ftp one a port that really listens, so the
  // refusal is down to the scheme and not to bad content.
  const QByteArray png = pictures.value("wide").toBase64();
  const QStringList refused = {QString(),
                               QStringLiteral("file:///etc/hostname"),
                               QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png),
                               QStringLiteral("ftp://127.0.0.1:%1/pic/wide").arg(port),
                               QStringLiteral("/pic/wide"),
                               QStringLiteral("http://exa mple.com/%zz")};
  QObject receiver;
  for (const QString& address : refused) {
    EXPECT_FALSE(NetworkImageLoader::isFetchable(address)) << address.toStdString();
    Outcome outcome;
    NetworkImageLoader::load(address, QSize(), ImageFit::cover, &receiver, outcome.callbacks());
    // There is no wait before this check: a refused address is reported before load returns.
    EXPECT_EQ(outcome.errors, QStringList{QStringLiteral("Unsupported address")});
  }
  // Fetching off: nothing goes out for an address that is not kept.
  NetworkImageLoader::setFetching(false);
  Outcome off;
  NetworkImageLoader::load(url("tall"), QSize(), ImageFit::cover, &receiver, off.callbacks());
  EXPECT_EQ(off.errors, QStringList{QStringLiteral("Fetching is off")});
  // Lets the event loop run for a while, so a request sent by mistake would have time to reach the
  // server and be counted.
  QTest::qWait(50);
  EXPECT_EQ(hits.value("tall"), 0);
}

}  // namespace
}  // namespace tarnovella
