#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>

#include "core/async/clock.h"
#include "core/cloud/cloud_values.h"
#include "tarnovella/engine/event_channel.h"

namespace tarnovella {

// A cloud service that does not answer, as the host's stores find it: how many tries have failed since it last
// answered, since when (on the application's clock), and when the latest is tried again.
struct CloudOutage {
  QString service;  // "database" or "files"
  int attempt = 0;
  qint64 sinceMs = 0;
  std::optional<qint64> nextTryAtMs;  // none once the latest call gave up
  // How long the stores keep trying through an outage before their calls give up.
  qint64 budgetMs = 0;
  QString error;

  // "The cloud's database is not answering. Attempt 3 failed; trying again in 4 s." at `nowMs`.
  QString text(qint64 nowMs) const;
  QString toString() const;
  std::size_t hashCode() const;
  bool operator==(const CloudOutage&) const = default;
};

// "10 minutes", "1 minute", "45 seconds": a budget as a run's result names it.
QString budgetText(qint64 budgetMs);

// Whether the cloud answers the application: the host's stores tell each failed try of an outage and its end
// on the channel "tarnovella/cloud_core/health". Long work shows the outage while it waits on the cloud and
// gives up once the outage has lasted its budget (OutageBudget). The embedded backend always answers. UI
// thread only.
class CloudStatus final : public QObject {
  Q_OBJECT

 public:
  // The application's, listening on AppContext's messenger (again whenever that is another one).
  static CloudStatus& instance();

  // The outage under way, the longest running one when both services are out; none while both answer.
  std::optional<CloudOutage> outage() const;
  // One service's condition as the host tells it (the channel's event): {service, answering, failedTries,
  // outageMs, nextTryInMs, budgetMs, error}.
  void apply(const CloudMap& condition);
  // Forgets every outage (a new backend).
  void clear();

 Q_SIGNALS:
  void changed();

 private:
  CloudStatus() = default;
  void follow();

  std::map<QString, CloudOutage> outages_;
  quint64 followed_ = 0;  // the generation of AppContext's messenger listened on
  engine::EventSubscription subscription_;
};

// One long run's budget for waiting on a cloud that does not answer: the time of the outages met while the run
// lasts, added up, against the stores' retry budget, so that a run gives up about when the calls it waits for
// do. `spent` is called once, on the UI thread, with the budget, when the run has waited that long.
class OutageBudget final : public QObject {
  Q_OBJECT

 public:
  OutageBudget(CloudStatus& status, std::function<void(qint64 budgetMs)> spent);
  ~OutageBudget() override;

  bool isSpent() const { return spent_; }
  // How long the run has waited on outages so far.
  qint64 waitedMs() const;

 private:
  void update();

  CloudStatus& status_;
  std::function<void(qint64)> onSpent_;
  qint64 waitedMs_ = 0;                 // of the outages that ended
  std::optional<qint64> outageFromMs_;  // the one under way: since when this run waits through it
  qint64 budgetMs_ = 0;
  Clock::TimerId timer_ = 0;
  bool spent_ = false;
};

}  // namespace tarnovella
