// Running the application's coroutines from a test body.
#pragma once

#include <QCoroTask>

#include <chrono>
#include <utility>

#include "core/async/wait.h"

namespace tarnovella::testing {

// Runs the task to its end on a nested event loop and gives its value, or rethrows its error. The limit is
// real time and only keeps a broken test from hanging the suite; it throws TimeoutError when reached.
template <typename T>
T run(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  return runUntilDone(std::move(task), limit);
}

}  // namespace tarnovella::testing
