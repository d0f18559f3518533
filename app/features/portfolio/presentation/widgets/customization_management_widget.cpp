/*
 * Builds the section that edits a portfolio's theme, along with the dialog that picks a custom
 * colour for it. The chosen values live in member variables, and the controls are only a picture
 * of them: a click calls a setter, the setter changes one member, and updateTheme() then assembles
 * a new theme, redraws the controls and hands the theme to the callback. Nothing is sent for
 * storing until saveCustomization(), which looks the portfolio up again and puts the theme into
 * it. Themes from outside enter through initializeTheme(), which replaces every edited value and
 * does not call the callback. The controls must all exist before the first refresh(), because it
 * uses them without checking.
 */
#include "features/portfolio/presentation/widgets/customization_management_widget.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/combo_box_look.h"
#include "core/widgets/toggle_switch.h"

namespace tarnovella {
namespace {

// Stands for the blue scheme, and also for the custom scheme while its primary colour is missing
// or can't be read.
const QColor kDefaultSwatch{0x4A, 0x90, 0xE2};
// Written without "#", like the stored colours, because refresh() puts the "#" in front of either
// one.
const QString kUnsetColor = QStringLiteral("1ABC9C");

// One row of the layout selector; the icon is a name that MaterialIcons looks up.
struct LayoutChoice {
  PortfolioLayout layout;
  QString name;
  QString description;
  QString icon;
};

// The order here is the order of the rows on screen. The list is built on the first call and lives
// until the program ends, so handing out a reference is fine.
const std::vector<LayoutChoice>& layoutChoices() {
  static const std::vector<LayoutChoice> choices = {
      {PortfolioLayout::grid, QStringLiteral("Grid"), QStringLiteral("Organized grid layout for clean presentation"),
       QStringLiteral("grid_view")},
      {PortfolioLayout::masonry, QStringLiteral("Masonry"),
       QStringLiteral("Pinterest-style layout with varying heights"), QStringLiteral("view_quilt")},
      {PortfolioLayout::carousel, QStringLiteral("Carousel"),
       QStringLiteral("Sliding carousel for interactive browsing"), QStringLiteral("view_carousel")},
      {PortfolioLayout::list, QStringLiteral("List"), QStringLiteral("Simple list layout for easy scanning"),
       QStringLiteral("view_list")},
  };
  return choices;
}

struct SchemeChoice {
  PortfolioColorScheme scheme;
  QString name;
};

// Row order again follows list order. The swatch colours are not kept here; they come from
// colorSchemeColor(), since that of the custom scheme depends on the theme.
const std::vector<SchemeChoice>& schemeChoices() {
  static const std::vector<SchemeChoice> choices = {
      {PortfolioColorScheme::adobeBlue, QStringLiteral("Adobe Blue")},
      {PortfolioColorScheme::dark, QStringLiteral("Dark")},
      {PortfolioColorScheme::light, QStringLiteral("Light")},
      {PortfolioColorScheme::custom, QStringLiteral("Custom")},
  };
  return choices;
}

// Six hexadecimal digits, with or without a leading "#"; none for anything else.
std::optional<QColor> colorOfDigits(QString text) {
  // Only one leading "#" is dropped: "#1ABC9C" and "1ABC9C" give the same colour, while "##1ABC9C"
  // still has a "#" left and gives none. The text is a copy, so the caller's string stays as it
  // was.
  if (text.startsWith(QLatin1Char('#'))) text.remove(0, 1);
  static const QRegularExpression sixDigits(QStringLiteral("^[0-9A-Fa-f]{6}$"));
  if (!sixDigits.match(text).hasMatch()) return std::nullopt;
  return QColor(QLatin1Char('#') + text);
}

// Returns bare declarations without a selector, ready for a label's own sheet; a caller that needs
// a selector wraps them. A radius of half the widget's side makes a circle, as with 14 on the 28
// pixel scheme swatches. QColor::name() leaves out the alpha value, so the colours come out
// opaque.
QString swatchStyle(const QColor& colour, int radius, int border, const QColor& borderColour) {
  return QStringLiteral("background-color: %1; border: %2px solid %3; border-radius: %4px;")
      .arg(colour.name(), QString::number(border), borderColour.name(), QString::number(radius));
}

// A tappable row of a choice: its content is laid out by the caller; the selected row is tinted and
// outlined in the accent colour.
class ChoiceRow final : public QAbstractButton {
 public:
  explicit ChoiceRow(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("choiceRow"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  // The dynamic property is the only record of the selection: paintEvent() and isRowSelected()
  // both read it. The name and tick are skipped while setParts() has not been called.
  void setSelected(bool selected) {
    setProperty("selected", selected);
    if (tick_) tick_->setVisible(selected);
    // A style sheet rather than the palette: the section's own sheet would undo a later palette change.
    if (name_) {
      name_->setStyleSheet(
          QStringLiteral("color: %1;").arg((selected ? portfolio_ui::kAccent : AppColors::mainText).name()));
    }
    update();
  }
  // Call this once all of the row's labels exist. It makes the children present at that moment
  // transparent to the mouse, so that a press on the text or icon lands on the row itself; a child
  // added later would not be covered.
  void setParts(QLabel* name, QLabel* tick) {
    name_ = name;
    tick_ = tick;
    for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // The height follows the layout the caller puts on the row, and the fixed vertical size policy
  // holds the row to it. The constants serve only a row without a layout.
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(200, 48); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(100, 48); }

 protected:
  // Draws the whole row, since QAbstractButton has no look of its own. The selected fill is the
  // accent colour at 38 of 255, about 15 percent, and takes precedence over the hover fill.
  // Insetting by 1 keeps the 2 pixel outline inside the widget, half of it on each side of the
  // line; the dotted focus ring sits at 3, just clear of that outline.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = property("selected").toBool();
    QColor fill = selected ? portfolio_ui::kAccent : AppColors::surface;
    if (selected) fill.setAlpha(38);
    if (!selected && underMouse()) fill = QColor(0x30, 0x30, 0x30);
    p.setBrush(fill);
    p.setPen(QPen(selected ? portfolio_ui::kAccent : AppColors::border, selected ? 2 : 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    if (hasFocus()) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(portfolio_ui::kAccent, 1, Qt::DotLine));
      p.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 8, 8);
    }
  }
  // The hover fill depends on underMouse(), which paintEvent() reads, so both entering and leaving
  // have to ask for a repaint.
  void enterEvent(QEnterEvent* event) override {
    update();
    QAbstractButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    update();
    QAbstractButton::leaveEvent(event);
  }

 private:
  QLabel* name_ = nullptr;
  QLabel* tick_ = nullptr;
};

// Hidden explicitly, so showing the row does not bring the tick up with it; only
// ChoiceRow::setSelected() does.
QLabel* tickMark(QWidget* parent) {
  auto* tick = new QLabel(parent);
  tick->setObjectName(QStringLiteral("tick"));
  tick->setPixmap(MaterialIcons::pixmap(QStringLiteral("check_circle"), 20, portfolio_ui::kAccent));
  tick->hide();
  return tick;
}

}  // namespace

// ---- ColorPickerDialog ----

ColorPickerDialog::ColorPickerDialog(CustomizationManagementWidget* section, bool primary, const QString& title,
                                     const std::optional<QString>& current)
    : QDialog(section), section_(section) {
  // The dialog is a child of the section and so is deleted with it at the latest.
  auto* column =
      portfolio_ui::modalDialogFrame(this, QStringLiteral("ColorPickerDialog"), QStringLiteral("Choose ") + title, 360);
  auto* grid = new QGridLayout;
  grid->setSpacing(10);
  const QStringList& presets = CustomizationManagementWidget::presetColors();
  // Position i goes to row i / 6 and column i % 6: the twelve presets fill two rows, and preset 7
  // lands in row 1, column 1, counting from zero.
  constexpr int kPerRow = 6;
  for (int i = 0; i < presets.size(); ++i) {
    const QString preset = presets[i];
    // Drops the "#", which leaves the form that the theme stores: "#1ABC9C" becomes "1ABC9C".
    const QString digits = preset.mid(1);
    // The stored text is compared as it stands: only the exact digits mark a swatch.
    const bool marked = current && *current == digits;
    auto* swatch = new QToolButton(this);
    swatch->setObjectName(QStringLiteral("swatch"));
    // This property keeps the "#", and swatch() searches by it.
    swatch->setProperty("preset", preset);
    // A theme holding "1abc9c" therefore marks nothing, although its colour equals the first
    // preset.
    swatch->setProperty("marked", marked);
    swatch->setToolTip(preset);
    swatch->setCursor(Qt::PointingHandCursor);
    swatch->setFixedSize(40, 40);
    // The marked swatch differs by a thicker border in the accent colour. The selector confines
    // the style to the button, so that its tool tip does not take on the swatch's background.
    swatch->setStyleSheet(
        QStringLiteral("QToolButton { ") +
        swatchStyle(QColor(preset), 8, marked ? 3 : 1, marked ? portfolio_ui::kAccent : QColor(0x80, 0x80, 0x80)) +
        QStringLiteral(" }"));
    // The click is the whole choice; there is no separate confirm button. It passes on the digits
    // without "#", as setCustomColor() expects.
    connect(swatch, &QToolButton::clicked, this, [this, primary, digits] {
      if (section_) section_->setCustomColor(primary, digits);
      accept();
    });
    grid->addWidget(swatch, i / kPerRow, i % kPerRow);
  }
  column->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = portfolio_ui::button(QStringLiteral("Cancel"), "secondary", this);
  buttons->addWidget(cancel);
  column->addLayout(buttons);
  // Rejecting leaves the theme alone, because a colour is set only from a swatch's click.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Expects the text just as presetColors() has it, with "#" and in capitals; anything else gives
// null.
QAbstractButton* ColorPickerDialog::swatch(const QString& preset) const {
  for (QToolButton* b : findChildren<QToolButton*>(QStringLiteral("swatch"))) {
    if (b->property("preset").toString() == preset) return b;
  }
  return nullptr;
}

// Tells what was marked when the dialog opened, as the property is set once in the constructor.
// Null counts as not marked.
bool ColorPickerDialog::isMarked(const QAbstractButton* swatch) {
  return swatch && swatch->property("marked").toBool();
}

// ---- CustomizationManagementWidget ----

const QStringList& CustomizationManagementWidget::presetColors() {
  // These carry a "#" so that QColor can read them directly, unlike the digits kept in the theme.
  static const QStringList presets{
      QStringLiteral("#1ABC9C"), QStringLiteral("#0E4D92"), QStringLiteral("#FF6F3C"), QStringLiteral("#E53E3E"),
      QStringLiteral("#38A169"), QStringLiteral("#D69E2E"), QStringLiteral("#805AD5"), QStringLiteral("#319795"),
      QStringLiteral("#000000"), QStringLiteral("#FFFFFF"), QStringLiteral("#6B7280"), QStringLiteral("#F59E0B"),
  };
  return presets;
}

const QStringList& CustomizationManagementWidget::fontFamilies() {
  // Positions matter: the combo box is filled from this list in order, its handler turns an index
  // back into a name through it, and refresh() treats each entry past its size as a temporary
  // extra.
  static const QStringList families{QStringLiteral("Inter"), QStringLiteral("Roboto"), QStringLiteral("Open Sans"),
                                    QStringLiteral("Lato"), QStringLiteral("Poppins")};
  return families;
}

// The custom colour counts only for the custom scheme. There, "E53E3E" or "#E53E3E" gives that
// red, while a missing value or a text such as "red" falls back to the default blue. The three
// named schemes ignore the second argument.
QColor CustomizationManagementWidget::colorSchemeColor(PortfolioColorScheme scheme,
                                                       const std::optional<QString>& customPrimary) {
  switch (scheme) {
    case PortfolioColorScheme::adobeBlue: return kDefaultSwatch;
    case PortfolioColorScheme::dark: return QColor(0x1A, 0x1A, 0x1A);
    case PortfolioColorScheme::light: return QColor(0xF5, 0xF5, 0xF5);
    case PortfolioColorScheme::custom: break;
  }
  if (!customPrimary) return kDefaultSwatch;
  return colorOfDigits(*customPrimary).value_or(kDefaultSwatch);
}

CustomizationManagementWidget::CustomizationManagementWidget(PortfolioTheme theme, QString portfolioId,
                                                             ThemeChanged onThemeChanged, QWidget* parent)
    : PortfolioSection(std::move(portfolioId), parent), onThemeChanged_(std::move(onThemeChanged)) {
  setObjectName(QStringLiteral("CustomizationManagementWidget"));
  // The negative margin lets the handle stand out beyond the groove: 4 pixels of groove plus 7
  // above and 7 below make 18, equal to its width, and the radius of 9 turns that into a circle.
  // The minimum height of 28 leaves room for it.
  setStyleSheet(
      QStringLiteral("QFrame#CustomizationManagementWidget { background: transparent; border: none; }"
                     "QSlider { min-height: 28px; }"
                     "QSlider::groove:horizontal { height: 4px; background: #3A3A3A; border-radius: 2px; }"
                     "QSlider::sub-page:horizontal { background: #1ABC9C; border-radius: 2px; }"
                     "QSlider::handle:horizontal { background: #1ABC9C; width: 18px; margin: -7px 0;"
                     "  border-radius: 9px; }"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  column->addWidget(
      new portfolio_ui::Text(QStringLiteral("Customization"), 18, QFont::DemiBold, AppColors::mainText, 1, this));
  column->addWidget(buildSection(QStringLiteral("Layout"),
                                 QStringLiteral("Choose how your portfolio content is displayed"),
                                 buildLayoutSelector()));
  column->addWidget(buildSection(QStringLiteral("Color Scheme"),
                                 QStringLiteral("Select a color theme for your portfolio"),
                                 buildColorSchemeSelector()));
  // Kept in a member because refresh() shows this panel only while the custom scheme is selected.
  customColors_ = buildSection(QStringLiteral("Custom Colors"), QStringLiteral("Define your own color palette"),
                               buildCustomColorSelector());
  column->addWidget(customColors_);
  column->addWidget(buildSection(QStringLiteral("Typography"), QStringLiteral("Customize fonts and text appearance"),
                                 buildTypographySelector()));
  column->addWidget(buildSection(QStringLiteral("Display Options"),
                                 QStringLiteral("Choose which elements to show on your portfolio"),
                                 buildDisplayOptions()));
  save_ = portfolio_ui::button(QStringLiteral("Save Customization"), "primary", this, QStringLiteral("save"));
  connect(save_, &QPushButton::clicked, this, [this] { saveCustomization(); });
  column->addWidget(save_, 0, Qt::AlignHCenter);
  // Has to stay last: it ends in refresh(), which uses the rows, switches, slider and combo box
  // created by the builders above.
  initializeTheme(theme);
}

// Compares with the theme last taken in, not with the edited one. Being given the same theme again
// therefore keeps unsaved edits: after a change of layout, a repeated call with the old theme does
// nothing. A theme that differs replaces them all.
void CustomizationManagementWidget::setTheme(const PortfolioTheme& theme) {
  if (theme == given_) return;
  initializeTheme(theme);
}

// Skips the comparison in setTheme(), so the controls return to the stored values even when that
// theme equals the one given before.
void CustomizationManagementWidget::onStored(const PortfolioEntity& stored) { initializeTheme(stored.theme); }

// Remembers the theme twice: given_ stays as the yardstick for setTheme(), while currentTheme_
// moves on with each edit. A missing font size becomes the default here and is written out as a
// real value by the next edit or save; a missing family or custom colour stays missing.
void CustomizationManagementWidget::initializeTheme(const PortfolioTheme& theme) {
  given_ = theme;
  currentTheme_ = theme;
  selectedLayout_ = theme.layout;
  selectedColorScheme_ = theme.colorScheme;
  showLogo_ = theme.showLogo;
  showContactInfo_ = theme.showContactInfo;
  showSocialLinks_ = theme.showSocialLinks;
  fontFamilyValue_ = theme.fontFamily;
  fontSizeValue_ = theme.fontSize.value_or(kDefaultFontSize);
  customPrimary_ = theme.customPrimaryColor;
  customSecondary_ = theme.customSecondaryColor;
  refresh();
}

// Each setter ends here. The theme is assembled from scratch, so whatever must survive an edit has
// to be copied by name; a field added to PortfolioTheme and left out here would fall back to its
// default at the first click. The id and creation time come from the previous theme, the portfolio
// id from the section. given_ is left alone on purpose of the check in setTheme().
void CustomizationManagementWidget::updateTheme() {
  PortfolioTheme theme;
  theme.id = currentTheme_.id;
  theme.createdAt = currentTheme_.createdAt;
  theme.portfolioId = portfolioId();
  theme.layout = selectedLayout_;
  theme.colorScheme = selectedColorScheme_;
  theme.customPrimaryColor = customPrimary_;
  theme.customSecondaryColor = customSecondary_;
  theme.fontFamily = fontFamilyValue_;
  theme.fontSize = fontSizeValue_;
  theme.showLogo = showLogo_;
  theme.showContactInfo = showContactInfo_;
  theme.showSocialLinks = showSocialLinks_;
  theme.updatedAt = DateTime::now();
  // The member and the controls are brought up to date before the callback runs, and the callback
  // gets the local copy, which stays valid even if this section goes away during the call.
  currentTheme_ = theme;
  refresh();
  // The editor may build the section anew from this theme: nothing of this one is touched after the call.
  if (onThemeChanged_) onThemeChanged_(theme);
}

// As in the other setters, the new value is not compared with the old one: clicking the selected
// row again still stamps a new time and calls the callback.
void CustomizationManagementWidget::selectLayout(PortfolioLayout layout) {
  selectedLayout_ = layout;
  updateTheme();
}

// The custom colours are kept when another scheme is chosen. Their panel is merely hidden, and
// going back to the custom scheme brings the same colours back.
void CustomizationManagementWidget::selectColorScheme(PortfolioColorScheme scheme) {
  selectedColorScheme_ = scheme;
  updateTheme();
}

// Expects the digits without "#", since refresh() adds one for display. The conditional picks
// which of the two members is assigned.
void CustomizationManagementWidget::setCustomColor(bool primary, const QString& digits) {
  (primary ? customPrimary_ : customSecondary_) = digits;
  updateTheme();
}

// Takes any name, not just the offered ones; refresh() then appends an unknown one to the combo
// box.
void CustomizationManagementWidget::selectFontFamily(const QString& family) {
  fontFamilyValue_ = family;
  updateTheme();
}

// The size is kept as given and rounded only for display: 15.5 stays 15.5 in the theme while the
// label reads "16px". The slider itself delivers whole numbers.
void CustomizationManagementWidget::setFontSize(double size) {
  fontSizeValue_ = size;
  updateTheme();
}

// Works from code as well as from the switch, because the refresh that follows sets the switch to
// match.
void CustomizationManagementWidget::setShowLogo(bool on) {
  showLogo_ = on;
  updateTheme();
}

void CustomizationManagementWidget::setShowContactInfo(bool on) {
  showContactInfo_ = on;
  updateTheme();
}

void CustomizationManagementWidget::setShowSocialLinks(bool on) {
  showSocialLinks_ = on;
  updateTheme();
}

// Returns false, with nothing sent, when the portfolio can't be looked up. True means that the
// request went out, not that it was stored.
bool CustomizationManagementWidget::saveCustomization() {
  const std::optional<PortfolioLookup> found = lookUp();
  if (!found) return false;
  PortfolioTheme theme = currentTheme_;
  theme.layout = selectedLayout_;
  theme.colorScheme = selectedColorScheme_;
  theme.fontSize = fontSizeValue_;
  theme.showLogo = showLogo_;
  theme.showContactInfo = showContactInfo_;
  theme.showSocialLinks = showSocialLinks_;
  // A value that is not set leaves what currentTheme_ holds rather than clearing it.
  if (customPrimary_) theme.customPrimaryColor = customPrimary_;
  if (customSecondary_) theme.customSecondaryColor = customSecondary_;
  if (fontFamilyValue_) theme.fontFamily = fontFamilyValue_;
  theme.updatedAt = DateTime::now();
  // Only the theme and the time are replaced in the portfolio just looked up, so its other content
  // goes along as the lookup found it. The index from the same lookup tells which entry is meant.
  send(found->portfolio->copyWith({.theme = theme, .updatedAt = DateTime::now()}), found->index);
  return true;
}

// Returns at once, as show() does not wait for an answer; the choice arrives later through
// setCustomColor(). The dialog marks the colour that was set at the time of the call.
ColorPickerDialog* CustomizationManagementWidget::showColorPickerDialog(bool primary) {
  auto* dialog = new ColorPickerDialog(this, primary,
                                       primary ? QStringLiteral("Primary Color") : QStringLiteral("Secondary Color"),
                                       primary ? customPrimary_ : customSecondary_);
  dialog->show();
  return dialog;
}

// ---- what the section shows ----

void CustomizationManagementWidget::refresh() {
  // The cast holds because buildLayoutSelector() and buildColorSchemeSelector() put nothing but
  // ChoiceRow objects into these lists. Exactly the row whose stored index equals the selected
  // value is switched on, and the others are switched off in the same pass.
  for (QAbstractButton* row : layoutRows_) {
    static_cast<ChoiceRow*>(row)->setSelected(row->property("layout").toInt() == enumIndex(selectedLayout_));
  }
  for (QAbstractButton* row : schemeRows_) {
    const auto scheme = static_cast<PortfolioColorScheme>(row->property("scheme").toInt());
    static_cast<ChoiceRow*>(row)->setSelected(scheme == selectedColorScheme_);
    // Only this row's swatch can change, as the other schemes have fixed colours set when the rows
    // were built.
    if (scheme == PortfolioColorScheme::custom) {
      if (auto* swatch = row->findChild<QLabel*>(QStringLiteral("schemeSwatch"))) {
        swatch->setProperty("colour", colorSchemeColor(scheme, customPrimary_).name(QColor::HexRgb).toUpper());
        swatch->setStyleSheet(swatchStyle(colorSchemeColor(scheme, customPrimary_), 14, 1, AppColors::border));
      }
    }
  }
  customColors_->setVisible(selectedColorScheme_ == PortfolioColorScheme::custom);
  for (const auto& [row, value] :
       {std::pair{primaryRow_, customPrimary_}, std::pair{secondaryRow_, customSecondary_}}) {
    // Until a colour is picked the row offers the accent colour, and nothing is stored for it.
    const QString digits = value.value_or(kUnsetColor);
    // Text that is no colour is still shown as it stands: a stored "red" reads "#red" beside a
    // swatch in the accent colour.
    const QColor colour = colorOfDigits(digits).value_or(portfolio_ui::kAccent);
    row->findChild<QLabel*>(QStringLiteral("colorSwatch"))->setStyleSheet(swatchStyle(colour, 8, 1, AppColors::border));
    row->findChild<QLabel*>(QStringLiteral("colorText"))->setText(QStringLiteral("#") + digits);
  }
  {
    // Refilling the box and moving its index would otherwise announce index changes that no user
    // made.
    const QSignalBlocker blocker(fontFamily_);
    // A stored family outside the five is shown as it stands, at the end of the list.
    while (fontFamily_->count() > fontFamilies().size()) fontFamily_->removeItem(fontFamily_->count() - 1);
    if (!fontFamilyValue_) {
      fontFamily_->setCurrentIndex(-1);
      decorateComboBox(fontFamily_, 18, AppColors::secondaryText);
    } else {
      // With five offered families, an unknown one such as "Georgia" is added at index 5. The loop
      // above removes it at the next refresh, so extras do not pile up.
      int index = fontFamily_->findText(*fontFamilyValue_, Qt::MatchExactly);
      if (index < 0) {
        fontFamily_->addItem(*fontFamilyValue_);
        index = fontFamily_->count() - 1;
      }
      fontFamily_->setCurrentIndex(index);
    }
  }
  {
    // Essential here: setValue() would emit valueChanged, which leads through setFontSize() to
    // updateTheme() and back into this method. A stored size outside the range would then be
    // overwritten by the clamped one merely by being shown, and the callback would report an edit.
    const QSignalBlocker blocker(fontSize_);
    // A stored size outside the offered ones keeps its text; the thumb rests at the nearer end.
    fontSize_->setValue(int(std::lround(std::clamp(fontSizeValue_, double(kMinFontSize), double(kMaxFontSize)))));
  }
  fontSizeLabel_->setText(QString::number(std::lround(fontSizeValue_)) + QStringLiteral("px"));
  for (const auto& [toggle, on] :
       {std::pair{showLogoSwitch_, showLogo_}, std::pair{showContactSwitch_, showContactInfo_},
        std::pair{showSocialSwitch_, showSocialLinks_}}) {
    // Keeps setChecked() from emitting toggled, so that showing a theme does not look like a
    // switch being flipped.
    const QSignalBlocker blocker(toggle);
    toggle->setChecked(on);
    toggle->update();
  }
}

// Wraps a finished selector in a titled panel. The content was created as a child of the section
// and moves to the panel, which owns it from then on; placing the panel is left to the caller.
QWidget* CustomizationManagementWidget::buildSection(const QString& title, const QString& description,
                                                     QWidget* content) {
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("panel"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(20, 18, 20, 20);
  column->setSpacing(6);
  auto* heading = new portfolio_ui::Text(title, 16, QFont::DemiBold, AppColors::mainText, 1, panel);
  heading->setObjectName(QStringLiteral("sectionTitle"));
  column->addWidget(heading);
  column->addWidget(new portfolio_ui::Text(description, 12, QFont::Normal, AppColors::secondaryText, {}, panel));
  column->addSpacing(8);
  content->setParent(panel);
  column->addWidget(content);
  return panel;
}

QWidget* CustomizationManagementWidget::buildLayoutSelector() {
  auto* rows = new QWidget(this);
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  for (const LayoutChoice& choice : layoutChoices()) {
    auto* row = new ChoiceRow(rows);
    // This number is what refresh() and layoutRow() match against, so it must be set on every row.
    row->setProperty("layout", enumIndex(choice.layout));
    row->setAccessibleName(choice.name);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(14, 10, 14, 10);
    line->setSpacing(12);
    auto* icon = new QLabel(row);
    icon->setPixmap(MaterialIcons::pixmap(choice.icon, 24, AppColors::secondaryText));
    line->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new portfolio_ui::Text(choice.name, 14, QFont::DemiBold, AppColors::mainText, 1, row);
    name->setObjectName(QStringLiteral("choiceName"));
    texts->addWidget(name);
    texts->addWidget(new portfolio_ui::Text(choice.description, 12, QFont::Normal, AppColors::secondaryText, 1, row));
    line->addLayout(texts, 1);
    QLabel* tick = tickMark(row);
    line->addWidget(tick);
    // Comes after the labels and the tick are created, as setParts() only reaches children that
    // exist.
    row->setParts(name, tick);
    const PortfolioLayout layout = choice.layout;
    connect(row, &QAbstractButton::clicked, this, [this, layout] { selectLayout(layout); });
    column->addWidget(row);
    // The list only refers to the rows; the container widget owns them.
    layoutRows_ << row;
  }
  return rows;
}

QWidget* CustomizationManagementWidget::buildColorSchemeSelector() {
  auto* rows = new QWidget(this);
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  for (const SchemeChoice& choice : schemeChoices()) {
    auto* row = new ChoiceRow(rows);
    row->setProperty("scheme", enumIndex(choice.scheme));
    row->setAccessibleName(choice.name);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(14, 10, 14, 10);
    line->setSpacing(12);
    auto* swatch = new QLabel(row);
    swatch->setObjectName(QStringLiteral("schemeSwatch"));
    swatch->setFixedSize(28, 28);
    // No theme is known yet, so the custom row starts in the default blue until the first
    // refresh() gives it its real colour.
    const QColor colour = colorSchemeColor(choice.scheme, std::nullopt);
    swatch->setProperty("colour", colour.name(QColor::HexRgb).toUpper());
    swatch->setStyleSheet(swatchStyle(colour, 14, 1, AppColors::border));
    line->addWidget(swatch);
    auto* name = new portfolio_ui::Text(choice.name, 14, QFont::DemiBold, AppColors::mainText, 1, row);
    name->setObjectName(QStringLiteral("choiceName"));
    line->addWidget(name, 1);
    QLabel* tick = tickMark(row);
    line->addWidget(tick);
    row->setParts(name, tick);
    const PortfolioColorScheme scheme = choice.scheme;
    connect(row, &QAbstractButton::clicked, this, [this, scheme] { selectColorScheme(scheme); });
    column->addWidget(row);
    schemeRows_ << row;
  }
  return rows;
}

// Both pickers are remembered in members, since refresh() fills in their swatch and text and
// colorRow() returns them.
QWidget* CustomizationManagementWidget::buildCustomColorSelector() {
  auto* rows = new QWidget(this);
  auto* line = new QHBoxLayout(rows);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  primaryRow_ = buildColorPicker(true);
  secondaryRow_ = buildColorPicker(false);
  primaryRow_->setParent(rows);
  secondaryRow_->setParent(rows);
  line->addWidget(primaryRow_, 1);
  line->addWidget(secondaryRow_, 1);
  return rows;
}

QWidget* CustomizationManagementWidget::buildColorPicker(bool primary) {
  auto* box = new QFrame(this);
  box->setObjectName(QStringLiteral("itemCard"));
  box->setProperty("primary", primary);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(14, 10, 10, 10);
  column->setSpacing(8);
  column->addWidget(
      new portfolio_ui::Text(primary ? QStringLiteral("Primary Color") : QStringLiteral("Secondary Color"), 13,
                             QFont::Medium, AppColors::secondaryText, 1, box));
  auto* line = new QHBoxLayout;
  line->setSpacing(10);
  auto* swatch = new QLabel(box);
  // refresh() finds the swatch and the text by these object names and uses the result without a
  // null check, so a name changed here must be changed there too. Both stay blank until then.
  swatch->setObjectName(QStringLiteral("colorSwatch"));
  swatch->setFixedSize(32, 32);
  line->addWidget(swatch);
  auto* text = new QLabel(box);
  text->setObjectName(QStringLiteral("colorText"));
  text->setFont(portfolio_ui::font(14, QFont::Medium));
  QPalette p = text->palette();
  p.setColor(QPalette::WindowText, AppColors::mainText);
  text->setPalette(p);
  line->addWidget(text, 1);
  QToolButton* edit = portfolio_ui::iconButton(
      QStringLiteral("edit"), AppColors::secondaryText,
      primary ? QStringLiteral("Choose Primary Color") : QStringLiteral("Choose Secondary Color"), box);
  edit->setObjectName(QStringLiteral("editColor"));
  connect(edit, &QToolButton::clicked, this, [this, primary] { showColorPickerDialog(primary); });
  line->addWidget(edit);
  column->addLayout(line);
  return box;
}

QWidget* CustomizationManagementWidget::buildTypographySelector() {
  auto* box = new QWidget(this);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(
      new portfolio_ui::Text(QStringLiteral("Font Family"), 13, QFont::Medium, AppColors::secondaryText, 1, box));
  fontFamily_ = new QComboBox(box);
  fontFamily_->setObjectName(QStringLiteral("fontFamily"));
  fontFamily_->setFont(portfolio_ui::font(13));
  fontFamily_->addItems(fontFamilies());
  fontFamily_->setPlaceholderText(QStringLiteral("Select a font"));
  // Adding items to an empty combo box selects the first one. Without this, "Inter" would look
  // chosen although the theme names no family; at -1 the placeholder shows instead.
  fontFamily_->setCurrentIndex(-1);
  // Listens to activated, which only the user's choice emits, so the index changes made by
  // refresh() never come back as edits. The bound leaves out an appended family: picking it again
  // changes nothing.
  connect(fontFamily_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0 && index < fontFamilies().size()) selectFontFamily(fontFamilies()[index]);
  });
  column->addWidget(fontFamily_);
  column->addSpacing(8);
  auto* line = new QHBoxLayout;
  line->setSpacing(12);
  line->addWidget(
      new portfolio_ui::Text(QStringLiteral("Font Size: "), 13, QFont::Medium, AppColors::secondaryText, 1, box));
  fontSize_ = new QSlider(Qt::Horizontal, box);
  fontSize_->setObjectName(QStringLiteral("fontSize"));
  // Set before the connection below, because a new range can move the value and emit valueChanged
  // while the label and the other controls are still missing.
  fontSize_->setRange(kMinFontSize, kMaxFontSize);
  fontSize_->setSingleStep(1);
  fontSize_->setPageStep(1);
  fontSize_->setCursor(Qt::PointingHandCursor);
  // Fires at each step while the thumb is dragged, so one drag can pass through updateTheme() and
  // the callback many times.
  connect(fontSize_, &QSlider::valueChanged, this, [this](int value) { setFontSize(double(value)); });
  line->addWidget(fontSize_, 1);
  fontSizeLabel_ = new QLabel(box);
  fontSizeLabel_->setObjectName(QStringLiteral("fontSizeText"));
  fontSizeLabel_->setFont(portfolio_ui::font(13, QFont::DemiBold));
  fontSizeLabel_->setMinimumWidth(40);
  fontSizeLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QPalette p = fontSizeLabel_->palette();
  p.setColor(QPalette::WindowText, portfolio_ui::kAccent);
  fontSizeLabel_->setPalette(p);
  line->addWidget(fontSizeLabel_);
  column->addLayout(line);
  return box;
}

QWidget* CustomizationManagementWidget::buildDisplayOptions() {
  auto* box = new QWidget(this);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  QWidget* logo = buildSwitchOption(QStringLiteral("Show Logo"), QStringLiteral("Display your logo on the portfolio"),
                                    [this](bool on) { setShowLogo(on); });
  QWidget* contact =
      buildSwitchOption(QStringLiteral("Show Contact Info"), QStringLiteral("Display contact information"),
                        [this](bool on) { setShowContactInfo(on); });
  QWidget* social = buildSwitchOption(QStringLiteral("Show Social Links"), QStringLiteral("Display social media links"),
                                      [this](bool on) { setShowSocialLinks(on); });
  for (QWidget* row : {logo, contact, social}) {
    row->setParent(box);
    column->addWidget(row);
  }
  // Each option row holds a single ToggleSwitch, so a search by type is enough to find it.
  showLogoSwitch_ = logo->findChild<ToggleSwitch*>();
  showContactSwitch_ = contact->findChild<ToggleSwitch*>();
  showSocialSwitch_ = social->findChild<ToggleSwitch*>();
  return box;
}

// Builds one labelled switch and leaves the reaction to the given function, which moves into the
// connection and lives as long as that does.
QWidget* CustomizationManagementWidget::buildSwitchOption(const QString& title, const QString& line,
                                                          std::function<void(bool)> onToggled) {
  auto* row = new QWidget(this);
  row->setObjectName(QStringLiteral("switchOption"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 6, 0, 6);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(new portfolio_ui::Text(title, 14, QFont::Medium, AppColors::mainText, 1, row));
  texts->addWidget(new portfolio_ui::Text(line, 12, QFont::Normal, AppColors::secondaryText, 1, row));
  layout->addLayout(texts, 1);
  auto* toggle = new ToggleSwitch(row);
  toggle->setAccessibleName(title);
  // clicked carries the new state and is not emitted by setChecked(), so refresh() can set the
  // switch without calling the function.
  connect(toggle, &QAbstractButton::clicked, this, [onToggled = std::move(onToggled)](bool on) { onToggled(on); });
  layout->addWidget(toggle, 0, Qt::AlignVCenter);
  return row;
}

// ---- for tests ----

QAbstractButton* CustomizationManagementWidget::layoutRow(PortfolioLayout layout) const {
  // Gives null when no row carries the layout.
  for (QAbstractButton* row : layoutRows_) {
    if (row->property("layout").toInt() == enumIndex(layout)) return row;
  }
  return nullptr;
}

QAbstractButton* CustomizationManagementWidget::colorSchemeRow(PortfolioColorScheme scheme) const {
  for (QAbstractButton* row : schemeRows_) {
    if (row->property("scheme").toInt() == enumIndex(scheme)) return row;
  }
  return nullptr;
}

// Reads the property that ChoiceRow::setSelected() writes; a null row, as the lookups above may
// return, counts as not selected.
bool CustomizationManagementWidget::isRowSelected(const QAbstractButton* row) {
  return row && row->property("selected").toBool();
}

QWidget* CustomizationManagementWidget::colorRow(bool primary) const { return primary ? primaryRow_ : secondaryRow_; }

// The text as displayed, rounded and with its unit, for example "16px"; the exact size is in the
// theme.
QString CustomizationManagementWidget::fontSizeText() const { return fontSizeLabel_->text(); }

// The titles must match those in buildDisplayOptions() letter for letter; any other title gives
// null.
QAbstractButton* CustomizationManagementWidget::displaySwitch(const QString& title) const {
  if (title == QStringLiteral("Show Logo")) return showLogoSwitch_;
  if (title == QStringLiteral("Show Contact Info")) return showContactSwitch_;
  if (title == QStringLiteral("Show Social Links")) return showSocialSwitch_;
  return nullptr;
}

}  // namespace tarnovella
