#pragma once

#include "core/services/device_info.h"
#include "core/services/performance_settings_service.h"
#include "core/storage/key_value_store.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <exception>
#include <memory>

namespace tarnovella::testing {

// Runs a task to its end on a nested loop and hands back its value or rethrows its error.
template <typename T>
T run(QCoro::Task<T> task) {
  std::exception_ptr error;
  std::optional<T> value;
  auto wrapper = [&]() -> QCoro::Task<> {
    try {
      value = co_await std::move(task);
    } catch (...) {
      error = std::current_exception();
    }
  };
  QCoro::waitFor(wrapper());
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void run(QCoro::Task<> task) {
  std::exception_ptr error;
  auto wrapper = [&]() -> QCoro::Task<> {
    try {
      co_await std::move(task);
    } catch (...) {
      error = std::current_exception();
    }
  };
  QCoro::waitFor(wrapper());
  if (error) std::rethrow_exception(error);
}

// A store in a fresh temporary folder, a service over it, and a chosen processor count.
class SettingsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store = std::make_unique<KeyValueStore>(dir.filePath(QStringLiteral("data/preferences.json")));
    service = std::make_unique<PerformanceSettingsService>(*store);
    setCores(8);
  }
  void TearDown() override { DeviceInfo::setCoreCountQueryForTesting({}); }

  static void setCores(std::optional<int> cores) {
    DeviceInfo::setCoreCountQueryForTesting([cores] { return cores; });
  }

  QTemporaryDir dir;
  std::unique_ptr<KeyValueStore> store;
  std::unique_ptr<PerformanceSettingsService> service;
};

}  // namespace tarnovella::testing
