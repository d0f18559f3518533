/*
 * Works out how long the sync waits: between failed attempts, for one attempt, and before a file
 * when too much is running. The time-outs and the progress figures are plain arithmetic, while the
 * throttle and the time-outs fitted to the machine are coroutines that first read settings or the
 * device's multiplier. The retry options tie the jittered wait and the give-up test together as
 * callbacks. The only state kept between calls is the replaceable random source; the work counts
 * belong to the caller and are read by reference.
 */
#include "features/photo_selection/domain/services/photo_selection_sync_rules.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/async/sleep.h"
#include "core/async/wait.h"
#include "core/bloc/dev_log.h"
#include "core/services/device_info.h"
#include "core/services/performance_settings_service.h"

namespace tarnovella::photo_selection {
namespace {

// Being a function-local static, the source is built on first use and then shared by every caller
// in the process.
RandomFraction& randomSource() {
  static RandomFraction source;
  return source;
}

constexpr double kMebibyte = 1048576.0;

// The cap comes last, so no multiplier can lift a time-out above it. For an upload of 10 MiB at
// multiplier 1.5: 600000 + 300000 = 900000, times 1.5 = 1350000 ms. At multiplier 1 an upload
// reaches its cap at 85 MiB.
std::chrono::milliseconds sizedTimeout(qint64 bytes, double perMebibyteMs, qint64 baseMs, double multiplier,
                                       qint64 capMs) {
  const double mebibytes = double(std::max<qint64>(bytes, 0)) / kMebibyte;
  const double grown = double(std::llround(mebibytes * perMebibyteMs) + baseMs);
  const qint64 scaled = std::llround(grown * multiplier);
  return std::chrono::milliseconds(std::clamp<qint64>(scaled, 0, capMs));
}

}  // namespace

std::chrono::milliseconds retryBaseWait(int attempt) {
  return std::chrono::milliseconds(std::llround(2000.0 * std::pow(1.5, attempt - 1)));
}

// A larger r shortens the wait. After attempt 2 the base is 3000 ms, so r = 0 gives 3150 ms and r
// close to 1 gives about 2850 ms.
std::chrono::milliseconds retryWait(int attempt, double r) {
  const std::chrono::milliseconds base = retryBaseWait(attempt);
  return base + std::chrono::milliseconds(std::llround(double(base.count()) * 0.1 * (0.5 - r)));
}

void setRandomFractionForTesting(RandomFraction source) { randomSource() = std::move(source); }

double randomFraction() {
  // The upper bound is the largest double below 1, which keeps a replaced source inside the
  // half-open range.
  if (const RandomFraction& source = randomSource()) return std::clamp(source(), 0.0, std::nextafter(1.0, 0.0));
  return QRandomGenerator::global()->generateDouble();
}

bool endsRetryAtOnce(const QString& error) {
  return error.contains(QStringLiteral("permission denied")) || error.contains(QStringLiteral("file not found"));
}

RetryOptions syncRetryOptions(std::chrono::milliseconds timeout, QString timeoutMessage) {
  RetryOptions options;
  options.attempts = kSyncAttempts;
  options.attemptTimeout = timeout;
  // The fraction is drawn anew at each call, so every wait gets its own jitter.
  options.waitAfter = [](int attempt) { return retryWait(attempt, randomFraction()); };
  options.stopWhen = endsRetryAtOnce;
  options.failedLine = [](const QString& name, int attempt, int attempts, const QString& error) {
    // The error is filled in last, so that a percent sign and digit inside it are not taken for a
    // place marker.
    return QStringLiteral("⚠️ %1 failed (attempt %2/%3): %4").arg(name).arg(attempt).arg(attempts).arg(error);
  };
  options.retryLine = [](const QString& name, std::chrono::milliseconds wait) {
    return QStringLiteral("⏳ Retrying %1 in %2ms...").arg(name).arg(wait.count());
  };
  options.timeoutMessage = std::move(timeoutMessage);
  return options;
}

std::chrono::milliseconds uploadTimeout(qint64 bytes, double multiplier) {
  return sizedTimeout(bytes, 60000, 300000, multiplier, 5'400'000);
}

std::chrono::milliseconds compressTimeout(qint64 bytes, double multiplier) {
  return sizedTimeout(bytes, 30000, 120000, multiplier, 2'700'000);
}

QCoro::Task<std::chrono::milliseconds> calculateUploadTimeout(qint64 bytes) {
  const double multiplier = co_await DeviceInfo::getTimeoutMultiplier();
  co_return uploadTimeout(bytes, multiplier);
}

QCoro::Task<std::chrono::milliseconds> calculateCompressTimeout(qint64 bytes) {
  const double multiplier = co_await DeviceInfo::getTimeoutMultiplier();
  co_return compressTimeout(bytes, multiplier);
}

// Key and fallback are taken by value so that they live in the coroutine's frame across the
// suspension. The try covers both the call and the await, so a failure in either is logged and
// ends in the fallback.
template <typename T>
QCoro::Task<T> settingOr(QString key, T fallback) {
  try {
    auto reading = PerformanceSettingsService::instance().getSetting<T>(key, fallback);
    co_return co_await std::move(reading);
  } catch (...) {
    devLog(QStringLiteral("⚠️ Setting %1 unreadable: %2").arg(key, errorText(std::current_exception())));
  }
  co_return fallback;
}
// The template's body is visible only here, so each further type needs its own instantiation, with
// a matching extern declaration in the header.
template QCoro::Task<int> settingOr<int>(QString, int);
template QCoro::Task<bool> settingOr<bool>(QString, bool);

QCoro::Task<bool> isThrottlingEnabled() {
  auto reading = settingOr<bool>(QStringLiteral("enableThrottling"), true);
  co_return co_await std::move(reading);
}

// The caller must keep the counts alive until the task ends, as they are read after two
// suspensions. The comparison is strict: with a limit of 1, one compression passes and a second
// throttles.
QCoro::Task<bool> shouldThrottleOperations(const ActiveWork& active) {
  auto readingCompressions = settingOr<int>(QStringLiteral("maxConcurrentCompressions"), 1);
  const int maxCompressions = co_await std::move(readingCompressions);
  auto readingUploads = settingOr<int>(QStringLiteral("maxConcurrentUploads"), 3);
  const int maxUploads = co_await std::move(readingUploads);
  co_return active.compressions > maxCompressions || active.uploads > maxUploads;
}

// The counts are not checked again after the wait, so this slows the work down but does not hold
// it until a place is free.
QCoro::Task<> throttleIfNeeded(const ActiveWork& active) {
  auto enabling = isThrottlingEnabled();
  if (!co_await std::move(enabling)) co_return;
  auto deciding = shouldThrottleOperations(active);
  if (!co_await std::move(deciding)) co_return;
  auto readingDelay = settingOr<int>(QStringLiteral("operationDelayMs"), 500);
  const int delay = co_await std::move(readingDelay);
  devLog(QStringLiteral("⏸️ Throttling operations due to memory pressure - delay: %1ms").arg(delay));
  // A negative setting counts as no delay.
  co_await sleep(std::chrono::milliseconds(std::max(0, delay)));
}

// Reads the same keys as the throttle with higher fallbacks, so the two limits differ only where a
// fallback is used.
QCoro::Task<> monitorResources(const ActiveWork& active) {
  auto readingCompressions = settingOr<int>(QStringLiteral("maxConcurrentCompressions"), 2);
  const int maxCompressions = co_await std::move(readingCompressions);
  auto readingUploads = settingOr<int>(QStringLiteral("maxConcurrentUploads"), 4);
  const int maxUploads = co_await std::move(readingUploads);
  if (active.compressions > maxCompressions || active.uploads > maxUploads) {
    devLog(QStringLiteral("⚠️ High resource usage detected - compressions: %1, uploads: %2")
               .arg(active.compressions)
               .arg(active.uploads));
  }
}

double progressFraction(int processed, int total) {
  if (total < 1) return 0;
  return std::clamp(double(processed) / double(total), 0.0, 1.0);
}

std::optional<QString> remainingTimeText(qint64 elapsedMs, int processed, int count) {
  if (processed < 1 || count < 1 || processed >= count) return std::nullopt;
  // The average time per finished step, times the steps left: 60000 ms for 2 of 5 gives 30000 x 3
  // = 90000, shown as "1m 30s remaining".
  const qint64 remaining = std::llround(double(elapsedMs) / double(processed) * double(count - processed));
  if (remaining < 1000) return QStringLiteral("a few seconds remaining");
  // Each is the whole remaining time in its unit, rounded down, hence the modulo below: 3900000 ms
  // is h = 1 and m = 65, shown as "1h 5m remaining".
  const qint64 h = remaining / 3'600'000;
  const qint64 m = remaining / 60'000;
  const qint64 s = remaining / 1000;
  if (h >= 1) return QStringLiteral("%1h %2m remaining").arg(h).arg(m % 60);
  if (m >= 1) return QStringLiteral("%1m %2s remaining").arg(m).arg(s % 60);
  return QStringLiteral("%1s remaining").arg(s);
}

}  // namespace tarnovella::photo_selection
