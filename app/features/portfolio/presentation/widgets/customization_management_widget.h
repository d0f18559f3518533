#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "features/portfolio/presentation/widgets/portfolio_section.h"
#include "features/portfolio/presentation/widgets/portfolio_ui.h"

class QAbstractButton;
class QComboBox;
class QSlider;
class QVBoxLayout;

namespace tarnovella {

class CustomizationManagementWidget;

// The twelve preset colours; a tap on one sets the colour of the row that opened it and closes the picker.
class ColorPickerDialog final : public QDialog {
  Q_OBJECT

 public:
  ColorPickerDialog(CustomizationManagementWidget* section, bool primary, const QString& title,
                    const std::optional<QString>& current);
  // The swatch of a preset ("#0E4D92"), for tests.
  QAbstractButton* swatch(const QString& preset) const;
  static bool isMarked(const QAbstractButton* swatch);

 private:
  QPointer<CustomizationManagementWidget> section_;
};

// The editor's "Customization" section: the look of the public page. Every change goes to the editor at
// once through onThemeChanged; "Save Customization" stores the theme straight away.
class CustomizationManagementWidget final : public PortfolioSection {
  Q_OBJECT

 public:
  using ThemeChanged = std::function<void(const PortfolioTheme&)>;
  CustomizationManagementWidget(PortfolioTheme theme, QString portfolioId, ThemeChanged onThemeChanged,
                                QWidget* parent);

  // The editor's theme again: one that differs in value from the one handed before refills the section.
  void setTheme(const PortfolioTheme& theme);
  const PortfolioTheme& currentTheme() const { return currentTheme_; }

  static const QStringList& presetColors();
  static const QStringList& fontFamilies();
  static constexpr int kMinFontSize = 12;
  static constexpr int kMaxFontSize = 24;
  static constexpr double kDefaultFontSize = 16;
  // The swatch of a scheme; for custom the primary colour (a leading "#" ignored), 4A90E2 without a usable one.
  static QColor colorSchemeColor(PortfolioColorScheme scheme, const std::optional<QString>& customPrimary);

  // The changes a user makes, as the controls make them.
  void selectLayout(PortfolioLayout layout);
  void selectColorScheme(PortfolioColorScheme scheme);
  void setCustomColor(bool primary, const QString& digits);
  void selectFontFamily(const QString& family);
  void setFontSize(double size);
  void setShowLogo(bool on);
  void setShowContactInfo(bool on);
  void setShowSocialLinks(bool on);

  ColorPickerDialog* showColorPickerDialog(bool primary);
  // Stores the theme; false when no portfolio was found (nothing sent, the user told why).
  bool saveCustomization();

  // What the section shows, for tests and screenshots.
  QAbstractButton* layoutRow(PortfolioLayout layout) const;
  QAbstractButton* colorSchemeRow(PortfolioColorScheme scheme) const;
  static bool isRowSelected(const QAbstractButton* row);
  QWidget* customColors() const { return customColors_; }
  QWidget* colorRow(bool primary) const;
  QComboBox* fontFamilyBox() const { return fontFamily_; }
  QSlider* fontSizeSlider() const { return fontSize_; }
  QString fontSizeText() const;
  QAbstractButton* displaySwitch(const QString& title) const;
  QPushButton* saveButton() const { return save_; }

 protected:
  void onStored(const PortfolioEntity& stored) override;

 private:
  void initializeTheme(const PortfolioTheme& theme);
  void updateTheme();
  void refresh();
  QWidget* buildSection(const QString& title, const QString& description, QWidget* content);
  QWidget* buildLayoutSelector();
  QWidget* buildColorSchemeSelector();
  QWidget* buildCustomColorSelector();
  QWidget* buildColorPicker(bool primary);
  QWidget* buildTypographySelector();
  QWidget* buildDisplayOptions();
  QWidget* buildSwitchOption(const QString& title, const QString& line, std::function<void(bool)> onToggled);

  ThemeChanged onThemeChanged_;
  PortfolioTheme given_;
  PortfolioTheme currentTheme_;
  PortfolioLayout selectedLayout_ = PortfolioLayout::grid;
  PortfolioColorScheme selectedColorScheme_ = PortfolioColorScheme::adobeBlue;
  bool showLogo_ = true;
  bool showContactInfo_ = true;
  bool showSocialLinks_ = true;
  std::optional<QString> fontFamilyValue_;
  double fontSizeValue_ = kDefaultFontSize;
  std::optional<QString> customPrimary_;
  std::optional<QString> customSecondary_;
  bool refreshing_ = false;

  QList<QAbstractButton*> layoutRows_;
  QList<QAbstractButton*> schemeRows_;
  QWidget* customColors_ = nullptr;
  QWidget* primaryRow_ = nullptr;
  QWidget* secondaryRow_ = nullptr;
  QComboBox* fontFamily_ = nullptr;
  QSlider* fontSize_ = nullptr;
  QLabel* fontSizeLabel_ = nullptr;
  QAbstractButton* showLogoSwitch_ = nullptr;
  QAbstractButton* showContactSwitch_ = nullptr;
  QAbstractButton* showSocialSwitch_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace tarnovella
