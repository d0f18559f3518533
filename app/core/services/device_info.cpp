/*
 * Answers questions about the machine's strength: pool sizes, a timeout multiplier and low-end
 * flags, derived from the core count. The three pool methods first await a stored setting and
 * return it unchanged; the core count decides only when none is set. The count comes from
 * cpuCores(), which asks afresh on each call. The mutex guards the test query, the state shared
 * here.
 */
#include "core/services/device_info.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace tarnovella {

namespace {

std::mutex queryMutex;
DeviceInfo::CoreCountQuery testQuery;

std::optional<int> platformCoreCount() {
  // 0 means the platform could not tell.
  const unsigned count = std::thread::hardware_concurrency();
  if (count == 0) return std::nullopt;
  // Capped while still unsigned, so the cast to int stays in range.
  return static_cast<int>(std::min<unsigned>(count, 4096));
}

}  // namespace

int DeviceInfo::cpuCores() {
  std::optional<int> count;
  {
    std::lock_guard guard(queryMutex);
    // The query runs with the lock held and the mutex is not recursive, so it must not call back
    // into cpuCores() or the setter.
    count = testQuery ? testQuery() : platformCoreCount();
  }
  return count && *count > 0 ? *count : kFallbackCores;
}

void DeviceInfo::setCoreCountQueryForTesting(CoreCountQuery query) {
  std::lock_guard guard(queryMutex);
  testQuery = std::move(query);
}

QCoro::Task<int> DeviceInfo::getCpuCores() { co_return cpuCores(); }

QCoro::Task<bool> DeviceInfo::isVeryLowEndDevice() { co_return cpuCores() < 2; }

QCoro::Task<bool> DeviceInfo::isLowEndDevice() { co_return cpuCores() < 3; }

QCoro::Task<int> DeviceInfo::getRecommendedUploadPool(PerformanceSettingsService& service) {
  const std::optional<int> setting =
      co_await service.getSetting<int>(QStringLiteral("maxConcurrentUploads"), std::nullopt);
  if (setting) co_return *setting;
  const int cores = cpuCores();
  if (cores <= 2) co_return 1;
  if (cores <= 4) co_return 2;
  // Five cores give 5, eight give 6.
  co_return std::min(cores, 6);
}

QCoro::Task<int> DeviceInfo::getRecommendedCompressPool(PerformanceSettingsService& service) {
  const std::optional<int> setting =
      co_await service.getSetting<int>(QStringLiteral("maxConcurrentCompressions"), std::nullopt);
  if (setting) co_return *setting;
  const int cores = cpuCores();
  if (cores <= 4) co_return 1;
  co_return std::min(cores - 3, 3);
}

QCoro::Task<int> DeviceInfo::getRecommendedFileProcessPool(PerformanceSettingsService& service) {
  const std::optional<int> setting =
      co_await service.getSetting<int>(QStringLiteral("maxConcurrentFileProcessing"), std::nullopt);
  if (setting) co_return *setting;
  const int compress = co_await getRecommendedCompressPool(service);
  const int upload = co_await getRecommendedUploadPool(service);
  // With no settings stored, 4 cores give 1 + 2 = 3, and 8 give 3 + 6, cut to 4.
  co_return std::min(compress + upload, 4);
}

QCoro::Task<double> DeviceInfo::getTimeoutMultiplier() {
  const int cores = cpuCores();
  if (cores <= 2) co_return 3.0;
  if (cores <= 4) co_return 2.0;
  co_return 1.5;
}

}  // namespace tarnovella
