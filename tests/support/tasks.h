// Running the application's coroutines from a test body.
#pragma once

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <utility>

#include "core/async/timeout.h"
#include "core/async/wait.h"

namespace tarnovella::testing {

// Runs the task to its end on a nested event loop and gives its value, or rethrows its error. The limit is
// real time and only keeps a broken test from hanging the suite; it throws TimeoutError when reached.
template <typename T>
T run(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  return runUntilDone(std::move(task), limit);
}

// A test's own time-out in the suite (cmake/TvTesting.cmake). A wait for work that ends by itself, however long a
// loaded machine takes, has this as its only limit.
inline constexpr std::chrono::seconds kSuiteTimeout{300};

// Turns the event loop until `done` holds; false after `limit` of real time. Unlike QTest::qWaitFor it never
// pauses between turns, which a chain of many short steps (thousands of pictures) would add up.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  try {
    spinEventLoopUntil(done, limit);
    return true;
  } catch (const TimeoutError&) {
    return false;
  }
}

}  // namespace tarnovella::testing
