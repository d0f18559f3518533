/*
 * Checks the retry helper on a virtual clock, so that minutes of time-outs pass at once and
 * attempt starts can be compared to the millisecond. In these runs an attempt is given up after 30
 * s, the waits between attempts are 2 s and then 4 s, and three attempts are the limit. A thrown
 * error or a time-out leads to another attempt, while a returned failure is an answer and ends the
 * retry. The tests with a stop handle also check that abandoned attempts are told to stop and that
 * their real end can be awaited. The last test covers how failures are logged and shown as toasts.
 */
#include "core/async/clock.h"
#include "core/async/completer.h"
#include "core/async/sleep.h"
#include "core/async/stoppable.h"
#include "core/async/wait.h"
#include "core/bloc/dev_log.h"
#include "core/bloc/handle_error.h"
#include "core/bloc/retry.h"
#include "core/bloc/toast_sink.h"
#include "core/failures/result.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using namespace tarnovella;

namespace {
// Starts of attempts, in virtual ms.
struct Attempts {
  VirtualClock clock;
  std::vector<qint64> starts;
  // Calls that never answer by themselves; answered at the end, so that no attempt stays suspended.
  std::vector<Completer<>> unanswered;
  // Completing the stored copies wakes the attempts that wait on their own copies, so those
  // coroutines run to their end.
  ~Attempts() {
    for (Completer<>& call : unanswered) call.complete();
  }
};
}  // namespace

TEST(Retry, ThreeTimeOutsThenTheErrorAfterAbout96Seconds) {
  Attempts a;
  DevLogCapture log;
  auto w = watch(withRetry(
      "Verify user session",
      [&]() -> QCoro::Task<Result<int>> {
        a.starts.push_back(a.clock.nowMs());
        // The attempt awaits its own copy, because a later emplace_back may move the elements of
        // the vector.
        Completer<> call = a.unanswered.emplace_back();
        co_await call;
        co_return 0;
      },
      a.clock));
  // The third attempt starts at 66000 and times out at 96000, so one millisecond earlier the retry
  // must still be pending.
  a.clock.advance(95999ms);
  EXPECT_FALSE(w.isDone());
  a.clock.advance(1ms);
  ASSERT_TRUE(w.isDone());
  EXPECT_EQ(a.starts, (std::vector<qint64>{0, 32000, 66000}));  // 30 s + 2 s, 30 s + 4 s
  EXPECT_EQ(w.errorText(), "Timed out after 30000 ms");
  EXPECT_EQ(log.lines(), (QStringList{"Verify user session failed (attempt 1/3): Timed out after 30000 ms",
                                      "Verify user session failed (attempt 2/3): Timed out after 30000 ms",
                                      "Verify user session failed (attempt 3/3): Timed out after 30000 ms"}));
}

TEST(Retry, SecondAttemptSucceedsAndTheLateFirstIsIgnored) {
  Attempts a;
  int lateFinishes = 0;
  auto w = watch(withRetry(
      "Extended Signup",
      [&]() -> QCoro::Task<Result<QString>> {
        // Read before this start is recorded, so the first attempt gets 1.
        const int n = int(a.starts.size()) + 1;
        a.starts.push_back(a.clock.nowMs());
        if (n == 1) {
          co_await sleep(40s, a.clock);  // completes after its time-out
          ++lateFinishes;
          co_return QStringLiteral("first");
        }
        co_await sleep(1s, a.clock);
        co_return QStringLiteral("second");
      },
      a.clock));
  // The first attempt times out at 30 s, the second starts at 32 s and sleeps for 1 s, so the
  // result is there at exactly 33 s.
  a.clock.advance(33s);
  ASSERT_TRUE(w.isDone());
  EXPECT_EQ(w.value().right(), "second");
  EXPECT_EQ(a.starts, (std::vector<qint64>{0, 32000}));
  // Moves to 43 s, past the 40 s at which the abandoned first attempt wakes and finishes.
  a.clock.advance(10s);
  EXPECT_EQ(lateFinishes, 1);  // not cancelled, result dropped
  EXPECT_EQ(w.value().right(), "second");
}

TEST(Retry, FailureValueIsNotRetriedThrownErrorIs) {
  Attempts a;
  auto failureValue = watch(withRetry(
      "Login",
      [&]() -> QCoro::Task<Result<int>> {
        a.starts.push_back(a.clock.nowMs());
        co_return ServerFailure("Login failed: Incorrect password");
      },
      a.clock));
  // Done without the clock having moved: the first attempt answered at once and no wait followed.
  ASSERT_TRUE(failureValue.isDone());
  EXPECT_EQ(failureValue.value().left().message(), "Login failed: Incorrect password");
  EXPECT_EQ(a.starts.size(), 1u);

  Attempts b;
  DevLogCapture log;
  auto thrown = watch(withRetry(
      "Store user",
      [&]() -> QCoro::Task<> {
        b.starts.push_back(b.clock.nowMs());
        // The start is already recorded, so the size is the number of this attempt: 1 and 2 throw,
        // 3 succeeds.
        if (b.starts.size() < 3) {
          throw std::runtime_error("disk busy");
        }
        co_return;
      },
      b.clock));
  b.clock.runUntilIdle();
  ASSERT_TRUE(thrown.isDone());
  EXPECT_FALSE(thrown.hasError());
  // These attempts fail at once, so only the waits count: 0 + 2000, then 2000 + 4000.
  EXPECT_EQ(b.starts, (std::vector<qint64>{0, 2000, 6000}));
  EXPECT_EQ(log.lines().first(), "Store user failed (attempt 1/3): disk busy");
}

TEST(Retry, RunsFromInsideAHandlerWithCapturedValues) {
  // The shape state holders use: a capturing operation named before the co_await.
  VirtualClock clock;
  int calls = 0;
  // A coroutine lambda reads its captures from the closure object, not from its own frame, so the
  // closure has to live until the coroutine has ended.
  auto handler = [&clock, &calls](QString email) -> QCoro::Task<QString> {
    auto op = [email, &calls, &clock]() -> QCoro::Task<Result<QString>> {
      ++calls;
      // 31 s is just over the 30 s limit, so the first call times out; the second needs 1 s and
      // succeeds.
      co_await sleep(calls == 1 ? 31s : 1s, clock);
      co_return QStringLiteral("user ") + email;
    };
    const Result<QString> r = co_await withRetry(QStringLiteral("Login"), std::move(op), clock);
    co_return r.right();
  };
  auto w = watch(handler(QStringLiteral("a@b.co")));
  clock.runUntilIdle();
  ASSERT_TRUE(w.isDone());
  EXPECT_EQ(w.value(), "user a@b.co");
  EXPECT_EQ(calls, 2);
}

// The attempts given up on stop: each at its own time-out, before the next begins; the caller awaits their end.
TEST(Retry, GivenAStopEachAttemptIsStoppedAtItsTimeOut) {
  Attempts a;
  Stoppable attempts;
  RetryOptions options;
  // The options and the test share one stop handle, so the test can ask it afterwards how the
  // attempts ended.
  options.stop = attempts;
  std::vector<qint64> stoppedAt;
  auto upload = [&](std::stop_token stop) -> QCoro::Task<QString> {
    a.starts.push_back(a.clock.nowMs());
    if (a.starts.size() == 3) {
      co_await sleep(1s, a.clock);
      co_return QStringLiteral("stored");
    }
    // A call that answers only when it is stopped, as an upload task does when it is canceled.
    Completer<> canceled;
    // Runs when the stop is requested, notes the time and wakes the attempt below. It lives in the
    // coroutine frame and so stays registered for as long as the attempt is suspended.
    const std::stop_callback cancel(stop, [&, canceled]() mutable {
      stoppedAt.push_back(a.clock.nowMs());
      canceled.complete();
    });
    co_await canceled;
    throw std::runtime_error("canceled");
  };
  auto w = watch(withRetry(QStringLiteral("Upload of a.jpg"), std::move(upload), a.clock, options));
  a.clock.runUntilIdle();
  ASSERT_TRUE(w.isDone());
  EXPECT_EQ(w.value(), "stored");
  EXPECT_EQ(a.starts, (std::vector<qint64>{0, 32000, 66000}));
  // Each stop falls at the time-out, 30 s after the start (0 and 32000) and before the wait for
  // the next attempt. The third attempt answers in 1 s and is never stopped.
  EXPECT_EQ(stoppedAt, (std::vector<qint64>{30000, 62000}));
  EXPECT_TRUE(attempts.hasEnded());
  EXPECT_FALSE(attempts.gaveResultAfterStop());
}

// A stop of the whole ends the wait for the next attempt with no attempt more; an attempt that ignored its stop and
// gave its result later says so.
TEST(Retry, AStoppedRetryBeginsNoMoreAttemptsAndTellsOfAResultGivenAfterTheStop) {
  Attempts a;
  Stoppable attempts;
  RetryOptions options;
  options.stop = attempts;
  auto upload = [&](std::stop_token) -> QCoro::Task<QString> {
    a.starts.push_back(a.clock.nowMs());
    co_await sleep(40s, a.clock);  // no cancel: the store went on
    co_return QStringLiteral("stored late");
  };
  auto w = watch(withRetry(QStringLiteral("Upload of b.jpg"), std::move(upload), a.clock, options));
  // At 31 s the first attempt has timed out and the retry is in its 2 s wait, due to begin another
  // attempt at 32 s.
  a.clock.advance(31s);
  attempts.stop();
  auto ended = watch(attempts.untilEnded());
  a.clock.flush();  // the loop's turn, the clock not moved
  ASSERT_TRUE(w.isDone());
  // The wait due at 32000 is gone from the clock; what remains is the 40 s sleep of the first
  // attempt.
  EXPECT_EQ(a.clock.nextDueMs(), 40000) << "only the attempt that ignored its stop waits on the clock";
  EXPECT_EQ(w.errorText(), "Timed out after 30000 ms");
  EXPECT_EQ(a.starts, std::vector<qint64>{0});
  // The retry itself is over, but the end of the attempts is reported only when the last one has
  // really finished, at 40 s.
  EXPECT_FALSE(ended.isDone());
  a.clock.advance(10s);
  EXPECT_TRUE(ended.isDone());
  EXPECT_TRUE(attempts.gaveResultAfterStop());
}

TEST(HandleError, LogsAndToastsByKind) {
  QStringList toasts;
  // Installing returns the sink that was there before; it is put back below so that later tests do
  // not write into this local list.
  auto previous = ToastSink::install([&toasts](const QString& t) { toasts << t; });
  DevLogCapture log;
  handleError(ServerFailure("Login failed: Incorrect password"), "Login");
  handleError(ValidationFailure("Validation failed", {{"name", "Album name cannot be empty"}}), "Create album");
  handleError(Failure("boom"), "Sync");
  ToastSink::install(previous);
  // Only the validation failure shows its own message. The other two show a general text, and
  // their details go to the log alone.
  EXPECT_EQ(toasts, (QStringList{"Server error. Please try again later.", "Validation failed",
                                 "An unexpected error occurred. Please try again."}));
  EXPECT_EQ(log.lines(), (QStringList{"Login failed: Login failed: Incorrect password",
                                      "Create album failed: Validation failed", "Sync failed: boom"}));
}
