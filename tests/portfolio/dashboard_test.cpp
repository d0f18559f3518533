// The portfolio dashboard over the real state holder and store: grid, search, order, card menus, the
// delete dialog, relative dates and the views of every state.
#include <QTest>

#include "core/widgets/unreadable_notice.h"
#include "features/portfolio/presentation/widgets/portfolio_card_widget.h"
#include "features/portfolio/presentation/widgets/portfolio_ui.h"
#include "support/menu_look.h"
#include "support/pointer.h"
#include "support/portfolio_screen_fixture.h"

namespace tarnovella::testing {
namespace {

// Puts portfolios into the store, opens the dashboard on them and works it through its search
// field, sort button, cards and dialogs. Outcomes are read from the page, the cached list and the
// stored documents, so a card that merely looks right is not enough. Portfolios must be stored
// before openDashboard() for the page to load them, and cards are fetched again after a change
// because the grid is emptied while work runs. named() supplies portfolios that have a chosen name
// and status and no profile picture, and namesOf() turns the shown cards into a list to compare.
PortfolioEntity named(const QString& id, const QString& name, PortfolioStatus status = PortfolioStatus::draft) {
  PortfolioEntity p = fullPortfolio(id);
  p.name = name;
  p.status = status;
  p.profileImageUrl.reset();
  return p;
}

// Keeps the order of cards(), so one comparison checks both which portfolios are shown and how
// they are sorted.
QStringList namesOf(const QList<PortfolioCardWidget*>& cards) {
  QStringList names;
  for (PortfolioCardWidget* card : cards) names << card->portfolio().name;
  return names;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class Dashboard : public PortfolioScreenFixture {};

TEST_F(Dashboard, ColumnsFollowTheWindowWidth) {
  std::vector<PortfolioEntity> five;
  // Five is one more than the widest grid has columns, so the first row is full at every width and
  // at least one card wraps.
  for (int i = 0; i < 5; ++i) five.push_back(named(QString("p%1").arg(i), QString("Portfolio %1").arg(i)));
  storePortfolios(five);
  ASSERT_NE(openDashboard(), nullptr);
  // The widths stand on both sides of each step: 599 and 600, 899 and 900, 1199 and 1200. At 1920
  // the grid still has four columns.
  for (auto [width, columns] :
       std::vector<std::pair<int, int>>{{599, 1}, {600, 2}, {899, 2}, {900, 3}, {1199, 3}, {1200, 4}, {1920, 4}}) {
    root->resize(width, 800);
    ui();
    EXPECT_EQ(dashboard()->columns(), columns) << width;
    const QList<PortfolioCardWidget*> cards = dashboard()->cards();
    ASSERT_EQ(cards.size(), 5);
    int firstRow = 0;
    // Counts the cards level with the first one, which tests the real layout and not just the
    // number columns() reports. At 900 wide three cards share the top and two lie lower.
    for (PortfolioCardWidget* card : cards) firstRow += card->y() == cards.front()->y() ? 1 : 0;
    EXPECT_EQ(firstRow, columns) << width;
    // Cells are 15 wide to 14 high.
    EXPECT_NEAR(double(cards.front()->height()) / cards.front()->width(), 14.0 / 15.0, 0.02) << width;
    if (width == 800 || width == 1920) shot(QString("dashboard_%1").arg(width));
  }
  root->resize(800, 600);
  ui();
  shot("dashboard_800x600");
  root->resize(1920, 1080);
  ui();
  shot("dashboard_1920x1080");
}

TEST_F(Dashboard, SearchesAndSortsWithoutChangingTheStateList) {
  // "beta" is in lower case on purpose. Compared by character code it would come after all the
  // capitalised names; here it must stand between "Alpha" and "Studio shots".
  storePortfolios({named("w", "Wedding album"), named("b", "beta"), named("a", "Alpha"), named("s", "Studio shots")});
  ASSERT_NE(openDashboard(), nullptr);
  const QStringList before = cachedIds();
  EXPECT_EQ(namesOf(dashboard()->cards()), (QStringList{"Alpha", "beta", "Studio shots", "Wedding album"}));
  // The tooltip and the arrow tell the order now in force, not the one a click would bring. The
  // dash is outside ASCII, hence fromUtf8.
  EXPECT_EQ(dashboard()->sortButton()->toolTip(), QString::fromUtf8("Sort A\u2013Z"));
  EXPECT_EQ(dashboard()->sortButton()->icon().name(), "arrow_upward");

  // The search ignores case and matches anywhere in the name: "AL" is found at the start of
  // "Alpha" and inside "Wedding album".
  QTest::keyClicks(dashboard()->searchField(), "AL");
  EXPECT_EQ(namesOf(dashboard()->cards()), (QStringList{"Alpha", "Wedding album"}));
  // With the space trimmed both names would still match, so the empty grid shows that it counts.
  QTest::keyClick(dashboard()->searchField(), Qt::Key_Space);  // "al " is in no name
  EXPECT_TRUE(dashboard()->cards().isEmpty());
  dashboard()->searchField()->setText("g ");
  EXPECT_EQ(namesOf(dashboard()->cards()), QStringList{"Wedding album"}) << "the trailing space is searched for";
  dashboard()->searchField()->setText("zzz");
  EXPECT_TRUE(dashboard()->cards().isEmpty());
  // A search without a match shows the same view as a dashboard without portfolios, button
  // included.
  EXPECT_NE(dashboard()->findChild<QWidget*>("emptyView"), nullptr);
  EXPECT_NE(button(dashboard(), "Create New Portfolio"), nullptr);
  // The search is emptied first so that the reversed order is checked on all four names.
  dashboard()->searchField()->clear();

  dashboard()->sortButton()->click();
  EXPECT_EQ(namesOf(dashboard()->cards()), (QStringList{"Wedding album", "Studio shots", "beta", "Alpha"}));
  EXPECT_EQ(dashboard()->sortButton()->toolTip(), QString::fromUtf8("Sort Z\u2013A"));
  EXPECT_EQ(dashboard()->sortButton()->icon().name(), "arrow_downward");
  EXPECT_EQ(cachedIds(), before) << "filtering and sorting leave the state's list alone";
}

TEST_F(Dashboard, ADamagedPortfolioLeavesTheOthersShownAndIsCounted) {
  storePortfolios({named("a", "Alpha"), named("b", "beta"), named("c", "Gamma")});
  // Starts from the good document and spoils one field, so the unreadable entry in "galleries" is
  // the only thing that can make "b" fail.
  CloudMap damaged = stored("b")->data;
  damaged.insert_or_assign("galleries", CloudList{int64_t{5}});
  // Written straight to the store, since a PortfolioEntity is not the way to express a gallery
  // that is a bare number. It must happen before the dashboard loads.
  run(CloudFirestore::instance().doc("portfolios/b").set(damaged));
  ASSERT_NE(openDashboard(), nullptr);
  EXPECT_EQ(namesOf(dashboard()->cards()), (QStringList{"Alpha", "Gamma"}));
  auto* notice = dashboard()->findChild<UnreadableNotice*>("unreadableNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), "1 portfolio could not be read");
  shot("dashboard_unreadable");
  // Publishing another portfolio patches the list: it still says so.
  send(Event::PublishPortfolio{context(), "a"});
  ui();
  // Looked up again, because the list gives way to the spinner while a publish runs and the
  // earlier pointer may not outlast that.
  notice = dashboard()->findChild<UnreadableNotice*>("unreadableNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), "1 portfolio could not be read");
}

TEST_F(Dashboard, TheEmptyListShowsTheEmptyViewAndItsButtonOpensTheEditor) {
  ASSERT_NE(openDashboard(), nullptr);
  // Having no portfolios is not a state of its own: the page is still in its list view, which then
  // shows the empty view.
  EXPECT_EQ(dashboard()->view(), PortfolioDashboardPage::View::list);
  ASSERT_NE(button(dashboard(), "Create New Portfolio"), nullptr);
  button(dashboard(), "Create New Portfolio")->click();
  ui();
  ASSERT_NE(editor(), nullptr);
  // An editor without a portfolio is in create mode.
  EXPECT_FALSE(editor()->portfolio().has_value());
}

TEST_F(Dashboard, CardsShowTheirPortfolioAndOfferTheMenuOfTheirStatus) {
  // The names begin with A, B and C so that the default order fixes the positions: card 0 is the
  // draft, 1 the published and 2 the archived one.
  storePortfolios({named("d", "A draft"), named("p", "B published", PortfolioStatus::published),
                   named("x", "C archived", PortfolioStatus::archived)});
  ASSERT_NE(openDashboard(), nullptr);
  const QList<PortfolioCardWidget*> cards = dashboard()->cards();
  ASSERT_EQ(cards.size(), 3);
  EXPECT_EQ(cards[0]->menuLabels(), (QStringList{"Edit", "Publish", "Delete"}));
  // Only the published portfolio offers "Share", in the place where the draft and the archived one
  // offer "Publish".
  EXPECT_EQ(cards[1]->menuLabels(), (QStringList{"Edit", "Share", "Delete"}));
  EXPECT_EQ(cards[2]->menuLabels(), (QStringList{"Edit", "Publish", "Delete"}));
  EXPECT_EQ(cards[1]->menuValues(), (QStringList{"edit", "share", "delete"}));
  // "Delete" is red, its text as well as its icon; no other entry is.
  QMenu* menu = cards[1]->menuButton()->menu();
  // popup() returns at once, unlike exec(), so the test can go on; the menu must be on screen
  // before its pixels are read.
  menu->popup(cards[1]->mapToGlobal(QPoint(0, 0)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  for (QAction* a : menu->actions()) {
    // One comparison works in both directions: "Delete" must have more than 10 pixels in the
    // failure colour near it, and every other entry must not.
    EXPECT_EQ(textPixelsNear(menu, a, portfolio_ui::kFailure) > 10, a->data() == "delete") << a->text().toStdString();
  }
  menu->close();
  EXPECT_EQ(cards[1]->findChild<QLabel*>("statusBadge")->text(), "Published");
  EXPECT_EQ(cards[2]->findChild<QLabel*>("statusBadge")->text(), "Archived");
  EXPECT_TRUE(cards[0]->findChild<PortfolioPreview*>()->showsPlaceholder()) << "no picture: the placeholder";
  QStringList counts;
  // The labels are found in the order they were added, so the list also fixes the order in which
  // the counts appear.
  for (auto* label : cards[0]->findChildren<portfolio_ui::Text*>("statCount")) counts << label->text();
  EXPECT_EQ(counts, (QStringList{"2", "1", "1"})) << "photos, projects, reviews";

  // The menu value is "share"; the capitals show that choose() ignores case.
  cards[1]->choose("SHARE");
  EXPECT_EQ(clipboard(), portfolio_ui::publicUrl("p"));
  // The start and end are checked on their own, since the comparison above uses publicUrl() on the
  // expected side and would pass whatever that returned.
  EXPECT_TRUE(clipboard().startsWith("http://"));
  EXPECT_TRUE(clipboard().endsWith("/app/portfolio/p"));
  EXPECT_EQ(snackText(), "Portfolio URL copied to clipboard!");
  EXPECT_EQ(snack()->duration(), std::chrono::milliseconds(2000));
  EXPECT_EQ(snack()->background(), QColor(0x4C, 0xAF, 0x50));
  cards[1]->choose("rename");  // not a menu value: nothing
  EXPECT_EQ(dashboard()->cards().size(), 3);

  cards[0]->choose("edit");
  ui();
  ASSERT_NE(editor(), nullptr);
  EXPECT_EQ(editor()->portfolio()->id, "d");
}

TEST_F(Dashboard, HoveringACardHighlightsIt) {
  storePortfolios({named("a", "Alpha"), named("b", "beta")});
  ASSERT_NE(openDashboard(), nullptr);
  PortfolioCardWidget* second = dashboard()->cards()[1];
  // The events are sent straight to the card, so the result does not depend on where the real
  // pointer is.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(second, &enter);
  // The position counts the cards as shown, from 0, and is empty when no card is hovered.
  EXPECT_EQ(dashboard()->hoveredPosition(), 1);
  EXPECT_TRUE(second->isHovered());
  EXPECT_FALSE(dashboard()->cards()[0]->isHovered());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(second, &leave);
  EXPECT_EQ(dashboard()->hoveredPosition(), std::nullopt);
  EXPECT_FALSE(second->isHovered());
}

// The pointer as a studio moves it: over a card's picture (the card lights up), then a click there or on the
// menu's "Edit". The editor of that portfolio takes the dashboard's place while the pointer still rests where
// the card was.
TEST_F(Dashboard, AClickOnACardOpensItsEditor) {
  storePortfolios({named("a", "Alpha"), named("b", "beta")});
  // Both ways have to end in the same editor, so the loop runs the same checks after each.
  const std::vector<std::pair<const char*, std::function<void(PortfolioCardWidget*)>>> ways = {
      {"the card's body", [](PortfolioCardWidget* card) { pointer::click(card->findChild<PortfolioPreview*>()); }},
      {"the menu's Edit", [](PortfolioCardWidget* card) { pointer::chooseFromMenu(card->menuButton(), "Edit"); }},
  };
  for (const auto& [way, click] : ways) {
    SCOPED_TRACE(way);
    // Opened anew in each round, because the editor has taken the dashboard's place by the end of
    // the round before.
    ASSERT_NE(openDashboard(), nullptr);
    PortfolioCardWidget* card = dashboard()->cards()[1];
    // The pointer is taken off the cards first, so that moving onto the picture counts as entering
    // the card, even if it already rested there after the last round.
    pointer::moveTo(dashboard()->searchField());
    pointer::moveTo(card->findChild<PortfolioPreview*>());
    EXPECT_TRUE(card->isHovered());
    EXPECT_EQ(dashboard()->hoveredPosition(), 1);
    shot("dashboard_hovered_card");
    click(card);
    ui();
    ASSERT_NE(editor(), nullptr);
    ASSERT_TRUE(editor()->portfolio().has_value());
    EXPECT_EQ(editor()->portfolio()->id, "b");
  }
}

TEST_F(Dashboard, RelativeDatesFollowTheWallClock) {
  // Read once from the test's clock, so all cases count back from the same moment.
  const QDateTime now = wall.now();
  const auto at = [&](qint64 secondsAgo) {
    return DateTime::fromMillisecondsSinceEpoch(now.toMSecsSinceEpoch() - secondsAgo * 1000);
  };
  // Worked out from the same clock, so the expected date is right on whatever day the test runs.
  const QDate eightDaysAgo = now.addDays(-8).date();
  // The cases sit at the borders: 59 s is still "Just now" and 60 s is a minute. Ninety minutes
  // are cut to whole hours, 5400 / 3600 giving 1. Seven days are still counted, while eight give
  // the date as day/month/year without leading zeros.
  const std::vector<std::pair<DateTime, QString>> cases = {
      {at(30), "Just now"},
      {at(59), "Just now"},
      {at(60), "1m ago"},
      {at(90 * 60), "1h ago"},
      {at(7 * 86400), "7d ago"},
      {at(8 * 86400), QString("%1/%2/%3").arg(eightDaysAgo.day()).arg(eightDaysAgo.month()).arg(eightDaysAgo.year())},
      {at(-3600), "Just now"},  // in the future
  };
  for (const auto& [when, text] : cases) {
    EXPECT_EQ(PortfolioCardWidget::formatDate(when), text) << when.toString().toStdString();
  }
  PortfolioEntity p = named("a", "Alpha");
  // The same 90 minutes sent through a real card, to show that its label uses the formatted text
  // after "Updated".
  p.updatedAt = at(90 * 60);
  storePortfolios({p});
  ASSERT_NE(openDashboard(), nullptr);
  EXPECT_EQ(dashboard()->cards()[0]->findChild<portfolio_ui::Text*>("portfolioUpdated")->text(), "Updated 1h ago");
}

TEST_F(Dashboard, PublishOnAFilteredSortedGridHitsThatPortfolioAndKeepsSearchAndOrder) {
  storePortfolios({named("w", "Wedding album"), named("b", "beta"), named("a", "Alpha")});
  ASSERT_NE(openDashboard(), nullptr);
  // Reversing the order first makes a card's position on the screen differ from its place in the
  // list, so an action that went by position could hit another portfolio.
  dashboard()->sortButton()->click();
  // All three names contain an "a", so nothing is filtered out; what matters is that the text
  // outlives the publish.
  dashboard()->searchField()->setText("a");
  ASSERT_EQ(namesOf(dashboard()->cards()), (QStringList{"Wedding album", "beta", "Alpha"}));
  dashboard()->cards()[1]->choose("publish");  // "beta": position 1 shown, its own place in the list differs
  // Checked before ui() runs, so the spinner must already be there when choose() returns.
  EXPECT_EQ(dashboard()->view(), PortfolioDashboardPage::View::spinner);
  EXPECT_TRUE(dashboard()->cards().isEmpty()) << "only the spinner while it runs";
  ui();
  EXPECT_EQ(dashboard()->view(), PortfolioDashboardPage::View::list);
  // All three statuses are checked, as a mix-up of positions would publish "a" or "w" instead.
  EXPECT_EQ(cached("b")->status, PortfolioStatus::published);
  EXPECT_EQ(cached("a")->status, PortfolioStatus::draft);
  EXPECT_EQ(cached("w")->status, PortfolioStatus::draft);
  EXPECT_EQ(dashboard()->searchField()->text(), "a");
  EXPECT_EQ(dashboard()->sortButton()->toolTip(), QString::fromUtf8("Sort Z\u2013A"));
  EXPECT_EQ(namesOf(dashboard()->cards()), (QStringList{"Wedding album", "beta", "Alpha"}));
}

TEST_F(Dashboard, DeleteAsksForTheExactNameAndDeletesThatPortfolio) {
  storePortfolios({named("s", "Studio"), named("z", "Zeta"), named("m", "Mountain")});
  ASSERT_NE(openDashboard(), nullptr);
  dashboard()->sortButton()->click();  // Zeta, Studio, Mountain
  dashboard()->cards()[1]->choose("delete");
  auto* dialog = openDialog<PortfolioDeleteDialog>();
  ASSERT_NE(dialog, nullptr);
  // The placeholder tells the user which name has to be typed.
  EXPECT_EQ(dialog->nameField()->placeholderText(), "Studio");
  EXPECT_FALSE(dialog->confirmButton()->isEnabled());
  QTest::keyClicks(dialog->nameField(), "studio");
  EXPECT_FALSE(dialog->confirmButton()->isEnabled()) << "letter case counts";
  // setText replaces the "studio" typed before. Trimmed, the text is exactly "Studio"; the search
  // field, by contrast, keeps its spaces.
  dialog->nameField()->setText("Studio  ");
  EXPECT_TRUE(dialog->confirmButton()->isEnabled()) << "surrounding spaces are dropped";
  shot("delete_dialog", dialog);
  dialog->confirmButton()->click();
  ui();
  EXPECT_EQ(openDialog<PortfolioDeleteDialog>(), nullptr);
  // The store is asked about each of the three, so a delete of the wrong portfolio or of more than
  // one would be seen.
  EXPECT_FALSE(stored("s").has_value());
  EXPECT_TRUE(stored("z").has_value());
  EXPECT_TRUE(stored("m").has_value());
  EXPECT_EQ(namesOf(dashboard()->cards()), (QStringList{"Zeta", "Mountain"}));
  EXPECT_EQ(dashboard()->sortButton()->toolTip(), QString::fromUtf8("Sort Z\u2013A"));

  // Cancel, and a press on the page behind, close it without deleting.
  dashboard()->cards()[0]->choose("delete");
  dialog = openDialog<PortfolioDeleteDialog>();
  ASSERT_NE(dialog, nullptr);
  dialog->cancelButton()->click();
  ui();
  EXPECT_EQ(openDialog<PortfolioDeleteDialog>(), nullptr);
  dashboard()->cards()[0]->choose("delete");
  dialog = openDialog<PortfolioDeleteDialog>();
  ASSERT_NE(dialog, nullptr);
  // With the right name filled in the dialog is ready to delete, so the press outside is tested
  // where a mistake would cost the portfolio.
  dialog->nameField()->setText("Zeta");
  QTest::mouseClick(dashboard()->searchField(), Qt::LeftButton);
  ui();
  EXPECT_EQ(openDialog<PortfolioDeleteDialog>(), nullptr);
  EXPECT_TRUE(stored("z").has_value());
}

// The store's answer to a delete comes after the state holder's 30 s: the first attempt times out, the held
// delete then lands, and the retry finds the portfolio gone. That is the delete done: no error on the screen.
TEST_F(Dashboard, ADeleteAnsweredLateEndsWithThePortfolioGoneAndNoError) {
  storePortfolios({named("s", "Studio"), named("z", "Zeta")});
  ASSERT_NE(openDashboard(), nullptr);
  // Clears any message left from opening, so that the check for no message at the end concerns the
  // delete alone.
  dismissSnack();
  // Holds only the first delete, so the retry gets its answer. It must be set before the dialog is
  // confirmed.
  faults().hangNext("delete", 1);
  dashboard()->cards()[0]->choose("delete");
  auto* dialog = openDialog<PortfolioDeleteDialog>();
  ASSERT_NE(dialog, nullptr);
  dialog->nameField()->setText("Studio");
  dialog->confirmButton()->click();
  pump();
  // Moves the clock to the time limit without waiting 30 real seconds.
  advance(std::chrono::seconds(30), std::chrono::seconds(30));
  // Stops here if the first attempt did not time out, because everything below depends on a retry
  // being due.
  ASSERT_EQ(log.lines().filter("delete portfolio failed (attempt 1/3): ").size(), 1);
  // The held delete goes through once released (again, if it reached the store only after a release).
  spinEventLoopUntil(
      [this] {
        faults().releaseHung();
        return !stored("s").has_value();
      },
      std::chrono::seconds(20));
  advance(std::chrono::seconds(2));  // the second attempt
  ui();
  // One call timed out and one was the retry. A third would mean that the missing portfolio was
  // taken for another failure.
  EXPECT_EQ(repository->calls["delete"], 2);
  EXPECT_EQ(dashboard()->view(), PortfolioDashboardPage::View::list);
  EXPECT_EQ(snackText(), QString());
  EXPECT_EQ(namesOf(dashboard()->cards()), QStringList{"Zeta"});
  // The list in the state holder must drop the portfolio too, not just the grid.
  EXPECT_EQ(cachedIds(), QStringList{"z"});
  EXPECT_TRUE(stored("z").has_value());
}

TEST_F(Dashboard, EveryFailureShowsTheErrorViewAndOnlyFailedAlsoASnackBar) {
  storePortfolios({named("a", "Alpha")});
  ASSERT_NE(openDashboard(), nullptr);
  dismissSnack();
  // The message is expected on the page in every case; `snack` says whether it must also appear in
  // the snack bar.
  struct Case {
    const char* name;
    std::function<void()> cause;
    QString message;
    bool snack;
  };
  // The order matters. The third case signs the user out, and the fourth relies on that and on the
  // "Retry" button of the error view the third leaves behind. The causes call dashboard() only
  // when they run, so each acts on the page of that moment.
  const std::vector<Case> cases = {
      {"failed",
       [&] {
         // No portfolio "gone" was stored, so the publish fails with the server's message.
         bloc->add(Event::PublishPortfolio{dashboard(), "gone", 0});
       },
       "Server error: Portfolio not found", true},
      {"validationError",
       [&] {
         // A single letter is one short of the two a name needs.
         PortfolioEntity p = named("a", "A");
         bloc->add(Event::UpdatePortfolio{dashboard(), p, 0});
       },
       "Portfolio name must be at least 2 characters", false},
      {"deletePortfolioFailed",
       [&] {
         authentication->add(AuthenticationEvent::SignOut{nullptr});
         // The sign-out has to be through before the delete is added, or the delete could still
         // find a signed-in user.
         ui();
         bloc->add(Event::DeletePortfolio{dashboard(), "a", 0});
       },
       "User not authenticated", false},
      {"loadPortfoliosFailed", [&] { button(dashboard(), "Retry")->click(); }, "User not authenticated", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.cause();
    ui();
    EXPECT_EQ(dashboard()->view(), PortfolioDashboardPage::View::error);
    EXPECT_EQ(dashboard()->errorMessage(), c.message);
    EXPECT_NE(button(dashboard(), "Retry"), nullptr);
    // Where no snack bar is due the text must be empty, so an extra message fails as surely as a
    // missing one.
    EXPECT_EQ(snackText(), c.snack ? c.message : QString());
    if (c.snack) {
      EXPECT_EQ(snack()->background(), QColor(0xE5, 0x73, 0x73));
    }
    // `name` is a plain char pointer, and == on two of those would compare addresses, not text.
    if (std::string(c.name) == "failed") shot("dashboard_error");
    // The message of the "failed" case would otherwise still be there when the next case expects
    // none.
    dismissSnack();
  }
}

}  // namespace
}  // namespace tarnovella::testing
