#pragma once

#include "core/config/performance_settings.h"
#include "core/widgets/spinner.h"
#include "core/widgets/toggle_switch.h"

#include <QAbstractButton>
#include <QFrame>
#include <QSlider>
#include <QTimer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tarnovella {

class NormalText;

// The Material icon name of a mode's card: sparkles, a battery with one, three or all bars, a gear.
QString modeIconName(PerformanceMode mode);

// A slider over [min, max] that stops at `divisions` equal steps, yet shows any value exactly
// (a preset's 1980 pixels lies between two steps of the width slider).
class DivisionSlider final : public QSlider {
  Q_OBJECT

 public:
  DivisionSlider(double min, double max, int divisions, QWidget* parent = nullptr);

  void showValue(double value);
  // The value of step k (0..divisions); a user's move lands on one of these.
  double valueOfStep(int step) const;
  int stepCount() const { return divisions; }

 Q_SIGNALS:
  void moved(double value);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  static constexpr int kResolution = 100;
  void userMoved(int position);

  double min;
  double max;
  int divisions;
  bool showing = false;
};

// Title, description, a badge with the rounded value, and the slider.
class SettingSliderRow final : public QWidget {
  Q_OBJECT

 public:
  SettingSliderRow(const QString& title, const QString& description, double min, double max, int divisions,
                   QWidget* parent = nullptr);
  void showValue(double value);
  DivisionSlider* slider() const { return sliderWidget; }
  QString badgeText() const;

 Q_SIGNALS:
  void moved(double value);

 private:
  DivisionSlider* sliderWidget;
  QLabel* badge;
};

class SettingSwitchRow final : public QWidget {
  Q_OBJECT

 public:
  SettingSwitchRow(const QString& title, const QString& description, QWidget* parent = nullptr);
  void showValue(bool on);
  ToggleSwitch* toggle() const { return toggleWidget; }

 Q_SIGNALS:
  void toggled(bool on);

 private:
  ToggleSwitch* toggleWidget;
};

// A card for one performance mode; the selected one is tinted and outlined in the accent colour.
class ModeCard final : public QFrame {
  Q_OBJECT

 public:
  ModeCard(PerformanceMode mode, const QString& title, const QString& description, QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool isSelected() const { return selected; }
  PerformanceMode mode() const { return cardMode; }

 Q_SIGNALS:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  PerformanceMode cardMode;
  bool selected = false;
  QLabel* icon;  // of its mode, in the colour of the card's state
  NormalText* titleText;
  QLabel* check;
};

// A titled panel of the settings screen.
class SettingsSection final : public QFrame {
  Q_OBJECT

 public:
  SettingsSection(const QString& title, QWidget* parent = nullptr);
  void addRow(QWidget* row);

 private:
  QVBoxLayout* rows;
};

}  // namespace tarnovella
