// The portfolio data source, repository and use cases against the cloud stand-in, through the
// application's own client: stored form, ownership, order of the list and failure texts.
#include "support/cloud_channel_fixture.h"

#include <cstring>
#include <functional>
#include <memory>

#include "core/bloc/dev_log.h"
#include "core/cloud/cloud_firestore.h"
#include "features/portfolio/data/datasources/portfolio_remote_data_source.h"
#include "features/portfolio/data/repositories/portfolio_repository_impl.h"
#include "features/portfolio/domain/usecases/archive_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/create_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/delete_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/get_portfolios_usecase.h"
#include "features/portfolio/domain/usecases/publish_portfolio_usecase.h"
#include "features/portfolio/domain/usecases/update_portfolio_usecase.h"
#include "support/portfolio_samples.h"

namespace tarnovella {
namespace {

using testing::fullPortfolio;
using testing::localTime;
using testing::run;

// Keys come back in the map's own iteration order, so comparing the result with a vector checks
// the order of the fields as well as their names. The dereference needs every key to be text.
std::vector<std::string> keysOf(const CloudMap& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(*key.asString());
  return keys;
}
// The key must be present and hold a map: the lookup is dereferenced without a check, and std::get
// throws on another type. The result is a reference, so callers pass a map that outlives it, such
// as the data of a named snapshot.
const CloudMap& mapAt(const CloudMap& map, const char* key) { return std::get<CloudMap>(*map.lookup(CloudValue(key))); }
// Gives the first element of a list of maps. at(0) throws on an empty list, so a sample stored
// without entries ends the test instead of reading past the end.
const CloudMap& firstOf(const CloudMap& map, const char* key) {
  return std::get<CloudMap>(std::get<CloudList>(*map.lookup(CloudValue(key))).at(0));
}

// Each test reaches the same database by two ways: datasource makes the calls being tested, while
// db plants documents and reads them back directly. What was stored is therefore checked without
// relying on the datasource's own reading.
class PortfolioStore : public testing::CloudChannelFixture {
 protected:
  // The order matters: the database is built on messenger after the base has been set up, and the
  // datasource is given a plain pointer to that database.
  void SetUp() override {
    CloudChannelFixture::SetUp();
    db = std::make_unique<CloudFirestore>(messenger);
    datasource = std::make_shared<PortfolioRemoteDataSourceImpl>(db.get());
  }
  // Runs SetUp backwards, because the datasource holds a pointer that does not keep the database
  // alive. Repositories sharing the datasource are locals of the tests and have gone by now.
  void TearDown() override {
    datasource.reset();
    db.reset();
    CloudChannelFixture::TearDown();
  }

  void put(const QString& path, CloudMap data) { run(db->doc(path).set(std::move(data))); }
  DocumentSnapshot read(const QString& path) { return run(db->doc(path).get()); }
  // Counts the documents of all owners, so a stray write shows up whichever user it was made for.
  std::size_t storedPortfolios() { return run(db->collection("portfolios").get()).size(); }
  void addUser(const QString& userId) { put("users/" + userId, CloudMap{{"id", userId.toStdString()}}); }
  // A portfolio document written as another client (or an older version) would have written it.
  void store(const PortfolioEntity& p, std::optional<QString> owner) {
    // The owner is not part of the entity and is added to the map separately. With std::nullopt no
    // userId is set here, which is how a document belonging to nobody is made. The path uses p.id,
    // so it must not be empty.
    CloudMap map = PortfolioModel::fromEntity(p).toMap();
    if (owner) map.insert_or_assign("userId", owner->toStdString());
    put("portfolios/" + p.id, std::move(map));
  }
  PortfolioModel created(const QString& userId, const PortfolioEntity& p) {
    const auto result = run(datasource->createPortfolio(userId, PortfolioModel::fromEntity(p)));
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // gives one back. The streamed text is evaluated just when the check fails, so left() is not
    // called on a success.
    EXPECT_TRUE(result.isRight()) << result.left().message().toStdString();
    return result.right();
  }

  std::unique_ptr<CloudFirestore> db;
  std::shared_ptr<PortfolioRemoteDataSourceImpl> datasource;
};

TEST_F(PortfolioStore, CreateStoresTheDocumentFormUnderANewIdWithTheOwnerLast) {
  addUser("u1");
  // Taken before the create, so that createdAt can be shown to come from the call and not from the
  // sample, whose dates lie in 2024.
  const DateTime before = DateTime::now();
  const PortfolioModel result = created("u1", fullPortfolio(""));
  ASSERT_FALSE(result.id.isEmpty());
  // Ids generated by Firestore clients are 20 characters long; the empty id given above asks for
  // one.
  EXPECT_EQ(result.id.size(), 20);
  EXPECT_GE(result.createdAt, before);
  EXPECT_GE(result.updatedAt, result.createdAt);
  EXPECT_EQ(result.theme.portfolioId, "") << "nested ids are written as given";

  const DocumentSnapshot stored = read("portfolios/" + result.id);
  ASSERT_TRUE(stored.exists);
  EXPECT_EQ(keysOf(stored.data),
            (std::vector<std::string>{"id", "name", "description", "profileImageUrl", "logoUrl", "contactInfo",
                                      "galleries", "projects", "services", "testimonials", "socialLinks", "theme",
                                      "status", "createdAt", "updatedAt", "userId"}));
  EXPECT_EQ(*stored.get("id"), CloudValue(result.id.toStdString()));
  EXPECT_EQ(*stored.get("userId"), CloudValue("u1"));
  EXPECT_TRUE(stored.get("logoUrl")->isNull());
  // Dates are stored as ISO 8601 text, not as database timestamps, and must match the returned
  // model exactly.
  EXPECT_EQ(*stored.get("createdAt"), CloudValue(result.createdAt.toIso8601String().toStdString()));

  const CloudMap& theme = mapAt(stored.data, "theme");
  EXPECT_EQ(keysOf(theme), (std::vector<std::string>{"id", "portfolioId", "layout", "colorScheme", "customPrimaryColor",
                                                     "customSecondaryColor", "fontFamily", "fontSize", "showLogo",
                                                     "showContactInfo", "showSocialLinks", "createdAt", "updatedAt"}));
  EXPECT_EQ(*theme.lookup("fontSize"), CloudValue(16.0));
  // The type is checked apart from the value: 16.0 has no fraction, and this makes sure it was not
  // turned into an integer on its way through the channel.
  EXPECT_TRUE(theme.lookup("fontSize")->is<double>());
  EXPECT_EQ(*theme.lookup("portfolioId"), CloudValue(""));
  EXPECT_EQ(*theme.lookup("createdAt"), CloudValue("2024-03-01T09:00:00.000"));
  // The fraction has three digits when there are no microseconds, as in createdAt, and six
  // otherwise: 42 microseconds after the full second gives ".000042".
  EXPECT_EQ(*theme.lookup("updatedAt"), CloudValue("2024-03-06T09:00:00.000042"));
  EXPECT_TRUE(theme.lookup("customSecondaryColor")->isNull());

  const CloudMap& contact = mapAt(stored.data, "contactInfo");
  EXPECT_EQ(keysOf(contact), (std::vector<std::string>{"email", "phone", "website", "address", "city", "state",
                                                       "country", "postalCode"}));
  const CloudMap& photo = firstOf(stored.data, "galleries");
  EXPECT_EQ(keysOf(photo), (std::vector<std::string>{"id", "portfolioId", "imageUrl", "title", "description",
                                                     "category", "order", "createdAt"}));
  // The counterpart of fontSize: a position in a list must stay an integer and not come back as a
  // double.
  EXPECT_TRUE(photo.lookup("order")->is<int64_t>());
  const CloudMap& project = firstOf(stored.data, "projects");
  EXPECT_EQ(keysOf(project),
            (std::vector<std::string>{"id", "portfolioId", "name", "description", "imageUrl", "projectId", "clientName",
                                      "projectDate", "tags", "order", "createdAt"}));
  EXPECT_EQ(*project.lookup("tags"), CloudValue(CloudList{"wedding", "alps"}));
  const CloudMap& testimonial = firstOf(stored.data, "testimonials");
  EXPECT_EQ(keysOf(testimonial),
            (std::vector<std::string>{"id", "portfolioId", "clientName", "clientTitle", "clientCompany",
                                      "clientImageUrl", "testimonial", "rating", "order", "createdAt"}));
  EXPECT_EQ(*testimonial.lookup("rating"), CloudValue(int64_t{5}));
  EXPECT_EQ(keysOf(firstOf(stored.data, "services")),
            (std::vector<std::string>{"id", "portfolioId", "name", "description", "price", "duration", "features",
                                      "order", "createdAt"}));
  EXPECT_EQ(keysOf(firstOf(stored.data, "socialLinks")),
            (std::vector<std::string>{"id", "portfolioId", "platform", "url", "label", "order", "createdAt"}));

  // What the store gives back reads back from the store as the same portfolio.
  const auto listed = run(datasource->getPortfolios("u1"));
  ASSERT_TRUE(listed.isRight()) << listed.left().message().toStdString();
  ASSERT_EQ(listed.right().size(), 1u);
  // Comparing the map forms covers every stored field at once, nested lists included.
  EXPECT_EQ(listed.right()[0].toMap(), result.toMap());
}

TEST_F(PortfolioStore, CreateForAnUnknownUserWritesNothing) {
  // No user document was added for "ghost", and that alone makes the create fail. The count below
  // shows that the refusal leaves no portfolio behind.
  const auto result = run(datasource->createPortfolio("ghost", PortfolioModel::fromEntity(fullPortfolio(""))));
  ASSERT_TRUE(result.isLeft());
  EXPECT_TRUE(result.left().is<ServerFailure>());
  EXPECT_EQ(result.left().message(), "User not found");
  EXPECT_EQ(storedPortfolios(), 0u);
}

TEST_F(PortfolioStore, AnotherUsersPortfolioIsRefusedAndLeftAsItWas) {
  addUser("u1");
  store(fullPortfolio("theirs"), QStringLiteral("u2"));
  // A document without an owner is treated like someone else's: u1 does not gain access because
  // the field is absent.
  store(fullPortfolio("nobodys"), std::nullopt);
  const PortfolioModel renamed = PortfolioModel::fromEntity(fullPortfolio("theirs"));
  using Call = std::function<QString(const QString& id)>;
  // Generic because the calls return different Result types, deletePortfolio among them with no
  // value. A call that wrongly succeeds gives "ok", which then fails the comparison with the
  // refusal text.
  auto messageOf = [](const auto& result) { return result.isLeft() ? result.left().message() : QStringLiteral("ok"); };
  const std::vector<std::pair<const char*, Call>> calls = {
      {"update",
       [&](const QString& id) {
         return messageOf(run(datasource->updatePortfolio("u1", renamed.copyWith({.id = id}))));
       }},
      {"publish", [&](const QString& id) { return messageOf(run(datasource->publishPortfolio("u1", id))); }},
      {"archive", [&](const QString& id) { return messageOf(run(datasource->archivePortfolio("u1", id))); }},
      {"delete", [&](const QString& id) { return messageOf(run(datasource->deletePortfolio("u1", id))); }},
      {"create under its id",
       [&](const QString& id) {
         // A create under an id that is already taken must not become a way to overwrite or read
         // another user's document.
         return messageOf(run(datasource->createPortfolio("u1", renamed.copyWith({.id = id}))));
       }},
  };
  for (const QString id : {"theirs", "nobodys"}) {
    // Taken once per document and compared after each call, so the trace names the call that
    // changed something.
    const CloudMap before = read("portfolios/" + id).data;
    for (const auto& [what, call] : calls) {
      SCOPED_TRACE(std::string(what) + " of " + id.toStdString());
      EXPECT_EQ(call(id), "You don't have access to this portfolio");
      EXPECT_EQ(read("portfolios/" + id).data, before);
    }
  }
  EXPECT_EQ(storedPortfolios(), 2u);
}

TEST_F(PortfolioStore, ListIsTheUsersNewestFirst) {
  auto at = [](const QString& id, DateTime updated) {
    PortfolioEntity p = fullPortfolio(id);
    p.updatedAt = updated;
    return p;
  };
  // A user without portfolios gets an empty list, not a failure. No user document was added
  // either, so listing does not need one, unlike creating.
  EXPECT_TRUE(run(datasource->getPortfolios("u1")).right().empty());
  store(at("a-oldest", localTime(2024, 1, 1, 0, 0, 0, 0)), QStringLiteral("u1"));
  store(at("b-newest", localTime(2024, 6, 1, 0, 0, 0, 0)), QStringLiteral("u1"));
  // This is the newest date of all, so the document would head the list if the owner were not
  // filtered on.
  store(at("c-someone-else", localTime(2025, 1, 1, 0, 0, 0, 0)), QStringLiteral("u2"));
  // Written by a client that stores database timestamps for the two top-level dates.
  CloudMap stamped = PortfolioModel::fromEntity(fullPortfolio("d-stamped")).toMap();
  stamped.insert_or_assign("createdAt", CloudTimestamp{1'700'000'000, 123'456'789}.toValue());
  // This moment falls in March 2024, between the January and June dates stored as text. The
  // expected order b, d, a therefore holds just when both stored forms are compared as dates.
  stamped.insert_or_assign("updatedAt", CloudTimestamp{1'710'000'000, 0}.toValue());
  stamped.insert_or_assign("userId", "u1");
  put("portfolios/d-stamped", stamped);

  const auto listed = run(datasource->getPortfolios("u1"));
  ASSERT_TRUE(listed.isRight()) << listed.left().message().toStdString();
  QStringList ids;
  for (const auto& p : listed.right()) ids << p.id;
  EXPECT_EQ(ids, (QStringList{"b-newest", "d-stamped", "a-oldest"}));
  // Nanoseconds are cut to whole microseconds: 123'456'789 ns becomes 123'456 µs, and the last 789
  // ns are dropped.
  EXPECT_EQ(listed.right()[1].createdAt.microsecondsSinceEpoch(), 1'700'000'000'123'456);
}

// The public web app writes these documents too: one that does not read leaves out only itself, is named in
// the log with the reason, and stays stored as it was.
TEST_F(PortfolioStore, ADamagedPortfolioIsLeftOutOfTheListAndNamed) {
  const CloudTimestamp stamp{1'700'000'000, 0};
  const struct {
    const char* what;
    std::function<void(CloudMap&)> damage;
    // The beginning of the logged reason, not all of it: the check below uses startsWith, so some
    // texts here stop before the part that varies.
    const char* reason;
  } cases[] = {
      {"no updatedAt", [](CloudMap& m) { m.erase("updatedAt"); }, R"(The field "updatedAt" is missing)"},
      {"a gallery item that is a number", [](CloudMap& m) { m.insert_or_assign("galleries", CloudList{int64_t{5}}); },
       R"(The field "galleries[0]" must be a map, not )"},
      {"a timestamp in the theme",
       [stamp](CloudMap& m) {
         // Database timestamps are read for the two top-level dates, as the list test shows, but
         // the same value inside the theme makes the document unreadable.
         std::get<CloudMap>(m[CloudValue("theme")]).insert_or_assign("updatedAt", stamp.toValue());
       },
       R"(The field "theme.updatedAt" )"},
      {"a name that is a number", [](CloudMap& m) { m.insert_or_assign("name", int64_t{5}); },
       R"(The field "name" must be text)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one database within this test, so the documents of the previous case are
    // removed first.
    for (const DocumentSnapshot& doc : run(db->collection("portfolios").get()).docs) run(doc.reference.remove());
    store(fullPortfolio("a"), QStringLiteral("u1"));
    store(fullPortfolio("c"), QStringLiteral("u1"));
    CloudMap bad = PortfolioModel::fromEntity(fullPortfolio("b")).toMap();
    c.damage(bad);
    // The owner is set after the damage, so the document still belongs to u1 and is found by the
    // query. Otherwise it would be missing from the list for the wrong reason.
    bad.insert_or_assign("userId", "u1");
    put("portfolios/b", bad);

    // A new capture for each case, so that a line logged by an earlier case cannot satisfy the
    // check.
    DevLogCapture log;
    const auto listed = run(GetPortfoliosUseCase(std::make_shared<PortfolioRepositoryImpl>(datasource)).call("u1"));
    ASSERT_TRUE(listed.isRight()) << listed.left().message().toStdString();
    QStringList ids;
    for (const auto& p : listed.right()) ids << p.id;
    // The order of the list is not what is checked here, so the ids are sorted before comparing.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"a", "c"}));
    // The number of documents left out travels with the list itself, through the repository and
    // the use case, so a caller can tell a short list from a complete one.
    EXPECT_EQ(listed.right().unreadable, 1);
    const QString prefix = QStringLiteral("⚠️ Portfolio b could not be read and is left out: ") + c.reason;
    EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(), [&](const QString& l) {
      return l.startsWith(prefix);
    })) << log.lines().join("\n").toStdString();
    EXPECT_EQ(read("portfolios/b").data, bad) << "the list read writes nothing";
  }
}

TEST_F(PortfolioStore, UpdatePublishArchiveAndDeleteTheirOwn) {
  addUser("u1");
  const PortfolioModel first = created("u1", fullPortfolio(""));
  const QString id = first.id;

  PortfolioModel edited = first;
  edited.name = "Lakeside & Co";
  // A creation date in the past shows that an update takes this field from the given portfolio and
  // does not restore the stored one.
  edited.createdAt = localTime(2020, 1, 1, 0, 0, 0, 0);
  const auto updated = run(datasource->updatePortfolio("u1", edited));
  ASSERT_TRUE(updated.isRight()) << updated.left().message().toStdString();
  EXPECT_EQ(updated.right().name, "Lakeside & Co");
  EXPECT_GE(updated.right().updatedAt, first.updatedAt);
  EXPECT_EQ(updated.right().createdAt, edited.createdAt) << "the given portfolio is written whole";
  // The stored document must equal the returned model plus its owner. The model's map is completed
  // with userId here, so an update that dropped the owner would fail.
  EXPECT_EQ(read("portfolios/" + id).data, [&] {
    CloudMap map = updated.right().toMap();
    map.insert_or_assign("userId", "u1");
    return map;
  }());

  const auto archived = run(datasource->archivePortfolio("u1", id));
  ASSERT_TRUE(archived.isRight()) << archived.left().message().toStdString();
  EXPECT_EQ(archived.right().status, PortfolioStatus::archived);
  // Archiving is given just an id, so the name shows that the other fields are kept from the
  // stored document, including the earlier edit.
  EXPECT_EQ(archived.right().name, "Lakeside & Co");
  // An archived portfolio can be published again directly, without going back to draft.
  const auto published = run(datasource->publishPortfolio("u1", id));
  ASSERT_TRUE(published.isRight());
  EXPECT_EQ(published.right().status, PortfolioStatus::published);
  EXPECT_GE(published.right().updatedAt, archived.right().updatedAt);
  const DocumentSnapshot stored = read("portfolios/" + id);
  EXPECT_EQ(*stored.get("status"), CloudValue("published"));
  EXPECT_EQ(*stored.get("userId"), CloudValue("u1"));

  ASSERT_TRUE(run(datasource->deletePortfolio("u1", id)).isRight());
  EXPECT_FALSE(read("portfolios/" + id).exists);
  EXPECT_TRUE(run(datasource->deletePortfolio("u1", id)).isRight()) << "deleting what is gone has nothing to do";
  // Unlike a delete, publishing and updating need the document to exist. An update in particular
  // does not bring a deleted portfolio back.
  for (const auto& message : {run(datasource->publishPortfolio("u1", id)).left().message(),
                              run(datasource->updatePortfolio("u1", edited)).left().message()}) {
    EXPECT_EQ(message, "Portfolio not found");
  }
}

TEST_F(PortfolioStore, ACreateUnderAnIdOfItsOwnGivesWhatIsStored) {
  addUser("u1");
  const PortfolioModel first = created("u1", fullPortfolio("chosen"));
  PortfolioModel again = PortfolioModel::fromEntity(fullPortfolio("chosen"));
  again.name = "Second attempt";
  // The id is taken by a document of the same user, so the call succeeds but returns the stored
  // portfolio, not the one just passed in. Repeating a create with the same id thus makes no
  // second document, and "Second attempt" is not written.
  const PortfolioModel second = created("u1", again);
  EXPECT_EQ(second.toMap(), first.toMap()) << "the earlier attempt's document stands";
  EXPECT_EQ(*read("portfolios/chosen").get("name"), CloudValue("Lakeside Studio"));
  EXPECT_EQ(storedPortfolios(), 1u);
}

TEST_F(PortfolioStore, ErrorsOfTheDatabaseCarryTheOperationsPrefix) {
  addUser("u1");
  const QString id = created("u1", fullPortfolio("")).id;
  // Built from the stored document, so the update below is given a portfolio that exists and
  // belongs to u1. The raw map is normalized before the model reads it.
  const PortfolioModel mine =
      PortfolioModel::fromMap(PortfolioRemoteDataSourceImpl::normalizeFirestoreMap(read("portfolios/" + id).data));
  auto messageOf = [](const auto& result) { return result.isLeft() ? result.left().message() : QStringLiteral("ok"); };
  struct Case {
    // The database operation to fail, not the method called: a create fails at its "commit", while
    // publishing and archiving fail at the same "update" as an edit.
    const char* failing;
    std::function<QString()> call;
    const char* log;
    const char* failure;
  };
  const std::vector<Case> cases = {
      {"query", [&] { return messageOf(run(datasource->getPortfolios("u1"))); },
       "Error fetching portfolios: ", "Failed to fetch portfolios: "},
      {"commit", [&] { return messageOf(run(datasource->createPortfolio("u1", mine.copyWith({.id = QString()})))); },
       "Error creating portfolio: ", "Failed to create portfolio: "},
      {"update", [&] { return messageOf(run(datasource->updatePortfolio("u1", mine))); },
       "Error updating portfolio: ", "Failed to update portfolio: "},
      {"update", [&] { return messageOf(run(datasource->publishPortfolio("u1", id))); },
       "Error publishing portfolio: ", "Failed to publish portfolio: "},
      {"update", [&] { return messageOf(run(datasource->archivePortfolio("u1", id))); },
       "Error archiving portfolio: ", "Failed to archive portfolio: "},
      {"delete", [&] { return messageOf(run(datasource->deletePortfolio("u1", id))); },
       "Error deleting portfolio: ", "Failed to delete portfolio: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    DevLogCapture log;
    // One failure per case is enough, and the reads afterwards are meant to succeed.
    faults().failNext(c.failing, 1, "unavailable", "the disk is full");
    const QString message = c.call();
    EXPECT_TRUE(message.startsWith(QString::fromLatin1(c.failure))) << message.toStdString();
    EXPECT_TRUE(message.endsWith("the disk is full")) << message.toStdString();
    // Cuts off the prefix to get the bare error, which must follow the log's own prefix unchanged.
    // "Failed to fetch portfolios: " is 28 characters, so the error starts at index 28; counting
    // bytes works because the prefixes are plain ASCII.
    const QString error = message.mid(int(strlen(c.failure)));
    EXPECT_TRUE(log.contains(QString::fromLatin1(c.log) + error)) << log.lines().join('\n').toStdString();
  }
  EXPECT_EQ(storedPortfolios(), 1u) << "the failed create stored nothing";
  // The sample's status is still there, so neither the failed publish nor the failed archive was
  // applied in part. That the document can be read at all shows the same for the delete.
  EXPECT_EQ(*read("portfolios/" + id).get("status"), CloudValue("draft"));
}

TEST_F(PortfolioStore, UseCasesReachTheStoreThroughTheRepository) {
  addUser("u1");
  auto repository = std::make_shared<PortfolioRepositoryImpl>(datasource);
  const CreatePortfolioUseCase create(repository);
  const GetPortfoliosUseCase get(repository);
  const UpdatePortfolioUseCase update(repository);
  const PublishPortfolioUseCase publish(repository);
  const ArchivePortfolioUseCase archive(repository);
  const DeletePortfolioUseCase remove(repository);

  // The id is chosen before anything is stored, and two requests give different ids. The create
  // must then keep the given id instead of generating another.
  const QString id = create.newPortfolioId();
  EXPECT_NE(id, create.newPortfolioId());
  const auto made = run(create.call("u1", fullPortfolio(id)));
  ASSERT_TRUE(made.isRight()) << made.left().message().toStdString();
  EXPECT_EQ(made.right().id, id);
  PortfolioEntity renamed = made.right();
  renamed.name = "Renamed";
  ASSERT_TRUE(run(update.call("u1", renamed)).isRight());
  ASSERT_TRUE(run(publish.call("u1", id)).isRight());
  // Each step builds on what the one before it stored: the list below must show both the new name
  // and the last status, so no call may write back older data.
  ASSERT_TRUE(run(archive.call("u1", id)).isRight());
  const auto listed = run(get.call("u1"));
  ASSERT_TRUE(listed.isRight());
  ASSERT_EQ(listed.right().size(), 1u);
  EXPECT_EQ(listed.right()[0].name, "Renamed");
  EXPECT_EQ(listed.right()[0].status, PortfolioStatus::archived);
  ASSERT_TRUE(run(remove.call("u1", id)).isRight());
  // After the last portfolio is deleted, the list is a success with nothing in it.
  EXPECT_TRUE(run(get.call("u1")).right().empty());
}

}  // namespace
}  // namespace tarnovella
