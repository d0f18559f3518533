/*
 * Tests reachability by racing TCP connections to a list of targets, and repeats the test on a
 * timer while at least one listener is registered. The target list comes from the environment, a
 * file or built-in addresses. The first listener starts a cycle in which a check reports a changed
 * status and then schedules the next check; the last one to leave ends it. Coroutines and timers
 * can outlive a cycle or the checker itself, so they carry a generation number and a weak handle
 * and test both after waiting.
 */
#include "core/services/internet_reachability_checker.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QNetworkProxy>
#include <QTcpSocket>

#include "core/async/completer.h"
#include "core/config/app_context.h"

namespace tarnovella {

QList<ReachabilityTarget> InternetReachabilityChecker::parseTargets(const QString& text) {
  QList<ReachabilityTarget> targets;
  for (QString item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    item = item.trimmed();
    QString host;
    QString port;
    if (item.startsWith(QLatin1Char('['))) {
      const qsizetype close = item.indexOf(QLatin1Char(']'));
      if (close < 0) continue;
      host = item.mid(1, close - 1);
      if (item.mid(close + 1).startsWith(QLatin1Char(':'))) port = item.mid(close + 2);
    } else {
      const qsizetype colon = item.lastIndexOf(QLatin1Char(':'));
      host = colon < 0 ? item : item.left(colon);
      if (colon >= 0) port = item.mid(colon + 1);
    }
    bool ok = true;
    const uint number = port.isEmpty() ? 53u : port.toUInt(&ok);
    if (host.isEmpty() || !ok || number == 0 || number > 65535) continue;
    targets.push_back({host, quint16(number)});
  }
  return targets;
}

InternetReachabilityChecker::Settings InternetReachabilityChecker::defaultSettings() {
  Settings settings;
  const QString fromEnv = qEnvironmentVariable("TV_REACHABILITY_TARGETS");
  if (!fromEnv.trimmed().isEmpty()) {
    // A variable that is set but holds no usable entry leaves the list empty, with no fallback,
    // and every check then answers false.
    settings.targets = parseTargets(fromEnv);
    return settings;
  }
  const QString dataDir = AppContext::dataDir();
  if (!dataDir.isEmpty()) {
    QFile file(QDir(dataDir).filePath(QStringLiteral("reachability.json")));
    if (file.open(QIODevice::ReadOnly)) {
      QStringList items;
      // Broken JSON reads as an empty array and non-string values as empty strings, so both end in
      // the built-in list unless a usable entry remains.
      for (const QJsonValue& v : QJsonDocument::fromJson(file.readAll()).array()) items << v.toString();
      settings.targets = parseTargets(items.join(QLatin1Char(',')));
      if (!settings.targets.isEmpty()) return settings;
    }
  }
  settings.targets =
      parseTargets(QStringLiteral("1.1.1.1:53,8.8.4.4:53,208.67.222.222:53,"
                                  "[2606:4700:4700::1111]:53,[2001:4860:4860::8888]:53,[2620:0:ccc::2]:53"));
  return settings;
}

InternetReachabilityChecker& InternetReachabilityChecker::instance() {
  static InternetReachabilityChecker* shared = new InternetReachabilityChecker(defaultSettings());
  return *shared;
}

// self_ owns only a cell holding this pointer, not the checker; weak handles to it expire once the
// checker is gone.
InternetReachabilityChecker::InternetReachabilityChecker(Settings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), self_(std::make_shared<InternetReachabilityChecker*>(this)) {}

InternetReachabilityChecker::~InternetReachabilityChecker() {
  ++generation_;
  if (timer_) Clock::instance().cancel(*timer_);
}

QCoro::Task<bool> InternetReachabilityChecker::hasInternetAccess() {
  ++checksStarted_;
  if (settings_.targets.isEmpty()) co_return false;

  // Shared by the coroutine and the callbacks, so it doesn't depend on the checker staying alive.
  struct Attempt {
    Completer<bool> done;
    int pending = 0;
    std::vector<QPointer<QTcpSocket>> sockets;
    std::optional<Clock::TimerId> timer;
  };
  auto attempt = std::make_shared<Attempt>();
  attempt->pending = int(settings_.targets.size());
  auto finish = [attempt](bool reachable) {
    if (attempt->done.isCompleted()) return;
    if (attempt->timer) Clock::instance().cancel(*attempt->timer);
    // The other attempts are no longer needed.
    for (auto& socket : attempt->sockets) {
      if (!socket) continue;
      // Disconnecting first keeps abort from calling back into these handlers, and drops their
      // references to the attempt.
      socket->disconnect();
      socket->abort();
      // Deferred, because this may be running inside a signal of the same socket.
      socket->deleteLater();
    }
    attempt->done.complete(reachable);
  };
  for (const ReachabilityTarget& target : settings_.targets) {
    auto* socket = new QTcpSocket;
    // The check is a direct connection to the name server: asking the system's proxy settings first would
    // test the proxy instead, and wakes Qt's proxy thread on every check.
    socket->setProxy(QNetworkProxy::NoProxy);
    attempt->sockets.emplace_back(socket);
    QObject::connect(socket, &QTcpSocket::connected, socket, [finish] { finish(true); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [attempt, finish] {
      if (--attempt->pending <= 0) finish(false);
    });
    socket->connectToHost(target.host, target.port);
  }
  // One timeout bounds the whole attempt, not each socket.
  attempt->timer = Clock::instance().callAfter(settings_.timeout, [finish] { finish(false); });
  ++checksRunning_;
  std::weak_ptr<InternetReachabilityChecker*> alive = self_;
  const bool reachable = co_await attempt->done;
  // The counter is a member, so it may be touched only if the checker survived the wait.
  if (!alive.expired()) --checksRunning_;
  co_return reachable;
}

void InternetReachabilityChecker::StatusSubscription::cancel() {
  if (auto owner = owner_.lock()) (*owner)->removeListener(id_);
  owner_.reset();
}

bool InternetReachabilityChecker::StatusSubscription::isActive() const {
  auto owner = owner_.lock();
  return owner && (*owner)->listeners_.contains(id_);
}

InternetReachabilityChecker::StatusSubscription InternetReachabilityChecker::onStatusChange(Listener listener) {
  const int id = nextListenerId_++;
  const bool first = listeners_.empty();
  listeners_.emplace(id, std::move(listener));
  if (first) {
    // A check from an earlier cycle may still be waiting. If the only listener leaves and another
    // joins, the number goes 1, 2, 3, and the old check, holding 1, ends unreported.
    const int generation = ++generation_;
    (void)periodicCheck(generation);
  }
  return StatusSubscription(self_, id);
}

void InternetReachabilityChecker::removeListener(int id) {
  // An unknown or already removed id changes nothing, so cancelling twice is harmless.
  if (!listeners_.erase(id) || !listeners_.empty()) return;
  // The last listener left: stop, and forget what was last seen.
  ++generation_;
  if (timer_) {
    Clock::instance().cancel(*timer_);
    timer_.reset();
  }
  // The next first listener is thus told its first result even if it equals the old one.
  lastStatus_.reset();
}

QCoro::Task<void> InternetReachabilityChecker::periodicCheck(int generation) {
  std::weak_ptr<InternetReachabilityChecker*> alive = self_;
  const bool reachable = co_await hasInternetAccess();
  // Expiry is tested first, since generation_ is itself a member.
  if (alive.expired() || generation != generation_) co_return;
  const InternetStatus status = reachable ? InternetStatus::connected : InternetStatus::disconnected;
  // An unset lastStatus_ differs from both values, so a cycle's first result is always reported.
  if (lastStatus_ != status) {
    lastStatus_ = status;
    auto listeners = listeners_;  // a listener may leave while being told
    for (auto& [id, listener] : listeners) {
      if (generation != generation_ || alive.expired()) co_return;
      if (listeners_.contains(id)) listener(status);
    }
  }
  if (!alive.expired() && generation == generation_) scheduleNext(generation);
}

void InternetReachabilityChecker::scheduleNext(int generation) {
  timer_ = Clock::instance().callAfter(settings_.checkInterval, [this, generation, alive = std::weak_ptr(self_)] {
    if (alive.expired() || generation != generation_) return;
    // This timer has fired; clearing its id leaves nothing stale to cancel.
    timer_.reset();
    (void)periodicCheck(generation);
  });
}

}  // namespace tarnovella
