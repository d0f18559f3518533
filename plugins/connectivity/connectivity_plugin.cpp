#include "connectivity_plugin.h"

#include "connection_kinds.h"

#include <tarnovella/engine/channels.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tarnovella::plugins {
namespace {

QString& interfaceFolder() {
  static QString folder = QStringLiteral("/sys/class/net");
  return folder;
}

int& noticeSocketForTesting() {
  static int fd = -1;
  return fd;
}

// Only where the kernel gives no notices (no netlink socket can be had).
constexpr int kFallbackPollMs = 2000;

engine::EncodableValue encode(const std::vector<std::string>& kinds) {
  engine::EncodableList list;
  for (const std::string& kind : kinds) list.emplace_back(kind);
  return engine::EncodableValue(list);
}

// A netlink socket that hears of every change of a network interface (added, removed, up, down, carrier): the
// list is read again only then, so nothing wakes the program while nothing changes. -1 when none can be had.
int openLinkNotices() {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads every notice waiting: one look at the list serves them all.
void drain(int fd) {
  char buffer[8192];
  for (;;) {
    const ssize_t read = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (read > 0) continue;
    // The kernel dropped notices it could not queue (ENOBUFS): the list is read again all the same.
    if (read < 0 && (errno == EINTR || errno == ENOBUFS)) continue;
    return;
  }
}

// Sends the list when the stream starts, then again whenever a notice finds it changed.
class ConnectivityWatcher final : public QObject {
 public:
  ~ConnectivityWatcher() override {
    notifier.reset();
    if (notices >= 0) close(notices);
  }

  void start(engine::EventSink newSink) {
    sink = std::move(newSink);
    if (notices < 0) {
      notices = noticeSocketForTesting() >= 0 ? dup(noticeSocketForTesting()) : openLinkNotices();
      if (notices >= 0) {
        notifier = std::make_unique<QSocketNotifier>(notices, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, this, [this] {
          drain(notices);
          look();
        });
      }
    }
    last = connectionKinds(interfaceFolder());
    sink.success(encode(last));
    if (notifier) {
      notifier->setEnabled(true);
    } else {
      QObject::connect(&timer, &QTimer::timeout, this, &ConnectivityWatcher::look, Qt::UniqueConnection);
      timer.start(kFallbackPollMs);
    }
  }

  void stop() {
    timer.stop();
    closeNotices();
    sink = engine::EventSink();
  }

 private:
  void look() {
    if (!sink.isActive()) {
      stop();
      return;
    }
    std::vector<std::string> kinds = connectionKinds(interfaceFolder());
    if (kinds == last) return;
    last = std::move(kinds);
    sink.success(encode(last));
  }

  void closeNotices() {
    // Also from inside the notifier's own signal (a notice for a stream that ended): it goes once that is over.
    if (notifier) {
      notifier->setEnabled(false);
      notifier.release()->deleteLater();
    }
    if (notices >= 0) close(notices);
    notices = -1;
  }

  QTimer timer;
  int notices = -1;
  std::unique_ptr<QSocketNotifier> notifier;
  engine::EventSink sink;
  std::vector<std::string> last;
};

}  // namespace

void setInterfaceFolderForTesting(const QString& folder) { interfaceFolder() = folder; }
void setNoticeSocketForTesting(int fd) { noticeSocketForTesting() = fd; }

}  // namespace tarnovella::plugins

void ConnectivityPluginRegisterWithRegistrar(TvPluginRegistrarRef registrar) {
  using namespace tarnovella;
  if (!registrar) return;
  const engine::Messenger messenger(TvPluginRegistrarGetMessenger(registrar));

  // The watcher lives as long as the stream handler that holds it, which goes with the engine.
  auto watcher = std::shared_ptr<plugins::ConnectivityWatcher>(
      new plugins::ConnectivityWatcher, [](plugins::ConnectivityWatcher* w) { w->deleteLater(); });
  const engine::EventChannel status(messenger, "tarnovella/connectivity_status");
  status.setStreamHandler([watcher](const engine::EncodableValue&, engine::EventSink sink) { watcher->start(sink); },
                          [watcher](const engine::EncodableValue&) { watcher->stop(); });

  const engine::MethodChannel check(messenger, "tarnovella/connectivity");
  check.setMethodCallHandler([](const engine::MethodCall& call, engine::Reply reply) {
    if (call.method == "check") {
      reply.success(plugins::encode(plugins::connectionKinds(plugins::interfaceFolder())));
    } else {
      reply.notImplemented();
    }
  });
}
