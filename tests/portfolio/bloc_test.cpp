// The portfolio state holder on the real store, for a signed-in studio, in virtual time: checks, the
// signed-out cases, retries and time-outs, and where overlapping results land in the cached list.
#include "support/portfolio_bloc_fixture.h"

namespace tarnovella {
namespace {

using testing::fullPortfolio;
using testing::galleryItem;
using testing::run;
using testing::threePortfolios;

class PortfolioBloc : public testing::PortfolioBlocFixture {};

PortfolioEntity named(const QString& name, const QString& description = QStringLiteral("About us")) {
  PortfolioEntity p = fullPortfolio("");
  p.name = name;
  p.description = description;
  return p;
}

TEST_F(PortfolioBloc, CreateAndUpdateCheckTheNameThenTheDescription) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x93\xB7");  // one character, two UTF-16 units
  ASSERT_EQ(emoji.size(), 2);
  struct Case {
    const char* what;
    QString name;
    QString description;
    const char* field;  // nullptr: passes
    const char* message;
  };
  const std::vector<Case> table = {
      {"empty name", "", "", "name", "Portfolio name is required"},
      {"one unit", "P", "", "name", "Portfolio name must be at least 2 characters"},
      {"51 units", QString(51, 'n'), "", "name", "Portfolio name must be less than 50 characters"},
      {"26 emoji are 52 units", emoji.repeated(26), "", "name", "Portfolio name must be less than 50 characters"},
      {"name first", "P", QString(501, 'd'), "name", "Portfolio name must be at least 2 characters"},
      {"501 units of description", "Studio", QString(501, 'd'), "description",
       "Description must be less than 500 characters"},
      {"50 units and 500 of description", QString(50, 'n'), QString(500, 'd'), nullptr, nullptr},
      {"one emoji", emoji, "", nullptr, nullptr},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    cases();
    const int callsBefore = repository->total();
    send(Event::CreatePortfolio{context(), named(c.name, c.description)});
    if (c.field) {
      EXPECT_EQ(bloc->state(), State(State::ValidationError{c.field, c.message, bloc->portfolios()}));
      EXPECT_FALSE(cases().contains("creatingPortfolio"));
      EXPECT_EQ(repository->total(), callsBefore);
      send(Event::UpdatePortfolio{context(), named(c.name, c.description), 0});
      EXPECT_EQ(bloc->state(), State(State::ValidationError{c.field, c.message, bloc->portfolios()}));
      EXPECT_EQ(repository->total(), callsBefore);
    } else {
      EXPECT_EQ(cases(), (QStringList{"creatingPortfolio", "portfolioCreated"}));
      EXPECT_EQ(bloc->portfolios()[0].name, c.name);
    }
  }
  EXPECT_EQ(storedCount(), 2u);
}

TEST_F(PortfolioBloc, SignedOutEveryRequestEndsInItsOwnFailureWithoutACall) {
  loadStored(threePortfolios());
  authentication->add(AuthenticationEvent::SignOut{nullptr});
  spinEventLoopUntil([this] { return !authentication->state().signedInUser(); }, std::chrono::seconds(20));
  const int callsBefore = repository->total();
  const QString denied = QStringLiteral("User not authenticated");
  struct Case {
    Event event;
    QStringList states;
    State last;
  };
  const std::vector<Case> table = {
      {Event::CreatePortfolio{context(), named("New")},
       {"createPortfolioFailed"},
       State::CreatePortfolioFailed{denied, bloc->portfolios()}},
      {Event::LoadPortfolios{context()},
       {"loadingPortfolios", "loadPortfoliosFailed"},
       State::LoadPortfoliosFailed{denied}},
      {Event::UpdatePortfolio{context(), bloc->portfolios()[0], 0},
       {"updatePortfolioFailed"},
       State::UpdatePortfolioFailed{denied, bloc->portfolios()}},
      {Event::DeletePortfolio{context(), "a", 0},
       {"deletingPortfolio", "deletePortfolioFailed"},
       State::DeletePortfolioFailed{denied, bloc->portfolios()}},
      {Event::PublishPortfolio{context(), "a", 0},
       {"publishingPortfolio", "publishPortfolioFailed"},
       State::PublishPortfolioFailed{denied, bloc->portfolios()}},
      {Event::ArchivePortfolio{context(), "a", 0},
       {"archivingPortfolio", "archivePortfolioFailed"},
       State::ArchivePortfolioFailed{denied, bloc->portfolios()}},
      {Event::AddGalleryItem{context(), "a", {galleryItem("n1", 5)}},
       {"failed"},
       State::Failed{denied, bloc->portfolios()}},
      {Event::AddGalleryItem{context(), "zzz", {galleryItem("n1", 5)}},
       {"failed"},
       State::Failed{"Portfolio not found", bloc->portfolios()}},
      {Event::DeleteGalleryItem{context(), "a", 0}, {"failed"}, State::Failed{denied, bloc->portfolios()}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.event.toString().left(60).toStdString());
    send(c.event);
    EXPECT_EQ(cases(), c.states);
    EXPECT_EQ(bloc->state(), c.last);
  }
  EXPECT_EQ(repository->total(), callsBefore);
  // A screen that is gone counts as nobody signed in.
  send(Event::PublishPortfolio{nullptr, "a", 0});
  EXPECT_EQ(bloc->state(), State(State::PublishPortfolioFailed{denied, bloc->portfolios()}));
}

TEST_F(PortfolioBloc, TimeOutsAreTriedThreeTimesThenEndInTheCatchAll) {
  faults().hangNext("get", 3);
  bloc->add(Event::CreatePortfolio{context(), named("Slow studio")});
  pump();
  EXPECT_EQ(cases(), QStringList{"creatingPortfolio"});
  advance(std::chrono::milliseconds(95'500));
  EXPECT_TRUE(bloc->state().is<State::CreatingPortfolio>()) << bloc->state().toString().toStdString();
  advance(std::chrono::milliseconds(500));
  EXPECT_EQ(bloc->state(),
            State(State::CreatePortfolioFailed{"Failed to create portfolio. Please try again.", bloc->portfolios()}));
  EXPECT_EQ(seen.back().atMs - seen.front().atMs, 96'000);
  const QStringList retries = log.lines().filter("create portfolio failed (attempt ");
  ASSERT_EQ(retries.size(), 3);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_TRUE(
        retries[attempt - 1].startsWith(QStringLiteral("create portfolio failed (attempt %1/3): ").arg(attempt)))
        << retries[attempt - 1].toStdString();
  }
  EXPECT_TRUE(log.lines().last().startsWith("Error creating portfolio: ")) << log.lines().last().toStdString();
  EXPECT_EQ(repository->calls["create"], 3);
  EXPECT_EQ(storedCount(), 0u);
}

TEST_F(PortfolioBloc, AFailureValueIsNotRetried) {
  loadStored(threePortfolios());
  send(Event::PublishPortfolio{context(), "no-such-portfolio", 0});
  EXPECT_EQ(cases(), (QStringList{"publishingPortfolio", "failed"}));
  EXPECT_EQ(bloc->state(), State(State::Failed{"Server error: Portfolio not found", bloc->portfolios()}));
  EXPECT_EQ(repository->calls["publish"], 1);
  EXPECT_EQ(clock.pendingTimers(), 0) << "no retry pause";
  EXPECT_EQ(cachedIds(), (QStringList{"a", "b", "c"}));

  // The store refuses another studio's portfolio the same way.
  const Studio other = signUpStudio("other@tarnovella.test");
  PortfolioEntity theirs = fullPortfolio("theirs");
  CloudMap map = PortfolioModel::fromEntity(theirs).toMap();
  map.insert_or_assign("userId", other.user.id.toStdString());
  run(CloudFirestore::instance().doc("portfolios/theirs").set(map));
  send(Event::DeletePortfolio{context(), "theirs", 0});
  EXPECT_EQ(bloc->state(),
            State(State::Failed{"Server error: You don't have access to this portfolio", bloc->portfolios()}));
  EXPECT_TRUE(stored("theirs").has_value());
}

// The first attempt's write is held past its time-out; it lands before the retry or after it. Either way one
// document is stored and the state names it.
TEST_F(PortfolioBloc, ARetriedCreateStoresOnePortfolio) {
  for (const bool landsFirst : {true, false}) {
    SCOPED_TRACE(landsFirst ? "held write lands before the retry" : "held write lands after the retry");
    log.clear();
    const std::size_t before = storedCount();
    const QString name = landsFirst ? QStringLiteral("Early") : QStringLiteral("Late");
    faults().hangNext("commit", 1);
    bloc->add(Event::CreatePortfolio{context(), named(name)});
    spinEventLoopUntil([this] { return !log.lines().filter("Portfolio ID: ").isEmpty(); }, std::chrono::seconds(20));
    pump();  // the write reaches the store and is held there
    advance(std::chrono::seconds(30));
    ASSERT_EQ(log.lines().filter("create portfolio failed (attempt 1/3): ").size(), 1);
    if (landsFirst) {
      faults().releaseHung();
      spinEventLoopUntil([&] { return storedCount() == before + 1; }, std::chrono::seconds(20));
    }
    advance(std::chrono::seconds(2));  // the second attempt
    settle();
    if (!landsFirst) {
      EXPECT_EQ(storedCount(), before + 1);
      faults().releaseHung();
      QTest::qWait(300);  // the held write meets the stored document and is dropped
    }
    ASSERT_TRUE(bloc->state().is<State::PortfolioCreated>()) << bloc->state().toString().toStdString();
    const PortfolioEntity created = bloc->state().as<State::PortfolioCreated>()->portfolio;
    EXPECT_EQ(storedCount(), before + 1);
    const auto doc = stored(created.id);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(*doc->get("name"), CloudValue(name.toStdString()));
    EXPECT_EQ(cachedIds().count(created.id), 1);
    EXPECT_EQ(log.lines().filter("create portfolio failed").size(), 1);
  }
}

TEST_F(PortfolioBloc, AnUpdateOfAPortfolioOutsideTheListIsStoredAndLeavesTheList) {
  storePortfolios(threePortfolios());
  PortfolioEntity renamed = threePortfolios()[1];
  renamed.name = "Renamed b";
  send(Event::UpdatePortfolio{context(), renamed, 0});
  EXPECT_EQ(cases(), (QStringList{"updatingPortfolio", "portfolioUpdated"}));
  EXPECT_TRUE(bloc->portfolios().empty());
  EXPECT_EQ(*stored("b")->get("name"), CloudValue("Renamed b"));
}

TEST_F(PortfolioBloc, ACreatePutsTheNewPortfolioFirstInANewList) {
  loadStored(threePortfolios());
  const State loaded = bloc->state();
  send(Event::CreatePortfolio{context(), named("Fourth")});
  ASSERT_TRUE(bloc->state().is<State::PortfolioCreated>()) << bloc->state().toString().toStdString();
  const auto* created = bloc->state().as<State::PortfolioCreated>();
  ASSERT_EQ(created->portfolios.size(), 4u);
  EXPECT_EQ(created->portfolios[0], created->portfolio);
  EXPECT_FALSE(created->portfolio.id.isEmpty());
  EXPECT_EQ(cachedIds().mid(1), (QStringList{"a", "b", "c"}));
  EXPECT_EQ(loaded.portfolios()->size(), 3u) << "an earlier state keeps the list it was given";
  EXPECT_TRUE(created->portfolios.isSameListAs(bloc->portfolios())) << "states carry the cached list itself";
}

TEST_F(PortfolioBloc, AHeldBackResultLandsOnThePortfolioItNamed) {
  loadStored(threePortfolios());
  PortfolioEntity renamed = bloc->portfolios()[1];
  renamed.name = "Renamed b";
  faults().hangNext("update", 1);
  bloc->add(Event::UpdatePortfolio{context(), renamed, 1});
  pump();
  send(Event::CreatePortfolio{context(), named("Newest")}, 1);
  ASSERT_EQ(bloc->portfolios().size(), 4u);
  faults().releaseHung();
  settle();
  ASSERT_TRUE(bloc->state().is<State::PortfolioUpdated>()) << bloc->state().toString().toStdString();
  QStringList names;
  for (const PortfolioEntity& p : bloc->portfolios()) names << p.name;
  EXPECT_EQ(names, (QStringList{"Newest", "Portfolio a", "Renamed b", "Portfolio c"}));

  // A held-back delete removes the portfolio it named, and so does a second one that overlaps it.
  faults().hangNext("delete", 1);
  bloc->add(Event::DeletePortfolio{context(), "b", 2});
  pump();
  send(Event::CreatePortfolio{context(), named("Even newer")}, 1);
  bloc->add(Event::DeletePortfolio{context(), "c", 4});
  pump();
  faults().releaseHung();
  settle();
  EXPECT_EQ(cachedIds().mid(2), QStringList{"a"});
  EXPECT_EQ(cases().filter("portfolioDeleted").size(), 2) << "both deletes reach the screens";
  EXPECT_FALSE(stored("b").has_value());
  EXPECT_FALSE(stored("c").has_value());
}

TEST_F(PortfolioBloc, GalleryEventsStoreTheWholePortfolio) {
  PortfolioEntity three = fullPortfolio("g");
  three.galleries = {galleryItem("p1", 0, "g"), galleryItem("p2", 1, "g"), galleryItem("p3", 2, "g")};
  loadStored({three});

  send(Event::AddGalleryItem{context(), "g", {galleryItem("p4", 3, "g"), galleryItem("p5", 4, "g")}});
  EXPECT_EQ(cases(), (QStringList{"addingGalleryItems", "portfolioUpdated"}));
  auto photoIds = [](const CloudMap& doc) {
    QStringList ids;
    for (const CloudValue& photo : std::get<CloudList>(*doc.lookup(CloudValue("galleries")))) {
      ids << QString::fromStdString(*std::get<CloudMap>(photo).lookup(CloudValue("id"))->asString());
    }
    return ids;
  };
  EXPECT_EQ(photoIds(stored("g")->data), (QStringList{"p1", "p2", "p3", "p4", "p5"}));
  EXPECT_EQ(bloc->portfolios()[0].galleries.size(), 5u);

  PortfolioGalleryItem retitled = galleryItem("p2", 1, "g").copyWith({.title = "Sunrise"});
  send(Event::UpdateGalleryItem{context(), "g", retitled, 1});
  EXPECT_EQ(cases(), (QStringList{"updatingGalleryItem", "portfolioUpdated"}));
  EXPECT_EQ(bloc->portfolios()[0].galleries[1].title, "Sunrise");

  send(Event::DeleteGalleryItem{context(), "g", 0});
  EXPECT_EQ(cases(), (QStringList{"deletingGalleryItem", "portfolioUpdated"}));
  EXPECT_EQ(photoIds(stored("g")->data), (QStringList{"p2", "p3", "p4", "p5"}));

  // A photo place outside the gallery is refused before anything is called or stored.
  const int updates = repository->calls["update"];
  for (const int index : {4, -1}) {
    send(Event::UpdateGalleryItem{context(), "g", retitled, index});
    EXPECT_EQ(cases(), QStringList{"failed"});
    EXPECT_EQ(bloc->state(),
              State(State::Failed{"Failed to update gallery item. Please try again.", bloc->portfolios()}));
    send(Event::DeleteGalleryItem{context(), "g", index});
    EXPECT_EQ(cases(), QStringList{"failed"});
    EXPECT_EQ(bloc->state(),
              State(State::Failed{"Failed to delete gallery item. Please try again.", bloc->portfolios()}));
  }
  EXPECT_EQ(repository->calls["update"], updates);
  EXPECT_EQ(log.lines().filter("Error updating gallery item: ").size(), 2);
  EXPECT_EQ(photoIds(stored("g")->data).size(), 4);
}

TEST_F(PortfolioBloc, PublishArchiveDeleteAndTheRequestsNoScreenSends) {
  loadStored(threePortfolios());
  send(Event::PublishPortfolio{context(), "b", 1});
  EXPECT_EQ(cases(), (QStringList{"publishingPortfolio", "portfolioPublished"}));
  EXPECT_EQ(bloc->portfolios()[1].status, PortfolioStatus::published);
  EXPECT_EQ(*stored("b")->get("status"), CloudValue("published"));
  send(Event::ArchivePortfolio{context(), "b", 1});
  EXPECT_EQ(cases(), (QStringList{"archivingPortfolio", "portfolioArchived"}));
  EXPECT_EQ(bloc->state().as<State::PortfolioArchived>()->portfolio.status, PortfolioStatus::archived);

  send(Event::DeletePortfolio{context(), "a", 0});
  EXPECT_EQ(cases(), (QStringList{"deletingPortfolio", "portfolioDeleted"}));
  EXPECT_EQ(cachedIds(), (QStringList{"b", "c"}));
  // Deleting it again finds it gone: that is deleted too, and the list stays as it is.
  send(Event::DeletePortfolio{context(), "a", 0});
  EXPECT_EQ(cases(), (QStringList{"deletingPortfolio", "portfolioDeleted"}));
  EXPECT_EQ(cachedIds(), (QStringList{"b", "c"}));

  send(Event::PublishPortfolio{context(), "a", 0});
  EXPECT_EQ(cases(), (QStringList{"publishingPortfolio", "failed"}));
  EXPECT_EQ(bloc->state(), State(State::Failed{"Server error: Portfolio not found", bloc->portfolios()}));

  send(Event::ClearError{});
  EXPECT_EQ(bloc->state(), State(State::PortfoliosLoaded{bloc->portfolios()}));
  send(Event::DuplicatePortfolio{context(), "b"});
  EXPECT_EQ(cases(), (QStringList{"portfoliosLoaded", "duplicatingPortfolio", "duplicatePortfolioFailed"}));
  EXPECT_EQ(bloc->state(), State(State::DuplicatePortfolioFailed{"Failed to duplicate portfolio. Please try again.",
                                                                 bloc->portfolios()}));
  send(Event::RefreshPortfolios{context()});
  EXPECT_TRUE(cases().isEmpty());
  EXPECT_EQ(storedCount(), 2u) << "nothing was copied";
}

}  // namespace
}  // namespace tarnovella
