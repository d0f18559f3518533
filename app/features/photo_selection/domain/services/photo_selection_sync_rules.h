#pragma once

// The rules of the photo-selection sync that need no state holder: the retry of a compression, an upload or a
// record write (three attempts, each with a time-out, waits of about 2 s and 3 s with a jitter of their own),
// the time-outs that grow with a file's size and the machine's class, and the remaining-time text of the
// progress.
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include "core/async/clock.h"
#include "core/bloc/retry.h"

namespace tarnovella::photo_selection {

inline constexpr int kSyncAttempts = 3;

// The wait after failed attempt n before its jitter: round(2000 x 1.5^(n-1)) ms.
std::chrono::milliseconds retryBaseWait(int attempt);
// The wait with its jitter for a random fraction r in [0, 1): base + round(base x 0.1 x (0.5 - r)), so within
// 5 % of the base either way.
std::chrono::milliseconds retryWait(int attempt, double r);

// The jitter's random source: a uniform fraction in [0, 1). Tests put a fixed one in; an empty function puts
// the default back.
using RandomFraction = std::function<double()>;
void setRandomFractionForTesting(RandomFraction source);
double randomFraction();

// A missing permission or a missing file is not made good by trying again (the words as written, in this
// case).
bool endsRetryAtOnce(const QString& error);

// The sync's retry: three attempts of at most `timeout` each, the jittered waits, the lines "⚠️ <name>
// failed (attempt <n>/3): <error>" and "⏳ Retrying <name> in <ms>ms...".
RetryOptions syncRetryOptions(std::chrono::milliseconds timeout, QString timeoutMessage = {});

// With `attempts`, each attempt is a part of it and is stopped at its time-out (RetryOptions::stop).
template <typename F>
QCoro::Task<FactoryValue<F>> retryOperation(F operation, QString name, std::chrono::milliseconds timeout,
                                            QString timeoutMessage = {}, std::optional<Stoppable> attempts = {}) {
  RetryOptions options = syncRetryOptions(timeout, std::move(timeoutMessage));
  options.stop = std::move(attempts);
  return withRetry(std::move(name), std::move(operation), Clock::instance(), std::move(options));
}

// round(MiB x 60000) + 300000 ms, times the multiplier, rounded, at most 90 minutes.
std::chrono::milliseconds uploadTimeout(qint64 bytes, double multiplier);
// round(MiB x 30000) + 120000 ms, times the multiplier, rounded, at most 45 minutes.
std::chrono::milliseconds compressTimeout(qint64 bytes, double multiplier);
// The same with the machine's multiplier, read at each call.
QCoro::Task<std::chrono::milliseconds> calculateUploadTimeout(qint64 bytes);
QCoro::Task<std::chrono::milliseconds> calculateCompressTimeout(qint64 bytes);

// Files inside a compression or an upload step (waiting for its pool or running), over every run.
struct ActiveWork {
  int compressions = 0;
  int uploads = 0;
};

// A performance setting, or the fallback when it is unset or cannot be read.
template <typename T>
QCoro::Task<T> settingOr(QString key, T fallback);
extern template QCoro::Task<int> settingOr<int>(QString, int);
extern template QCoro::Task<bool> settingOr<bool>(QString, bool);

// The throttle of Sync All, before each file: when more compressions (maxConcurrentCompressions, 1) or
// uploads (maxConcurrentUploads, 3) run than allowed, one wait of operationDelayMs (500); off with
// enableThrottling. The counts are read once, after the settings.
QCoro::Task<bool> isThrottlingEnabled();
QCoro::Task<bool> shouldThrottleOperations(const ActiveWork& active);
QCoro::Task<> throttleIfNeeded(const ActiveWork& active);
// Warns in the developer log when more run than maxConcurrentCompressions (2) or maxConcurrentUploads (4).
QCoro::Task<> monitorResources(const ActiveWork& active);

// processed / total within 0..1; 0 when total is below 1.
double progressFraction(int processed, int total);
// "1h 5m remaining", "1m 30s remaining", "59s remaining", from the time so far and the steps done of `count`;
// "a few seconds remaining" for less than a second while work remains (never "0s"); none before the first step
// or when nothing remains.
std::optional<QString> remainingTimeText(qint64 elapsedMs, int processed, int count);

// A sync's overall progress, in the units of the bars under it: the compressions and uploads done (a skipped
// file counts as both) over all of them, so that it never trails its counts.
struct SyncSteps {
  int done = 0;
  int total = 0;
  static SyncSteps of(int compressed, int toCompress, int uploaded, int toUpload) {
    return {compressed + uploaded, toCompress + toUpload};
  }
};

}  // namespace tarnovella::photo_selection
