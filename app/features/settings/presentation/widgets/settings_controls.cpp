#include "features/settings/presentation/widgets/settings_controls.h"

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/normal_text.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <cmath>

namespace tarnovella {

QString modeIconName(PerformanceMode mode) {
  switch (mode) {
    case PerformanceMode::auto_: return QStringLiteral("auto_awesome");
    case PerformanceMode::low: return QStringLiteral("battery_1_bar");
    case PerformanceMode::medium: return QStringLiteral("battery_3_bar");
    case PerformanceMode::high: return QStringLiteral("battery_full");
    case PerformanceMode::custom: return QStringLiteral("settings");
  }
  return QStringLiteral("settings");
}

DivisionSlider::DivisionSlider(double min, double max, int divisions, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), min(min), max(max), divisions(divisions) {
  setRange(0, divisions * kResolution);
  setSingleStep(kResolution);
  setPageStep(kResolution);
  setFocusPolicy(Qt::StrongFocus);
  setStyleSheet(QStringLiteral(
      "QSlider { min-height: 28px; }"
      "QSlider::groove:horizontal { height: 4px; background: #3A3A3A; border-radius: 2px; }"
      "QSlider::sub-page:horizontal { background: #1ABC9C; border-radius: 2px; }"
      "QSlider::handle:horizontal { background: #1ABC9C; width: 18px; margin: -7px 0; border-radius: 9px; }"
      "QSlider::handle:horizontal:hover { background: #3CD3B4; }"));
  connect(this, &QSlider::valueChanged, this, &DivisionSlider::userMoved);
}

double DivisionSlider::valueOfStep(int step) const { return min + step * (max - min) / divisions; }

void DivisionSlider::showValue(double value) {
  const double fraction = std::clamp((value - min) / (max - min), 0.0, 1.0);
  showing = true;
  setValue(int(std::lround(fraction * divisions * kResolution)));
  showing = false;
}

void DivisionSlider::userMoved(int position) {
  if (showing) return;
  const int step = int(std::lround(double(position) / kResolution));
  const double value = valueOfStep(step);
  showValue(value);  // the thumb rests on the step, as the value does
  Q_EMIT moved(value);
}

void DivisionSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // A click on the track moves the thumb there, not one page towards it.
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    if (!handle.contains(event->position().toPoint())) {
      const int span = groove.width() - handle.width();
      const int x = int(event->position().x()) - groove.x() - handle.width() / 2;
      setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), x, std::max(span, 1)));
    }
  }
  QSlider::mousePressEvent(event);
}

SettingSliderRow::SettingSliderRow(const QString& title, const QString& description, double min, double max,
                                   int divisions, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(4);
  auto* header = new QHBoxLayout;
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(new NormalText(title, 15, QFont::Medium, AppColors::mainText, false, 1, this));
  texts->addWidget(new NormalText(description, 12, QFont::Normal, AppColors::secondaryText, false, 2, this));
  header->addLayout(texts, 1);
  badge = new QLabel(this);
  badge->setObjectName(QStringLiteral("valueBadge"));
  badge->setAlignment(Qt::AlignCenter);
  badge->setMinimumWidth(48);
  badge->setStyleSheet(
      QStringLiteral("QLabel#valueBadge { background-color: rgba(26, 188, 156, 40); color: #1ABC9C; border-radius: 6px;"
                     " padding: 4px 10px; font-size: 13px; font-weight: 600; }"));
  header->addWidget(badge, 0, Qt::AlignVCenter);
  column->addLayout(header);
  sliderWidget = new DivisionSlider(min, max, divisions, this);
  column->addWidget(sliderWidget);
  connect(sliderWidget, &DivisionSlider::moved, this, &SettingSliderRow::moved);
}

void SettingSliderRow::showValue(double value) {
  // Halves round away from zero, the multiplier too (2.25 shows 2).
  badge->setText(QString::number(std::lround(value)));
  sliderWidget->showValue(value);
}

QString SettingSliderRow::badgeText() const { return badge->text(); }

SettingSwitchRow::SettingSwitchRow(const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 8, 0, 8);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(new NormalText(title, 15, QFont::Medium, AppColors::mainText, false, 1, this));
  texts->addWidget(new NormalText(description, 12, QFont::Normal, AppColors::secondaryText, false, 2, this));
  row->addLayout(texts, 1);
  toggleWidget = new ToggleSwitch(this);
  row->addWidget(toggleWidget, 0, Qt::AlignVCenter);
  connect(toggleWidget, &QAbstractButton::clicked, this, &SettingSwitchRow::toggled);
}

void SettingSwitchRow::showValue(bool on) {
  toggleWidget->setChecked(on);
  toggleWidget->update();
}

ModeCard::ModeCard(PerformanceMode mode, const QString& title, const QString& description, QWidget* parent)
    : QFrame(parent), cardMode(mode) {
  setObjectName(QStringLiteral("modeCard"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(14);
  icon = new QLabel(this);
  icon->setFixedSize(28, 28);
  row->addWidget(icon);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  titleText = new NormalText(title, 15, QFont::DemiBold, AppColors::mainText, false, 1, this);
  texts->addWidget(titleText);
  texts->addWidget(new NormalText(description, 12, QFont::Normal, AppColors::secondaryText, false, 2, this));
  row->addLayout(texts, 1);
  check = new QLabel(this);
  check->setFixedSize(22, 22);
  check->setPixmap(MaterialIcons::pixmap(QStringLiteral("check_circle"), 22, AppColors::accent));
  row->addWidget(check);
  setSelected(false);
}

void ModeCard::setSelected(bool on) {
  selected = on;
  const QColor colour = on ? AppColors::accent : AppColors::secondaryText;
  icon->setPixmap(MaterialIcons::pixmap(modeIconName(cardMode), 28, colour));
  titleText->setColor(on ? AppColors::accent : AppColors::mainText);
  check->setVisible(on);
  setStyleSheet(on ? QStringLiteral("QFrame#modeCard { background-color: rgba(26, 188, 156, 30);"
                                    " border: 2px solid #1ABC9C; border-radius: 8px; }")
                   : QStringLiteral("QFrame#modeCard { background-color: #2A2A2A; border: 1px solid #3A3A3A;"
                                    " border-radius: 8px; }"));
}

void ModeCard::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT clicked();
  QFrame::mouseReleaseEvent(event);
}

void ModeCard::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Q_EMIT clicked();
    return;
  }
  QFrame::keyPressEvent(event);
}

SettingsSection::SettingsSection(const QString& title, QWidget* parent) : QFrame(parent) {
  setProperty("role", QStringLiteral("card"));
  setAttribute(Qt::WA_StyledBackground);
  auto* outer = new QVBoxLayout(this);
  // The card's 8-pixel outer margin comes from the theme; this is the inside.
  outer->setContentsMargins(24, 20, 24, 20);
  outer->setSpacing(8);
  outer->addWidget(new NormalText(title, 18, QFont::DemiBold, AppColors::mainText, false, 1, this));
  rows = new QVBoxLayout;
  rows->setSpacing(4);
  outer->addLayout(rows);
}

void SettingsSection::addRow(QWidget* row) { rows->addWidget(row); }

}  // namespace tarnovella
