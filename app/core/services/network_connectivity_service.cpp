/*
 * Keeps one online/offline status and signals its changes. start() runs a first reachability
 * check, then subscribes to two sources: a network change triggers a fresh check, while the
 * checker's own reports are taken directly. Both paths end in updateStatus, which drops repeats.
 * Since checks are awaited, the object may be destroyed or disposed meanwhile, so code resuming
 * after a wait tests a QPointer before touching members.
 */
#include "core/services/network_connectivity_service.h"

#include <QPointer>

#include "core/config/app_context.h"
#include "tarnovella/engine/event_channel.h"

namespace tarnovella {

QString toString(NetworkStatus status) {
  return status == NetworkStatus::online ? QStringLiteral("NetworkStatus.online")
                                         : QStringLiteral("NetworkStatus.offline");
}

std::function<void()> ChannelNetworkChangeSource::listen(Listener listener) {
  const engine::Messenger& messenger = AppContext::messenger();
  // Without a messenger there is nothing to cancel, but callers still get a function they can
  // call.
  if (!messenger) return [] {};
  engine::EventChannel channel(messenger, kChannel);
  auto last = std::make_shared<std::optional<QStringList>>();
  auto subscription = std::make_shared<engine::EventSubscription>(channel.listen(
      engine::EncodableValue(), [listener = std::move(listener), last](const engine::EncodableValue& event) {
        QStringList kinds;
        if (const auto* list = event.getIf<engine::EncodableList>()) {
          for (const auto& item : *list) {
            if (const std::string* text = item.asString()) kinds << QString::fromStdString(*text);
          }
        }
        // `last` starts unset, so the first report passes even when its list is empty. After that
        // "wifi", "wifi", "none" reaches the listener twice.
        if (*last == kinds) return;
        *last = kinds;
        listener(kinds);
      }));
  return [subscription] { subscription->cancel(); };
}

NetworkConnectivityService::NetworkConnectivityService()
    : NetworkConnectivityService(std::make_shared<ChannelNetworkChangeSource>(),
                                 InternetReachabilityChecker::instance()) {}

NetworkConnectivityService::NetworkConnectivityService(std::shared_ptr<NetworkChangeSource> changes,
                                                       InternetReachabilityChecker& checker)
    : changes_(std::move(changes)), checker_(checker) {}

NetworkConnectivityService::~NetworkConnectivityService() {
  // Dropped by the locator's reset without dispose: leave nothing subscribed to this object.
  if (changeSubscription_) changeSubscription_();
  if (checkerSubscription_) checkerSubscription_->cancel();
}

QCoro::Task<void> NetworkConnectivityService::start() {
  QPointer<NetworkConnectivityService> self(this);
  if (started_ || closed_) co_return;
  // Set before the wait, so a second start() during the first check returns instead of subscribing
  // twice.
  started_ = true;
  co_await checkAndUpdate();
  // Subscribing after a dispose() that ran during the check would leave subscriptions it had no
  // chance to cancel.
  if (!self || closed_) co_return;
  changeSubscription_ = changes_->listen([self](const QStringList&) {
    // The kinds themselves do not tell whether the internet is reachable: ask the checker.
    if (self && !self->closed_) (void)self->checkAndUpdate();
  });
  checkerSubscription_ = checker_.onStatusChange([self](InternetStatus status) {
    if (self) self->updateStatus(status == InternetStatus::connected ? NetworkStatus::online : NetworkStatus::offline);
  });
}

QCoro::Task<void> NetworkConnectivityService::checkAndUpdate() {
  QPointer<NetworkConnectivityService> self(this);
  const bool reachable = co_await checker_.hasInternetAccess();
  if (!self) co_return;
  updateStatus(reachable ? NetworkStatus::online : NetworkStatus::offline);
}

void NetworkConnectivityService::updateStatus(NetworkStatus status) {
  // The status starts as online, so a first check that succeeds emits nothing and one that fails
  // emits offline.
  if (status == currentStatus_) return;
  currentStatus_ = status;
  if (!closed_) Q_EMIT statusChanged(status);
}

QCoro::Task<void> NetworkConnectivityService::dispose() {
  if (changeSubscription_) {
    // Moved out and cleared before the call, so neither a repeated dispose() nor the destructor
    // cancels again.
    auto cancel = std::move(changeSubscription_);
    changeSubscription_ = nullptr;
    cancel();
  }
  if (checkerSubscription_) {
    checkerSubscription_->cancel();
    checkerSubscription_.reset();
  }
  closed_ = true;
  co_return;
}

}  // namespace tarnovella
