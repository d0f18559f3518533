// The tuning record: presets, choice by cores, overlay, and the strict JSON form.
#include "core/config/performance_settings.h"

#include <gtest/gtest.h>

#include <optional>

namespace tarnovella {
namespace {

using Json = nlohmann::json;

// The ten numbers in field order, for comparing whole records.
struct Numbers {
  // Optional, so that an unset number differs from zero. The first eight share a type, so a
  // swapped position in numbersOf or in the tables below would still compile.
  std::optional<int> c, u, f, w, q, m, d, ui;
  std::optional<double> t;
  std::optional<int> b;
  bool operator==(const Numbers&) const = default;
};

// Filled by position: the order here must stay that of the members above.
Numbers numbersOf(const PerformanceSettings& s) {
  return {s.maxConcurrentCompressions,
          s.maxConcurrentUploads,
          s.maxConcurrentFileProcessing,
          s.maxImageWidth,
          s.imageCompressionQuality,
          s.maxImageMemoryThresholdMB,
          s.operationDelayMs,
          s.uiUpdateFrequencyMs,
          s.timeoutMultiplier,
          s.batchSize};
}

// Written out by hand rather than taken from the presets, so that a changed preset number fails
// the test.
const Numbers kLow{1, 1, 2, 1080, 50, 25, 1000, 1000, 3.0, 5};
const Numbers kMedium{1, 2, 4, 1080, 75, 50, 500, 500, 2.0, 15};
const Numbers kHigh{3, 6, 8, 1980, 85, 100, 100, 250, 1.0, 30};

TEST(PerformanceSettings, PresetsAndChoiceByCores) {
  struct Case {
    PerformanceMode mode;
    Numbers numbers;
  };
  for (const Case& c :
       {Case{PerformanceMode::low, kLow}, Case{PerformanceMode::medium, kMedium}, Case{PerformanceMode::high, kHigh}}) {
    const auto preset = PerformanceSettings::presetFor(c.mode);
    ASSERT_TRUE(preset) << performanceModeText(c.mode);
    EXPECT_EQ(numbersOf(*preset), c.numbers) << performanceModeText(c.mode);
    // A preset does not carry its own mode: even the low one says auto.
    EXPECT_EQ(preset->performanceMode, PerformanceMode::auto_);
    EXPECT_TRUE(preset->enableMemoryOptimization && preset->enableThrottling && preset->useDeviceDetection);
  }
  // Auto gets its preset from the core count through presetForCores, and custom has none, so
  // neither has a fixed record to return.
  EXPECT_FALSE(PerformanceSettings::presetFor(PerformanceMode::auto_));
  EXPECT_FALSE(PerformanceSettings::presetFor(PerformanceMode::custom));

  // A failed count reaches the choice as 4 (DeviceInfo's fallback).
  struct Cores {
    int cores;
    Numbers expected;
  };
  // One core gives low and two give medium. Three is the first count that gives high.
  for (const Cores& c : {Cores{1, kLow}, Cores{2, kMedium}, Cores{3, kHigh}, Cores{8, kHigh}, Cores{4, kHigh}})
    EXPECT_EQ(numbersOf(PerformanceSettings::presetForCores(c.cores)), c.expected) << c.cores << " cores";
}

TEST(PerformanceSettings, OverlayOnPreset) {
  const auto& high = PerformanceSettings::highPreset();

  PerformanceSettings onlyBatch;
  onlyBatch.batchSize = 10;
  onlyBatch.enableThrottling = false;
  onlyBatch.enableMemoryOptimization = false;
  onlyBatch.performanceMode = PerformanceMode::low;
  // The stored record comes first and the preset second. The stored batch size 10 replaces the
  // preset's 30, and the other nine numbers stay the preset's.
  auto merged = PerformanceSettings::mergeWithDeviceDefaults(onlyBatch, high);
  Numbers expected = kHigh;
  expected.b = 10;
  EXPECT_EQ(numbersOf(merged), expected);
  // The one stored number makes the record's switches count; the high preset has both on.
  EXPECT_FALSE(merged.enableThrottling);
  EXPECT_FALSE(merged.enableMemoryOptimization);
  EXPECT_EQ(merged.performanceMode, PerformanceMode::low);

  // Without a stored number the stored switches do not count, but mode and detection flag do.
  PerformanceSettings noNumbers;
  noNumbers.enableThrottling = false;
  noNumbers.useDeviceDetection = false;
  noNumbers.performanceMode = PerformanceMode::custom;
  merged = PerformanceSettings::mergeWithDeviceDefaults(noNumbers, high);
  EXPECT_EQ(numbersOf(merged), kHigh);
  // Throttling comes from the preset, while the detection flag and the mode below come from the
  // record although it has no numbers.
  EXPECT_TRUE(merged.enableThrottling);
  EXPECT_FALSE(merged.useDeviceDetection);
  EXPECT_EQ(merged.performanceMode, PerformanceMode::custom);

  // No preset: the stored record as it is.
  merged = PerformanceSettings::mergeWithDeviceDefaults(onlyBatch, std::nullopt);
  // Unset numbers stay unset, because there is nothing to fill them from.
  EXPECT_EQ(merged.toJson(), onlyBatch.toJson());
}

TEST(PerformanceSettings, FromJsonIsStrict) {
  struct Case {
    const char* json;
    bool fails;
  };
  // An integer field refuses 1080.0, but the real field accepts a whole 3. The value 99999999999
  // does not fit an int and is refused rather than cut down. An empty object is valid, since every
  // field may be absent.
  for (const Case& c : {Case{R"({"maxImageWidth": 1080.0})", true}, Case{R"({"batchSize": "10"})", true},
                        Case{R"({"timeoutMultiplier": "2"})", true}, Case{R"({"enableThrottling": 1})", true},
                        Case{R"({"maxImageWidth": 99999999999})", true},
                        Case{R"({"maxImageWidth": 1080, "timeoutMultiplier": 3})", false}, Case{R"({})", false}}) {
    const auto json = Json::parse(c.json);
    if (c.fails)
      EXPECT_THROW(PerformanceSettings::fromJson(json), PerformanceSettingsFormatError) << c.json;
    else
      EXPECT_NO_THROW(PerformanceSettings::fromJson(json)) << c.json;
  }

  // Null counts as absent: the number stays unset and the switch keeps its default of true. An
  // unknown mode name falls back to auto instead of failing, unlike a value of the wrong type.
  const auto read = PerformanceSettings::fromJson(Json::parse(
      R"({"timeoutMultiplier": 3, "batchSize": null, "performanceMode": "turbo", "enableThrottling": null,
          "enableMemoryOptimization": false})"));
  ASSERT_TRUE(read.timeoutMultiplier);
  EXPECT_DOUBLE_EQ(*read.timeoutMultiplier, 3.0);
  EXPECT_FALSE(read.batchSize);
  EXPECT_EQ(read.performanceMode, PerformanceMode::auto_);
  EXPECT_TRUE(read.enableThrottling);
  EXPECT_FALSE(read.enableMemoryOptimization);
  EXPECT_EQ(PerformanceSettings::fromJson(Json::parse(R"({"performanceMode": "custom"})")).performanceMode,
            PerformanceMode::custom);
  EXPECT_EQ(PerformanceSettings::fromJson(Json::object()).performanceMode, PerformanceMode::auto_);
}

TEST(PerformanceSettings, ToJsonOrderNullsAndReals) {
  // Compared as text because the field order is part of the stored form. Unset numbers are written
  // as null rather than left out.
  EXPECT_EQ(PerformanceSettings{}.toJson().dump(),
            R"({"maxConcurrentCompressions":null,"maxConcurrentUploads":null,)"
            R"("maxConcurrentFileProcessing":null,"maxImageWidth":null,"imageCompressionQuality":null,)"
            R"("maxImageMemoryThresholdMB":null,"operationDelayMs":null,"uiUpdateFrequencyMs":null,)"
            R"("timeoutMultiplier":null,"batchSize":null,"performanceMode":"auto",)"
            R"("enableMemoryOptimization":true,"enableThrottling":true,"useDeviceDetection":true})");

  // The mode says high while the numbers stay medium's, so the two cannot be mistaken for each
  // other in the text.
  const auto medium = PerformanceSettings::mediumPreset().copyWith({.performanceMode = PerformanceMode::high});
  const std::string text = medium.toJson().dump();
  // The .0 has to stay, so that the multiplier is written as a real.
  EXPECT_NE(text.find(R"("timeoutMultiplier":2.0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("performanceMode":"high")"), std::string::npos) << text;
  // The written form reads back to the same record.
  EXPECT_EQ(PerformanceSettings::fromJson(Json::parse(text)).toJson(), medium.toJson());
}

TEST(PerformanceSettings, CopyWithReplacesOnlyGivenFields) {
  PerformanceSettings stored = PerformanceSettings::lowPreset();
  // Differs from the default of true, so a copy that started from a fresh record would be caught.
  stored.useDeviceDetection = false;
  EXPECT_EQ(stored.copyWith({}).toJson(), stored.toJson());
  const auto changed = stored.copyWith({.batchSize = 20});
  // Changing one key of the original's JSON lets a single comparison prove that every other field
  // was kept.
  auto expected = stored.toJson();
  expected["batchSize"] = 20;
  EXPECT_EQ(changed.toJson(), expected);
  EXPECT_FALSE(changed.useDeviceDetection);
}

TEST(PerformanceSettings, TextForms) {
  // Two forms: the prefixed one is for messages, the bare one is what the store and the JSON hold.
  // The underscore of auto_, needed because auto is a keyword, must not reach the text.
  EXPECT_EQ(performanceModeText(PerformanceMode::high), "PerformanceMode.high");
  EXPECT_EQ(performanceModeName(PerformanceMode::auto_), "auto");
  EXPECT_EQ(settings_text::ofReal(2.0), "2.0");
  EXPECT_EQ(settings_text::ofReal(2.25), "2.25");
  // The type is spelled out because a bare std::nullopt would not say which kind of value is
  // missing.
  EXPECT_EQ(settings_text::of(std::optional<int>()), "null");
}

}  // namespace
}  // namespace tarnovella
