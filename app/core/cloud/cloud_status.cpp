/*
 * Keeps the picture of which cloud services are failing and limits how long one run waits on them.
 * Events of the health channel reach apply(), which adds, renews or drops an outage per service
 * and emits changed(). An OutageBudget listens to that signal, adds up the time spent inside
 * outages and arms a timer for what is left of the budget. Outages hold times of the application's
 * clock, so the relative times in an event are converted on arrival. instance() checks at each
 * call whether the messenger was replaced and, if so, subscribes anew.
 */
#include "core/cloud/cloud_status.h"

#include <algorithm>

#include "core/bloc/dev_log.h"
#include "core/config/app_context.h"
#include "core/utils/hash.h"

namespace tarnovella {

namespace {

QString textOf(const CloudMap& map, const char* key) {
  const CloudValue* value = map.lookup(CloudValue(key));
  const std::string* text = value ? value->asString() : nullptr;
  return text ? QString::fromStdString(*text) : QString();
}

// Accepts both integer widths the value type can hold; a missing key or a value of another type
// gives the fallback.
qint64 numberOf(const CloudMap& map, const char* key, qint64 fallback) {
  const CloudValue* value = map.lookup(CloudValue(key));
  if (!value) return fallback;
  if (const auto* n = value->getIf<int64_t>()) return *n;
  if (const auto* n = value->getIf<int32_t>()) return *n;
  return fallback;
}

}  // namespace

QString budgetText(qint64 budgetMs) {
  // Rounds to the nearest second, so 59600 ms gives 60 and reads "1 minute". Minutes are used for
  // whole minutes alone: 600000 ms is "10 minutes", 90000 ms stays "90 seconds".
  const qint64 seconds = (budgetMs + 500) / 1000;
  if (seconds >= 60 && seconds % 60 == 0) {
    const qint64 minutes = seconds / 60;
    return minutes == 1 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(minutes);
  }
  return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

QString CloudOutage::text(qint64 nowMs) const {
  QString out = service == u"files" ? QStringLiteral("The cloud's file store is not answering.")
                                    : QStringLiteral("The cloud's database is not answering.");
  if (!nextTryAtMs) return out + QStringLiteral(" Attempt %1 failed.").arg(attempt);
  // Rounds up, so the countdown does not show 0 while time remains: 3200 ms left gives 4199 / 1000
  // = 4 s. A time already past is held at 0 and reads "trying again now".
  const qint64 inSeconds = std::max<qint64>(0, (*nextTryAtMs - nowMs + 999) / 1000);
  if (inSeconds == 0) return out + QStringLiteral(" Attempt %1 failed; trying again now.").arg(attempt);
  return out + QStringLiteral(" Attempt %1 failed; trying again in %2 s.").arg(attempt).arg(inSeconds);
}

QString CloudOutage::toString() const {
  return QStringLiteral("CloudOutage(service: %1, attempt: %2, sinceMs: %3, nextTryAtMs: %4, budgetMs: %5, error: %6)")
      .arg(service)
      .arg(attempt)
      .arg(sinceMs)
      .arg(nextTryAtMs ? QString::number(*nextTryAtMs) : QStringLiteral("null"))
      .arg(budgetMs)
      .arg(error);
}

// Mixes in the same fields that operator== compares, so equal outages hash alike. A field added to
// the struct and left out here would still keep that rule; the order of combining has to stay
// fixed.
std::size_t CloudOutage::hashCode() const {
  std::size_t seed = hashOf(service);
  for (const std::size_t h : {hashOf(attempt), hashOf(sinceMs), hashOf(nextTryAtMs), hashOf(budgetMs), hashOf(error)})
    seed = hashCombine(seed, h);
  return seed;
}

// --- the status ---

CloudStatus& CloudStatus::instance() {
  static CloudStatus* status = new CloudStatus;  // lives as long as the application's UI thread
  status->follow();
  return *status;
}

void CloudStatus::follow() {
  const quint64 generation = AppContext::messengerGeneration();
  if (generation == followed_) return;
  // Set before clear(), whose signal may run a slot that calls instance() again; that inner call
  // then returns at the check above.
  followed_ = generation;
  subscription_.cancel();
  // Outages told over the former messenger say nothing about the new one, and no event would come
  // to end them.
  clear();
  const engine::Messenger& messenger = AppContext::messenger();
  if (!messenger) return;
  const engine::EventChannel channel(messenger, "tarnovella/cloud_core/health", cloudChannelCodec());
  subscription_ = channel.listen(CloudValue(), [this](const CloudValue& event) {
    if (const auto* condition = event.getIf<CloudMap>()) apply(*condition);
  });
}

std::optional<CloudOutage> CloudStatus::outage() const {
  std::optional<CloudOutage> longest;
  // The smallest sinceMs is the longest outage. On a tie the first service in the map's order
  // stays.
  for (const auto& [service, outage] : outages_)
    if (!longest || outage.sinceMs < longest->sinceMs) longest = outage;
  return longest;
}

void CloudStatus::apply(const CloudMap& condition) {
  const QString service = textOf(condition, "service");
  const CloudValue* answering = condition.lookup(CloudValue("answering"));
  // A missing "answering", or one that is not a bool, counts as answering, so an incomplete event
  // cannot start an outage.
  const bool answers = !answering || !answering->getIf<bool>() || *answering->getIf<bool>();
  if (answers) {
    // Reports of a service that had no outage end here, without a log line or a signal.
    if (outages_.erase(service) == 0) return;
    devLog(QStringLiteral("☁️ The cloud's %1 answers again").arg(service));
    Q_EMIT changed();
    return;
  }
  const qint64 now = Clock::instance().nowMs();
  CloudOutage outage;
  outage.service = service;
  outage.attempt = int(numberOf(condition, "failedTries", 1));
  // The event gives durations, not times. With now = 100000, outageMs 4000 and nextTryInMs 3000,
  // the outage began at 96000 and is tried again at 103000. Without nextTryInMs the fallback of -1
  // leaves nextTryAtMs empty.
  outage.sinceMs = now - numberOf(condition, "outageMs", 0);
  const qint64 next = numberOf(condition, "nextTryInMs", -1);
  if (next >= 0) outage.nextTryAtMs = now + next;
  outage.budgetMs = numberOf(condition, "budgetMs", 0);
  outage.error = textOf(condition, "error");
  // The outage keeps the start it was first told: the clocks of the two sides differ by the message's way.
  if (const auto known = outages_.find(service); known != outages_.end()) outage.sinceMs = known->second.sinceMs;
  devLog(QStringLiteral("☁️ The cloud's %1 does not answer (attempt %2): %3")
             .arg(service)
             .arg(outage.attempt)
             .arg(outage.error));
  outages_[service] = std::move(outage);
  Q_EMIT changed();
}

void CloudStatus::clear() {
  if (outages_.empty()) return;
  outages_.clear();
  Q_EMIT changed();
}

// --- one run's budget ---

OutageBudget::OutageBudget(CloudStatus& status, std::function<void(qint64)> spent)
    : status_(status), onSpent_(std::move(spent)) {
  connect(&status_, &CloudStatus::changed, this, &OutageBudget::update);
  // Picks up an outage already under way. Its time counts from here and not from its sinceMs,
  // since this run was not waiting before.
  update();
}

OutageBudget::~OutageBudget() {
  // The timer's callback holds `this`, so it must not outlive the object.
  if (timer_) Clock::instance().cancel(timer_);
}

qint64 OutageBudget::waitedMs() const {
  return waitedMs_ + (outageFromMs_ ? Clock::instance().nowMs() - *outageFromMs_ : 0);
}

// Runs at each change of the status and computes the timer afresh. Overlapping outages of two
// services count once, because outageFromMs_ stays set until no outage is left.
void OutageBudget::update() {
  if (spent_) return;
  Clock& clock = Clock::instance();
  const std::optional<CloudOutage> outage = status_.outage();
  if (timer_) clock.cancel(timer_);
  timer_ = 0;
  if (!outage) {
    if (outageFromMs_) waitedMs_ += clock.nowMs() - *outageFromMs_;
    outageFromMs_.reset();
    return;
  }
  if (!outageFromMs_) outageFromMs_ = clock.nowMs();
  // Without a budget no timer is set, though the waiting time still counts for waitedMs().
  if (outage->budgetMs <= 0) return;
  budgetMs_ = outage->budgetMs;
  // waitedMs() covers ended outages and the present one. With a budget of 600000, 200000 from
  // before and 100000 in this outage, 300000 ms are left.
  const qint64 left = budgetMs_ - waitedMs();
  auto spend = [this] {
    timer_ = 0;
    // Set before the callback, so that a change of status it causes finds the budget spent and
    // cannot call it twice.
    spent_ = true;
    if (onSpent_) onSpent_(budgetMs_);
  };
  if (left <= 0) {
    spend();
    return;
  }
  timer_ = clock.callAfter(std::chrono::milliseconds(left), std::move(spend));
}

}  // namespace tarnovella
