/*
 * Builds the performance settings page and runs it on one working copy of the settings. Slider
 * moves, switch toggles and mode picks change the working copy, the mode or the unsaved flag, and
 * render() then redraws the widgets from those members. Two constant tables drive both the
 * building of the rows and the later lookups by index, so their order matters. Loading, saving,
 * resetting and testing go through the service as coroutines, which log or show their outcome when
 * they resume. buildUi() has to run before the first render(), which uses the widgets without
 * checking them for null.
 */
#include "features/settings/presentation/pages/performance_settings_page.h"

#include "core/services/performance_settings_service.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/normal_text.h"
#include "core/widgets/snack_bars.h"
#include "core/widgets/unreadable_notice.h"
#include "features/settings/presentation/widgets/settings_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarnovella {

namespace {

using settings_text::printLine;

// The slider's ends are the setting's range (PerformanceSettings::rangeOf).
struct SliderInfo {
  const char* section;
  // The key looks up the range, forms the row's object name and matches a correction to its
  // slider, so it must be spelled as PerformanceSettings spells it.
  const char* key;
  const char* title;
  const char* description;
  int divisions;
  // Shown when no record is loaded or the record leaves this value unset. It is display only:
  // render() does not write it into the working copy.
  double fallback;
  std::optional<int> PerformanceSettings::*field;  // null: the real-valued time-out multiplier
};

// buildUi() opens a new section wherever this text changes from one table row to the next.
constexpr const char* kConcurrency = "Concurrency Settings";
constexpr const char* kImage = "Image Processing";
constexpr const char* kTiming = "Timing Settings";
constexpr const char* kAdvanced = "Advanced Settings";

// A row's position is its slider's index: buildUi() stores the widget at that index, and
// updateSetting() and render() look the row up by it. Rows of one section must stand together, or
// the section's heading would appear twice. The advanced section must stay last, because the two
// switches are added to whichever section the loop ends with. The number of rows has to equal
// kSliderCount; a missing row would leave null texts at the end of the array.
const std::array<SliderInfo, PerformanceSettingsPage::kSliderCount> kSliders{{
    {kConcurrency, "maxConcurrentCompressions", "Max Concurrent Compressions",
     "Number of images compressed simultaneously", 5, 1, &PerformanceSettings::maxConcurrentCompressions},
    {kConcurrency, "maxConcurrentUploads", "Max Concurrent Uploads", "Number of files uploaded simultaneously", 7, 2,
     &PerformanceSettings::maxConcurrentUploads},
    {kConcurrency, "maxConcurrentFileProcessing", "Max File Processing", "Total concurrent file operations", 9, 4,
     &PerformanceSettings::maxConcurrentFileProcessing},
    {kImage, "maxImageWidth", "Max Image Width", "Maximum width for image compression (pixels)", 18, 1080,
     &PerformanceSettings::maxImageWidth},
    {kImage, "imageCompressionQuality", "Image Quality", "Compression quality (0-100)", 14, 75,
     &PerformanceSettings::imageCompressionQuality},
    {kImage, "maxImageMemoryThresholdMB", "Memory Threshold", "Maximum memory usage for image processing (MB)", 19, 50,
     &PerformanceSettings::maxImageMemoryThresholdMB},
    {kTiming, "operationDelayMs", "Operation Delay", "Delay between operations (milliseconds)", 20, 500,
     &PerformanceSettings::operationDelayMs},
    {kTiming, "uiUpdateFrequencyMs", "UI Update Frequency", "How often to update the UI (milliseconds)", 19, 500,
     &PerformanceSettings::uiUpdateFrequencyMs},
    {kTiming, "timeoutMultiplier", "Timeout Multiplier", "Multiplier for operation timeouts", 18, 2.0, nullptr},
    {kAdvanced, "batchSize", "Batch Size", "Number of files processed in each batch (higher = faster uploads)", 49, 20,
     &PerformanceSettings::batchSize},
}};

struct ModeInfo {
  PerformanceMode mode;
  const char* title;
  const char* description;
};

// The cards appear in this order. The size matches the page's modeCards array, which buildUi()
// fills by the same index.
const std::array<ModeInfo, 5> kModes{{
    {PerformanceMode::auto_, "Auto", "Automatically adjust based on device capabilities"},
    {PerformanceMode::low, "Low", "Optimized for low-end devices"},
    {PerformanceMode::medium, "Medium", "Balanced performance for mid-range devices"},
    {PerformanceMode::high, "High", "Maximum performance for high-end devices"},
    {PerformanceMode::custom, "Custom", "Manually configure all settings"},
}};

// Reads one slider's value as a double, whichever type it is stored in. An unset integer stays
// empty here, so that render() can tell it from a real value and use the fallback instead.
std::optional<double> valueOf(const PerformanceSettings& s, const SliderInfo& info) {
  if (info.field) {
    const auto& v = s.*info.field;
    return v ? std::optional<double>(*v) : std::nullopt;
  }
  return s.timeoutMultiplier;
}

// Short summary for the log lines: two of the values, not the whole record.
std::string counts(const PerformanceSettings& s) {
  return "maxConcurrentCompressions=" + settings_text::of(s.maxConcurrentCompressions) +
         ", maxConcurrentUploads=" + settings_text::of(s.maxConcurrentUploads);
}

QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

// A null variant leaves the property unset, as for the "Save Changes" button, which brings its own
// style sheet. The name becomes the object name, which such a style sheet can select by.
QPushButton* makeButton(const QString& text, const char* variant, const QString& name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  if (variant) button->setProperty("variant", QString::fromLatin1(variant));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

// Uses the shared service; the other constructor takes one from the caller.
PerformanceSettingsPage::PerformanceSettingsPage(QWidget* parent)
    : PerformanceSettingsPage(PerformanceSettingsService::instance(), parent) {}

// The page keeps only a reference to the service and does not own it, so the service must outlive
// the page. The order of the calls counts: the widgets must exist before render() touches them,
// and loadSettings() calls render() itself.
PerformanceSettingsPage::PerformanceSettingsPage(PerformanceSettingsService& service, QWidget* parent)
    : QWidget(parent), service(service) {
  setObjectName(QStringLiteral("performanceSettingsPage"));
  buildUi();
  render();
  loadSettings();
}

void PerformanceSettingsPage::buildUi() {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, AppColors::background);
  setPalette(pal);

  // The order in which views are added sets their index: the spinner is 0 and the content 1, the
  // numbers render() switches between.
  stack = new QStackedLayout(this);

  auto* loadingView = new QWidget(this);
  auto* loadingLayout = new QVBoxLayout(loadingView);
  loadingLayout->addWidget(new Spinner(40, 4, AppColors::accent, loadingView), 0, Qt::AlignCenter);
  stack->addWidget(loadingView);

  auto* content = new QWidget(this);
  auto* contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  contentLayout->setSpacing(0);

  auto* appBar = new QFrame(content);
  appBar->setProperty("role", QStringLiteral("appBar"));
  appBar->setAttribute(Qt::WA_StyledBackground);
  auto* barLayout = new QHBoxLayout(appBar);
  barLayout->setContentsMargins(16, 0, 8, 0);
  auto* title = new QLabel(QStringLiteral("Performance Settings"), appBar);
  title->setProperty("role", QStringLiteral("appBarTitle"));
  barLayout->addWidget(title);
  barLayout->addStretch(1);
  saveBarButton = makeButton(QStringLiteral("Save"), "text", QStringLiteral("saveButton"), appBar);
  connect(saveBarButton, &QPushButton::clicked, this, [this] { saveSettings(); });
  barLayout->addWidget(saveBarButton);
  contentLayout->addWidget(appBar);

  auto* scroll = new QScrollArea(content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* column = new QWidget(scroll);
  column->setObjectName(QStringLiteral("settingsColumn"));
  // The selector limits the background to the column itself; a bare declaration would pass it on
  // to the child widgets too. It has to repeat the object name set just above.
  column->setStyleSheet(QStringLiteral("QWidget#settingsColumn { background-color: #1E1E1E; }"));
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(8, 8, 8, 16);
  columnLayout->setSpacing(0);

  correctionNotice = new WarningNotice(column, 4);
  correctionNotice->setObjectName(QStringLiteral("correctionNotice"));
  correctionNotice->setContentsMargins(16, 12, 16, 4);
  columnLayout->addWidget(correctionNotice);

  auto* modeSection = new SettingsSection(QStringLiteral("Performance Mode"), column);
  for (std::size_t i = 0; i < kModes.size(); ++i) {
    const ModeInfo& info = kModes[i];
    auto* card =
        new ModeCard(info.mode, QString::fromUtf8(info.title), QString::fromUtf8(info.description), modeSection);
    card->setObjectName(QStringLiteral("modeCard"));
    card->setProperty("modeName", QString::fromLatin1(performanceModeName(info.mode).data()));
    modeCards[i] = card;
    connect(card, &ModeCard::clicked, this, [this, m = info.mode] { setPerformanceMode(m); });
    // Only the auto card shares its row with a refresh button. render() uses refreshButton
    // unchecked, so the table must keep its auto entry.
    if (info.mode == PerformanceMode::auto_) {
      auto* autoRow = new QWidget(modeSection);
      auto* rowLayout = new QHBoxLayout(autoRow);
      rowLayout->setContentsMargins(0, 0, 0, 0);
      rowLayout->addWidget(card, 1);
      refreshButton = new QToolButton(autoRow);
      refreshButton->setObjectName(QStringLiteral("refreshAutoButton"));
      refreshButton->setIcon(MaterialIcons::icon(QStringLiteral("refresh"), 24, AppColors::accent));
      refreshButton->setIconSize(QSize(24, 24));
      refreshButton->setAutoRaise(true);
      refreshButton->setToolTip(QStringLiteral("Refresh auto mode settings"));
      refreshButton->setCursor(Qt::PointingHandCursor);
      connect(refreshButton, &QToolButton::clicked, this, [this] { refreshAutoMode(); });
      rowLayout->addWidget(refreshButton);
      modeSection->addRow(autoRow);
    } else {
      modeSection->addRow(card);
    }
  }
  columnLayout->addWidget(modeSection);

  SettingsSection* section = nullptr;
  const char* sectionTitle = nullptr;
  for (std::size_t i = 0; i < kSliders.size(); ++i) {
    const SliderInfo& info = kSliders[i];
    // The null test comes first because a string_view must not be built from a null pointer. The
    // texts are then compared by their characters, not by address. With the present table,
    // sections start at i = 0, 3, 6 and 9.
    if (!sectionTitle || std::string_view(sectionTitle) != info.section) {
      sectionTitle = info.section;
      section = new SettingsSection(QString::fromUtf8(info.section), column);
      columnLayout->addWidget(section);
    }
    // The ends come from the same range that showCorrections() uses for its texts, so slider and
    // notice follow one definition.
    const PerformanceSettingRange& range = PerformanceSettings::rangeOf(info.key);
    auto* row = new SettingSliderRow(QString::fromUtf8(info.title), QString::fromUtf8(info.description), range.min,
                                     range.max, info.divisions, section);
    row->setObjectName(QStringLiteral("slider_%1").arg(QString::fromLatin1(info.key)));
    sliders[i] = row;
    // The index is captured by value, since the loop variable is gone by the time a slider moves.
    // It is what leads updateSetting() back to the table row.
    connect(row, &SettingSliderRow::moved, this, [this, i](double v) { updateSetting(int(i), v); });
    section->addRow(row);
  }
  // The advanced section ends with the two switches.
  memorySwitch = new SettingSwitchRow(QStringLiteral("Memory Optimization"),
                                      QStringLiteral("Enable advanced memory management"), section);
  memorySwitch->setObjectName(QStringLiteral("switch_enableMemoryOptimization"));
  // The first argument picks the switch: true for memory optimization, false for throttling.
  connect(memorySwitch, &SettingSwitchRow::toggled, this, [this](bool on) { updateSwitch(true, on); });
  section->addRow(memorySwitch);
  throttlingSwitch = new SettingSwitchRow(QStringLiteral("Operation Throttling"),
                                          QStringLiteral("Automatically throttle operations under load"), section);
  throttlingSwitch->setObjectName(QStringLiteral("switch_enableThrottling"));
  connect(throttlingSwitch, &SettingSwitchRow::toggled, this, [this](bool on) { updateSwitch(false, on); });
  section->addRow(throttlingSwitch);

  auto* actions = new QWidget(column);
  auto* actionsLayout = new QVBoxLayout(actions);
  actionsLayout->setContentsMargins(8, 16, 8, 8);
  actionsLayout->setSpacing(12);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->setSpacing(12);
  auto* testButton =
      makeButton(QStringLiteral("Test Settings"), "outlined", QStringLiteral("testSettingsButton"), actions);
  connect(testButton, &QPushButton::clicked, this, [this] { testSettings(); });
  auto* resetButton =
      makeButton(QStringLiteral("Reset to Default"), "outlined", QStringLiteral("resetButton"), actions);
  connect(resetButton, &QPushButton::clicked, this, [this] { resetToDefault(); });
  buttonRow->addWidget(testButton, 1);
  buttonRow->addWidget(resetButton, 1);
  actionsLayout->addLayout(buttonRow);
  saveChangesButton = makeButton(QStringLiteral("Save Changes"), nullptr, QStringLiteral("saveChangesButton"), actions);
  // The rules select by object name, so they stop working if the name given to makeButton()
  // changes. The disabled rule is the look render() brings about while there is nothing to save.
  saveChangesButton->setStyleSheet(
      QStringLiteral("QPushButton#saveChangesButton { background-color: #1ABC9C; color: #FFFFFF; font-weight: 600; }"
                     "QPushButton#saveChangesButton:hover { background-color: #22CCAA; }"
                     "QPushButton#saveChangesButton:disabled { background-color: #2A2A2A; color: #8A8A8A; }"));
  connect(saveChangesButton, &QPushButton::clicked, this, [this] { saveSettings(); });
  actionsLayout->addWidget(saveChangesButton);
  columnLayout->addWidget(actions);
  columnLayout->addStretch(1);

  // The column is handed over once its layout is complete; QScrollArea needs the layout to be set
  // before setWidget() and takes ownership of the widget.
  scroll->setWidget(column);
  contentLayout->addWidget(scroll, 1);
  stack->addWidget(content);
}

// Brings the widgets in line with the members and changes none of them, so it can be called after
// any change. It also runs inside the handlers of the sliders and switches: a showValue() that
// emitted their change signals would lead straight back into updateSetting() or updateSwitch().
void PerformanceSettingsPage::render() {
  stack->setCurrentIndex(loading ? 0 : 1);
  // The two save buttons follow the same flag in different ways: the one in the bar disappears,
  // while the one at the end of the page stays and is disabled.
  saveBarButton->setVisible(unsavedChanges);
  refreshButton->setVisible(mode == PerformanceMode::auto_);
  for (ModeCard* card : modeCards) card->setSelected(card->mode() == mode);
  for (std::size_t i = 0; i < kSliders.size(); ++i) {
    // Two cases end at the fallback: no record at all, and a record without this value. For
    // example, an unset maxImageWidth puts its slider at 1080 while the working copy remains
    // unset.
    const auto value = settings ? valueOf(*settings, kSliders[i]) : std::nullopt;
    sliders[i]->showValue(value.value_or(kSliders[i].fallback));
  }
  memorySwitch->showValue(settings ? settings->enableMemoryOptimization : true);
  throttlingSwitch->showValue(settings ? settings->enableThrottling : true);
  saveChangesButton->setEnabled(unsavedChanges);
}

// Replaces the working copy and the mode with what the service returns. Both reads finish before
// either member is assigned, so a failure in one leaves the previous pair together. After a failed
// first load there is no record: the sliders show their fallbacks, and slider and switch changes
// are dropped.
QCoro::Task<> PerformanceSettingsPage::loadSettings() {
  QPointer<PerformanceSettingsPage> self(this);
  loading = true;
  // Brings up the spinner at once, also when resetToDefault() loads again while the content is
  // showing.
  render();
  try {
    const PerformanceSettings stored = co_await service.getSettings();
    const PerformanceMode storedMode = co_await service.getPerformanceMode();
    if (!self) co_return;
    settings = stored;
    mode = storedMode;
    // Read after getSettings() has finished. Corrected values turn on the unsaved flag, so saving
    // can be offered right after loading, before the user has edited anything.
    showCorrections(service.corrections());
  } catch (const std::exception& error) {
    printLine(std::string("Error loading settings: ") + error.what());
  }
  if (!self) co_return;
  // Reached after success and failure alike; otherwise a failed read would leave the spinner up
  // for good.
  loading = false;
  render();
}

void PerformanceSettingsPage::updateSetting(int slider, double value) {
  // Without a record there is nothing to edit: the move is dropped, and render() puts the slider
  // back to its fallback.
  if (settings) {
    const SliderInfo& info = kSliders[std::size_t(slider)];
    // Integer settings are rounded, not cut off: 3.6 becomes 4, and a 2.9999 left by
    // floating-point steps becomes 3 instead of 2. The time-out multiplier has no field pointer
    // and keeps its fraction.
    if (info.field)
      (*settings).*info.field = int(std::lround(value));
    else
      settings->timeoutMultiplier = value;
    unsavedChanges = true;
  }
  render();
}

void PerformanceSettingsPage::updateSwitch(bool memoryOptimization, bool on) {
  if (settings) {
    if (memoryOptimization)
      settings->enableMemoryOptimization = on;
    else
      settings->enableThrottling = on;
    unsavedChanges = true;
  }
  render();
}

// Selects a mode and fills the working copy to suit it, without storing anything. The first
// render() marks the card before the device values are awaited; the last one shows the values once
// they are in.
QCoro::Task<> PerformanceSettingsPage::setPerformanceMode(PerformanceMode newMode) {
  QPointer<PerformanceSettingsPage> self(this);
  printLine("🎯 Setting performance mode to: " + performanceModeText(newMode));
  mode = newMode;
  unsavedChanges = true;
  render();
  switch (newMode) {
    case PerformanceMode::auto_:
      printLine("🎯 Auto mode - getting device-detected settings");
      try {
        const PerformanceSettings device = co_await service.getEffectiveSettings(PerformanceMode::auto_);
        // The page may have been closed during the wait. The QPointer is null then, and no member
        // may be touched.
        if (!self) co_return;
        settings = device;
        printLine("🎯 Auto mode - device settings: " + counts(device));
      } catch (const std::exception& error) {
        // The failure is only logged. Auto stays selected and the working copy keeps the values it
        // had.
        printLine(std::string("🎯 Error getting device settings: ") + error.what());
      }
      break;
    case PerformanceMode::custom:
      // Only the mode inside the record changes, so the values last shown become the starting
      // point: picking Low and then Custom starts from the Low preset.
      if (settings) settings = settings->copyWith({.performanceMode = PerformanceMode::custom});
      printLine("🎯 Custom mode - keeping current settings");
      break;
    case PerformanceMode::low:
    case PerformanceMode::medium:
    case PerformanceMode::high: {
      // The result of presetFor() is dereferenced unchecked, so each of these three modes must
      // have a preset. The mode is written into the copy so that the record agrees with the
      // selected card.
      const PerformanceSettings preset =
          PerformanceSettings::presetFor(newMode)->copyWith({.performanceMode = newMode});
      settings = preset;
      printLine("🎯 Preset mode " + performanceModeText(newMode) + " - using preset values: " + counts(preset));
      break;
    }
  }
  if (!self) co_return;
  render();
}

// Asks the service again for the device's values and, unlike setPerformanceMode(), tells the user
// how it went. In other modes it does nothing, because the result would replace values that belong
// to that mode.
QCoro::Task<> PerformanceSettingsPage::refreshAutoMode() {
  if (mode != PerformanceMode::auto_) co_return;
  QPointer<PerformanceSettingsPage> self(this);
  printLine("🔄 Refreshing auto mode settings...");
  try {
    const PerformanceSettings device = co_await service.getEffectiveSettings(PerformanceMode::auto_);
    if (!self) co_return;
    settings = device;
    printLine("🔄 Auto mode refreshed: " + counts(device));
    render();
    showSuccess(QStringLiteral("Auto mode settings refreshed"));
  } catch (const std::exception& error) {
    printLine(std::string("🔄 Error refreshing auto mode: ") + error.what());
    if (self) showError(QStringLiteral("Error refreshing auto mode: ") + errorText(error));
  }
}

QCoro::Task<> PerformanceSettingsPage::saveSettings() {
  // With no record loaded there is nothing to write, and the fallbacks on the sliders are not
  // saved in its place.
  if (!settings) co_return;
  QPointer<PerformanceSettingsPage> self(this);
  // Record and mode are copied before the first wait, so both writes belong to the same moment
  // even if the user goes on editing meanwhile.
  const PerformanceSettings toSave = *settings;
  const PerformanceMode modeToSave = mode;
  printLine("💾 Saving settings - mode: " + performanceModeText(modeToSave));
  printLine("💾 Settings: " + counts(toSave));
  try {
    // Record and mode are two separate writes. If the second throws, the first has already been
    // made, but the unsaved flag stays set and saving can be tried again.
    co_await service.saveSettings(toSave);
    co_await service.savePerformanceMode(modeToSave);
    service.clearCache();
    if (!self) co_return;
    unsavedChanges = false;
    // The corrected values are now the stored ones, so the notice is emptied. An empty list does
    // not turn the unsaved flag back on.
    showCorrections({});
    render();
    showSuccess(QStringLiteral("Settings saved successfully"));
  } catch (const std::exception& error) {
    printLine(std::string("💾 Error saving settings: ") + error.what());
    if (self) showError(QStringLiteral("Error saving settings: ") + errorText(error));
  }
}

// Lets the service reset what it holds, then loads again so that the page shows the result. The
// page can be closed during either wait, hence a check after each.
QCoro::Task<> PerformanceSettingsPage::resetToDefault() {
  QPointer<PerformanceSettingsPage> self(this);
  try {
    co_await service.resetToDefault();
    if (!self) co_return;
    co_await loadSettings();
    if (!self) co_return;
    showSuccess(QStringLiteral("Settings reset to default"));
  } catch (const std::exception& error) {
    if (self) showError(QStringLiteral("Error resetting settings: ") + errorText(error));
  }
}

// Passes no values along, so edits still unsaved on the page are not handed to the test. The page
// reports only that it completed or failed; the message sends the user to the console for the
// rest.
QCoro::Task<> PerformanceSettingsPage::testSettings() {
  QPointer<PerformanceSettingsPage> self(this);
  try {
    co_await service.testSettings();
    if (!self) co_return;
    showSuccess(QStringLiteral("Settings test completed - check console for output"));
  } catch (const std::exception& error) {
    if (self) showError(QStringLiteral("Error testing settings: ") + errorText(error));
  }
}

// Turns corrections into one notice of the form title, stored value, arrow, used value, separated
// by commas. A correction of batchSize, for instance, is listed under "Batch Size". An empty list
// clears the notice.
void PerformanceSettingsPage::showCorrections(const std::vector<PerformanceSettingCorrection>& corrections) {
  QStringList changes;
  for (const PerformanceSettingCorrection& correction : corrections) {
    const auto info = std::find_if(kSliders.begin(), kSliders.end(),
                                   [&](const SliderInfo& slider) { return correction.key == slider.key; });
    // A key without a slider has no title to show, so it is left out and does not count towards
    // the unsaved flag.
    if (info == kSliders.end()) continue;
    const PerformanceSettingRange& range = PerformanceSettings::rangeOf(correction.key);
    changes << QString::fromUtf8(info->title) + QLatin1Char(' ') +
                   QString::fromStdString(range.text(correction.stored)) + QStringLiteral(" → ") +
                   QString::fromStdString(range.text(correction.used));
  }
  correctionNotice->setText(changes.isEmpty()
                                ? QString()
                                : QStringLiteral("Some stored values were out of range and are used corrected: ") +
                                      changes.join(QStringLiteral(", ")) +
                                      QStringLiteral(". Save to store the corrected values."));
  // The page shows values that differ from those stored.
  if (!changes.isEmpty()) unsavedChanges = true;
}

QString PerformanceSettingsPage::correctionNoticeText() const { return correctionNotice->text(); }

void PerformanceSettingsPage::showSuccess(const QString& message) { SnackBars::showSuccess(this, message); }

void PerformanceSettingsPage::showError(const QString& message) {
  // This screen's failures use the theme's error colour, not the account screens' red.
  SnackBars::show(this, message, AppColors::error);
}

}  // namespace tarnovella
