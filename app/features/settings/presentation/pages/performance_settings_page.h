#pragma once

#include "core/config/performance_settings.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

class QPushButton;
class QStackedLayout;
class QToolButton;

namespace tarnovella {

class ModeCard;
class PerformanceSettingsService;
class SettingSliderRow;
class SettingSwitchRow;
class WarningNotice;

// The page of "/performance-settings": pick a mode, edit every value of a working copy of the
// stored record, and test, reset or save it. Nothing is stored until the user saves.
class PerformanceSettingsPage final : public QWidget {
  Q_OBJECT

 public:
  explicit PerformanceSettingsPage(QWidget* parent = nullptr);
  PerformanceSettingsPage(PerformanceSettingsService& service, QWidget* parent = nullptr);

  bool isLoading() const { return loading; }
  bool hasUnsavedChanges() const { return unsavedChanges; }
  PerformanceMode selectedMode() const { return mode; }
  const std::optional<PerformanceSettings>& workingSettings() const { return settings; }
  // What the notice over the sections says of stored values that were out of range; empty while it is hidden.
  QString correctionNoticeText() const;

  static constexpr int kSliderCount = 10;

 private:
  void buildUi();
  void render();

  QCoro::Task<> loadSettings();
  void updateSetting(int slider, double value);
  void updateSwitch(bool memoryOptimization, bool on);
  QCoro::Task<> setPerformanceMode(PerformanceMode newMode);
  QCoro::Task<> refreshAutoMode();
  QCoro::Task<> saveSettings();
  QCoro::Task<> resetToDefault();
  QCoro::Task<> testSettings();

  void showCorrections(const std::vector<PerformanceSettingCorrection>& corrections);
  void showSuccess(const QString& message);
  void showError(const QString& message);

  PerformanceSettingsService& service;
  std::optional<PerformanceSettings> settings;
  PerformanceMode mode = PerformanceMode::auto_;
  bool loading = true;
  bool unsavedChanges = false;

  QStackedLayout* stack = nullptr;
  QPushButton* saveBarButton = nullptr;
  QToolButton* refreshButton = nullptr;
  std::array<ModeCard*, 5> modeCards{};
  std::array<SettingSliderRow*, kSliderCount> sliders{};
  SettingSwitchRow* memorySwitch = nullptr;
  SettingSwitchRow* throttlingSwitch = nullptr;
  QPushButton* saveChangesButton = nullptr;
  WarningNotice* correctionNotice = nullptr;
};

}  // namespace tarnovella
