/*
 * Holds the tuning values for compressing and uploading pictures: presets by mode or core count,
 * the allowed ranges, and the JSON and text forms. A numeric value may be unset, which means that
 * the preset decides; mergeWithDeviceDefaults lays the stored values over a preset on that basis.
 * Reading JSON checks types but not ranges, so clampToRanges is a separate step for values that
 * come from storage. Field names serve as the keys in the JSON and in the range table, and have to
 * stay the same in both.
 */
#include "core/config/performance_settings.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <type_traits>

namespace tarnovella {

namespace {

// Indexed by the enum's numeric value, so the order has to match PerformanceMode. These names are
// also what toJson stores, so renaming one makes stored settings fall back to auto.
constexpr std::array<std::string_view, 5> kModeNames = {"auto", "low", "medium", "high", "custom"};

// Sets the ten numeric values and leaves the mode and the flags at the struct's defaults. Most
// arguments are plain ints, so the compiler does not notice two that are swapped.
PerformanceSettings makePreset(int compressions, int uploads, int fileProcessing, int imageWidth, int quality,
                               int memoryMB, int delayMs, int uiMs, double timeout, int batch) {
  PerformanceSettings s;
  s.maxConcurrentCompressions = compressions;
  s.maxConcurrentUploads = uploads;
  s.maxConcurrentFileProcessing = fileProcessing;
  s.maxImageWidth = imageWidth;
  s.imageCompressionQuality = quality;
  s.maxImageMemoryThresholdMB = memoryMB;
  s.operationDelayMs = delayMs;
  s.uiUpdateFrequencyMs = uiMs;
  s.timeoutMultiplier = timeout;
  s.batchSize = batch;
  return s;
}

// Puts a wrongly typed value into words for an error message. Texts, lists and objects are named
// by kind alone, which keeps their content out of the message; integers reach the default case and
// are printed as they are.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_float: return "a real (" + value.dump() + ")";
    case nlohmann::json::value_t::string: return "a text";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::array: return "a list";
    case nlohmann::json::value_t::object: return "an object";
    default: return value.dump();
  }
}

// A missing key and an explicit null both give an unset value. A real is refused even when it is
// whole: 85 is read, 85.0 throws.
std::optional<int> readInteger(const nlohmann::json& json, const char* key) {
  const auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) {
    // The parser keeps non-negative integers as unsigned, and the largest of those would turn
    // negative if read as int64. Each kind is therefore compared in its own type: 3000000000 is
    // above 2147483647 and goes on to the throw.
    if (it->is_number_unsigned()) {
      const auto v = it->get<std::uint64_t>();
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return static_cast<int>(v);
    } else {
      const auto v = it->get<std::int64_t>();
      if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) return static_cast<int>(v);
    }
    throw PerformanceSettingsFormatError(std::string(key) + ": integer out of range: " + it->dump());
  }
  throw PerformanceSettingsFormatError(std::string(key) + ": expected an integer or null, got " + describe(*it));
}

// Unlike readInteger this takes both kinds of number, so a hand-written 2 is read as 2.0.
std::optional<double> readReal(const nlohmann::json& json, const char* key) {
  const auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  throw PerformanceSettingsFormatError(std::string(key) + ": expected a number or null, got " + describe(*it));
}

// A missing or null flag counts as true, so settings stored without the key have the feature on.
bool readBool(const nlohmann::json& json, const char* key) {
  const auto it = json.find(key);
  if (it == json.end() || it->is_null()) return true;
  if (it->is_boolean()) return it->get<bool>();
  throw PerformanceSettingsFormatError(std::string(key) + ": expected a boolean or null, got " + describe(*it));
}

// Unset is written as null and not left out, so each numeric key is present in the file.
nlohmann::ordered_json jsonOf(const std::optional<int>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view performanceModeName(PerformanceMode mode) { return kModeNames[static_cast<std::size_t>(mode)]; }

std::string performanceModeText(PerformanceMode mode) {
  return "PerformanceMode." + std::string(performanceModeName(mode));
}

// The match is exact, including case. Any other text, such as "Low" or a name this build does not
// know, gives auto_ instead of an error.
PerformanceMode performanceModeFromName(std::string_view name) {
  for (std::size_t i = 0; i < kModeNames.size(); ++i)
    if (kModeNames[i] == name) return static_cast<PerformanceMode>(i);
  return PerformanceMode::auto_;
}

// Built at the first call and kept until the program ends, so callers may hold on to the
// reference.
const PerformanceSettings& PerformanceSettings::lowPreset() {
  static const PerformanceSettings preset = makePreset(1, 1, 2, 1080, 50, 25, 1000, 1000, 3.0, 5);
  return preset;
}

const PerformanceSettings& PerformanceSettings::mediumPreset() {
  static const PerformanceSettings preset = makePreset(1, 2, 4, 1080, 75, 50, 500, 500, 2.0, 15);
  return preset;
}

const PerformanceSettings& PerformanceSettings::highPreset() {
  static const PerformanceSettings preset = makePreset(3, 6, 8, 1980, 85, 100, 100, 250, 1.0, 30);
  return preset;
}

std::optional<PerformanceSettings> PerformanceSettings::presetFor(PerformanceMode mode) {
  switch (mode) {
    case PerformanceMode::low: return lowPreset();
    case PerformanceMode::medium: return mediumPreset();
    case PerformanceMode::high: return highPreset();
    // These two modes have no fixed values of their own. They are listed instead of using a
    // default, so that the compiler can warn when a new mode is added.
    case PerformanceMode::auto_:
    case PerformanceMode::custom: break;
  }
  return std::nullopt;
}

// Fewer than 2 cores give the low preset, exactly 2 the medium one, and 3 or more the high one. A
// count of 0 or below also ends up at low.
PerformanceSettings PerformanceSettings::presetForCores(int cores) {
  const bool isLowEnd = cores < 3;
  const bool isVeryLowEnd = cores < 2;
  settings_text::printLine("🔧 Device detection - cores: " + std::to_string(cores) + ", isLowEnd: " +
                           (isLowEnd ? "true" : "false") + ", isVeryLowEnd: " + (isVeryLowEnd ? "true" : "false"));
  // Has to be tested before isLowEnd, which is true here as well and would give the medium preset.
  if (isVeryLowEnd) {
    settings_text::printLine("🔧 Using LOW preset for very low-end device");
    return lowPreset();
  }
  if (isLowEnd) {
    settings_text::printLine("🔧 Using MEDIUM preset for low-end device");
    return mediumPreset();
  }
  settings_text::printLine("🔧 Using HIGH preset for high-end device");
  return highPreset();
}

// Asks whether a value is present, not whether it is non-zero: a stored operationDelayMs of 0
// counts as a customisation. The mode and the flags are not looked at.
bool PerformanceSettings::hasNumericValue() const {
  return maxConcurrentCompressions || maxConcurrentUploads || maxConcurrentFileProcessing || maxImageWidth ||
         imageCompressionQuality || maxImageMemoryThresholdMB || operationDelayMs || uiUpdateFrequencyMs ||
         timeoutMultiplier || batchSize;
}

// Both ends are allowed values. The fourth member marks a setting that takes reals; left out, the
// setting is a whole number. The table is static, so the references that rangeOf returns stay
// valid.
const std::array<PerformanceSettingRange, 10>& PerformanceSettings::ranges() {
  static constexpr std::array<PerformanceSettingRange, 10> kRanges{{
      {"maxConcurrentCompressions", 1, 6},
      {"maxConcurrentUploads", 1, 8},
      {"maxConcurrentFileProcessing", 1, 10},
      {"maxImageWidth", 720, 2560},
      {"imageCompressionQuality", 30, 100},
      {"maxImageMemoryThresholdMB", 10, 200},
      {"operationDelayMs", 0, 2000},
      {"uiUpdateFrequencyMs", 100, 2000},
      {"timeoutMultiplier", 0.5, 5.0, true},
      {"batchSize", 1, 50},
  }};
  return kRanges;
}

// Writes a value the way its setting is stored: 85 becomes "85" for a whole-number setting, and 2
// becomes "2.0" for the real one.
std::string PerformanceSettingRange::text(double value) const {
  return real ? settings_text::ofReal(value) : std::to_string(static_cast<long long>(value));
}

// An unknown key throws instead of giving some default range, so a misspelt name in clampToRanges
// shows up as soon as that field is set.
const PerformanceSettingRange& PerformanceSettings::rangeOf(std::string_view key) {
  for (const PerformanceSettingRange& range : ranges()) {
    if (range.key == key) return range;
  }
  throw std::out_of_range("no performance setting named " + std::string(key));
}

// Changes the settings in place and reports each change with the old and the new value, in the
// order of the calls below. Unset values stay unset. A maxImageWidth of 4000 becomes 2560 and
// gives one correction; one of 1080 gives none.
std::vector<PerformanceSettingCorrection> PerformanceSettings::clampToRanges() {
  std::vector<PerformanceSettingCorrection> corrections;
  const auto clamp = [&](auto& field, std::string_view key) {
    if (!field) return;
    const PerformanceSettingRange& range = rangeOf(key);
    // A double holds every 32-bit int exactly, so whole numbers can be compared and cast back
    // without loss.
    const double stored = double(*field);
    // Written so that a value that is no number at all goes to the low end.
    const double used = stored > range.max ? range.max : (stored >= range.min ? stored : range.min);
    // Not-a-number compares unequal even to itself, so it passes this check and is recorded as a
    // correction to the low end.
    if (used == stored) return;
    // The cast gives back the field's own type, int or double, which lets one lambda serve both
    // kinds of setting.
    field = static_cast<std::remove_reference_t<decltype(*field)>>(used);
    corrections.push_back({std::string(key), stored, used});
  };
  clamp(maxConcurrentCompressions, "maxConcurrentCompressions");
  clamp(maxConcurrentUploads, "maxConcurrentUploads");
  clamp(maxConcurrentFileProcessing, "maxConcurrentFileProcessing");
  clamp(maxImageWidth, "maxImageWidth");
  clamp(imageCompressionQuality, "imageCompressionQuality");
  clamp(maxImageMemoryThresholdMB, "maxImageMemoryThresholdMB");
  clamp(operationDelayMs, "operationDelayMs");
  clamp(uiUpdateFrequencyMs, "uiUpdateFrequencyMs");
  clamp(timeoutMultiplier, "timeoutMultiplier");
  clamp(batchSize, "batchSize");
  return corrections;
}

// Starts from the preset and lets each stored number win. With the medium preset and a stored
// batchSize of 20, the result has batch size 20 and the medium values elsewhere.
PerformanceSettings PerformanceSettings::mergeWithDeviceDefaults(const PerformanceSettings& stored,
                                                                 const std::optional<PerformanceSettings>& preset) {
  // With no preset to fill the gaps, unset values remain unset in the result.
  if (!preset) return stored;
  const bool customised = stored.hasNumericValue();
  settings_text::printLine(std::string("🔧 User has customizations: ") + (customised ? "true" : "false"));
  PerformanceSettings result = *preset;
  // The two feature flags travel with the numbers: when no number is stored, the preset's flags
  // remain.
  if (customised) {
    auto take = [](auto& target, const auto& value) {
      if (value) target = value;
    };
    take(result.maxConcurrentCompressions, stored.maxConcurrentCompressions);
    take(result.maxConcurrentUploads, stored.maxConcurrentUploads);
    take(result.maxConcurrentFileProcessing, stored.maxConcurrentFileProcessing);
    take(result.maxImageWidth, stored.maxImageWidth);
    take(result.imageCompressionQuality, stored.imageCompressionQuality);
    take(result.maxImageMemoryThresholdMB, stored.maxImageMemoryThresholdMB);
    take(result.operationDelayMs, stored.operationDelayMs);
    take(result.uiUpdateFrequencyMs, stored.uiUpdateFrequencyMs);
    take(result.timeoutMultiplier, stored.timeoutMultiplier);
    take(result.batchSize, stored.batchSize);
    result.enableMemoryOptimization = stored.enableMemoryOptimization;
    result.enableThrottling = stored.enableThrottling;
  }
  // Outside the branch because these two describe the user's choice of mode, which a preset does
  // not carry: makePreset leaves them at their defaults.
  result.performanceMode = stored.performanceMode;
  result.useDeviceDetection = stored.useDeviceDetection;
  return result;
}

// An ordered_json keeps the order of insertion, so the keys are written in the order of these
// lines. fromJson reads the same keys back.
nlohmann::ordered_json PerformanceSettings::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["maxConcurrentCompressions"] = jsonOf(maxConcurrentCompressions);
  json["maxConcurrentUploads"] = jsonOf(maxConcurrentUploads);
  json["maxConcurrentFileProcessing"] = jsonOf(maxConcurrentFileProcessing);
  json["maxImageWidth"] = jsonOf(maxImageWidth);
  json["imageCompressionQuality"] = jsonOf(imageCompressionQuality);
  json["maxImageMemoryThresholdMB"] = jsonOf(maxImageMemoryThresholdMB);
  json["operationDelayMs"] = jsonOf(operationDelayMs);
  json["uiUpdateFrequencyMs"] = jsonOf(uiUpdateFrequencyMs);
  // Stored as a JSON double so nlohmann writes 2.0, never 2.
  json["timeoutMultiplier"] =
      timeoutMultiplier ? nlohmann::ordered_json(*timeoutMultiplier) : nlohmann::ordered_json(nullptr);
  json["batchSize"] = jsonOf(batchSize);
  json["performanceMode"] = std::string(performanceModeName(performanceMode));
  json["enableMemoryOptimization"] = enableMemoryOptimization;
  json["enableThrottling"] = enableThrottling;
  json["useDeviceDetection"] = useDeviceDetection;
  return json;
}

// One value of a wrong type throws and nothing is returned, so a caller does not get half-read
// settings. Keys that are not asked for are ignored. Numbers outside their range are accepted here
// and left to clampToRanges.
PerformanceSettings PerformanceSettings::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) throw PerformanceSettingsFormatError("expected a JSON object");
  PerformanceSettings s;
  s.maxConcurrentCompressions = readInteger(json, "maxConcurrentCompressions");
  s.maxConcurrentUploads = readInteger(json, "maxConcurrentUploads");
  s.maxConcurrentFileProcessing = readInteger(json, "maxConcurrentFileProcessing");
  s.maxImageWidth = readInteger(json, "maxImageWidth");
  s.imageCompressionQuality = readInteger(json, "imageCompressionQuality");
  s.maxImageMemoryThresholdMB = readInteger(json, "maxImageMemoryThresholdMB");
  s.operationDelayMs = readInteger(json, "operationDelayMs");
  s.uiUpdateFrequencyMs = readInteger(json, "uiUpdateFrequencyMs");
  s.timeoutMultiplier = readReal(json, "timeoutMultiplier");
  s.batchSize = readInteger(json, "batchSize");
  // More lenient than the other fields: a mode that is missing or is not a text becomes auto_
  // instead of an error.
  const auto mode = json.find("performanceMode");
  s.performanceMode = (mode != json.end() && mode->is_string())
                          ? performanceModeFromName(mode->get_ref<const std::string&>())
                          : PerformanceMode::auto_;
  s.enableMemoryOptimization = readBool(json, "enableMemoryOptimization");
  s.enableThrottling = readBool(json, "enableThrottling");
  s.useDeviceDetection = readBool(json, "useDeviceDetection");
  return s;
}

// Returns a changed copy and leaves this object as it is. A field unset in the changes keeps its
// present value; useDeviceDetection is not taken from the changes and is carried over.
PerformanceSettings PerformanceSettings::copyWith(const PerformanceSettingsChanges& c) const {
  PerformanceSettings s = *this;
  // Assigns the content rather than the optional itself, so the same lambda fills the optional
  // numbers and also the mode and flags, which are plain values.
  auto take = [](auto& target, const auto& value) {
    if (value) target = *value;
  };
  take(s.maxConcurrentCompressions, c.maxConcurrentCompressions);
  take(s.maxConcurrentUploads, c.maxConcurrentUploads);
  take(s.maxConcurrentFileProcessing, c.maxConcurrentFileProcessing);
  take(s.maxImageWidth, c.maxImageWidth);
  take(s.imageCompressionQuality, c.imageCompressionQuality);
  take(s.maxImageMemoryThresholdMB, c.maxImageMemoryThresholdMB);
  take(s.operationDelayMs, c.operationDelayMs);
  take(s.uiUpdateFrequencyMs, c.uiUpdateFrequencyMs);
  take(s.timeoutMultiplier, c.timeoutMultiplier);
  take(s.batchSize, c.batchSize);
  take(s.performanceMode, c.performanceMode);
  take(s.enableMemoryOptimization, c.enableMemoryOptimization);
  take(s.enableThrottling, c.enableThrottling);
  return s;
}

std::string PerformanceSettings::toString() const {
  using settings_text::of;
  // The flags are wrapped in an optional<bool> by hand, because a bare bool converts equally well
  // to all three overloads of `of` and the call would be ambiguous.
  return "PerformanceSettings(maxConcurrentCompressions: " + of(maxConcurrentCompressions) +
         ", maxConcurrentUploads: " + of(maxConcurrentUploads) +
         ", maxConcurrentFileProcessing: " + of(maxConcurrentFileProcessing) + ", maxImageWidth: " + of(maxImageWidth) +
         ", imageCompressionQuality: " + of(imageCompressionQuality) +
         ", maxImageMemoryThresholdMB: " + of(maxImageMemoryThresholdMB) +
         ", operationDelayMs: " + of(operationDelayMs) + ", uiUpdateFrequencyMs: " + of(uiUpdateFrequencyMs) +
         ", timeoutMultiplier: " + of(timeoutMultiplier) + ", batchSize: " + of(batchSize) +
         ", performanceMode: " + performanceModeText(performanceMode) +
         ", enableMemoryOptimization: " + of(std::optional<bool>(enableMemoryOptimization)) +
         ", enableThrottling: " + of(std::optional<bool>(enableThrottling)) +
         ", useDeviceDetection: " + of(std::optional<bool>(useDeviceDetection)) + ")";
}

namespace settings_text {

// An unset value is written as "null", the same word that toJson gives it.
std::string of(const std::optional<int>& value) { return value ? std::to_string(*value) : "null"; }

std::string of(const std::optional<double>& value) { return value ? ofReal(*value) : "null"; }

std::string of(const std::optional<bool>& value) { return value ? (*value ? "true" : "false") : "null"; }

std::string ofReal(double value) {
  std::array<char, 64> buffer{};
  // Called without a precision, to_chars writes the shortest text that reads back as the same
  // double, so 0.1 stays "0.1", and it does not depend on the locale.
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  // `end` marks the end of the text, as to_chars writes no terminating zero.
  std::string text = ec == std::errc() ? std::string(buffer.data(), end) : std::to_string(value);
  // Adds ".0" to a whole number so that it still reads as a real: "2" becomes "2.0". A text with a
  // point or an exponent, such as "0.5" or "1e+20", is left alone.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // n: nan / inf
  return text;
}

// The length is passed along because a string_view need not end in a zero. Flushing at once makes
// the line appear straight away even when the output goes to a pipe or a file, where it would
// otherwise wait in the buffer.
void printLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace settings_text

}  // namespace tarnovella
