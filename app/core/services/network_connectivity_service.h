#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/services/internet_reachability_checker.h"

namespace tarnovella {

enum class NetworkStatus { online, offline };
// "NetworkStatus.online" / "NetworkStatus.offline".
QString toString(NetworkStatus status);

// The machine's network changes: each report a list of connection kinds ("wifi", "ethernet", ..., "none").
class NetworkChangeSource {
 public:
  using Listener = std::function<void(const QStringList& kinds)>;
  virtual ~NetworkChangeSource() = default;
  // Starts listening; the returned function stops it.
  virtual std::function<void()> listen(Listener listener) = 0;
};

// The network connectivity plug-in's event channel on the application's messenger. Repeated equal lists are
// not reported.
class ChannelNetworkChangeSource final : public NetworkChangeSource {
 public:
  static constexpr const char* kChannel = "tarnovella/connectivity_status";
  std::function<void()> listen(Listener listener) override;
};

// Publishes the machine's internet status, from two signals: network changes and the reachability check.
// statusChanged carries changes only; a new listener hears nothing until the next change.
class NetworkConnectivityService final : public QObject {
  Q_OBJECT

 public:
  NetworkConnectivityService();
  NetworkConnectivityService(std::shared_ptr<NetworkChangeSource> changes, InternetReachabilityChecker& checker);
  ~NetworkConnectivityService() override;

  QCoro::Task<void> start();
  QCoro::Task<void> dispose();

  NetworkStatus currentStatus() const { return currentStatus_; }
  bool isStarted() const { return started_; }
  bool isDisposed() const { return closed_; }

 Q_SIGNALS:
  // The status stream.
  void statusChanged(tarnovella::NetworkStatus status);

 private:
  QCoro::Task<void> checkAndUpdate();
  void updateStatus(NetworkStatus status);

  std::shared_ptr<NetworkChangeSource> changes_;
  InternetReachabilityChecker& checker_;
  std::function<void()> changeSubscription_;
  std::optional<InternetReachabilityChecker::StatusSubscription> checkerSubscription_;
  NetworkStatus currentStatus_ = NetworkStatus::online;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace tarnovella
