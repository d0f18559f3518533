// The portfolio editor over the real state holder and store: modes, the form and its rules, the editor's own
// limits, what a save stores, publish and unpublish, the two layouts and results for other portfolios.
#include <QPlainTextEdit>
#include <QTest>

#include "core/config/app_config.h"
#include "features/portfolio/presentation/widgets/portfolio_ui.h"
#include "support/portfolio_screen_fixture.h"
#include "support/wheel_rule.h"

namespace tarnovella::testing {
namespace {

class Editor : public PortfolioScreenFixture {
 protected:
  void type(const QString& label, const QString& text) {
    portfolio_ui::Field* f = editor()->field(label);
    ASSERT_NE(f, nullptr) << label.toStdString();
    if (f->lineEdit()) {
      f->lineEdit()->setText(text);
    } else {
      f->textArea()->setPlainText(text);
    }
  }
  QString fieldError(const QString& label) {
    portfolio_ui::Field* f = editor()->field(label);
    return f ? f->error() : QStringLiteral("<no field>");
  }
  // Stores three portfolios, loads them, and opens the third ("c") in the editor.
  PortfolioEntity openThird() {
    std::vector<PortfolioEntity> three = threePortfolios();
    three[2].status = PortfolioStatus::published;
    three[2].logoUrl = "http://127.0.0.1/logo.png";
    three[2].contactInfo.address = "1 Quay";
    three[2].contactInfo.state = "Savoie";
    three[2].contactInfo.country = "France";
    three[2].contactInfo.postalCode = "74000";
    loadStored(three);
    EXPECT_NE(openEditor(*cached("c")), nullptr);
    return *cached("c");
  }
};

TEST_F(Editor, CreateModeStartsEmptyAndStoresANewPortfolio) {
  ASSERT_NE(openEditor(std::nullopt), nullptr);
  EXPECT_EQ(editor()->findChild<portfolio_ui::Text*>("editorTitle")->text(), "Create Portfolio");
  EXPECT_EQ(editor()->shareButton(), nullptr);
  EXPECT_FALSE(editor()->publishButton()->isVisibleTo(editor()));
  EXPECT_EQ(editor()->selectedSection(), "Basic Info");
  EXPECT_TRUE(editor()->sidebarEntry("Basic Info")->property("selected").toBool());
  EXPECT_EQ(editor()->field("Portfolio Name")->text(), "");
  shot("editor_create");

  // A blank name: the field's message, nothing sent, Save stays.
  type("Portfolio Name", "   ");
  type("Description", "Weddings");
  editor()->saveButton()->click();
  ui();
  EXPECT_EQ(fieldError("Portfolio Name"), "Portfolio name is required");
  EXPECT_EQ(fieldError("Description"), "");
  EXPECT_EQ(repository->total(), 0);
  EXPECT_EQ(editor()->saveButton()->text(), "Save");
  EXPECT_TRUE(editor()->saveButton()->isEnabled());

  type("Portfolio Name", "  Lakeside Studio ");
  type("Email", "    ");
  type("Phone", "");
  type("Website", "  https://studio.com  ");
  editor()->saveButton()->click();
  EXPECT_EQ(editor()->saveButton()->text(), "Saving...");
  EXPECT_FALSE(editor()->saveButton()->isEnabled());
  ui();
  EXPECT_EQ(repository->calls["create"], 1);
  EXPECT_EQ(snackText(), "Portfolio created successfully!");
  EXPECT_EQ(snack()->background(), QColor(0x4C, 0xAF, 0x50));
  ASSERT_NE(dashboard(), nullptr) << "a created portfolio leads to the dashboard";
  ASSERT_EQ(bloc->portfolios().size(), 1u);
  const PortfolioEntity created = bloc->portfolios()[0];
  EXPECT_EQ(created.name, "Lakeside Studio");
  EXPECT_EQ(created.contactInfo.email, std::nullopt);
  EXPECT_EQ(created.contactInfo.phone, std::nullopt);
  EXPECT_EQ(created.contactInfo.website, "https://studio.com");
  EXPECT_EQ(created.status, PortfolioStatus::draft);
  EXPECT_EQ(created.theme.layout, PortfolioLayout::grid);
  EXPECT_EQ(created.theme.colorScheme, PortfolioColorScheme::adobeBlue);
  EXPECT_TRUE(created.theme.showLogo && created.theme.showContactInfo && created.theme.showSocialLinks);
  EXPECT_TRUE(stored(created.id).has_value());
}

TEST_F(Editor, TheEditorsOwnLimitsAnswerInRedAndSendNothing) {
  ASSERT_NE(openEditor(std::nullopt), nullptr);
  QString emoji;
  for (int i = 0; i < 26; ++i) emoji += QString::fromUtf8("\xF0\x9F\x93\xB7");  // two UTF-16 units each
  struct Case {
    QString name;
    QString description;
    QString section;
    QString message;
  };
  const std::vector<Case> cases = {
      {"A", "Weddings", "Basic Info", "Portfolio name must be at least 2 characters"},
      {QString(51, 'n'), "Weddings", "Basic Info", "Portfolio name must be less than 50 characters"},
      {emoji, "Weddings", "Basic Info", "Portfolio name must be less than 50 characters"},
      {"Lakeside", QString(501, 'd'), "Basic Info", "Description must be less than 500 characters"},
      {"", "", "Services", "Portfolio name is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString() + " / " + c.section.toStdString());
    editor()->selectSection("Basic Info");
    type("Portfolio Name", c.name);
    type("Description", c.description);
    editor()->selectSection(c.section);
    for (int press = 0; press < 2; ++press) {
      dismissSnack();
      editor()->saveButton()->click();
      ui();
      EXPECT_EQ(snackText(), c.message) << "press " << press;
      if (snack()) {
        EXPECT_EQ(snack()->background(), QColor(0xE5, 0x73, 0x73));
      }
      EXPECT_EQ(editor()->saveButton()->text(), "Save");
      EXPECT_FALSE(editor()->isSaving());
    }
  }
  EXPECT_EQ(repository->total(), 0);
  EXPECT_EQ(cases.size(), 5u);
}

TEST_F(Editor, WebsiteSchemesOtherThanTheWebAreRefusedUnderTheField) {
  ASSERT_NE(openEditor(std::nullopt), nullptr);
  type("Portfolio Name", "Lakeside");
  type("Description", "Weddings");
  for (const QString& refused :
       {QString("javascript:alert(1)"), QString("mailto:a@b"), QString("studio.com:8080"), QString("java\tscript:x"),
        QString("JAVASCRIPT:x"), QString("https://stu dio.com"), QString("data:text/html,x")}) {
    SCOPED_TRACE(refused.toStdString());
    EXPECT_FALSE(PortfolioEditorPage::websiteProblem(refused).isEmpty());
    type("Website", refused);
    editor()->saveButton()->click();
    ui();
    EXPECT_FALSE(fieldError("Website").isEmpty());
    EXPECT_EQ(repository->total(), 0);
    EXPECT_FALSE(editor()->isSaving());
  }
  for (const QString& fine : {QString(""), QString("www.studio.com"), QString(" https://studio.com "),
                              QString("HTTP://studio.com"), QString("studio.com/path")}) {
    EXPECT_EQ(PortfolioEditorPage::websiteProblem(fine), "") << fine.toStdString();
  }
  // Not on screen: the save shows the field with its message instead of sending.
  type("Website", "mailto:a@b");
  editor()->selectSection("Services");
  editor()->saveButton()->click();
  ui();
  EXPECT_EQ(editor()->selectedSection(), "Basic Info");
  EXPECT_FALSE(fieldError("Website").isEmpty());
  EXPECT_EQ(repository->total(), 0);
}

TEST_F(Editor, AnEditKeepsWhatTheFormDoesNotShowAndChangesOnlyItsEntry) {
  const PortfolioEntity third = openThird();
  EXPECT_EQ(editor()->findChild<portfolio_ui::Text*>("editorTitle")->text(), "Edit Portfolio");
  EXPECT_EQ(editor()->field("Portfolio Name")->text(), third.name);
  EXPECT_EQ(editor()->listPosition(), 2);
  const PortfolioEntity first = *cached("a");
  const PortfolioEntity second = *cached("b");
  type("Portfolio Name", "Renamed third");
  type("Email", "new@studio.test");
  editor()->saveButton()->click();
  ui();
  EXPECT_EQ(snackText(), "Portfolio updated successfully!");
  EXPECT_EQ(bloc->portfolios().size(), 3u);
  EXPECT_EQ(*cached("a"), first);
  EXPECT_EQ(*cached("b"), second);
  const PortfolioEntity saved = *cached("c");
  EXPECT_EQ(saved.name, "Renamed third");
  EXPECT_EQ(saved.contactInfo.email, "new@studio.test");
  EXPECT_EQ(saved.profileImageUrl, third.profileImageUrl);
  EXPECT_EQ(saved.logoUrl, "http://127.0.0.1/logo.png");
  EXPECT_EQ(saved.status, PortfolioStatus::published);
  EXPECT_EQ(saved.createdAt, third.createdAt);
  for (auto field : {&ContactInfo::address, &ContactInfo::city, &ContactInfo::state, &ContactInfo::country,
                     &ContactInfo::postalCode}) {
    EXPECT_EQ(saved.contactInfo.*field, third.contactInfo.*field);
  }
  EXPECT_EQ(editor()->currentPortfolio()->name, "Renamed third");
  EXPECT_EQ(editor()->field("Portfolio Name")->text(), "Renamed third") << "the form keeps what was typed";
}

TEST_F(Editor, UnpublishShowsItsProgressThenOffersPublish) {
  openThird();
  EXPECT_EQ(editor()->publishButton()->text(), "Unpublish");
  EXPECT_EQ(editor()->publishButton()->objectName(), "unpublish");
  shot("editor_edit_1280");
  editor()->publishButton()->click();
  EXPECT_EQ(editor()->publishButton()->text(), "Unpublishing...");
  EXPECT_EQ(editor()->saveButton()->text(), "Saving...");
  EXPECT_FALSE(editor()->publishButton()->isEnabled());
  EXPECT_FALSE(editor()->saveButton()->isEnabled());
  ui();
  EXPECT_EQ(snackText(), "Portfolio unpublished successfully!");
  EXPECT_EQ(editor()->publishButton()->text(), "Publish");
  EXPECT_EQ(editor()->currentPortfolio()->status, PortfolioStatus::archived);
  EXPECT_EQ(cached("c")->status, PortfolioStatus::archived);
  EXPECT_EQ(cached("a")->status, PortfolioStatus::draft);

  editor()->publishButton()->click();
  EXPECT_EQ(editor()->publishButton()->text(), "Publishing...");
  ui();
  EXPECT_EQ(snackText(), "Portfolio published successfully!");
  EXPECT_EQ(editor()->publishButton()->text(), "Unpublish");
  EXPECT_EQ(cached("c")->status, PortfolioStatus::published);
}

TEST_F(Editor, ShareCopiesThePublicLink) {
  openThird();
  ASSERT_NE(editor()->shareButton(), nullptr);
  AppConfig::ScopedOverride base({.webAppBaseUrl = QString("https://portfolios.example")});
  editor()->shareButton()->click();
  EXPECT_EQ(clipboard(), "http://portfolios.example/app/portfolio/c");
  EXPECT_EQ(snackText(), "Portfolio URL copied to clipboard!");
  EXPECT_EQ(snack()->duration(), std::chrono::milliseconds(2000));
  EXPECT_EQ(snack()->background(), QColor(0x4C, 0xAF, 0x50));
  editor()->previewButton()->click();  // does nothing
  EXPECT_EQ(repository->total(), 1) << "only the load";
}

TEST_F(Editor, TheLayoutFollowsTheWindowWidth) {
  openThird();
  root->resize(1024, 700);
  ui();
  EXPECT_TRUE(editor()->isDesktopLayout());
  EXPECT_NE(editor()->findChild<QWidget*>("desktopLayout"), nullptr);
  editor()->selectSection("Services");
  QWidget* services = editor()->sectionWidget();
  root->resize(1023, 700);
  ui();
  EXPECT_FALSE(editor()->isDesktopLayout());
  EXPECT_NE(editor()->findChild<QWidget*>("mobileLayout"), nullptr);
  EXPECT_EQ(editor()->sectionWidget(), services) << "a layout change keeps the section";
  EXPECT_LT(editor()->sidebarEntry("Basic Info")->mapTo(editor(), QPoint()).y(),
            services->mapTo(editor(), QPoint()).y())
      << "stacked: the sidebar above the section";
  // The header is one row 48 high, its buttons whole inside it, at every width.
  for (const QSize size : {QSize(800, 600), QSize(1920, 1080)}) {
    root->resize(size);
    ui();
    shot(QStringLiteral("editor_%1x%2").arg(size.width()).arg(size.height()));
    auto* header = editor()->findChild<QWidget*>("editorHeader");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->height(), 48);
    for (QAbstractButton* b : header->findChildren<QAbstractButton*>()) {
      if (!b->isVisibleTo(header)) continue;
      EXPECT_TRUE(header->rect().contains(b->geometry())) << b->text().toStdString();
      EXPECT_GE(b->height(), b->minimumSizeHint().height()) << b->text().toStdString();
    }
  }
}

TEST_F(Editor, ResultsForAnotherPortfolioChangeNothing) {
  openThird();
  const PortfolioEntity before = *editor()->currentPortfolio();
  dismissSnack();
  PortfolioEntity other = *cached("a");
  other.name = "Changed elsewhere";
  send(Event::UpdatePortfolio{context(), other, 0});
  send(Event::PublishPortfolio{context(), "a", 0});
  ui();
  EXPECT_EQ(cached("a")->name, "Changed elsewhere");
  EXPECT_EQ(*editor()->currentPortfolio(), before);
  EXPECT_FALSE(editor()->isSaving());
  EXPECT_EQ(editor()->saveButton()->text(), "Save");
  EXPECT_EQ(snackText(), "");
  EXPECT_EQ(editor()->field("Portfolio Name")->text(), before.name);
}

// The wheel turned over every slider and drop-down of every section, in both layouts: the editor scrolls and
// nothing changes, in the editor or in the store.
TEST_F(Editor, TheWheelOverEverySectionsControlsScrollsTheEditorAndChangesNothing) {
  const PortfolioEntity edited = openThird();
  for (const QSize size : {QSize(800, 600), QSize(1280, 720)}) {
    root->resize(size);
    ui();
    for (const QString& label : PortfolioEditorPage::sectionLabels()) {
      SCOPED_TRACE(label.toStdString() + " at " + std::to_string(size.width()));
      editor()->selectSection(label);
      ui();
      const std::vector<WheelOverControl> turns = wheelOverEveryControl(editor());
      if (label == "Gallery Management" || label == "Customization") EXPECT_FALSE(turns.empty());
      for (const WheelOverControl& turn : turns) {
        SCOPED_TRACE(turn.control.toStdString());
        EXPECT_TRUE(turn.underPointer);
        EXPECT_EQ(turn.after, turn.before) << "the value stays";
        if (size.width() == 800) EXPECT_TRUE(turn.couldScroll);
        if (turn.couldScroll) EXPECT_TRUE(turn.scrolled) << "the editor scrolls";
      }
    }
  }
  ui();
  EXPECT_EQ(repository->calls["update"], 0);
  EXPECT_EQ(*cached("c"), edited);
}

}  // namespace
}  // namespace tarnovella::testing
