/*
 * Drives the connectivity service with a loopback server as the internet, a fake source of network
 * changes and a virtual clock, and reads the outcome from the toasts on an overlay. A reported
 * change or an elapsed interval starts a check, the check's result sets the status, and a changed
 * status reaches the listener widget, which shows a toast. Connections finish in real time on the
 * Qt event loop while intervals run on the virtual clock, so a test first triggers a check and
 * then waits for it to settle. The FrameReachability tests exercise the checker without service or
 * widgets.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QNetworkProxyFactory>
#include <QTcpServer>
#include <QTest>
#include <memory>

#include "core/async/clock.h"
#include "core/services/internet_reachability_checker.h"
#include "core/services/network_connectivity_service.h"
#include "core/widgets/network_status_listener.h"
#include "core/widgets/toast_overlay.h"
#include "frame_test_support.h"

namespace tarnovella {
namespace {

using namespace std::chrono_literals;

// Keeps a single listener: a second listen call would replace the first, and the listens counter
// would reveal it.
class FakeNetworkChanges final : public NetworkChangeSource {
 public:
  std::function<void()> listen(Listener l) override {
    listener = std::move(l);
    ++listens;
    // The returned function is the cancellation. It captures this, so the source must still exist
    // when it is called, and the cleared listener is what the dispose test looks for.
    return [this] { listener = nullptr; };
  }
  void report(const QStringList& kinds) {
    // A report after cancellation is dropped silently, which lets a test send one after dispose
    // and check that nothing follows.
    if (listener) listener(kinds);
  }
  Listener listener;
  int listens = 0;
};

// A loopback "internet": reachable while the server listens.
class LoopbackInternet {
 public:
  LoopbackInternet() {
    // Port 0 lets the system pick a free port. The number is kept because the checker's targets
    // are fixed when it is built, so up has to reopen the same port after down.
    server.listen(QHostAddress::LocalHost, 0);
    port = server.serverPort();
  }
  void up() {
    if (!server.isListening()) {
      ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    }
  }
  void down() { server.close(); }
  QTcpServer server;
  quint16 port = 0;
};

class FrameNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port is already known here, because the internet member is constructed, and listening,
    // before SetUp runs.
    settings.targets = {{QStringLiteral("127.0.0.1"), internet.port}};
    checker = std::make_unique<InternetReachabilityChecker>(settings);
    changes = std::make_shared<FakeNetworkChanges>();
    service = std::make_shared<NetworkConnectivityService>(changes, *checker);
    overlay = std::make_unique<ToastOverlay>();
    overlay->resize(800, 600);
    listener = new NetworkStatusListener(new QWidget, service);
    overlay->setChild(listener);
  }
  void TearDown() override {
    // The widgets go first, so no listener is left on screen to react while the service is being
    // disposed.
    overlay.reset();
    if (service) QCoro::waitFor(service->dispose());
  }

  // Lets the loopback connection attempts of the checks that are running finish.
  void settle(int expectedChecks) {
    // The expected number is the total since the checker was made, not an increase. Waiting for
    // checksRunning to be 0 would not do alone, since that also holds before the awaited check has
    // begun.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return checker->checksStarted() >= expectedChecks && checker->checksRunning() == 0; }, 5000));
  }
  void startService() {
    // Polling with a limit makes a start that never completes fail after 2 seconds instead of
    // hanging the test run.
    auto task = service->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return task.isReady(); }, 2000));
    settle(2);  // the first check, then the checker's own first check
  }

  // Members are destroyed in reverse order, so the overlay and the service go before the checker
  // the service was built on, and the clock outlives them all.
  VirtualClock clock;
  ScopedClock useClock{clock};
  LoopbackInternet internet;
  InternetReachabilityChecker::Settings settings;
  std::unique_ptr<InternetReachabilityChecker> checker;
  std::shared_ptr<FakeNetworkChanges> changes;
  std::shared_ptr<NetworkConnectivityService> service;
  std::unique_ptr<ToastOverlay> overlay;
  NetworkStatusListener* listener = nullptr;
};

const QString kOffline = QStringLiteral("You are offline. Some features may not work.");
const QString kOnline = QStringLiteral("Back online.");

TEST_F(FrameNetwork, AnOnlineStartShowsNothing) {
  startService();
  EXPECT_EQ(service->currentStatus(), NetworkStatus::online);
  EXPECT_TRUE(overlay->toastTitles().isEmpty());
  EXPECT_EQ(changes->listens, 1);
  EXPECT_EQ(checker->listenerCount(), 1);
}

TEST_F(FrameNetwork, AnOfflineStartShowsOneToast) {
  internet.down();
  startService();
  EXPECT_EQ(service->currentStatus(), NetworkStatus::offline);
  // Both checks of the start find the server closed, but the second brings no change and so no
  // second toast.
  EXPECT_EQ(overlay->toastTitles(), QStringList{kOffline});
}

TEST_F(FrameNetwork, LosingAndRegainingTheInternetShowOneToastEach) {
  startService();
  internet.down();
  // Both signals find it: the network change, then the periodic re-check.
  changes->report({"none"});
  settle(3);
  clock.advance(10s);
  settle(4);
  EXPECT_EQ(overlay->toastTitles(), QStringList{kOffline});

  internet.up();
  clock.advance(10s);  // the re-check 10 s after the last one ended
  settle(5);
  changes->report({"ethernet"});
  settle(6);
  // The titles accumulate over the whole test. Checks 4 and 6 repeat the results of 3 and 5, so
  // four checks leave just two toasts.
  EXPECT_EQ(overlay->toastTitles(), (QStringList{kOffline, kOnline}));
  EXPECT_EQ(service->currentStatus(), NetworkStatus::online);
}

TEST_F(FrameNetwork, NothingIsShownAfterDispose) {
  startService();
  QCoro::waitFor(service->dispose());
  EXPECT_TRUE(service->isDisposed());
  EXPECT_EQ(changes->listener, nullptr) << "the change subscription is cancelled";
  EXPECT_EQ(checker->listenerCount(), 0) << "the checker subscription is cancelled";
  internet.down();
  changes->report({"none"});
  // Thirty seconds span three re-check intervals of 10 s, so a timer that survived dispose would
  // have fired by now.
  clock.advance(30s);
  ASSERT_TRUE(QTest::qWaitFor([&] { return checker->checksRunning() == 0; }, 5000));
  // Delivers events that are still queued, so that a late toast would have appeared before the
  // overlay is read.
  QCoreApplication::processEvents();
  EXPECT_TRUE(overlay->toastTitles().isEmpty());
}

TEST_F(FrameNetwork, AListenerThatLeftTheScreenShowsNothingAndALateOneWaitsForTheNextChange) {
  startService();
  overlay->setChild(nullptr);
  // Carries out pending deletions now, so the old listener is destroyed, and not merely out of the
  // overlay, before the status changes.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  internet.down();
  changes->report({"none"});
  settle(3);
  EXPECT_EQ(service->currentStatus(), NetworkStatus::offline);
  EXPECT_TRUE(overlay->toastTitles().isEmpty());

  // A listener made now does not learn that the machine is offline...
  overlay->setChild(new NetworkStatusListener(new QWidget, service));
  EXPECT_TRUE(overlay->toastTitles().isEmpty());
  // ...until the status changes.
  internet.up();
  changes->report({"wifi"});
  settle(4);
  EXPECT_EQ(overlay->toastTitles(), QStringList{kOnline});
}

TEST(FrameReachability, ChecksConnectAtOnceAndReportOnlyChanges) {
  VirtualClock clock;
  ScopedClock useClock(clock);
  LoopbackInternet internet;
  QTcpServer other;
  other.listen(QHostAddress::LocalHost, 0);
  // A port that was bound a moment ago and then closed gives a target where nobody listens, so its
  // connection is refused.
  const quint16 closedPort = other.serverPort();
  other.close();
  InternetReachabilityChecker checker({{{"127.0.0.1", closedPort}, {"127.0.0.1", internet.port}}, 10s, 10s});
  EXPECT_TRUE(QCoro::waitFor(checker.hasInternetAccess())) << "one target that answers is enough";

  std::vector<InternetStatus> seen;
  auto subscription = checker.onStatusChange([&](InternetStatus s) { seen.push_back(s); });
  // The first result has to arrive before the clock moves, because the 10 s to the next check
  // count from the end of the last one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 2000));
  clock.advance(10s);
  // Three checks: the direct hasInternetAccess call, the one started by subscribing, and the
  // re-check after 10 s.
  ASSERT_TRUE(QTest::qWaitFor([&] { return checker.checksStarted() == 3 && checker.checksRunning() == 0; }, 5000));
  EXPECT_EQ(seen, std::vector<InternetStatus>{InternetStatus::connected}) << "an equal result is not reported";
  internet.down();
  clock.advance(10s);
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }, 2000));
  EXPECT_EQ(seen.back(), InternetStatus::disconnected);

  subscription.cancel();
  EXPECT_EQ(checker.listenerCount(), 0);
  EXPECT_FALSE(checker.lastStatus().has_value()) << "the last listener gone, the last status is forgotten";
  const int checks = checker.checksStarted();
  // Six intervals pass here, so a timer still running would raise the count.
  clock.advance(60s);
  EXPECT_EQ(checker.checksStarted(), checks) << "no re-checks without a listener";
}

// Counts what asks the application for a proxy; answers "none".
class CountingProxyFactory final : public QNetworkProxyFactory {
 public:
  explicit CountingProxyFactory(int& queries) : queries_(queries) {}
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery&) override {
    ++queries_;
    return {QNetworkProxy::NoProxy};
  }

 private:
  int& queries_;
};

TEST(FrameReachability, AChecksConnectionsGoStraightToTheNameServersWithoutAskingForAProxy) {
  VirtualClock clock;
  ScopedClock useClock(clock);
  int queries = 0;
  // Qt takes ownership of the factory, and passing nullptr below deletes it and restores the
  // default for later tests. The count lives outside the factory, so it can still be read
  // afterwards.
  QNetworkProxyFactory::setApplicationProxyFactory(new CountingProxyFactory(queries));
  // A documentation address: never answers here, so the check ends at its time-out.
  InternetReachabilityChecker checker({{{"192.0.2.1", 53}, {"2001:db8::1", 53}}, 10s, 10s});
  auto check = checker.hasInternetAccess();
  // The time-out runs on the virtual clock, so it has to be moved before waiting; otherwise
  // waitFor would have nothing to end it.
  clock.advance(10s);
  EXPECT_FALSE(QCoro::waitFor(std::move(check)));
  QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
  EXPECT_EQ(queries, 0) << "a proxy between the program and the name server would be checked instead of the internet";
}

TEST(FrameReachability, TargetsComeFromTheSetting) {
  using T = ReachabilityTarget;
  // The space after a comma is ignored, the brackets around an IPv6 address are removed, and a
  // missing port becomes 53, so localhost turns into localhost with port 53.
  EXPECT_EQ(InternetReachabilityChecker::parseTargets("127.0.0.1:5353, [::1]:53,localhost"),
            (QList<T>{{"127.0.0.1", 5353}, {"::1", 53}, {"localhost", 53}}));
  // Each entry is dropped for its own reason: port 0, an empty host, and a bracket that is not
  // closed. The result is an empty list, not an error.
  EXPECT_TRUE(InternetReachabilityChecker::parseTargets("127.0.0.1:0,:53,[::1").isEmpty());
  // The test environment points the shared checker at loopback only.
  for (const T& target : InternetReachabilityChecker::defaultSettings().targets) {
    EXPECT_EQ(target.host, "127.0.0.1");
  }
  EXPECT_EQ(toString(NetworkStatus::offline), "NetworkStatus.offline");
}

}  // namespace
}  // namespace tarnovella
