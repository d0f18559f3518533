#pragma once

#include "core/async/unit.h"

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarnovella {

// A single-shot result that a callback delivers and a task awaits, e.g. a channel reply:
//
//     Completer<QString> done;
//     channel.send(args, [done](const Reply &r) mutable { done.complete(textOf(r)); });
//     const QString text = co_await done;
//
// Copies share one state, so a copy can live in a copyable callback. Only the first complete() or
// completeError() counts; later ones return false. Awaiting tasks are resumed inside that call, on the
// calling thread: complete only on the UI thread. A completer that is never completed leaves its awaiting
// tasks suspended.
template <typename T = void>
class Completer {
 public:
  using Value = ValueOf<T>;

  Completer() : state_(std::make_shared<State>()) {}

  bool complete(Value value) requires(!std::is_void_v<T>) { return finish(std::move(value), nullptr); }
  bool complete() requires std::is_void_v<T> { return finish(Unit{}, nullptr); }
  bool completeError(std::exception_ptr error) { return finish(std::nullopt, std::move(error)); }

  bool isCompleted() const { return state_->done; }

  // Awaiting gives the value (by copy, so several tasks may await one completer) or throws the error.
  auto operator co_await() const noexcept { return Awaiter{state_}; }

  // The same as a task, for APIs that take a QCoro::Task.
  QCoro::Task<T> task() const { return awaitCopy(*this); }

 private:
  // g++ 12 destroys a braced temporary inside a co_await expression twice (Awaiter{...} here), so
  // awaiting goes through operator co_await of a by-value parameter instead.
  static QCoro::Task<T> awaitCopy(Completer self) {
    if constexpr (std::is_void_v<T>) {
      co_await self;
    } else {
      co_return co_await self;
    }
  }

  struct State {
    bool done = false;
    std::optional<Value> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
  };

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
    T await_resume() const {
      if (state->error) {
        std::rethrow_exception(state->error);
      }
      if constexpr (std::is_void_v<T>) {
        return;
      } else if constexpr (std::is_copy_constructible_v<Value>) {
        return *state->value;
      } else {
        return std::move(*state->value);  // move-only: one awaiter takes it
      }
    }
  };

  bool finish(std::optional<Value> value, std::exception_ptr error) {
    auto state = state_;  // a resumed task may drop the last other copy
    if (state->done) {
      return false;
    }
    state->done = true;
    state->value = std::move(value);
    state->error = std::move(error);
    auto waiters = std::exchange(state->waiters, {});
    for (auto h : waiters) {
      h.resume();
    }
    return true;
  }

  std::shared_ptr<State> state_;
};

}  // namespace tarnovella
