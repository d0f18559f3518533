#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "tarnovella/cloud/error.h"

namespace tarnovella::cloud::testing {

// Waits for one callback answer; a call that never answers fails the test instead of hanging it.
template <class T>
class Answer {
 public:
  Answer() : promise_(std::make_shared<std::promise<T>>()), future_(promise_->get_future()) {}
  auto callback() {
    return [p = promise_](T value) { p->set_value(std::move(value)); };
  }
  T wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (future_.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within " << limit.count() << " ms";
      std::abort();
    }
    return future_.get();
  }
  bool ready(std::chrono::milliseconds within) { return future_.wait_for(within) == std::future_status::ready; }

 private:
  std::shared_ptr<std::promise<T>> promise_;
  std::future<T> future_;
};

inline std::string tempPath(const QTemporaryDir& dir, const char* name = "") {
  return (dir.path() + "/" + name).toStdString();
}

}  // namespace tarnovella::cloud::testing
