#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/async/clock.h"

namespace tarnovella {

enum class InternetStatus { connected, disconnected };

struct ReachabilityTarget {
  QString host;
  quint16 port = 53;
  bool operator==(const ReachabilityTarget&) const = default;
};

// Answers whether the internet is reachable: TCP connections to every target at once, reachable as soon as
// one succeeds, unreachable once all have failed or timed out. While anyone listens to its status changes
// it checks at once and again checkInterval after each check ends, and reports only changes.
class InternetReachabilityChecker final : public QObject {
  Q_OBJECT

 public:
  struct Settings {
    QList<ReachabilityTarget> targets;
    std::chrono::milliseconds timeout{10000};
    std::chrono::milliseconds checkInterval{10000};
  };

  // Six public name servers (three IPv4, three IPv6) on port 53, unless the setting names others: the
  // environment variable TV_REACHABILITY_TARGETS or the file reachability.json of the data folder, each a
  // list of "host:port" ("[::1]:53" for IPv6), comma-separated in the variable, a JSON array in the file.
  static Settings defaultSettings();
  static QList<ReachabilityTarget> parseTargets(const QString& text);

  // The shared instance, with the default settings.
  static InternetReachabilityChecker& instance();

  explicit InternetReachabilityChecker(Settings settings, QObject* parent = nullptr);
  ~InternetReachabilityChecker() override;

  const Settings& settings() const { return settings_; }

  QCoro::Task<bool> hasInternetAccess();

  using Listener = std::function<void(InternetStatus)>;
  class StatusSubscription {
   public:
    StatusSubscription() = default;
    void cancel();
    bool isActive() const;

   private:
    friend class InternetReachabilityChecker;
    StatusSubscription(std::weak_ptr<InternetReachabilityChecker*> owner, int id) : owner_(owner), id_(id) {}
    std::weak_ptr<InternetReachabilityChecker*> owner_;
    int id_ = 0;
  };
  StatusSubscription onStatusChange(Listener listener);
  int listenerCount() const { return int(listeners_.size()); }
  std::optional<InternetStatus> lastStatus() const { return lastStatus_; }
  int checksStarted() const { return checksStarted_; }
  int checksRunning() const { return checksRunning_; }

 private:
  void removeListener(int id);
  QCoro::Task<void> periodicCheck(int generation);
  void scheduleNext(int generation);

  Settings settings_;
  std::shared_ptr<InternetReachabilityChecker*> self_;
  std::map<int, Listener> listeners_;
  int nextListenerId_ = 1;
  std::optional<InternetStatus> lastStatus_;
  int generation_ = 0;
  std::optional<Clock::TimerId> timer_;
  int checksStarted_ = 0;
  int checksRunning_ = 0;
};

}  // namespace tarnovella
