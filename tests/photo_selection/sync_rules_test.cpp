// The sync's retry, time-outs, throttle and remaining-time text in virtual time, and the remote-files cache.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/async/clock.h"
#include "core/async/completer.h"
#include "core/async/wait.h"
#include "core/bloc/dev_log.h"
#include "core/services/device_info.h"
#include "core/services/performance_settings_service.h"
#include "core/services/service_error.h"
#include "core/storage/key_value_store.h"
#include "features/photo_selection/domain/services/photo_selection_sync_rules.h"
#include "features/photo_selection/domain/services/photo_selection_upserts.h"
#include "support/photo_selection_fixture.h"
#include "support/tasks.h"

using namespace std::chrono_literals;

namespace tarnovella {
namespace {

using photo_selection::retryOperation;

// Puts every test on virtual time, so waits of seconds or minutes pass as soon as a test advances
// the clock. The order of the members matters: `scoped` refers to `clock`, so it is built after it
// and destroyed before it.
class SyncRules : public ::testing::Test {
 protected:
  void TearDown() override {
    // Both hooks are set outside the fixture object and would carry over into later tests. They
    // are reset here because this also runs when an ASSERT leaves a test early.
    photo_selection::setRandomFractionForTesting({});
    DeviceInfo::setCoreCountQueryForTesting({});
  }
  VirtualClock clock;
  ScopedClock scoped{clock};
  DevLogCapture log;
};

TEST_F(SyncRules, ThreeTimeOutsWaitAboutTwoAndThreeSecondsWithinTheirJitter) {
  // The jitter's extremes: r = 0 lengthens each wait by 5 %, r close to 1 shortens it by 5 %.
  struct Case {
    double r;
    // When each attempt starts, in ms from the case's start: every earlier attempt adds its 1000
    // ms time-out and the wait after it. For r = 0 that is 0, 3100 and 7250; for r = 0.5 it is 0,
    // 3000 and 7000.
    std::vector<qint64> starts;
  };
  for (const Case& c :
       {Case{0.0, {0, 1000 + 2100, 2000 + 2100 + 3150}}, Case{0.9999999, {0, 1000 + 1900, 2000 + 1900 + 2850}},
        Case{0.5, {0, 1000 + 2000, 2000 + 2000 + 3000}}}) {
    SCOPED_TRACE(c.r);
    photo_selection::setRandomFractionForTesting([r = c.r] { return r; });
    log.clear();
    std::vector<qint64> starts;
    // The clock is not set back between cases, so starts are measured from here.
    const qint64 t0 = clock.nowMs();
    // Calls that do not answer in time; they answer after the case, so that no attempt stays suspended.
    std::vector<Completer<>> calls;
    const auto answerLate = [&calls] {
      for (Completer<>& call : calls) call.complete();
    };
    auto never = [&]() -> QCoro::Task<int> {
      starts.push_back(clock.nowMs() - t0);
      // A copy, because a later attempt's emplace_back may move the vector's elements while this
      // coroutine is suspended on its call.
      Completer<> call = calls.emplace_back();
      co_await call;
      co_return 0;
    };
    auto w = watch(retryOperation(never, QStringLiteral("Upload for a.jpg"), 1s));
    // One millisecond before the third attempt's time-out, 8249 ms for r = 0. The step of 1 ms
    // after it shows that the last failure ends the retry at once, with no further wait.
    clock.advance(std::chrono::milliseconds(c.starts.back() + 999));
    EXPECT_FALSE(w.isDone());
    clock.advance(1ms);
    ASSERT_TRUE(w.isDone());
    // The suspended attempts refer to locals of this loop body, so they have to finish before the
    // case goes out of scope.
    answerLate();
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(w.errorText(), "Timed out after 1000 ms");
    if (c.r == 0.5) {
      EXPECT_EQ(log.lines(), (QStringList{"⚠️ Upload for a.jpg failed (attempt 1/3): Timed out after 1000 ms",
                                          "⏳ Retrying Upload for a.jpg in 2000ms...",
                                          "⚠️ Upload for a.jpg failed (attempt 2/3): Timed out after 1000 ms",
                                          "⏳ Retrying Upload for a.jpg in 3000ms...",
                                          "⚠️ Upload for a.jpg failed (attempt 3/3): Timed out after 1000 ms"}));
    }
  }
}

TEST_F(SyncRules, OnlyTheExactWordsOfAMissingPermissionOrFileEndTheRetryAtOnce) {
  struct Case {
    const char* error;
    int attempts;
  };
  // The match is case-sensitive: "permission denied" stops after one attempt, while "Permission
  // Denied" is treated like any other error and gets all three.
  for (const Case& c : {Case{"storage/unauthorized: permission denied", 1}, Case{"file not found: a.jpg", 1},
                        Case{"Permission Denied", 3}, Case{"Failed to upload files: unavailable", 3}}) {
    SCOPED_TRACE(c.error);
    // The line counts below are per case; lines left from the case before would be added to them.
    log.clear();
    int calls = 0;
    auto failing = [&]() -> QCoro::Task<int> {
      ++calls;
      throw ServiceError(QString::fromUtf8(c.error));
      // Never reached, but it makes the lambda a coroutine. Without it the throw would leave the
      // call itself instead of failing the returned task.
      co_return 0;
    };
    auto w = watch(retryOperation(failing, QStringLiteral("Upload for a.jpg"), 10s));
    // Enough for both waits at their longest, 2100 + 3150 = 5250 ms, as the jitter is not fixed in
    // this test.
    clock.advance(10s);
    ASSERT_TRUE(w.isDone());
    EXPECT_EQ(calls, c.attempts);
    EXPECT_EQ(log.lines().filter("failed (attempt").size(), c.attempts);
    // The last failure announces no retry: three attempts log two "Retrying" lines, one attempt
    // logs none.
    EXPECT_EQ(log.lines().filter("Retrying").size(), c.attempts - 1);
    EXPECT_EQ(w.errorText(), QString::fromUtf8(c.error));
  }
}

TEST_F(SyncRules, AFailureValueTurnedIntoAnErrorIsTriedAgainAndAValueEndsTheRetry) {
  int calls = 0;
  // The upload's way: a failure value fails the attempt.
  auto upload = [&]() -> QCoro::Task<QString> {
    // Calls 1 and 2 give a failure, call 3 the value, so success comes on the last attempt
    // allowed.
    const Result<QStringList> result = ++calls < 3 ? Result<QStringList>(ServerFailure("Failed to upload files: cut"))
                                                   : Result<QStringList>(QStringList{"https://a"});
    if (result.isLeft()) throw ServiceError(result.left().message());
    co_return result.right().front();
  };
  auto w = watch(retryOperation(upload, QStringLiteral("Upload for a.jpg"), 10s));
  clock.advance(6s);
  ASSERT_TRUE(w.isDone());
  EXPECT_EQ(w.value(), "https://a");
  EXPECT_EQ(calls, 3);
}

TEST_F(SyncRules, TimeOutsGrowWithTheSizeAndTheMachineClassUpToTheirCaps) {
  struct Case {
    qint64 bytes;
    double multiplier;
    qint64 uploadMs;
    qint64 compressMs;
  };
  // Before the multiplier, an upload gets 300000 ms plus 60000 per MiB, a compression 120000 plus
  // 30000 per MiB. Half a MiB at 1.5 gives 1.5 * 330000 = 495000 and 1.5 * 135000 = 202500. At 80
  // MiB the upload would come to 7650000, so the cap of 5400000 applies.
  for (const Case& c :
       {Case{0, 1.5, 450000, 180000}, Case{0, 3.0, 900000, 360000},
        Case{1048576 * 10, 2.0, 2 * (600000 + 300000), 2 * (300000 + 120000)}, Case{1048576 / 2, 1.5, 495000, 202500},
        Case{1048576LL * 100, 1.5, 5400000, 2700000}, Case{1048576LL * 80, 1.5, 5400000, 2700000}}) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(photo_selection::uploadTimeout(c.bytes, c.multiplier).count(), c.uploadMs);
    EXPECT_EQ(photo_selection::compressTimeout(c.bytes, c.multiplier).count(), c.compressMs);
  }
  // The multiplier by processor cores: 3.0 up to 2, 2.0 for 3 or 4, 1.5 from 5.
  for (const auto& [cores, upload] : std::vector<std::pair<int, qint64>>{{2, 900000}, {4, 600000}, {8, 450000}}) {
    // The core count is copied into the hook, which stays installed after this iteration ends.
    DeviceInfo::setCoreCountQueryForTesting([cores = cores] { return std::optional<int>(cores); });
    EXPECT_EQ(testing::run(photo_selection::calculateUploadTimeout(0)).count(), upload) << cores;
    // Two fifths holds only for zero bytes, where just the fixed parts count: 120000 against
    // 300000.
    EXPECT_EQ(testing::run(photo_selection::calculateCompressTimeout(0)).count(), upload * 2 / 5) << cores;
  }
}

TEST_F(SyncRules, RemainingTimeTexts) {
  struct Case {
    qint64 elapsedMs;
    int processed;
    int count;
    std::optional<QString> text;
  };
  // The estimate is the average time per processed item times the items left: 30000 / 10 * 30 =
  // 90000 ms, "1m 30s". From an hour up the seconds are dropped: 2000 * 1999 = 3998000 ms reads
  // "1h 6m". There is no text when nothing is processed yet, nothing is left or the count is zero.
  for (const Case& c : {Case{30000, 10, 40, "1m 30s remaining"}, Case{2000, 1, 2000, "1h 6m remaining"},
                        Case{59000, 1, 2, "59s remaining"}, Case{5000, 0, 10, std::nullopt},
                        Case{5000, 10, 10, std::nullopt}, Case{5000, 1, 0, std::nullopt},
                        // under a second while work remains: never "0s"
                        Case{8000, 925, 1012, "a few seconds remaining"}, Case{0, 3, 4, "a few seconds remaining"},
                        Case{1000, 1, 2, "1s remaining"}}) {
    EXPECT_EQ(photo_selection::remainingTimeText(c.elapsedMs, c.processed, c.count), c.text) << c.elapsedMs;
  }
  // A total of zero gives 0 instead of a division by zero, and a count past the total is held at 1
  // rather than 1.25.
  EXPECT_EQ(photo_selection::progressFraction(3, 0), 0.0);
  EXPECT_EQ(photo_selection::progressFraction(5, 4), 1.0);
}

TEST_F(SyncRules, TheThrottleWaitsOnlyAboveTheLimitAndOnlyWhileSwitchedOn) {
  QTemporaryDir files;
  KeyValueStore preferences(files.filePath("preferences.json"));
  PerformanceSettingsService settings(preferences);
  // The throttle is given only the active work, so its limits, delay and switch have to come from
  // this installed instance.
  PerformanceSettingsService::setInstanceForTesting(&settings);
  PerformanceSettings custom;
  custom.maxConcurrentCompressions = 2;
  custom.maxConcurrentUploads = 3;
  custom.operationDelayMs = 700;
  testing::run(settings.savePerformanceMode(PerformanceMode::custom));
  testing::run(settings.saveSettings(custom));
  struct Case {
    photo_selection::ActiveWork active;
    bool waits;
  };
  // Reaching both limits, 2 and 3, does not wait; exceeding either one alone does, even with the
  // other at zero.
  for (const Case& c : {Case{{2, 3}, false}, Case{{3, 0}, true}, Case{{0, 4}, true}}) {
    log.clear();
    auto w = watch(photo_selection::throttleIfNeeded(c.active));
    // Splitting the delay into 699 + 1 ms pins its length: a waiting call is still pending here
    // and done at exactly 700.
    clock.advance(699ms);
    EXPECT_EQ(w.isDone(), !c.waits) << c.active.compressions << "/" << c.active.uploads;
    clock.advance(1ms);
    EXPECT_TRUE(w.isDone());
    EXPECT_EQ(log.contains("⏸️ Throttling operations due to memory pressure - delay: 700ms"), c.waits);
  }
  custom.enableThrottling = false;
  testing::run(settings.saveSettings(custom));
  // Nine of each is over both limits, so only the switch can explain that this call does not wait.
  auto off = watch(photo_selection::throttleIfNeeded({9, 9}));
  clock.flush();
  EXPECT_TRUE(off.isDone());
  // `settings` is local to this test, so the instance pointer must not outlive it.
  PerformanceSettingsService::setInstanceForTesting(nullptr);
}

TEST_F(SyncRules, TheCacheFindsDeepNodesAndIsValidForLessThan300Seconds) {
  using testing::remoteFile;
  using testing::remoteFolder;
  photo_selection::RemoteFilesCache cache;
  EXPECT_FALSE(cache.isValid());
  // "deep" lies three folders down and "C" two, so the lookups below succeed only if the whole
  // tree is indexed, not just its top level.
  cache.update({remoteFolder("A", {remoteFolder("B", {remoteFolder("C", {remoteFile("deep")})})}), remoteFile("top")});
  ASSERT_NE(cache.files(), nullptr);
  EXPECT_TRUE(cache.files()->contains("deep"));
  EXPECT_TRUE(cache.ids()->contains("C"));
  clock.advance(299900ms);
  EXPECT_TRUE(cache.isValid());
  // This brings the age to exactly 300000 ms, which already counts as expired: the limit itself is
  // excluded.
  clock.advance(100ms);
  EXPECT_FALSE(cache.isValid());
  cache.invalidate();
  // After invalidation there is no file set at all, a null pointer rather than an empty set, so
  // callers must check before using it.
  EXPECT_EQ(cache.files(), nullptr);
}

}  // namespace
}  // namespace tarnovella
