// The relay passes both ways, keeps its connections while frozen and hands on what they held once healed, and
// refuses at once while cut; an echo service of this test behind it.
#include "support/tcp_relay.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnovella::testing {
namespace {

// Echoes every byte back, on the test's event loop.
class Echo {
 public:
  Echo() {
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
      }
    });
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(server_.serverPort()); }

 private:
  QTcpServer server_;
};

QByteArray echoed(QTcpSocket& socket, const QByteArray& sent, int waitMs) {
  socket.write(sent);
  QByteArray got;
  (void)QTest::qWaitFor(
      [&] {
        got += socket.readAll();
        return got.size() >= sent.size();
      },
      waitMs);
  return got;
}

TEST(TcpRelay, PassesBothWaysHoldsWhileFrozenAndRefusesWhileCut) {
  Echo echo;
  TcpRelay relay(echo.address());
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(relay.port()));
  ASSERT_TRUE(socket.waitForConnected(5'000));
  const QByteArray big(300'000, 'x');
  EXPECT_EQ(echoed(socket, "hello", 5'000), "hello");
  EXPECT_EQ(echoed(socket, big, 10'000), big);

  // Frozen: the connection stays; healed, what it held arrives.
  relay.freeze();
  socket.write("held");
  ASSERT_TRUE(socket.waitForBytesWritten(5'000));
  EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
  relay.heal();
  QByteArray late;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        late += socket.readAll();
        return late == "held";
      },
      5'000))
      << late.toStdString();

  // A new connection while frozen waits, and is served once healed.
  relay.freeze();
  QTcpSocket second;
  second.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(relay.port()));
  ASSERT_TRUE(second.waitForConnected(5'000));
  second.write("later");
  ASSERT_TRUE(second.waitForBytesWritten(5'000));
  relay.heal();
  QByteArray answer;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        answer += second.readAll();
        return answer == "later";
      },
      5'000));

  // Cut: the open connections end, a new one is refused at once; healed, new connections pass again.
  relay.cut();
  EXPECT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5'000));
  QTcpSocket refused;
  refused.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(relay.port()));
  refused.waitForConnected(2'000);
  EXPECT_TRUE(QTest::qWaitFor([&] { return refused.state() == QAbstractSocket::UnconnectedState; }, 5'000));
  relay.heal();
  QTcpSocket again;
  again.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(relay.port()));
  ASSERT_TRUE(again.waitForConnected(5'000));
  EXPECT_EQ(echoed(again, "back", 5'000), "back");
}

}  // namespace
}  // namespace tarnovella::testing
