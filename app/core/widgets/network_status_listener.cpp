/*
 * Wraps one child widget, stretches it over the whole wrapper at each resize, and turns each
 * status signal from the connectivity service into a toast.
 */
#include "core/widgets/network_status_listener.h"

#include <QResizeEvent>

#include "core/widgets/toast_overlay.h"

namespace tarnovella {

NetworkStatusListener::NetworkStatusListener(QWidget* child, std::shared_ptr<NetworkConnectivityService> service,
                                             QWidget* parent)
    : QWidget(parent), child_(child), service_(std::move(service)) {
  if (child_) {
    child_->setParent(this);
    // Qt hides a widget when its parent changes, so the child has to be shown again here.
    child_->show();
  }
  if (service_) {
    subscription_ =
        connect(service_.get(), &NetworkConnectivityService::statusChanged, this, &NetworkStatusListener::onStatus);
  }
}

// Without a service the connection is empty, and disconnecting it does nothing.
NetworkStatusListener::~NetworkStatusListener() { disconnect(subscription_); }

void NetworkStatusListener::onStatus(NetworkStatus status) {
  showToastMessage(QString::fromUtf8(status == NetworkStatus::offline ? kOfflineText : kOnlineText));
}

void NetworkStatusListener::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (child_) child_->setGeometry(rect());
}

}  // namespace tarnovella
