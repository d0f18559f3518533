/*
 * Keeps the stored tuning record and mode and works out the settings in force from them. A read
 * fills the caches through getSettings and getPerformanceMode, then effectiveFrom picks the preset
 * for the mode and merges the stored record with it; custom mode skips the merge. Saves write the
 * store first and the cache second, so later reads are served from memory. Asking for the settings
 * in force without naming a mode also resizes the shared compression workers, so that call is more
 * than a query.
 */
#include "core/services/performance_settings_service.h"

#include "core/async/worker_pools.h"

#include <atomic>

#include "core/services/device_info.h"
#include "core/storage/key_value_store.h"

#include <nlohmann/json.hpp>

namespace tarnovella {

namespace {

using settings_text::printLine;

std::string pair(const char* label, const PerformanceSettings& s) {
  return std::string(label) + "maxConcurrentCompressions=" + settings_text::of(s.maxConcurrentCompressions) +
         ", maxConcurrentUploads=" + settings_text::of(s.maxConcurrentUploads);
}

}  // namespace

namespace {
// Borrowed, not owned: the test keeps the service alive for as long as it is set here. Atomic,
// because instance() may be called from several threads.
std::atomic<PerformanceSettingsService*> g_testInstance{nullptr};
}  // namespace

// The shared service is built only when a call finds no test instance, so a test that sets its own
// first never brings the user's store into play.
PerformanceSettingsService& PerformanceSettingsService::instance() {
  if (PerformanceSettingsService* test = g_testInstance.load()) return *test;
  static PerformanceSettingsService service(KeyValueStore::instance());
  return service;
}

void PerformanceSettingsService::setInstanceForTesting(PerformanceSettingsService* service) {
  g_testInstance = service;
}

PerformanceSettingsService::PerformanceSettingsService(KeyValueStore& store) : store(store) {}

// The first call reads the store and later ones answer from the cache. A missing key gives the
// default record silently, while unreadable text gives it with a log line.
QCoro::Task<PerformanceSettings> PerformanceSettingsService::getSettings() {
  if (cachedSettings) co_return *cachedSettings;
  // A store error propagates; only unreadable content falls back to the default record.
  const std::optional<QString> text = store.getString(QString::fromLatin1(kSettingsKey));
  if (text) {
    try {
      const QByteArray utf8 = text->toUtf8();
      const auto json = nlohmann::json::parse(utf8.constData(), utf8.constData() + utf8.size());
      // Text such as 5 or [] is valid JSON and passes the parser, so it is turned away here and
      // takes the same fallback as broken text.
      if (!json.is_object()) throw PerformanceSettingsFormatError("stored value is not a JSON object");
      PerformanceSettings read = PerformanceSettings::fromJson(json);
      // A value outside what the screen offers (written by hand, or by an older version) is used at the nearest
      // end of its range; the stored text keeps it until the next save.
      std::vector<PerformanceSettingCorrection> corrections = read.clampToRanges();
      for (const PerformanceSettingCorrection& c : corrections) {
        const PerformanceSettingRange& range = PerformanceSettings::rangeOf(c.key);
        printLine("🔧 Stored " + c.key + " " + range.text(c.stored) + " is out of range, using " + range.text(c.used));
      }
      // Cached only once parsing and clamping have succeeded, so an exception above leaves no
      // half-read record behind.
      cachedSettings = read;
      cachedCorrections = std::move(corrections);
      co_return *cachedSettings;
    } catch (const std::exception& error) {
      printLine(std::string("Error loading performance settings: ") + error.what());
    }
  }
  // The fallback is cached too: unreadable text is not parsed again until clearCache, and the
  // store keeps it until a save or a reset.
  cachedSettings = PerformanceSettings{};
  co_return *cachedSettings;
}

// No stored mode means auto. That answer is cached like a stored one, so the store is asked once.
QCoro::Task<PerformanceMode> PerformanceSettingsService::getPerformanceMode() {
  if (cachedMode) co_return *cachedMode;
  const std::optional<QString> name = store.getString(QString::fromLatin1(kModeKey));
  cachedMode = name ? performanceModeFromName(name->toStdString()) : PerformanceMode::auto_;
  co_return *cachedMode;
}

QCoro::Task<PerformanceSettings> PerformanceSettingsService::getEffectiveSettings() {
  const PerformanceSettings stored = co_await getSettings();
  const PerformanceMode mode = co_await getPerformanceMode();
  // An unset compression limit leaves the worker pool at the size it has.
  PerformanceSettings effective = effectiveFrom(stored, mode);
  // The settings in force size the compression workers, which every compression call shares.
  if (effective.maxConcurrentCompressions) WorkerPools::setCompressionThreads(*effective.maxConcurrentCompressions);
  co_return effective;
}

// Does not touch the compression workers, since the mode asked about need not be the stored one:
// previewing auto while low is stored must not change how compression runs.
QCoro::Task<PerformanceSettings> PerformanceSettingsService::getEffectiveSettings(PerformanceMode mode) {
  const PerformanceSettings stored = co_await getSettings();
  co_return effectiveFrom(stored, mode);
}

// Custom mode returns the stored record before any merge, so a field left unset there stays unset.
// With no stored upload limit, getSetting("maxConcurrentUploads", 2) then gives the caller's 2.
PerformanceSettings PerformanceSettingsService::effectiveFrom(const PerformanceSettings& stored,
                                                              PerformanceMode mode) const {
  printLine("🔧 getEffectiveSettings - mode: " + performanceModeText(mode));
  printLine(pair("🔧 userSettings: ", stored));
  std::optional<PerformanceSettings> preset;
  // Without a default label the compiler can warn when a mode is added and has no case. Such a
  // mode would reach the merge with an empty preset.
  switch (mode) {
    case PerformanceMode::auto_:
      preset = PerformanceSettings::presetForCores(DeviceInfo::cpuCores());
      printLine(pair("🔧 deviceDefaults: ", *preset));
      break;
    case PerformanceMode::low:
    case PerformanceMode::medium:
    case PerformanceMode::high:
      preset = PerformanceSettings::presetFor(mode);
      printLine(pair("🔧 presetSettings: ", *preset));
      break;
    case PerformanceMode::custom: printLine("🔧 custom mode - using userSettings as-is"); return stored;
  }
  const PerformanceSettings merged = PerformanceSettings::mergeWithDeviceDefaults(stored, preset);
  printLine(pair("🔧 merged: ", merged));
  return merged;
}

// An unset field and an unknown key both come back as no value, so a misspelt key shows up only as
// the caller's default.
std::optional<PerformanceSettingsService::SettingVariant> PerformanceSettingsService::lookupSetting(
    const PerformanceSettings& s, const QString& key) {
  // The variant holds the field's own type. settingOf converts between the number types
  // afterwards, so a double of 1.5 asked for as int is cut to 1.
  auto number = [](const auto& field) -> std::optional<SettingVariant> {
    if (!field) return std::nullopt;
    return SettingVariant(*field);
  };
  if (key == u"maxConcurrentCompressions") return number(s.maxConcurrentCompressions);
  if (key == u"maxConcurrentUploads") return number(s.maxConcurrentUploads);
  if (key == u"maxConcurrentFileProcessing") return number(s.maxConcurrentFileProcessing);
  if (key == u"maxImageWidth") return number(s.maxImageWidth);
  if (key == u"imageCompressionQuality") return number(s.imageCompressionQuality);
  if (key == u"maxImageMemoryThresholdMB") return number(s.maxImageMemoryThresholdMB);
  if (key == u"operationDelayMs") return number(s.operationDelayMs);
  if (key == u"uiUpdateFrequencyMs") return number(s.uiUpdateFrequencyMs);
  if (key == u"timeoutMultiplier") return number(s.timeoutMultiplier);
  if (key == u"batchSize") return number(s.batchSize);
  // The two switches are plain bools and have a value at all times; a caller's default replaces
  // them only when a number type is asked for.
  if (key == u"enableMemoryOptimization") return SettingVariant(s.enableMemoryOptimization);
  if (key == u"enableThrottling") return SettingVariant(s.enableThrottling);
  return std::nullopt;
}

void PerformanceSettingsService::logSetting(const QString& key, const std::optional<SettingVariant>& value,
                                            const std::string& defaultText) {
  std::string valueText = "null";
  if (value)
    valueText = std::visit(
        [](auto v) {
          using V = decltype(v);
          // Bool needs its own branch: std::to_string would promote it to int and print 1 or 0.
          if constexpr (std::same_as<V, bool>)
            return std::string(v ? "true" : "false");
          else if constexpr (std::same_as<V, double>)
            return settings_text::ofReal(v);
          else
            return std::to_string(v);
        },
        *value);
  // Prints the value as found, before any conversion to the type asked for; "null" means the
  // caller gets the default shown beside it.
  printLine("🔧 PerformanceSettingsService.getSetting(" + key.toStdString() + "): " + valueText +
            " (default: " + defaultText + ")");
}

// The store is written first, so if that throws the cache still holds the earlier record. The
// corrections described the text just replaced and go with it. With nothing to await, the
// co_return is what makes this a coroutine.
QCoro::Task<> PerformanceSettingsService::saveSettings(PerformanceSettings settings) {
  store.setString(QString::fromLatin1(kSettingsKey), QString::fromStdString(settings.toJson().dump()));
  cachedSettings = settings;
  cachedCorrections.clear();
  co_return;
}

QCoro::Task<> PerformanceSettingsService::savePerformanceMode(PerformanceMode mode) {
  // The name goes in with its length, so it needs no terminating zero.
  store.setString(QString::fromLatin1(kModeKey),
                  QString::fromUtf8(performanceModeName(mode).data(), qsizetype(performanceModeName(mode).size())));
  cachedMode = mode;
  co_return;
}

// The caches are emptied rather than filled: the next read finds neither key and gives the default
// record and auto mode. The compression workers keep their size until the settings in force are
// next asked for.
QCoro::Task<> PerformanceSettingsService::resetToDefault() {
  store.remove(QString::fromLatin1(kSettingsKey));
  store.remove(QString::fromLatin1(kModeKey));
  clearCache();
  co_return;
}

// The corrections belong to the cached record, so the two are dropped together; otherwise
// corrections() could describe a record no longer held.
void PerformanceSettingsService::clearCache() {
  cachedSettings.reset();
  cachedCorrections.clear();
  cachedMode.reset();
}

QCoro::Task<> PerformanceSettingsService::updateSetting() {
  // A save replaces the whole record, so the current one is read first to carry the other fields
  // over.
  const PerformanceSettings stored = co_await getSettings();
  // Named: g++ 12 destroys a braced temporary inside a co_await expression twice.
  const PerformanceSettings updated = stored.copyWith({.maxConcurrentCompressions = 5});
  co_await saveSettings(updated);
}

QCoro::Task<> PerformanceSettingsService::testSettings() {
  printLine("🧪 Testing Performance Settings...");
  // This call sizes the compression workers like any other request for the settings in force.
  const PerformanceSettings effective = co_await getEffectiveSettings();
  printLine("🧪 Effective settings: " + effective.toString());
  // The fallbacks 1, 2 and 500 are printed only where the settings in force leave the field unset.
  const int compressions = co_await getSetting(QStringLiteral("maxConcurrentCompressions"), 1);
  const int uploads = co_await getSetting(QStringLiteral("maxConcurrentUploads"), 2);
  const int delay = co_await getSetting(QStringLiteral("operationDelayMs"), 500);
  printLine("🧪 Test results:");
  printLine("  - maxConcurrentCompressions: " + std::to_string(compressions));
  printLine("  - maxConcurrentUploads: " + std::to_string(uploads));
  printLine("  - operationDelayMs: " + std::to_string(delay));
  // What an update to 5 compressions would give, worked out on a copy: saving it would make
  // every later sync run with 5 compressions whatever mode the user picked.
  const PerformanceSettings stored = co_await getSettings();
  const PerformanceMode mode = co_await getPerformanceMode();
  // The copy goes through the mode like a stored record would, so the printed figure is what the
  // mode makes of the 5; custom mode hands it back as it is.
  const PerformanceSettings updated = effectiveFrom(stored.copyWith({.maxConcurrentCompressions = 5}), mode);
  // Calls settingOf directly because getSetting would look at the stored record, not at this copy.
  const auto after = settingOf(updated, QStringLiteral("maxConcurrentCompressions"), std::optional<int>(1));
  printLine("  - After update maxConcurrentCompressions: " + std::to_string(after.value_or(1)));
}

}  // namespace tarnovella
