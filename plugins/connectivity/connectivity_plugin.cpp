#include "connectivity_plugin.h"

#include "connection_kinds.h"

#include <tarnovella/engine/channels.h>

#include <QObject>
#include <QTimer>

#include <memory>

namespace tarnovella::plugins {
namespace {

QString& interfaceFolder() {
  static QString folder = QStringLiteral("/sys/class/net");
  return folder;
}

int& pollInterval() {
  static int milliseconds = 2000;
  return milliseconds;
}

engine::EncodableValue encode(const std::vector<std::string>& kinds) {
  engine::EncodableList list;
  for (const std::string& kind : kinds) list.emplace_back(kind);
  return engine::EncodableValue(list);
}

// The kernel has no change notification that reaches sysfs readers cheaply, so the list is looked at on a
// timer and pushed only when it differs from the last one sent.
class ConnectivityWatcher final : public QObject {
 public:
  void start(engine::EventSink newSink) {
    sink = std::move(newSink);
    last = connectionKinds(interfaceFolder());
    sink.success(encode(last));
    QObject::connect(&timer, &QTimer::timeout, this, &ConnectivityWatcher::poll, Qt::UniqueConnection);
    timer.start(pollInterval());
  }

  void stop() {
    timer.stop();
    sink = engine::EventSink();
  }

 private:
  void poll() {
    if (!sink.isActive()) {
      stop();
      return;
    }
    std::vector<std::string> kinds = connectionKinds(interfaceFolder());
    if (kinds == last) return;
    last = std::move(kinds);
    sink.success(encode(last));
  }

  QTimer timer;
  engine::EventSink sink;
  std::vector<std::string> last;
};

}  // namespace

void setInterfaceFolderForTesting(const QString& folder) { interfaceFolder() = folder; }
void setPollIntervalForTesting(int milliseconds) { pollInterval() = milliseconds; }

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
