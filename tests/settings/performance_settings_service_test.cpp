// The settings service and device classes over a real store in a temporary folder.
#include "settings_test_support.h"

#include <QFile>

#include <nlohmann/json.hpp>

namespace tarnovella {
namespace {

using testing::run;

// Both number shortcuts pass a default of their own, 4 and 1, which comes back only when the
// settings in force hold no such number. With nothing stored and mode custom, batchSize() gives 4;
// under a preset it gives the preset's number.
class PerformanceSettingsServiceTest : public testing::SettingsFixture {
 protected:
  int batchSize() { return run(service->getSetting(QStringLiteral("batchSize"), 4)); }
  int compressions() { return run(service->getSetting(QStringLiteral("maxConcurrentCompressions"), 1)); }
  // Reads the raw text straight from the store, past the service and its cache, so a test can tell
  // what was written from what is remembered. Empty when the key is absent.
  std::optional<QString> storedSettings() {
    return store->getString(QString::fromLatin1(PerformanceSettingsService::kSettingsKey));
  }
};

TEST_F(PerformanceSettingsServiceTest, NothingStoredFollowsTheCoreCount) {
  struct Case {
    std::optional<int> cores;
    int batch;
  };
  // A failed count counts as 4 cores: the high preset.
  for (const Case& c : {Case{8, 30}, Case{2, 15}, Case{1, 5}, Case{std::nullopt, 30}}) {
    // The service is the same in every round and its cache is not cleared, so the preset has to be
    // chosen from the core count at the time of the read.
    setCores(c.cores);
    // The -1 only labels the failed count in a failure message.
    EXPECT_EQ(batchSize(), c.batch) << (c.cores ? *c.cores : -1) << " cores";
  }
  EXPECT_EQ(run(service->getPerformanceMode()), PerformanceMode::auto_);
  // getSettings gives the stored record, not the settings in force: its numbers are still unset
  // although batchSize() has just answered 30. Comparing the JSON compares all the fields at once.
  EXPECT_EQ(run(service->getSettings()).toJson(), PerformanceSettings{}.toJson());
}

TEST_F(PerformanceSettingsServiceTest, EffectiveSettingsPerMode) {
  // One number is set, and that makes the record count as customized: its switches then win over a
  // preset's too.
  PerformanceSettings uploadsOnly;
  uploadsOnly.maxConcurrentUploads = 4;
  uploadsOnly.enableThrottling = false;
  run(service->saveSettings(uploadsOnly));

  // The mode is saved under its own key, so changing it leaves the record alone. The low preset
  // has 1 upload, 1 compression and a batch of 5; the stored 4 replaces the first, and the other
  // two show through.
  run(service->savePerformanceMode(PerformanceMode::low));
  auto effective = run(service->getEffectiveSettings());
  EXPECT_EQ(effective.maxConcurrentUploads, 4);
  EXPECT_EQ(effective.maxConcurrentCompressions, 1);
  EXPECT_EQ(effective.batchSize, 5);
  // The low preset has throttling on and the caller's default is true, so false can come from the
  // stored record alone.
  EXPECT_FALSE(run(service->getSetting(QStringLiteral("enableThrottling"), true)));

  run(service->savePerformanceMode(PerformanceMode::high));
  EXPECT_EQ(batchSize(), 30);
  // The default 3, the high preset's 6 and the stored 4 all differ, so the answer shows which
  // source won.
  EXPECT_EQ(run(service->getSetting(QStringLiteral("maxConcurrentUploads"), 3)), 4);

  // Custom: the stored record as it is, unset numbers give the caller's default.
  run(service->savePerformanceMode(PerformanceMode::custom));
  // Custom has no preset to fill the gap, so the unset batch size falls through to the 4 that
  // batchSize() passes.
  EXPECT_EQ(batchSize(), 4);
  EXPECT_EQ(run(service->getSetting(QStringLiteral("maxConcurrentUploads"), 3)), 4);
  EXPECT_FALSE(run(service->getSetting(QStringLiteral("enableThrottling"), true)));

  // The screen's Auto card: the machine's preset over the stored record, whatever mode is saved.
  setCores(2);
  // The mode given here overrides the saved one, which is still custom. Two cores select the
  // medium preset with batch 15 and 2 uploads, and the stored 4 uploads lie over it.
  effective = run(service->getEffectiveSettings(PerformanceMode::auto_));
  EXPECT_EQ(effective.batchSize, 15);
  EXPECT_EQ(effective.maxConcurrentUploads, 4);

  // Without a stored number the preset's switches win.
  run(service->saveSettings(PerformanceSettings{}.copyWith({.enableThrottling = false})));
  // The save above replaced the whole record, so the 4 uploads are gone and no number is left to
  // make the stored switch count.
  run(service->savePerformanceMode(PerformanceMode::medium));
  EXPECT_TRUE(run(service->getSetting(QStringLiteral("enableThrottling"), true)));
}

TEST_F(PerformanceSettingsServiceTest, GetSettingKeysAndKinds) {
  EXPECT_EQ(run(service->getSetting(QStringLiteral("noSuchSetting"), 7)), 7);
  // The key exists in the record but holds a mode, not an integer, so the answer is the caller's
  // default. The type is written out because std::nullopt gives the template nothing to deduce it
  // from.
  EXPECT_EQ(run(service->getSetting<int>(QStringLiteral("performanceMode"), std::nullopt)), std::nullopt);
  // At 8 cores the high preset is in force: its 1.0 and 1980 come back instead of the defaults.
  EXPECT_DOUBLE_EQ(run(service->getSetting(QStringLiteral("timeoutMultiplier"), 9.0)), 1.0);
  EXPECT_EQ(run(service->getSetting<int>(QStringLiteral("maxImageWidth"), std::nullopt)), 1980);
}

TEST_F(PerformanceSettingsServiceTest, StoredFormAndUnreadableContent) {
  run(service->saveSettings(PerformanceSettings::mediumPreset()));
  run(service->savePerformanceMode(PerformanceMode::custom));
  const auto text = storedSettings();
  ASSERT_TRUE(text);
  // The text must match to the character, so a change of key order or spacing in the stored form
  // fails here.
  EXPECT_EQ(text->toStdString(), PerformanceSettings::mediumPreset().toJson().dump());
  // The mode is stored as a bare name, not as JSON. It is separate from the record's own
  // performanceMode field, which is still auto in the medium preset saved above.
  EXPECT_EQ(store->getString(QString::fromLatin1(PerformanceSettingsService::kModeKey)), QStringLiteral("custom"));

  // Read back by a fresh service, not from the cache.
  PerformanceSettingsService fresh(*store);
  EXPECT_EQ(run(fresh.getSettings()).toJson(), PerformanceSettings::mediumPreset().toJson());
  EXPECT_EQ(run(fresh.getPerformanceMode()), PerformanceMode::custom);

  // A real where an integer is due, a non-object, an unknown mode name: defaults, text kept.
  for (const char* bad : {R"({"maxImageWidth": 1080.0, "batchSize": 3})", "[1,2]", "{\"batch"}) {
    // One bad field drops the whole record: the batch size 3 in the first text is valid, yet the
    // result equals an empty record. The last text is JSON cut off in the middle.
    store->setString(QString::fromLatin1(PerformanceSettingsService::kSettingsKey), QString::fromUtf8(bad));
    store->setString(QString::fromLatin1(PerformanceSettingsService::kModeKey), QStringLiteral("turbo"));
    // A new service for each text, since one that has already read would answer from its cache.
    PerformanceSettingsService reader(*store);
    EXPECT_EQ(run(reader.getSettings()).toJson(), PerformanceSettings{}.toJson()) << bad;
    EXPECT_EQ(run(reader.getPerformanceMode()), PerformanceMode::auto_);
    // Reading must not write defaults over text it cannot use, or the user's content would be
    // lost.
    EXPECT_EQ(storedSettings(), QString::fromUtf8(bad));
  }
}

// Numbers outside what the screen offers, written by hand or by another version, are read at the nearest end of
// their range, and so used everywhere: the settings in force, the pools. The ends themselves are kept, and the
// stored text stays as it was until the next save.
TEST_F(PerformanceSettingsServiceTest, StoredNumbersOutOfRangeAreReadAtTheNearestEnd) {
  // Writes the text behind the service's back, then empties the cache; without that, getSettings
  // would go on giving the record of the previous call.
  const auto read = [&](const std::string& json) {
    store->setString(QString::fromLatin1(PerformanceSettingsService::kSettingsKey), QString::fromStdString(json));
    service->clearCache();
    return run(service->getSettings());
  };
  // All ten numbers are out of range, some by just one step, such as 11 against a top of 10 and 99
  // against a bottom of 100. Unlike a wrong type, this does not drop the record.
  const PerformanceSettings corrected =
      read(R"({"maxConcurrentCompressions": 0, "maxConcurrentUploads": 500, "maxConcurrentFileProcessing": 11,)"
           R"( "maxImageWidth": 99999, "imageCompressionQuality": 101, "maxImageMemoryThresholdMB": -1,)"
           R"( "operationDelayMs": -5, "uiUpdateFrequencyMs": 99, "timeoutMultiplier": -2.0, "batchSize": 51})");
  EXPECT_EQ(corrected.toJson(), PerformanceSettings{}
                                    .copyWith({.maxConcurrentCompressions = 1,
                                               .maxConcurrentUploads = 8,
                                               .maxConcurrentFileProcessing = 10,
                                               .maxImageWidth = 2560,
                                               .imageCompressionQuality = 100,
                                               .maxImageMemoryThresholdMB = 10,
                                               .operationDelayMs = 0,
                                               .uiUpdateFrequencyMs = 100,
                                               .timeoutMultiplier = 0.5,
                                               .batchSize = 50})
                                    .toJson());
  // Each entry holds the key, the stored number and the number used instead. Comparing vectors
  // checks the order too, which is that of the record's fields.
  EXPECT_EQ(service->corrections(), (std::vector<PerformanceSettingCorrection>{
                                        {"maxConcurrentCompressions", 0, 1},
                                        {"maxConcurrentUploads", 500, 8},
                                        {"maxConcurrentFileProcessing", 11, 10},
                                        {"maxImageWidth", 99999, 2560},
                                        {"imageCompressionQuality", 101, 100},
                                        {"maxImageMemoryThresholdMB", -1, 10},
                                        {"operationDelayMs", -5, 0},
                                        {"uiUpdateFrequencyMs", 99, 100},
                                        {"timeoutMultiplier", -2.0, 0.5},
                                        {"batchSize", 51, 50},
                                    }));
  // Only the mode changes, so the corrected record stays in use. Its 8 uploads beat the high
  // preset's 6, and its 0.5 beats the preset's multiplier of 1.0.
  run(service->savePerformanceMode(PerformanceMode::high));
  EXPECT_EQ(run(service->getSetting(QStringLiteral("maxConcurrentUploads"), 3)), 8);
  EXPECT_DOUBLE_EQ(run(service->getSetting(QStringLiteral("timeoutMultiplier"), 9.0)), 0.5);
  run(service->savePerformanceMode(PerformanceMode::custom));
  // At 8 cores the pools would be 6 and 3 without stored numbers, so 8 and 1 show that the
  // corrected values are used, not the raw 500 and 0.
  EXPECT_EQ(run(DeviceInfo::getRecommendedUploadPool(*service)), 8);
  EXPECT_EQ(run(DeviceInfo::getRecommendedCompressPool(*service)), 1);
  // Saving a mode twice has not rewritten the record: the raw text still holds 500.
  EXPECT_TRUE(storedSettings()->contains(QStringLiteral("\"maxConcurrentUploads\": 500")));

  // The ends, a fraction inside and an unset number are read as stored.
  const PerformanceSettings ends =
      read(R"({"maxConcurrentUploads": 1, "maxImageWidth": 2560, "timeoutMultiplier": 4.75, "batchSize": null})");
  EXPECT_EQ(ends.maxConcurrentUploads, 1);
  EXPECT_EQ(ends.maxImageWidth, 2560);
  EXPECT_EQ(ends.timeoutMultiplier, 4.75);
  // Null means unset, not zero, so it is not raised to the bottom of the range.
  EXPECT_EQ(ends.batchSize, std::nullopt);
  // The list describes the latest read: the ten entries from before are gone.
  EXPECT_TRUE(service->corrections().empty());

  // A save stores what the screen gives, in range: nothing left to correct.
  read(R"({"maxConcurrentUploads": 500})");
  EXPECT_EQ(service->corrections().size(), 1u);
  // getSettings hands out the corrected 8, so this save writes 8 over the 500 and empties the list
  // of corrections.
  run(service->saveSettings(run(service->getSettings())));
  EXPECT_TRUE(service->corrections().empty());
  // Forces a read from the store, which proves that 8 was written and not merely cached.
  service->clearCache();
  EXPECT_EQ(run(service->getSettings()).maxConcurrentUploads, 8);
  EXPECT_TRUE(service->corrections().empty());
}

TEST_F(PerformanceSettingsServiceTest, CacheResetAndClear) {
  run(service->saveSettings(PerformanceSettings{}.copyWith({.batchSize = 12})));
  // Under custom no preset takes part, so the batch size follows the record directly.
  run(service->savePerformanceMode(PerformanceMode::custom));
  EXPECT_EQ(batchSize(), 12);

  // Written by another route: unseen until the cache is emptied.
  store->setString(QString::fromLatin1(PerformanceSettingsService::kSettingsKey),
                   QString::fromStdString(PerformanceSettings{}.copyWith({.batchSize = 40}).toJson().dump()));
  // The store now holds 40, but the save above left 12 in the cache.
  EXPECT_EQ(batchSize(), 12);
  service->clearCache();
  EXPECT_EQ(batchSize(), 40);

  run(service->resetToDefault());
  // A reset removes both keys rather than writing defaults under them, and the cache goes with
  // them, as the reads below show.
  EXPECT_FALSE(storedSettings());
  EXPECT_FALSE(store->contains(QString::fromLatin1(PerformanceSettingsService::kModeKey)));
  EXPECT_EQ(run(service->getSettings()).toJson(), PerformanceSettings{}.toJson());
  EXPECT_EQ(run(service->getPerformanceMode()), PerformanceMode::auto_);
  EXPECT_EQ(batchSize(), 30);
}

TEST_F(PerformanceSettingsServiceTest, TestSettingsLeavesTheStoreAsItWas) {
  for (PerformanceMode mode : {PerformanceMode::auto_, PerformanceMode::low, PerformanceMode::custom}) {
    run(service->resetToDefault());
    // Uploads are set and compressions are not, so the compressions differ by mode: 3 from the
    // high preset under auto, 1 from the low preset, and the caller's default 1 under custom.
    run(service->saveSettings(PerformanceSettings{}.copyWith({.maxConcurrentUploads = 3})));
    run(service->savePerformanceMode(mode));
    const auto before = storedSettings();
    const int compressionsBefore = compressions();

    ::testing::internal::CaptureStdout();
    run(service->testSettings());
    // The leading :: is needed to reach GoogleTest, because inside this namespace a plain testing
    // means tarnovella::testing.
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_NE(out.find("🧪 Testing Performance Settings..."), std::string::npos);
    EXPECT_NE(out.find("🧪 Effective settings: PerformanceSettings(maxConcurrentCompressions: "), std::string::npos);
    EXPECT_NE(out.find("  - maxConcurrentUploads: 3\n"), std::string::npos) << out;
    // The check stores 5 compressions for a while. A stored number beats any preset, so 5 is
    // printed in all three modes.
    EXPECT_NE(out.find("  - After update maxConcurrentCompressions: 5\n"), std::string::npos) << out;
    EXPECT_EQ(storedSettings(), before) << performanceModeText(mode);
    // Without this the next line could be answered from the cache and say nothing about the store.
    service->clearCache();
    EXPECT_EQ(compressions(), compressionsBefore) << performanceModeText(mode);
  }
}

TEST_F(PerformanceSettingsServiceTest, PrintedLines) {
  // Done before the capture starts, so nothing this save might print gets into the compared text.
  run(service->savePerformanceMode(PerformanceMode::auto_));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(batchSize(), 30);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The whole output is compared, so an extra, missing or reordered line fails. The default 4 in
  // the last line is the one batchSize() passes.
  EXPECT_EQ(out,
            "🔧 getEffectiveSettings - mode: PerformanceMode.auto\n"
            "🔧 userSettings: maxConcurrentCompressions=null, maxConcurrentUploads=null\n"
            "🔧 Device detection - cores: 8, isLowEnd: false, isVeryLowEnd: false\n"
            "🔧 Using HIGH preset for high-end device\n"
            "🔧 deviceDefaults: maxConcurrentCompressions=3, maxConcurrentUploads=6\n"
            "🔧 User has customizations: false\n"
            "🔧 merged: maxConcurrentCompressions=3, maxConcurrentUploads=6\n"
            "🔧 PerformanceSettingsService.getSetting(batchSize): 30 (default: 4)\n");
}

TEST_F(PerformanceSettingsServiceTest, DeviceInfoPoolsAndMultiplier) {
  EXPECT_EQ(run(DeviceInfo::getCpuCores()), 8);
  // Preset modes set every number, so the pools follow the preset.
  EXPECT_EQ(run(DeviceInfo::getRecommendedUploadPool(*service)), 6);

  // Nothing is stored, so under custom the pools are worked out from the core count.
  run(service->savePerformanceMode(PerformanceMode::custom));
  struct Case {
    std::optional<int> cores;
    int upload, compress, fileProcess;
    double timeout;
    bool lowEnd, veryLowEnd;
  };
  // A failed count gives the same row as 4 cores. Uploads follow the cores at 5 and 6 and stay at
  // 6 for 8; two cores are low-end but not very low-end.
  for (const Case& c :
       {Case{1, 1, 1, 2, 3.0, true, true}, Case{2, 1, 1, 2, 3.0, true, false}, Case{4, 2, 1, 3, 2.0, false, false},
        Case{5, 5, 2, 4, 1.5, false, false}, Case{6, 6, 3, 4, 1.5, false, false}, Case{8, 6, 3, 4, 1.5, false, false},
        Case{std::nullopt, 2, 1, 3, 2.0, false, false}}) {
    setCores(c.cores);
    const int cores = c.cores.value_or(-1);
    EXPECT_EQ(run(DeviceInfo::getRecommendedUploadPool(*service)), c.upload) << cores;
    EXPECT_EQ(run(DeviceInfo::getRecommendedCompressPool(*service)), c.compress) << cores;
    EXPECT_EQ(run(DeviceInfo::getRecommendedFileProcessPool(*service)), c.fileProcess) << cores;
    // Takes no service, so the multiplier follows the cores alone: 1.5 at 8 cores, where the high
    // preset's own number is 1.0.
    EXPECT_DOUBLE_EQ(run(DeviceInfo::getTimeoutMultiplier()), c.timeout) << cores;
    EXPECT_EQ(run(DeviceInfo::isLowEndDevice()), c.lowEnd) << cores;
    EXPECT_EQ(run(DeviceInfo::isVeryLowEndDevice()), c.veryLowEnd) << cores;
  }

  run(service->saveSettings(PerformanceSettings{}.copyWith({.maxConcurrentFileProcessing = 7})));
  // The last round left the count failed, which would give 3; the stored 7 wins.
  EXPECT_EQ(run(DeviceInfo::getRecommendedFileProcessPool(*service)), 7);
}

TEST_F(PerformanceSettingsServiceTest, StoreErrorsReachTheCaller) {
  // A plain file where the store's folder should be: nothing can be written.
  QFile blocker(dir.filePath(QStringLiteral("blocked")));
  // Opening for writing creates the file, and its path then cannot serve as a folder.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  KeyValueStore blocked(dir.filePath(QStringLiteral("blocked/preferences.json")));
  PerformanceSettingsService failing(blocked);
  EXPECT_THROW(run(failing.saveSettings(PerformanceSettings{})), KeyValueStoreError);
  // The failed save must not leave high in the cache: the read below still gives auto.
  EXPECT_THROW(run(failing.savePerformanceMode(PerformanceMode::high)), KeyValueStoreError);
  // Reading a store that holds nothing is not an error.
  EXPECT_EQ(run(failing.getPerformanceMode()), PerformanceMode::auto_);
}

}  // namespace
}  // namespace tarnovella
