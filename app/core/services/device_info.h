#pragma once

#include "core/services/performance_settings_service.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace tarnovella {

// Classes the machine by its processor cores and recommends pool sizes to the sync.
// The count is asked of the platform at every call.
class DeviceInfo final {
 public:
  DeviceInfo() = delete;

  static constexpr int kFallbackCores = 4;

  // The platform's count; 4 when it cannot be read.
  static QCoro::Task<int> getCpuCores();
  static QCoro::Task<bool> isVeryLowEndDevice();
  static QCoro::Task<bool> isLowEndDevice();
  // The stored setting when set, else a figure from the core count.
  static QCoro::Task<int> getRecommendedUploadPool(
      PerformanceSettingsService& service = PerformanceSettingsService::instance());
  static QCoro::Task<int> getRecommendedCompressPool(
      PerformanceSettingsService& service = PerformanceSettingsService::instance());
  static QCoro::Task<int> getRecommendedFileProcessPool(
      PerformanceSettingsService& service = PerformanceSettingsService::instance());
  // From the core count only; the settings are not read.
  static QCoro::Task<double> getTimeoutMultiplier();

  // The same count, without a task, for callers that are already inside one.
  static int cpuCores();

  // Test seam: the query answers in place of the platform (none = the query failed).
  // An empty function restores the platform's answer.
  using CoreCountQuery = std::function<std::optional<int>()>;
  static void setCoreCountQueryForTesting(CoreCountQuery query);
};

}  // namespace tarnovella
