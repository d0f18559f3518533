#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovella {

enum class PerformanceMode { auto_, low, medium, high, custom };

// Bare name as stored ("auto", "low", ...).
std::string_view performanceModeName(PerformanceMode mode);
// "PerformanceMode.<name>", the form used in log lines.
std::string performanceModeText(PerformanceMode mode);
// Exact name match; anything else (including a missing name) is auto.
PerformanceMode performanceModeFromName(std::string_view name);

// Raised by PerformanceSettings::fromJson when a stored value has the wrong kind.
class PerformanceSettingsFormatError final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PerformanceSettingsChanges;

// The values a number of the record may take: the ends of its slider on the settings screen.
struct PerformanceSettingRange {
  std::string_view key;  // the field's name, as in the JSON form
  double min;
  double max;
  bool real = false;  // the time-out multiplier; the others are whole numbers

  // A value of this setting as the screen and the printed lines write it: "500", "-2.0".
  std::string text(double value) const;
};

// A number outside its range, and the end of the range that is used in its place.
struct PerformanceSettingCorrection {
  std::string key;
  double stored;
  double used;
  bool operator==(const PerformanceSettingCorrection&) const = default;
};

// The tuning record. Unset numbers mean "use the preset or the reader's own default".
// A plain value type: the screen edits copies, nothing shares one.
struct PerformanceSettings {
  std::optional<int> maxConcurrentCompressions;
  std::optional<int> maxConcurrentUploads;
  std::optional<int> maxConcurrentFileProcessing;
  std::optional<int> maxImageWidth;
  std::optional<int> imageCompressionQuality;
  std::optional<int> maxImageMemoryThresholdMB;
  std::optional<int> operationDelayMs;
  std::optional<int> uiUpdateFrequencyMs;
  std::optional<double> timeoutMultiplier;
  std::optional<int> batchSize;
  PerformanceMode performanceMode = PerformanceMode::auto_;
  bool enableMemoryOptimization = true;
  bool enableThrottling = true;
  bool useDeviceDetection = true;

  static const PerformanceSettings& lowPreset();
  static const PerformanceSettings& mediumPreset();
  static const PerformanceSettings& highPreset();
  // The preset of low/medium/high; none for auto and custom.
  static std::optional<PerformanceSettings> presetFor(PerformanceMode mode);
  // Choice for auto by processor cores; prints the detection lines.
  static PerformanceSettings presetForCores(int cores);

  // Overlay of a stored record on a preset: any stored number makes the stored record
  // count as customised, and only then do its switches win. Prints whether it did.
  static PerformanceSettings mergeWithDeviceDefaults(const PerformanceSettings& stored,
                                                     const std::optional<PerformanceSettings>& preset);

  bool hasNumericValue() const;

  // The ten numbers' ranges, in field order.
  static const std::array<PerformanceSettingRange, 10>& ranges();
  static const PerformanceSettingRange& rangeOf(std::string_view key);  // one of the ten keys
  // Brings every set number into its range (a real, the time-out multiplier, keeps its fraction); gives what it
  // changed, in field order.
  std::vector<PerformanceSettingCorrection> clampToRanges();

  // Fourteen keys in fixed order, nulls written, timeoutMultiplier always a real.
  nlohmann::ordered_json toJson() const;
  // Strict: a real where an integer is due, or a text where a number is due, fails the whole read.
  static PerformanceSettings fromJson(const nlohmann::json& json);

  PerformanceSettings copyWith(const PerformanceSettingsChanges& changes) const;

  // "PerformanceSettings(maxConcurrentCompressions: 3, ...)"
  std::string toString() const;
};

// Arguments of copyWith: a given value replaces the field; none keeps it.
struct PerformanceSettingsChanges {
  std::optional<int> maxConcurrentCompressions = std::nullopt;
  std::optional<int> maxConcurrentUploads = std::nullopt;
  std::optional<int> maxConcurrentFileProcessing = std::nullopt;
  std::optional<int> maxImageWidth = std::nullopt;
  std::optional<int> imageCompressionQuality = std::nullopt;
  std::optional<int> maxImageMemoryThresholdMB = std::nullopt;
  std::optional<int> operationDelayMs = std::nullopt;
  std::optional<int> uiUpdateFrequencyMs = std::nullopt;
  std::optional<double> timeoutMultiplier = std::nullopt;
  std::optional<int> batchSize = std::nullopt;
  std::optional<PerformanceMode> performanceMode = std::nullopt;
  std::optional<bool> enableMemoryOptimization = std::nullopt;
  std::optional<bool> enableThrottling = std::nullopt;
};

namespace settings_text {
// Dart-like forms for printed lines: "null", "3", "2.0", "2.25", "true".
std::string of(const std::optional<int>& value);
std::string of(const std::optional<double>& value);
std::string of(const std::optional<bool>& value);
std::string ofReal(double value);
// Writes one line to standard output and flushes, so lines survive an abrupt end.
void printLine(std::string_view line);
}  // namespace settings_text

}  // namespace tarnovella
