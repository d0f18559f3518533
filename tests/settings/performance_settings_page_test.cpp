// The performance settings screen against a real store in a temporary folder.
#include "settings_test_support.h"

#include "core/routes/router.h"
#include "core/theme/app_theme.h"
#include "core/widgets/snack_bars.h"
#include "features/settings/presentation/pages/performance_settings_page.h"
#include "features/settings/presentation/widgets/settings_controls.h"
#include "support/wheel_rule.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <nlohmann/json.hpp>

namespace tarnovella {
namespace {

using testing::run;

// Drives a real PerformanceSettingsPage by clicks, slider moves and the wheel, and compares what
// it shows with what the store holds. A test that needs stored values writes them before open(),
// because the page reads them while it loads and open() returns after that. The helpers find rows
// and buttons by object name and mode cards by a property, so the names used here must match those
// the page sets. Checks of stored values go to the store itself, not through the page.
const QStringList kSliderKeys = {"maxConcurrentCompressions",
                                 "maxConcurrentUploads",
                                 "maxConcurrentFileProcessing",
                                 "maxImageWidth",
                                 "imageCompressionQuality",
                                 "maxImageMemoryThresholdMB",
                                 "operationDelayMs",
                                 "uiUpdateFrequencyMs",
                                 "timeoutMultiplier",
                                 "batchSize"};

class PerformanceSettingsPageTest : public testing::SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    AppTheme::apply(*qApp);
  }

  // Loading ends only while events are processed, so returning without the wait would let a test
  // read badges too early. EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a function that
  // returns a value. The page is built on the fixture's service and must go before it, which the
  // unique_ptr in the test body ensures.
  std::unique_ptr<PerformanceSettingsPage> open() {
    auto page = std::make_unique<PerformanceSettingsPage>(*service);
    page->resize(900, 1400);
    page->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->isLoading(); }));
    return page;
  }

  // Gives null for a key without a row, and badges() uses the result unchecked, so each entry of
  // kSliderKeys needs its row.
  static SettingSliderRow* slider(QWidget* page, const QString& key) {
    return page->findChild<SettingSliderRow*>(QStringLiteral("slider_") + key);
  }
  // Badges of the ten sliders, in screen order.
  static QStringList badges(QWidget* page) {
    QStringList out;
    for (const QString& key : kSliderKeys) out << slider(page, key)->badgeText();
    return out;
  }
  static bool switchOn(QWidget* page, const char* key) {
    return page->findChild<SettingSwitchRow*>(QStringLiteral("switch_") + QLatin1String(key))->toggle()->isChecked();
  }
  static ModeCard* card(QWidget* page, const char* name) {
    for (auto* c : page->findChildren<ModeCard*>())
      if (c->property("modeName").toString() == QLatin1String(name)) return c;
    return nullptr;
  }
  static QPushButton* button(QWidget* page, const char* name) {
    return page->findChild<QPushButton*>(QLatin1String(name));
  }
  // A failed ASSERT_TRUE ends only this helper: the test is marked failed but runs on with the
  // click not made.
  static void click(QWidget* widget) {
    ASSERT_TRUE(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2));
  }
  static QString snackText(QWidget* page) {
    SnackBar* bar = SnackBars::current(page);
    return bar ? bar->message() : QString();
  }
  // Reads past the service, which keeps a cache, so the result is what was really stored. JSON
  // null stands for an absent record.
  nlohmann::json storedJson() {
    const auto text = store->getString(QString::fromLatin1(PerformanceSettingsService::kSettingsKey));
    return text ? nlohmann::json::parse(text->toStdString()) : nlohmann::json();
  }
  std::optional<QString> storedMode() {
    return store->getString(QString::fromLatin1(PerformanceSettingsService::kModeKey));
  }
};

// Auto is selected here, yet the badges show the plain defaults. Values that depend on the core
// count come in with a click on the auto card, as ResetThenCustomThenAuto shows.
TEST_F(PerformanceSettingsPageTest, FirstOpeningShowsSliderDefaults) {
  auto page = open();
  EXPECT_EQ(badges(page.get()), QStringList({"1", "2", "4", "1080", "75", "50", "500", "500", "2", "20"}));
  EXPECT_TRUE(switchOn(page.get(), "enableMemoryOptimization"));
  EXPECT_TRUE(switchOn(page.get(), "enableThrottling"));
  EXPECT_TRUE(card(page.get(), "auto")->isSelected());
  EXPECT_FALSE(card(page.get(), "high")->isSelected());
  EXPECT_FALSE(button(page.get(), "saveChangesButton")->isEnabled());
  EXPECT_FALSE(button(page.get(), "saveButton")->isVisible());
  EXPECT_TRUE(page->findChild<QToolButton*>(QStringLiteral("refreshAutoButton"))->isVisible());
}

TEST_F(PerformanceSettingsPageTest, PresetCardThenSaveStoresRecordAndMode) {
  auto page = open();
  ::testing::internal::CaptureStdout();
  click(card(page.get(), "high"));
  // The capture covers only the click, and it must be ended here before another can start. The
  // search below leaves room for other output around the expected lines.
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("🎯 Setting performance mode to: PerformanceMode.high\n"
                     "🎯 Preset mode PerformanceMode.high - using preset values: maxConcurrentCompressions=3, "
                     "maxConcurrentUploads=6\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(badges(page.get()), QStringList({"3", "6", "8", "1980", "85", "100", "100", "250", "1", "30"}));
  EXPECT_TRUE(card(page.get(), "high")->isSelected());
  EXPECT_FALSE(page->findChild<QToolButton*>(QStringLiteral("refreshAutoButton"))->isVisible());
  EXPECT_TRUE(button(page.get(), "saveChangesButton")->isEnabled());
  EXPECT_TRUE(button(page.get(), "saveButton")->isVisible());
  EXPECT_FALSE(storedMode()) << "nothing is stored before saving";

  // A moved slider keeps the mode; the multiplier keeps its exact step while the badge rounds.
  slider(page.get(), "timeoutMultiplier")->slider()->setValue(7 * 100);
  // Step 7 at 0.25 a step, up from 0.5, is 2.25. The badge rounds that to 2, while the record
  // saved below must hold 2.25.
  EXPECT_EQ(slider(page.get(), "timeoutMultiplier")->badgeText(), "2");
  EXPECT_TRUE(card(page.get(), "high")->isSelected());

  click(button(page.get(), "saveChangesButton"));
  EXPECT_EQ(snackText(page.get()), "Settings saved successfully");
  EXPECT_FALSE(button(page.get(), "saveChangesButton")->isEnabled());
  EXPECT_FALSE(button(page.get(), "saveButton")->isVisible());
  auto expected = PerformanceSettings::highPreset()
                      .copyWith({.timeoutMultiplier = 2.25, .performanceMode = PerformanceMode::high})
                      .toJson();
  // Both sides are parsed from text, so the order of the keys plays no part.
  EXPECT_EQ(storedJson(), nlohmann::json::parse(expected.dump()));
  // The mode is stored twice, inside the record and under its own key, and a save has to write
  // both.
  EXPECT_EQ(storedMode(), QStringLiteral("high"));
}

// Stored values out of range are shown at the ends of their sliders; the page names each corrected value and
// offers to store the corrections, and once saved the store holds values in range and the notice goes.
TEST_F(PerformanceSettingsPageTest, StoredValuesOutOfRangeAreShownCorrectedAndNamed) {
  // The record is left incomplete on purpose: fields it lacks, such as maxConcurrentCompressions,
  // show their defaults. Three of the values given lie outside their sliders.
  store->setString(QString::fromLatin1(PerformanceSettingsService::kSettingsKey),
                   QStringLiteral(R"({"maxConcurrentUploads": 500, "maxImageWidth": 99999, "timeoutMultiplier": -2.0,)"
                                  R"( "batchSize": 20, "performanceMode": "custom"})"));
  run(service->savePerformanceMode(PerformanceMode::custom));
  auto page = open();
  // 500 uploads come down to 8 and a width of 99999 to 2560. The multiplier -2.0 rises to 0.5,
  // which the badge rounds to 1 and the notice names exactly.
  EXPECT_EQ(badges(page.get()), QStringList({"1", "8", "4", "2560", "75", "50", "500", "500", "1", "20"}));
  EXPECT_EQ(page->correctionNoticeText(),
            "Some stored values were out of range and are used corrected: Max Concurrent Uploads 500 → 8, Max Image "
            "Width 99999 → 2560, Timeout Multiplier -2.0 → 0.5. Save to store the corrected values.");
  // Nobody has touched a control yet: the corrections alone count as a change to save.
  EXPECT_TRUE(button(page.get(), "saveChangesButton")->isEnabled());
  EXPECT_TRUE(card(page.get(), "custom")->isSelected());

  click(button(page.get(), "saveChangesButton"));
  EXPECT_EQ(snackText(page.get()), "Settings saved successfully");
  const nlohmann::json stored = storedJson();
  EXPECT_EQ(stored["maxConcurrentUploads"], 8);
  EXPECT_EQ(stored["maxImageWidth"], 2560);
  EXPECT_EQ(stored["timeoutMultiplier"], 0.5);
  EXPECT_EQ(page->correctionNoticeText(), "");
  EXPECT_FALSE(button(page.get(), "saveChangesButton")->isEnabled());
}

TEST_F(PerformanceSettingsPageTest, ResetThenCustomThenAuto) {
  run(service->saveSettings(PerformanceSettings::lowPreset()));
  run(service->savePerformanceMode(PerformanceMode::low));
  auto page = open();
  EXPECT_TRUE(card(page.get(), "low")->isSelected());
  EXPECT_EQ(slider(page.get(), "batchSize")->badgeText(), "5");

  // The slider's value is in hundredths of a step, and step 0 stands for 1 file, so step 9 gives
  // 10.
  slider(page.get(), "batchSize")->slider()->setValue(9 * 100);  // step 9 of 49: 10 files
  ASSERT_TRUE(page->hasUnsavedChanges());
  click(button(page.get(), "resetButton"));
  EXPECT_EQ(snackText(page.get()), "Settings reset to default");
  EXPECT_EQ(badges(page.get()), QStringList({"1", "2", "4", "1080", "75", "50", "500", "500", "2", "20"}));
  EXPECT_TRUE(card(page.get(), "auto")->isSelected());
  EXPECT_TRUE(button(page.get(), "saveChangesButton")->isEnabled()) << "reset keeps the unsaved flag";
  // Reset removes the stored mode at once, without waiting for a save, although the save button
  // stays enabled.
  EXPECT_FALSE(storedMode());

  click(card(page.get(), "custom"));
  click(button(page.get(), "saveChangesButton"));
  // Choosing custom keeps the values on screen, here the defaults after the reset, so only the
  // mode differs from a default record.
  EXPECT_EQ(storedJson(),
            nlohmann::json::parse(
                PerformanceSettings{}.copyWith({.performanceMode = PerformanceMode::custom}).toJson().dump()));
  EXPECT_EQ(storedMode(), QStringLiteral("custom"));

  click(card(page.get(), "auto"));  // 8 cores: the high preset, whatever is saved
  EXPECT_EQ(badges(page.get()), QStringList({"3", "6", "8", "1980", "85", "100", "100", "250", "1", "30"}));
  EXPECT_TRUE(page->findChild<QToolButton*>(QStringLiteral("refreshAutoButton"))->isVisible());

  // The refresh click has to ask for the core count again: with 8 cores the batch size was 30,
  // with 2 it becomes 15.
  setCores(2);
  click(page->findChild<QToolButton*>(QStringLiteral("refreshAutoButton")));
  EXPECT_EQ(slider(page.get(), "batchSize")->badgeText(), "15");
  EXPECT_EQ(snackText(page.get()), "Auto mode settings refreshed");
}

TEST_F(PerformanceSettingsPageTest, TestSettingsLeavesStoredSettingsUnchanged) {
  run(service->saveSettings(PerformanceSettings{}.copyWith({.maxConcurrentUploads = 3})));
  run(service->savePerformanceMode(PerformanceMode::medium));
  const auto before = storedJson();
  auto page = open();
  ::testing::internal::CaptureStdout();
  click(button(page.get(), "testSettingsButton"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The settings test does change a value to 5 while it runs. The checks that follow make sure
  // this does not reach the stored record.
  EXPECT_NE(out.find("  - After update maxConcurrentCompressions: 5"), std::string::npos) << out;
  EXPECT_EQ(snackText(page.get()), "Settings test completed - check console for output");
  EXPECT_EQ(storedJson(), before);
  // With the cache dropped, getSetting has to go back to the store, where a 5 left behind by the
  // settings test would show.
  service->clearCache();
  EXPECT_EQ(run(service->getSetting(QStringLiteral("maxConcurrentCompressions"), 1)), 1);
}

TEST_F(PerformanceSettingsPageTest, FailedSaveShowsErrorAndKeepsChanges) {
  auto page = open();
  click(card(page.get(), "medium"));
  // Replace the store's folder by a plain file: the write cannot happen.
  QDir(dir.filePath(QStringLiteral("data"))).removeRecursively();
  // This happens after open(), so that loading succeeds and only the save fails. A plain file in
  // the folder's place stops the write even for root, whom permission bits would not hold back.
  QFile blocker(dir.filePath(QStringLiteral("data")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  click(button(page.get(), "saveChangesButton"));
  SnackBar* bar = SnackBars::current(page.get());
  ASSERT_TRUE(bar);
  EXPECT_TRUE(bar->message().startsWith("Error saving settings: ")) << bar->message().toStdString();
  EXPECT_EQ(bar->background(), AppColors::error);
  // The edits must survive the error, so that the user can try the save again.
  EXPECT_TRUE(page->hasUnsavedChanges());
  EXPECT_TRUE(button(page.get(), "saveChangesButton")->isEnabled());
}

TEST_F(PerformanceSettingsPageTest, UnreadableStoreLeavesNothingToEdit) {
  // A folder where the store's file should be: reading it is an error of the store itself.
  ASSERT_TRUE(QDir().mkpath(store->filePath()));
  ::testing::internal::CaptureStdout();
  auto page = open();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error loading settings: "), std::string::npos) << out;
  // Without loaded settings there is no record to edit. The badges still show defaults, but these
  // are only what the rows display.
  EXPECT_FALSE(page->workingSettings());
  EXPECT_EQ(badges(page.get()), QStringList({"1", "2", "4", "1080", "75", "50", "500", "500", "2", "20"}));
  slider(page.get(), "batchSize")->slider()->setValue(9 * 100);
  EXPECT_FALSE(page->hasUnsavedChanges());
  // Step 9 would read 10 if the move were accepted; the badge staying at 20 shows that it was not.
  EXPECT_EQ(slider(page.get(), "batchSize")->badgeText(), "20");
}

TEST_F(PerformanceSettingsPageTest, ClickOnTheTrackLandsOnAStep) {
  auto page = open();
  click(card(page.get(), "custom"));
  SettingSliderRow* uploads = slider(page.get(), "maxConcurrentUploads");
  DivisionSlider* track = uploads->slider();
  // Near the right end of 1..8: the last step, 8.
  QTest::mouseClick(track, Qt::LeftButton, {}, QPoint(track->width() - 3, track->height() / 2));
  // The click must carry the handle straight to the pointer; moving one step towards it would not
  // reach 8 from the default of 2.
  EXPECT_EQ(uploads->badgeText(), "8");
  ASSERT_TRUE(page->workingSettings());
  EXPECT_EQ(page->workingSettings()->maxConcurrentUploads, 8);
  EXPECT_TRUE(card(page.get(), "custom")->isSelected());
  // The width slider's steps are not whole pixels; the stored value is rounded.
  slider(page.get(), "maxImageWidth")->slider()->setValue(100);
  // A slider value of 100 is a single step up from the left end.
  EXPECT_EQ(page->workingSettings()->maxImageWidth, 822);
}

TEST_F(PerformanceSettingsPageTest, TheWheelOverASliderScrollsThePageAndLeavesEveryValue) {
  auto page = open();
  // At this height the page is taller than its window, which gives the wheel something to scroll.
  // The events are processed next so that the layout is settled before positions are taken.
  page->resize(900, 600);
  QApplication::processEvents();
  const QStringList before = badges(page.get());
  const std::vector<testing::WheelOverControl> turns = testing::wheelOverEveryControl(page.get());
  // One turn for each slider. Without this check an empty list would let the loop below pass
  // without testing anything.
  EXPECT_EQ(turns.size(), std::size_t(kSliderKeys.size()));
  for (const testing::WheelOverControl& turn : turns) {
    SCOPED_TRACE(turn.control.toStdString());
    EXPECT_TRUE(turn.underPointer);
    EXPECT_EQ(turn.after, turn.before);
    EXPECT_TRUE(turn.couldScroll);
    EXPECT_TRUE(turn.scrolled) << "the page scrolls under the wheel";
  }
  EXPECT_EQ(badges(page.get()), before);
  EXPECT_FALSE(button(page.get(), "saveChangesButton")->isEnabled());

  // A slider the user has chosen (tabbed into) takes the wheel.
  page->activateWindow();
  // A widget gets keyboard focus only in an active window, so this must hold before setFocus is
  // called.
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
  DivisionSlider* quality = slider(page.get(), "imageCompressionQuality")->slider();
  // The wheel turns above moved the page, so the slider may be out of view until it is scrolled
  // back.
  page->findChild<QScrollArea*>()->ensureWidgetVisible(quality);
  quality->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  testing::pointer::wheel(quality, 120);
  // Only a change from the default of 75 is asked for; the size and direction of the wheel's step
  // are left open.
  EXPECT_NE(slider(page.get(), "imageCompressionQuality")->badgeText(), "75");
  EXPECT_TRUE(button(page.get(), "saveChangesButton")->isEnabled());
}

TEST_F(PerformanceSettingsPageTest, ReachedThroughItsRoute) {
  RouterConfig config;
  config.initialLocation = QStringLiteral("/");
  config.routes = {
      {QStringLiteral("/"), [](const RouteState&) -> QWidget* { return new QWidget; }, nullptr},
      {QStringLiteral("/performance-settings"),
       [this](const RouteState&) -> QWidget* { return new PerformanceSettingsPage(*service); }, &sharedAxisX()},
  };
  Router router(std::move(config));
  router.resize(1000, 720);
  router.show();
  router.go(QStringLiteral("/performance-settings"));
  // The route has a transition, which is ended at once so that the checks and the picture below do
  // not meet the page halfway through it.
  if (router.runningTransition()) router.rootNavigator()->finishTransition();
  auto* page = qobject_cast<PerformanceSettingsPage*>(router.currentPage());
  ASSERT_TRUE(page);
  // Arriving at the page does not mean that it has loaded, and the selected card is known only
  // after that.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isLoading(); }));
  EXPECT_TRUE(card(page, "auto")->isSelected());
  // The picture is saved only when the variable names a folder. That folder must exist, since
  // save() does not create it.
  const QString out = qEnvironmentVariable("TV_SCREENSHOT_DIR");
  if (!out.isEmpty()) {
    EXPECT_TRUE(router.grab().save(out + QStringLiteral("/route_performance_settings.png")));
  }
}

}  // namespace
}  // namespace tarnovella
