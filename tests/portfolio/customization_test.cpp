// The customization section inside the editor, over the real state holder and store: the theme each change
// hands to the editor, what "Save Customization" stores, and the colour rows and picker.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QSlider>

#include "core/cloud/cloud_values.h"
#include "features/portfolio/presentation/widgets/customization_management_widget.h"
#include "features/portfolio/presentation/widgets/portfolio_section.h"
#include "support/portfolio_screen_fixture.h"

namespace tarnovella::testing {
namespace {

// Drives the customization section through its own widgets and follows each choice from the widget
// to the theme the section holds, then to the cached portfolio and the stored document. A test
// opens the editor, makes a change by a click or a setter, lets ui() run, and asks section() for
// the widget again instead of trusting an old pointer. Choices gather in the open theme and reach
// the store only through a save, either the section's own or the editor's. Times are compared for
// equality, which works because the clock moves only when a test moves it.
class Customization : public PortfolioScreenFixture {
 protected:
  // Three portfolios; the third ("c") has `theme` and is open in the editor on "Customization".
  void openThirdWith(const PortfolioTheme& theme) {
    // The theme has to be in place before loadStored(), because the editor is opened from the
    // cached copy of "c".
    std::vector<PortfolioEntity> three = threePortfolios();
    three[2].theme = theme;
    loadStored(three);
    // ASSERT_ macros return from the function they stand in, so this helper must be void, and
    // callers fetch the section themselves afterwards.
    ASSERT_NE(openEditor(*cached("c")), nullptr);
    editor()->selectSection("Customization");
    ui();
    ASSERT_NE(section(), nullptr);
  }
  CustomizationManagementWidget* section() const {
    // The cast gives null when the editor shows some other section, so a null check also tells
    // whether "Customization" is open.
    return qobject_cast<CustomizationManagementWidget*>(editor()->sectionWidget());
  }
  // Layout, scheme, family and size are left at their defaults, and tests lean on that: no size
  // shows as 16px, no family as index -1, and the grid layout is selected.
  static PortfolioTheme plainTheme() {
    PortfolioTheme theme;
    theme.id = "th-c";
    theme.portfolioId = "c";
    theme.showLogo = true;
    // The two fixed times lie a day apart, so a createdAt that was kept and an updatedAt that was
    // replaced cannot be mistaken for each other.
    theme.createdAt = localTime(2024, 1, 2, 8, 0, 0, 0);
    theme.updatedAt = localTime(2024, 1, 3, 8, 0, 0, 0);
    return theme;
  }
  static QString colorText(QWidget* row) { return row->findChild<QLabel*>("colorText")->text(); }
  // Reads the colour from a property of the swatch label, so no pixels have to be grabbed.
  static QString schemeSwatch(CustomizationManagementWidget* s, PortfolioColorScheme scheme) {
    return s->colorSchemeRow(scheme)->findChild<QLabel*>("schemeSwatch")->property("colour").toString();
  }
  // Moves the clock by 5 ms, so a time stamped afterwards differs from one stamped before.
  void tick() { wall.advance(std::chrono::milliseconds(5)); }
  // Goes through the button as a user does; tests that need the result call saveCustomization()
  // directly.
  void save() {
    section()->saveButton()->click();
    ui();
  }
};

TEST_F(Customization, SchemeSwatchesFollowTheCustomPrimaryColour) {
  using S = PortfolioColorScheme;
  // Only the custom scheme looks at the primary colour: dark stays "#1A1A1A" although "0E4D92" is
  // given. The leading "#" is optional. Text that is not six hex digits, such as "zzzzzz" or
  // "12345", falls back to "#4A90E2", the colour of adobeBlue.
  const std::vector<std::tuple<S, std::optional<QString>, QString>> cases = {
      {S::adobeBlue, std::nullopt, "#4A90E2"}, {S::dark, "0E4D92", "#1A1A1A"},    {S::light, std::nullopt, "#F5F5F5"},
      {S::custom, "0E4D92", "#0E4D92"},        {S::custom, "#e53e3e", "#E53E3E"}, {S::custom, std::nullopt, "#4A90E2"},
      {S::custom, "zzzzzz", "#4A90E2"},        {S::custom, "12345", "#4A90E2"},   {S::custom, "", "#4A90E2"},
  };
  for (const auto& [scheme, primary, swatch] : cases) {
    // QColor::name() writes its hex letters in lower case, hence toUpper() before comparing.
    EXPECT_EQ(CustomizationManagementWidget::colorSchemeColor(scheme, primary).name().toUpper(), swatch)
        << enumName(scheme).toStdString() << " " << primary.value_or("none").toStdString();
  }
}

// The steps build on one another: the theme saved at the end is the sum of all choices made on the
// way, so moving or dropping a step changes the later expectations.
TEST_F(Customization, PickedColoursAndEveryChangeReachTheEditorAndSaveStoresThem) {
  PortfolioTheme start = plainTheme();
  openThirdWith(start);
  CustomizationManagementWidget* s = section();
  // The key is "customization_" followed by the theme's id.
  EXPECT_EQ(editor()->sectionKey(), "customization_th-c");
  EXPECT_EQ(s->fontSizeText(), "16px") << "a theme without a size shows 16";
  EXPECT_EQ(s->fontFamilyBox()->currentIndex(), -1) << "no family chosen";
  EXPECT_TRUE(CustomizationManagementWidget::isRowSelected(s->layoutRow(PortfolioLayout::grid)));
  EXPECT_FALSE(s->customColors()->isVisibleTo(s));

  // The first change of any kind gives the theme a size of 16, and the editor has it at once.
  tick();
  s->displaySwitch("Show Contact Info")->click();
  ui();
  s = section();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->currentTheme().fontSize, 16.0);
  EXPECT_TRUE(s->currentTheme().showContactInfo);
  EXPECT_EQ(s->currentTheme().id, "th-c");
  EXPECT_EQ(s->currentTheme().createdAt, start.createdAt);
  // The clock was moved before the click and has stood still since, so the time of the change
  // equals now exactly.
  EXPECT_EQ(s->currentTheme().updatedAt, DateTime::now());
  EXPECT_EQ(repository->calls["update"], 0) << "a change stores nothing";

  // Custom shows its two rows; until a colour is picked they offer the accent colour.
  s->colorSchemeRow(PortfolioColorScheme::custom)->click();
  ui();
  s = section();
  EXPECT_TRUE(s->customColors()->isVisibleTo(s));
  EXPECT_TRUE(CustomizationManagementWidget::isRowSelected(s->colorSchemeRow(PortfolioColorScheme::custom)));
  EXPECT_FALSE(CustomizationManagementWidget::isRowSelected(s->colorSchemeRow(PortfolioColorScheme::adobeBlue)));
  EXPECT_EQ(colorText(s->colorRow(true)), "#1ABC9C");
  EXPECT_EQ(s->currentTheme().customPrimaryColor, std::nullopt);
  EXPECT_EQ(schemeSwatch(s, PortfolioColorScheme::custom), "#4A90E2");

  // Picking "#0E4D92" stores its digits; the picker then marks that swatch alone.
  ColorPickerDialog* picker = s->showColorPickerDialog(true);
  EXPECT_EQ(picker->findChild<QLabel*>("dialogTitle")->text(), "Choose Primary Color");
  // The offered accent is not marked, because nothing has been picked yet.
  EXPECT_FALSE(ColorPickerDialog::isMarked(picker->swatch("#1ABC9C")));
  // One click on a swatch both picks the colour and closes the dialog, so a new picker has to be
  // opened for the next look.
  picker->swatch("#0E4D92")->click();
  ui();
  EXPECT_EQ(openDialog<ColorPickerDialog>(), nullptr);
  s = section();
  EXPECT_EQ(s->currentTheme().customPrimaryColor, "0E4D92");
  EXPECT_EQ(colorText(s->colorRow(true)), "#0E4D92");
  EXPECT_EQ(schemeSwatch(s, PortfolioColorScheme::custom), "#0E4D92");
  picker = s->showColorPickerDialog(true);
  int marked = 0;
  // Going through all presets catches a second marked swatch, which a check of "#0E4D92" alone
  // would miss.
  for (const QString& preset : CustomizationManagementWidget::presetColors()) {
    marked += ColorPickerDialog::isMarked(picker->swatch(preset)) ? 1 : 0;
  }
  EXPECT_TRUE(ColorPickerDialog::isMarked(picker->swatch("#0E4D92")));
  EXPECT_EQ(marked, 1);
  shot("customization_picker", picker);
  picker->close();
  ui();
  // The argument false opens the picker for the secondary colour; the result is checked after the
  // scheme has changed.
  s->showColorPickerDialog(false)->swatch("#FF6F3C")->click();
  ui();
  for (const QSize size : {QSize(800, 600), QSize(1920, 1080)}) {
    root->resize(size);
    ui();
    shot(QString("customization_%1").arg(size.width()), editor());
  }
  shot("customization_section", section());

  // Leaving custom hides the rows but keeps both colours.
  section()->colorSchemeRow(PortfolioColorScheme::dark)->click();
  section()->layoutRow(PortfolioLayout::carousel)->click();
  section()->fontSizeSlider()->setValue(20);
  // Setting the index in code does not emit activated, so the signal is raised by hand as a user's
  // choice would raise it. Entry 3 is "Lato".
  section()->fontFamilyBox()->activated(3);
  ui();
  s = section();
  EXPECT_FALSE(s->customColors()->isVisibleTo(s));
  EXPECT_EQ(s->currentTheme().customPrimaryColor, "0E4D92");
  EXPECT_EQ(s->currentTheme().customSecondaryColor, "FF6F3C");
  EXPECT_EQ(s->fontSizeText(), "20px");
  EXPECT_EQ(s->fontFamilyBox()->currentText(), "Lato");

  // Save stores exactly that theme on "c", the third portfolio, at its own position.
  const PortfolioEntity a = *cached("a");
  const PortfolioEntity b = *cached("b");
  // Separates the time of the save from that of the last change, so the check on updatedAt shows
  // that saving stamps the theme again.
  tick();
  save();
  EXPECT_EQ(snackText(), "Portfolio updated successfully!");
  const PortfolioTheme kept = cached("c")->theme;
  EXPECT_EQ(kept.layout, PortfolioLayout::carousel);
  EXPECT_EQ(kept.colorScheme, PortfolioColorScheme::dark);
  EXPECT_EQ(kept.customPrimaryColor, "0E4D92");
  EXPECT_EQ(kept.customSecondaryColor, "FF6F3C");
  EXPECT_EQ(kept.fontFamily, "Lato");
  EXPECT_EQ(kept.fontSize, 20.0);
  EXPECT_TRUE(kept.showLogo && kept.showContactInfo && !kept.showSocialLinks);
  EXPECT_EQ(kept.id, "th-c");
  EXPECT_EQ(kept.portfolioId, "c");
  EXPECT_EQ(kept.updatedAt, DateTime::now());
  EXPECT_EQ(cached("c")->updatedAt, DateTime::now());
  EXPECT_EQ(*cached("a"), a);
  EXPECT_EQ(*cached("b"), b);
  // cached() gives the state holder's copy; stored() reads the document itself, where the type of
  // a number can be seen.
  const std::optional<DocumentSnapshot> c = stored("c");
  ASSERT_TRUE(c);
  const CloudValue* size = lookupField(c->data, "theme.fontSize");
  ASSERT_NE(size, nullptr);
  // A whole number such as 20 could also be held as an integer, and comparing values alone would
  // not show which it is.
  EXPECT_TRUE(std::holds_alternative<double>(*size)) << "the size is stored as a real number";
  EXPECT_EQ(std::get<double>(*size), 20.0);
}

TEST_F(Customization, SaveWithoutAChangeSendsANewTimeAndTheStoredSizeIsADouble) {
  openThirdWith(plainTheme());
  // Without this step a save that kept an earlier time could not be told from one that stamped a
  // new one.
  tick();
  save();
  const PortfolioTheme kept = cached("c")->theme;
  EXPECT_EQ(kept.updatedAt, DateTime::now());
  EXPECT_NE(kept.updatedAt, plainTheme().updatedAt);
  // plainTheme() has no size, so the 16 shown by default becomes a stored value on saving, even
  // with no other change.
  EXPECT_EQ(kept.fontSize, 16.0);
  const std::optional<DocumentSnapshot> c = stored("c");
  ASSERT_TRUE(c);
  const CloudValue* size = lookupField(c->data, "theme.fontSize");
  ASSERT_NE(size, nullptr);
  // Checked with ASSERT because std::get throws when the value holds another type.
  ASSERT_TRUE(std::holds_alternative<double>(*size));
  EXPECT_EQ(std::get<double>(*size), 16.0);
  EXPECT_EQ(kept.layout, PortfolioLayout::grid);
  EXPECT_EQ(kept.customPrimaryColor, std::nullopt) << "no colour is made up";
}

TEST_F(Customization, AnUpdateFromAnotherSectionReplacesUnsavedChoices) {
  openThirdWith(plainTheme());
  section()->layoutRow(PortfolioLayout::list)->click();
  ui();
  EXPECT_TRUE(CustomizationManagementWidget::isRowSelected(section()->layoutRow(PortfolioLayout::list)));
  // Another screen stores "c" with its stored theme.
  send(Event::UpdatePortfolio{context(), *cached("c"), 2});
  ui();
  EXPECT_TRUE(CustomizationManagementWidget::isRowSelected(section()->layoutRow(PortfolioLayout::grid)));
  EXPECT_EQ(section()->currentTheme(), cached("c")->theme);
}

TEST_F(Customization, WithoutAPortfolioSaveSendsNothingButTheEditorKeepsTheTheme) {
  // Create mode: the default theme, changes reach the editor, Save finds nothing.
  ASSERT_NE(openEditor(std::nullopt), nullptr);
  editor()->selectSection("Customization");
  ui();
  EXPECT_EQ(editor()->sectionKey(), "customization_default");
  EXPECT_TRUE(CustomizationManagementWidget::isRowSelected(section()->colorSchemeRow(PortfolioColorScheme::adobeBlue)));
  // Unlike plainTheme(), the default theme has all three switches on.
  for (const char* title : {"Show Logo", "Show Contact Info", "Show Social Links"}) {
    EXPECT_TRUE(section()->displaySwitch(title)->isChecked()) << title;
  }
  section()->layoutRow(PortfolioLayout::masonry)->click();
  ui();
  section()->displaySwitch("Show Social Links")->click();
  ui();
  // The first change replaced the "default" key; the prefix is now followed by the id of a theme
  // that has none yet.
  EXPECT_EQ(editor()->sectionKey(), "customization_");
  // Called directly for its result: false means there was no portfolio to save to, and the
  // repository's total of 0 confirms that no call went out.
  EXPECT_FALSE(section()->saveCustomization());
  ui();
  EXPECT_EQ(snackText(), PortfolioLookup::textOf(PortfolioLookup::Miss::notCreated));
  EXPECT_EQ(snack()->background(), QColor(0xE5, 0x73, 0x73));
  EXPECT_EQ(repository->total(), 0);

  // The editor's Save stores the chosen theme with the new portfolio.
  editor()->selectSection("Basic Info");
  ui();
  editor()->field("Portfolio Name")->lineEdit()->setText("New studio");
  editor()->field("Description")->textArea()->setPlainText("Fresh work");
  editor()->saveButton()->click();
  ui();
  ASSERT_EQ(bloc->portfolios().size(), 1u);
  const PortfolioTheme theme = bloc->portfolios()[0].theme;
  EXPECT_EQ(theme.layout, PortfolioLayout::masonry);
  EXPECT_FALSE(theme.showSocialLinks);
  // The size was never touched; the first change of another kind filled it in.
  EXPECT_EQ(theme.fontSize, 16.0);

  // While an update is under way Save finds nothing either.
  openThirdWith(plainTheme());
  // Holds the next update so that the state holder is still busy with it when Save is called.
  faults().hangNext("update", 1);
  send(Event::UpdatePortfolio{context(), *cached("c"), 2}, 1);
  dismissSnack();
  // Counted after the held update was sent, so any increase later would come from the section's
  // Save.
  const int updates = repository->calls["update"];
  EXPECT_FALSE(section()->saveCustomization());
  ui(1);
  EXPECT_EQ(snackText(), PortfolioLookup::textOf(PortfolioLookup::Miss::busy));
  // The held update is let go before counting, so a save that had only been waiting behind it
  // would show up too.
  releaseHeld();
  EXPECT_EQ(repository->calls["update"], updates);
}

// None of these values can be produced by the section's own controls as they stand: "teal" is not
// hex digits, and 30 lies beyond the slider's end at 24.
TEST_F(Customization, OddStoredValuesShowAsTheyStand) {
  PortfolioTheme odd = plainTheme();
  odd.colorScheme = PortfolioColorScheme::custom;
  odd.customPrimaryColor = "teal";
  odd.fontFamily = "Garamond";
  odd.fontSize = 30;
  openThirdWith(odd);
  CustomizationManagementWidget* s = section();
  // The row puts "#" before whatever is stored, while the scheme's swatch needs a readable colour
  // and falls back.
  EXPECT_EQ(colorText(s->colorRow(true)), "#teal");
  EXPECT_EQ(schemeSwatch(s, PortfolioColorScheme::custom), "#4A90E2");
  EXPECT_EQ(s->fontFamilyBox()->currentText(), "Garamond");
  EXPECT_EQ(s->fontSizeText(), "30px");
  // A slider holds its value within its range, so 30 becomes 24 here while the label still reads
  // 30px. If that 24 were taken for a user's change, the save below would store it.
  EXPECT_EQ(s->fontSizeSlider()->value(), 24);
  save();
  EXPECT_EQ(cached("c")->theme.fontSize, 30.0) << "saving alone changes no stored value";
  EXPECT_EQ(cached("c")->theme.fontFamily, "Garamond");
}

}  // namespace
}  // namespace tarnovella::testing
