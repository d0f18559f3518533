// Draws the performance settings screen offscreen and saves it as PNG files into <folder>, for looking at:
// the whole page with the high preset and a changed slider, then after choosing "auto" and saving, at
// 900x700, 800x600 and 1920x1080. Usage: settings_screenshots <folder>
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "core/async/wait.h"
#include "core/services/device_info.h"
#include "core/services/performance_settings_service.h"
#include "core/storage/key_value_store.h"
#include "core/theme/app_theme.h"
#include "features/settings/presentation/pages/performance_settings_page.h"
#include "features/settings/presentation/widgets/settings_controls.h"

using namespace tarnovella;

namespace {

// Takes the performance settings page through two states and writes pictures of them. main fills a
// temporary store with the high preset, waits for the page to load, moves one slider and saves the
// first picture, then picks the auto card, saves the settings and draws three more sizes. click
// passes over a null widget, so the exit code speaks only for the arguments, the folders, the
// loading and the picture files.
void click(QWidget* widget) {
  if (widget) QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2));
}

bool save(QWidget& page, QSize size, const QString& file) {
  page.resize(size);
  QApplication::processEvents();
  const bool ok = page.grab().save(file);
  std::printf("%s %s\n", ok ? "saved" : "could not save", qPrintable(file));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform when QApplication is constructed, so this must come first. A platform
  // already set in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QTemporaryDir dir;
  if (!QDir().mkpath(out) || !dir.isValid()) return 1;
  AppTheme::apply(app);
  // A fixed count of 8 keeps the auto mode's values the same on whatever machine draws the
  // pictures.
  DeviceInfo::setCoreCountQueryForTesting([] { return std::optional<int>(8); });
  KeyValueStore store(dir.filePath(QStringLiteral("data/preferences.json")));
  PerformanceSettingsService service(store);
  runUntilDone(service.savePerformanceMode(PerformanceMode::high), std::chrono::seconds(30));
  runUntilDone(service.saveSettings(PerformanceSettings::highPreset()), std::chrono::seconds(30));

  PerformanceSettingsPage page(service);
  page.resize(900, 1400);
  page.show();
  if (!QTest::qWaitFor([&] { return !page.isLoading(); })) return 1;
  // The slider counts hundredths of a step, so this is step 24.
  if (auto* batch = page.findChild<SettingSliderRow*>(QStringLiteral("slider_batchSize")))
    batch->slider()->setValue(24 * 100);
  bool ok = save(page, {900, 2200}, out + QStringLiteral("/performance_settings.png"));
  for (auto* card : page.findChildren<ModeCard*>())
    if (card->property("modeName").toString() == u"auto") click(card);
  click(page.findChild<QPushButton*>(QStringLiteral("saveButton")));
  // save() stands to the left of && so that it still runs after an earlier picture failed; the
  // other way round the rest would be skipped.
  ok = save(page, {900, 700}, out + QStringLiteral("/performance_settings_auto_saved.png")) && ok;
  ok = save(page, {800, 600}, out + QStringLiteral("/performance_settings_800x600.png")) && ok;
  ok = save(page, {1920, 1080}, out + QStringLiteral("/performance_settings_1920x1080.png")) && ok;
  return ok ? 0 : 1;
}
