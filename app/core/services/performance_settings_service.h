#pragma once

#include "core/config/performance_settings.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <concepts>
#include <optional>
#include <variant>
#include <vector>

namespace tarnovella {

class KeyValueStore;

template <typename T>
concept PerformanceSettingValue = std::same_as<T, int> || std::same_as<T, double> || std::same_as<T, bool>;

// The one owner of the stored tuning record and mode. It caches both after the first read;
// a value written to the store by another route is seen only after clearCache.
// Store errors (KeyValueStoreError) reach the caller through the awaited task.
class PerformanceSettingsService final {
 public:
  // The shared instance over the user's store, made at the first request.
  static PerformanceSettingsService& instance();
  // Test seam: while set, instance() gives this one (nullptr puts the shared one back). Tests run side by
  // side over one home folder, so settings a test needs go into a store of its own.
  static void setInstanceForTesting(PerformanceSettingsService* service);

  explicit PerformanceSettingsService(KeyValueStore& store);
  PerformanceSettingsService(const PerformanceSettingsService&) = delete;
  PerformanceSettingsService& operator=(const PerformanceSettingsService&) = delete;

  static constexpr const char* kSettingsKey = "performance_settings";
  static constexpr const char* kModeKey = "performance_mode";

  // The stored record, each number brought into its range (PerformanceSettings::ranges).
  QCoro::Task<PerformanceSettings> getSettings();
  // The numbers of the stored record that getSettings found out of range, as it last read the store.
  const std::vector<PerformanceSettingCorrection>& corrections() const { return cachedCorrections; }
  QCoro::Task<PerformanceMode> getPerformanceMode();
  // The settings in force for the stored mode.
  QCoro::Task<PerformanceSettings> getEffectiveSettings();
  // The same computation as if `mode` were stored (the settings screen asks for auto).
  QCoro::Task<PerformanceSettings> getEffectiveSettings(PerformanceMode mode);

  // One value of the settings in force by its field name, or the default when unset or unknown.
  // Pass std::nullopt as the default to learn whether a value is set at all.
  template <PerformanceSettingValue T>
  QCoro::Task<std::optional<T>> getSetting(QString key, std::optional<T> defaultValue) {
    const PerformanceSettings settings = co_await getEffectiveSettings();
    co_return settingOf(settings, key, defaultValue);
  }
  template <PerformanceSettingValue T>
  QCoro::Task<T> getSetting(QString key, T defaultValue) {
    const std::optional<T> value = co_await getSetting<T>(std::move(key), std::optional<T>(defaultValue));
    co_return *value;
  }

  QCoro::Task<> saveSettings(PerformanceSettings settings);
  QCoro::Task<> savePerformanceMode(PerformanceMode mode);
  QCoro::Task<> resetToDefault();
  void clearCache();
  // Stores maxConcurrentCompressions = 5 in the stored record. A deliberate write: the
  // diagnostic run below no longer calls it.
  QCoro::Task<> updateSetting();
  // Diagnostic run that prints the settings in force. It stores nothing: its "after update"
  // figure is computed on a copy, so the user's chosen mode is never overridden by a test.
  QCoro::Task<> testSettings();

  using SettingVariant = std::variant<int, double, bool>;
  // The field of that name, none when unset or not a setting name.
  static std::optional<SettingVariant> lookupSetting(const PerformanceSettings& settings, const QString& key);

 private:
  PerformanceSettings effectiveFrom(const PerformanceSettings& stored, PerformanceMode mode) const;
  static void logSetting(const QString& key, const std::optional<SettingVariant>& value,
                         const std::string& defaultText);

  template <PerformanceSettingValue T>
  static std::optional<T> settingOf(const PerformanceSettings& settings, const QString& key,
                                    const std::optional<T>& defaultValue) {
    const auto raw = lookupSetting(settings, key);
    logSetting(key, raw, textOf(defaultValue));
    if (!raw) return defaultValue;
    return std::visit(
        [&](auto v) -> std::optional<T> {
          using V = decltype(v);
          if constexpr (std::same_as<T, bool> || std::same_as<V, bool>) {
            if constexpr (std::same_as<T, V>)
              return v;
            else
              return defaultValue;
          } else {
            return static_cast<T>(v);
          }
        },
        *raw);
  }
  template <PerformanceSettingValue T>
  static std::string textOf(const std::optional<T>& value) {
    return settings_text::of(value);
  }

  KeyValueStore& store;
  std::optional<PerformanceSettings> cachedSettings;
  std::vector<PerformanceSettingCorrection> cachedCorrections;
  std::optional<PerformanceMode> cachedMode;
};

}  // namespace tarnovella
