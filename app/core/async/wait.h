#pragma once

#include "core/async/unit.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tarnovella {

// Text of an error caught as exception_ptr: what() of a std::exception, else a fixed text.
QString errorText(const std::exception_ptr& error);

// Watches a task from plain code (tests in virtual time, start-up): the task runs on, and the watch tells
// whether it ended and with what.
template <typename T>
class TaskWatch {
 public:
  using Value = ValueOf<T>;

  bool isDone() const { return state_->done; }
  bool hasError() const { return bool(state_->error); }
  std::exception_ptr error() const { return state_->error; }
  QString errorText() const { return tarnovella::errorText(state_->error); }
  // The value; throws the task's error, or std::logic_error when the task has not ended.
  const Value& value() const {
    if (!state_->done) {
      throw std::logic_error("task has not finished");
    }
    if (state_->error) {
      std::rethrow_exception(state_->error);
    }
    return *state_->value;
  }

 private:
  template <typename U>
  friend TaskWatch<U> watch(QCoro::Task<U> task);

  struct State {
    bool done = false;
    std::optional<Value> value;
    std::exception_ptr error;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

namespace detail {
template <typename T, typename State>
QCoro::Task<> watchInto(QCoro::Task<T> task, std::shared_ptr<State> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      state->value.emplace(Unit{});
    } else {
      auto value = co_await task;
      state->value.emplace(std::move(value));
    }
  } catch (...) {
    state->error = std::current_exception();
  }
  state->done = true;
}
}  // namespace detail

template <typename T>
TaskWatch<T> watch(QCoro::Task<T> task) {
  TaskWatch<T> w;
  (void)detail::watchInto(std::move(task), w.state_);
  return w;
}

// Runs a nested event loop until the task ends (at most `realLimit` of real time, then TimeoutError) and
// gives its value or throws its error. For tests and for start-up code outside any task.
void spinEventLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds realLimit);

template <typename T>
T runUntilDone(QCoro::Task<T> task, std::chrono::milliseconds realLimit = std::chrono::seconds(30)) {
  auto w = watch(std::move(task));
  spinEventLoopUntil([&w] { return w.isDone(); }, realLimit);
  if constexpr (std::is_void_v<T>) {
    (void)w.value();
  } else {
    return w.value();
  }
}

}  // namespace tarnovella
