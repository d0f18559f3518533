#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "core/services/network_connectivity_service.h"

namespace tarnovella {

// Shows its child unchanged and toasts each change of the network status while it is on screen.
class NetworkStatusListener final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kOfflineText = "You are offline. Some features may not work.";
  static constexpr const char* kOnlineText = "Back online.";

  NetworkStatusListener(QWidget* child, std::shared_ptr<NetworkConnectivityService> service, QWidget* parent = nullptr);
  ~NetworkStatusListener() override;

  QWidget* child() const { return child_; }
  bool isSubscribed() const { return bool(subscription_); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void onStatus(NetworkStatus status);

  QPointer<QWidget> child_;
  std::shared_ptr<NetworkConnectivityService> service_;
  QMetaObject::Connection subscription_;
};

}  // namespace tarnovella
