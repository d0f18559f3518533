// The portfolio events and states: equality and hash, text forms, dispatch, and lists shown uncopied.
#include <gtest/gtest.h>

#include <QWidget>

#include "features/portfolio/presentation/bloc/portfolio_management_event.h"
#include "features/portfolio/presentation/bloc/portfolio_management_state.h"
#include "support/portfolio_samples.h"

namespace tarnovella {
namespace {

using testing::fullPortfolio;
using Event = PortfolioManagementEvent;
using State = PortfolioManagementState;

template <typename U>
void expectEquality(const char* what, const U& a, const U& b, bool equal) {
  SCOPED_TRACE(what);
  EXPECT_EQ(a == b, equal);
  EXPECT_EQ(b == a, equal);
  if (equal) {
    EXPECT_EQ(a.hashCode(), b.hashCode());
  }
}

TEST(PortfolioUnions, EqualityAndHash) {
  QWidget dashboard;
  QWidget editor;
  const PortfolioEntity a = fullPortfolio("a");
  const PortfolioEntity b = fullPortfolio("b");
  expectEquality<State>("the same portfolios in two lists", State::Failed{"m", {a, b}}, State::Failed{"m", {a, b}},
                        true);
  expectEquality<State>("another order", State::Failed{"m", {a, b}}, State::Failed{"m", {b, a}}, false);
  expectEquality<State>("another message", State::Failed{"m", {a}}, State::Failed{"n", {a}}, false);
  expectEquality<State>("cases without fields", State::UpdatingPortfolio{}, State::UpdatingPortfolio{}, true);
  expectEquality<State>("two cases without fields", State::UpdatingPortfolio{}, State::DeletingPortfolio{}, false);
  expectEquality<State>("same fields, another case", State::PortfolioPublished{a, {a}},
                        State::PortfolioArchived{a, {a}}, false);
  expectEquality<Event>("one screen", Event::LoadPortfolios{&dashboard}, Event::LoadPortfolios{&dashboard}, true);
  expectEquality<Event>("two screens", Event::LoadPortfolios{&dashboard}, Event::LoadPortfolios{&editor}, false);
  expectEquality<Event>("two places", Event::PublishPortfolio{&dashboard, "a", 0},
                        Event::PublishPortfolio{&dashboard, "a", 1}, false);
  expectEquality<Event>("photos in two lists",
                        Event::AddGalleryItem{&editor, "a", GalleryItemList(a.galleries.items())},
                        Event::AddGalleryItem{&editor, "a", GalleryItemList(a.galleries.items())}, true);
}

TEST(PortfolioUnions, ListsAreShownUncopied) {
  auto cached = std::make_shared<std::vector<PortfolioEntity>>(std::vector<PortfolioEntity>{fullPortfolio("a")});
  const State loaded = State::PortfoliosLoaded{PortfolioList(cached)};
  cached->push_back(fullPortfolio("b"));
  EXPECT_EQ(loaded.portfolios()->size(), 2u);
  EXPECT_TRUE(loaded.toString().contains("PortfolioEntity(id: b, "));

  const PortfolioEntity p = fullPortfolio("a");
  const GalleryItemList photos(p.galleries);
  EXPECT_EQ(&photos.items(), &p.galleries.items()) << "a read-only list is shown as it is";
  EXPECT_EQ(State(State::Initial{}).portfolios(), nullptr);
}

TEST(PortfolioUnions, TextFormsAndDispatch) {
  EXPECT_EQ(State(State::Initial{}).toString(), "PortfolioManagementState.initial()");
  EXPECT_EQ(
      State(State::ValidationError{"name", "Portfolio name is required", {}}).toString(),
      "PortfolioManagementState.validationError(field: name, message: Portfolio name is required, portfolios: [])");
  QWidget editor;
  const PortfolioEntity p = fullPortfolio("a");
  EXPECT_EQ(Event(Event::UpdatePortfolio{&editor, p, 2}).toString(),
            "PortfolioManagementEvent.updatePortfolio(context: QWidget, portfolio: " + p.toString() + ", index: 2)");
  EXPECT_EQ(Event(Event::LoadPortfolios{}).toString(), "PortfolioManagementEvent.getPortfolios(context: null)");

  const State deleted = State::PortfolioDeleted{{p}};
  const QString drawn = deleted.maybeWhen([](const State::PortfoliosLoaded&) { return QStringLiteral("list"); },
                                          [](const State::Failed& c) { return c.message; },
                                          orElse([] { return QStringLiteral("fallback"); }));
  EXPECT_EQ(drawn, "fallback");
  EXPECT_EQ(deleted.whenOrNull([](const State::PortfolioDeleted& c) { return c.portfolios.size(); }), 1u);
}

}  // namespace
}  // namespace tarnovella
