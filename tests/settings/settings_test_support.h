/*
 * Sets up the state the settings tests share: SetUp builds the store, then the service on it, and
 * has the device report 8 cores. The core count query is static, so TearDown clears it, or one
 * test's count would reach the next.
 */
#pragma once

#include "core/services/device_info.h"
#include "core/services/performance_settings_service.h"
#include "core/storage/key_value_store.h"
#include "support/tasks.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tarnovella::testing {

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
  // Declared before the service, so it is destroyed after it.
  std::unique_ptr<KeyValueStore> store;
  std::unique_ptr<PerformanceSettingsService> service;
};

}  // namespace tarnovella::testing
