// The home data source, repository and use cases against the cloud stand-in.
#include "support/cloud_channel_fixture.h"

#include <memory>

#include "core/bloc/dev_log.h"
#include "core/cloud/cloud_firestore.h"

#include "features/home/data/datasources/home_remote_datasource.h"
#include "features/home/data/repositories/home_repository_impl.h"
#include "features/home/domain/usecases/create_project_usecase.h"
#include "features/home/domain/usecases/get_projects_usecase.h"
#include "features/home/domain/usecases/update_project_usecase.h"

namespace tarnovella {
namespace {

using testing::run;

QString text(const DocumentSnapshot& snap, const char* key) {
  const CloudValue* value = snap.get(QString::fromUtf8(key));
  return value && value->asString() ? QString::fromStdString(*value->asString()) : QStringLiteral("<none>");
}

// Takes the wall-clock time in the zone of the machine running the test, because dates are stored
// as text without a zone. The milliseconds are scaled to microseconds before micros is added: ms
// 250 and micros 123 give a fraction of .250123. Keep micros within 0 to 999, or it spills into
// the milliseconds.
DateTime localTime(int y, int mo, int d, int h, int mi, int s, int ms, int micros = 0) {
  const QDateTime local(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
  return DateTime::fromMicrosecondsSinceEpoch(local.toMSecsSinceEpoch() * 1000 + micros);
}

// The default instant has a non-zero microsecond part, so a store or parse step that keeps only
// milliseconds breaks the comparisons. Both dates start equal; a test that needs them to differ
// changes updatedAt itself.
ProjectEntity project(QString id, QString name, DateTime created = localTime(2024, 5, 17, 9, 30, 15, 250, 123)) {
  ProjectEntity p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.imageUrl = QStringLiteral("https://picsum.photos/200/300?random=1");
  p.createdAt = created;
  p.updatedAt = created;
  return p;
}

// Runs the real data source against the backend behind the messenger of the base fixture. Tests
// seed documents through the same CloudFirestore that the data source reads, then check both the
// returned result and the stored documents.
class HomeDatasource : public testing::CloudChannelFixture {
 protected:
  // The base class goes first because db is built on its messenger.
  void SetUp() override {
    CloudChannelFixture::SetUp();
    db = std::make_unique<CloudFirestore>(messenger);
    datasource = std::make_shared<HomeRemoteDatasource>(db.get());
  }
  // Reverse order of SetUp. The data source holds a bare pointer to db, so it has to go before db
  // does. Repositories that share the data source are locals or temporaries of a test body and are
  // already gone here.
  void TearDown() override {
    datasource.reset();
    db.reset();
    CloudChannelFixture::TearDown();
  }

  // One shared instance serves the whole process, so fault rules set here act on the calls that db
  // makes, and a rule left unused would stay for later calls.
  static cloud_plugins::CloudBackend& backend() { return cloud_plugins::CloudBackend::instance(); }
  void put(const QString& path, CloudMap data) { run(db->doc(path).set(std::move(data))); }
  DocumentSnapshot read(const QString& path) { return run(db->doc(path).get()); }

  // Needed before a successful createProject, which refuses an unknown user. Listing works without
  // this document.
  void addUser(const QString& userId) { put("users/" + userId, CloudMap{{"id", userId.toStdString()}}); }
  // The record id is a separate argument so that two records can name the same project, and so
  // that a test decides how the records sort.
  void addAccess(const QString& docId, const QString& userId, const QString& projectId) {
    put("user-access/" + docId, CloudMap{{"userId", userId.toStdString()},
                                         {"projectId", projectId.toStdString()},
                                         {"role", "admin"},
                                         {"createdAt", int64_t{1}}});
  }
  // Stores the project document alone. It is listed for a user once addAccess has written a record
  // that names it.
  void addProject(const ProjectEntity& p) { put("projects/" + p.id, p.toMap()); }

  // Whether getProjects sends at most `queries` queries: the calls after them fail.
  bool listsWithin(const QString& userId, int queries) {
    // Starts from an empty rule set, so that the count depends on the two rules below and nothing
    // else.
    backend().faults().clear();
    // The zero-delay rule uses up the allowed number of queries without harming them, and the
    // failure rule then meets the next one. With queries = 4, the fifth query fails; with 0 this
    // rule is skipped and the first query fails. A pass with n and a failure with n - 1 together
    // prove exactly n queries.
    if (queries > 0) backend().faults().slowNext("query", queries, 0);
    backend().faults().failNext("query", 1, "unavailable", "one query too many");
    const bool ok = run(datasource->getProjects(userId)).isRight();
    // When the read stays within its allowance, the failure rule has not been used and would hit
    // the next query of the test.
    backend().faults().clear();
    return ok;
  }

  // Declared before datasource, which points into it, so that plain member destruction also runs
  // in the right order.
  std::unique_ptr<CloudFirestore> db;
  std::shared_ptr<HomeRemoteDatasource> datasource;
};

// Another user's record and project are in the store, so the empty list comes from filtering by
// user and not from an empty store.
TEST_F(HomeDatasource, AUserWithoutAccessRecordsGetsAnEmptyListFromOneQuery) {
  addAccess("u2_p1", "u2", "p1");
  addProject(project("p1", "Someone else's"));
  const auto result = run(datasource->getProjects("u1"));
  ASSERT_TRUE(result.isRight()) << result.left().message().toStdString();
  EXPECT_TRUE(result.right().empty());
  EXPECT_TRUE(listsWithin("u1", 1));
  // Together with the line above this fixes the count at one: with no project ids found, no
  // project query is sent.
  EXPECT_FALSE(listsWithin("u1", 0));
}

// The 25 ids need more than two full groups, so the test covers full groups as well as a shorter
// last one.
TEST_F(HomeDatasource, ManyAccessRecordsAreReadInGroupsOfTen) {
  for (int i = 0; i < 25; ++i) {
    // Pads the number to two digits, giving p00 to p24, so the text order of the ids matches their
    // number order.
    const QString id = QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0'));
    addAccess("u1_" + id, "u1", id);
    addProject(project(id, "Project " + id));
  }
  addProject(project("p99", "No access to this one"));
  const auto result = run(datasource->getProjects("u1"));
  ASSERT_TRUE(result.isRight()) << result.left().message().toStdString();
  ASSERT_EQ(result.right().size(), 25u);
  // The size check above would also pass with one project repeated and another lost; 25 distinct
  // ids rule that out.
  std::set<QString> ids;
  for (const auto& p : result.right()) ids.insert(p.id);
  EXPECT_EQ(ids.size(), 25u);
  EXPECT_FALSE(ids.contains("p99"));
  // One access query and three project queries (10, 10 and 5 ids).
  EXPECT_TRUE(listsWithin("u1", 4));
  // With three queries allowed, the last group of five ids fails and takes the whole read with it,
  // so the count is four and not fewer.
  EXPECT_FALSE(listsWithin("u1", 3));
}

// Ten records fill the first group with p00 to p09, and the eleventh names p00 again. A repeat
// inside one group would be merged by the query itself, so the repeat has to fall into another
// group to show that the results are merged across groups.
TEST_F(HomeDatasource, AProjectNamedTwiceIsListedOnceAtItsFirstPlace) {
  for (int i = 0; i < 10; ++i) {
    const QString id = QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0'));
    addAccess(QStringLiteral("u1_a%1").arg(i, 2, 10, QLatin1Char('0')), "u1", id);
    addProject(project(id, "Project " + id));
  }
  addAccess("u1_a10", "u1", "p00");  // lands in the second group
  const auto result = run(datasource->getProjects("u1"));
  ASSERT_TRUE(result.isRight()) << result.left().message().toStdString();
  ASSERT_EQ(result.right().size(), 10u);
  // The first mention decides the place: p00 stays at the front instead of moving to the end with
  // its second mention.
  EXPECT_EQ(result.right().front().id, "p00");
}

// Covers three stored forms: a timestamp value, text with a zone or offset, and text without a
// zone, which is read as local time.
TEST_F(HomeDatasource, StoredDatesOfEveryKindReadAsTheSameInstants) {
  addAccess("u1_ts", "u1", "ts");
  addAccess("u1_zone", "u1", "zone");
  addAccess("u1_local", "u1", "local");
  // This is 2024-05-17 09:30:15.250123 UTC, the instant that both the timestamp and the text
  // ending in Z below stand for.
  const qint64 micros = 1'715'938'215'250'123;
  put("projects/ts", CloudMap{{"id", "ts"},
                              {"name", "Stamped"},
                              {"imageUrl", ""},
                              {"createdAt", CloudTimestamp{1'715'938'215, 250'123'999}.toValue()},
                              {"updatedAt", CloudTimestamp{1'715'938'215, 0}.toValue()}});
  put("projects/zone", CloudMap{{"id", "zone"},
                                {"name", "Zoned"},
                                {"imageUrl", ""},
                                {"createdAt", "2024-05-17T09:30:15.250123Z"},
                                {"updatedAt", "2024-05-17T11:30:15.250+02:00"}});
  // Written through toMap as text without a zone and read back as local time. Late on the last day
  // of the year, a shift by a zone offset would change the day or even the year.
  const DateTime local = localTime(2023, 12, 31, 23, 59, 59, 999);
  addProject(project("local", "Local", local));
  const auto result = run(datasource->getProjects("u1"));
  ASSERT_TRUE(result.isRight()) << result.left().message().toStdString();
  // Keyed by id so the checks do not depend on list order. The size is checked first because
  // operator[] would quietly add an empty model for a missing id.
  std::map<QString, ProjectModel> byId;
  for (const auto& p : result.right()) byId[p.id] = p;
  ASSERT_EQ(byId.size(), 3u);
  // The 250,123,999 nanoseconds are cut to 250,123 microseconds; rounding would give 250,124 and
  // fail here.
  EXPECT_EQ(byId["ts"].createdAt.microsecondsSinceEpoch(), micros);
  EXPECT_EQ(byId["ts"].updatedAt.microsecondsSinceEpoch(), 1'715'938'215'000'000);
  EXPECT_EQ(byId["ts"].imageUrl, "");
  EXPECT_EQ(byId["zone"].createdAt.microsecondsSinceEpoch(), micros);
  // 11:30:15.250 at +02:00 is 09:30:15.250 UTC, so the offset is subtracted and not ignored.
  EXPECT_EQ(byId["zone"].updatedAt.microsecondsSinceEpoch(), 1'715'938'215'250'000);
  EXPECT_EQ(byId["local"].createdAt, local);
  EXPECT_EQ(byId["local"].createdAt.toString(), "2023-12-31 23:59:59.999");
}

// Other writers store these documents too: one that does not read leaves out only itself, named in the log.
TEST_F(HomeDatasource, ADamagedRecordIsLeftOutAndNamedAndTheOthersAreListed) {
  // The first three cases damage the project document and differ in how. The last damages the
  // access record instead, so its project map stays empty and is not written.
  struct Case {
    const char* what;
    CloudMap project;
    const char* logged;
    bool accessWithoutId = false;
  };
  const std::vector<Case> cases = {
      {"no imageUrl",
       CloudMap{{"id", "bad"},
                {"name", "B"},
                {"createdAt", "2024-01-01T00:00:00.000"},
                {"updatedAt", "2024-01-01T00:00:00.000"}},
       "Project bad"},
      {"name not text",
       CloudMap{{"id", "bad"},
                {"name", int64_t{7}},
                {"imageUrl", ""},
                {"createdAt", "2024-01-01T00:00:00.000"},
                {"updatedAt", "2024-01-01T00:00:00.000"}},
       "Project bad"},
      {"unparsable date",
       CloudMap{{"id", "bad"},
                {"name", "B"},
                {"imageUrl", ""},
                {"createdAt", "yesterday"},
                {"updatedAt", "2024-01-01T00:00:00.000"}},
       "Project bad"},
      {"access record without projectId", CloudMap{}, "Access record u1_bad", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs an empty store. The backend is closed before its directory is removed and
    // made again, so that it does not go on working with the deleted files.
    backend().close();
    QDir(data.path()).removeRecursively();
    QDir().mkpath(data.path());
    addAccess("u1_a", "u1", "a");
    addProject(project("a", "First"));
    // The sound records sort on both sides of u1_bad, which shows that reading goes on after the
    // damaged one.
    addAccess("u1_c", "u1", "c");
    addProject(project("c", "Third"));
    if (c.accessWithoutId) {
      put("user-access/u1_bad", CloudMap{{"userId", "u1"}, {"role", "admin"}});
    } else {
      addAccess("u1_bad", "u1", "bad");
      put("projects/bad", c.project);
    }
    // Created anew for each case, so a line logged by an earlier case cannot satisfy the check
    // below.
    DevLogCapture log;
    // Goes through the repository and the use case rather than straight to the data source, so the
    // count of unreadable records must survive the conversion to the domain list.
    const auto result = run(GetProjectsUseCase(std::make_shared<HomeRepositoryImpl>(datasource)).call("u1"));
    ASSERT_TRUE(result.isRight()) << result.left().message().toStdString();
    std::set<QString> ids;
    for (const auto& p : result.right()) ids.insert(p.id);
    EXPECT_EQ(ids, (std::set<QString>{"a", "c"}));
    EXPECT_EQ(result.right().unreadable, 1);
    const QString prefix = QStringLiteral("⚠️ %1 could not be read and is left out: ").arg(c.logged);
    EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(), [&](const QString& l) {
      // The line must be longer than the prefix, so that a reason follows the colon.
      return l.startsWith(prefix) && l.size() > prefix.size();
    })) << log.lines().join("\n").toStdString();
  }

  // A query that fails is no list: the whole read fails.
  for (int queries : {0, 1}) {
    // With 0 the access query fails. With 1 that query passes and the project query after it
    // fails; records a and c of the last case are still stored, so there are ids to ask for.
    if (queries > 0) backend().faults().slowNext("query", queries, 0);
    backend().faults().failNext("query", 1, "unavailable", "offline");
    const auto failed = run(datasource->getProjects("u1"));
    backend().faults().clear();
    ASSERT_TRUE(failed.isLeft());
    EXPECT_TRUE(failed.left().message().startsWith("Failed to fetch projects: "));
  }
}

// Pins the stored format, which other readers of these documents depend on: dates as local text
// without a zone, and an access record whose id is the user id and the project id joined by an
// underscore.
TEST_F(HomeDatasource, CreateWritesBothDocumentsInTheirStoredForms) {
  addUser("u1");
  const ProjectEntity p = project("1715938215250", "Lakeside wedding");
  const auto result = run(datasource->createProject("u1", p));
  ASSERT_TRUE(result.isRight()) << result.left().message().toStdString();
  EXPECT_TRUE(result.right());

  const DocumentSnapshot stored = read("projects/1715938215250");
  ASSERT_TRUE(stored.exists);
  EXPECT_EQ(text(stored, "id"), "1715938215250");
  EXPECT_EQ(text(stored, "name"), "Lakeside wedding");
  EXPECT_EQ(text(stored, "createdAt"), "2024-05-17T09:30:15.250123");
  EXPECT_EQ(text(stored, "updatedAt"), "2024-05-17T09:30:15.250123");
  std::vector<std::string> keys;
  // Collects the keys in stored order, so the comparison catches an extra or missing field as well
  // as a changed order.
  for (const auto& [key, value] : stored.data) keys.push_back(*key.asString());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "imageUrl", "createdAt", "updatedAt"}));

  const DocumentSnapshot access = read("user-access/u1_1715938215250");
  ASSERT_TRUE(access.exists);
  EXPECT_EQ(text(access, "userId"), "u1");
  EXPECT_EQ(text(access, "projectId"), "1715938215250");
  EXPECT_EQ(text(access, "role"), "admin");
  const CloudValue* created = access.get("createdAt");
  // The access record keeps its creation time as an integer of milliseconds since the epoch,
  // unlike the text dates of the project, so the type is checked before the value.
  ASSERT_TRUE(created && created->is<int64_t>());
  // Allows a minute between the write and this check. Present-day millisecond counts fit in a
  // double without loss.
  EXPECT_NEAR(double(*created->asInteger()), double(QDateTime::currentMSecsSinceEpoch()), 60'000.0);

  const auto listed = run(datasource->getProjects("u1"));
  ASSERT_TRUE(listed.isRight());
  ASSERT_EQ(listed.right().size(), 1u);
  // Full equality after a round trip through the text form, microseconds included.
  EXPECT_EQ(listed.right().front(), p.toModel());
}

TEST_F(HomeDatasource, CreateForAnUnknownUserWritesNothing) {
  const auto result = run(datasource->createProject("ghost", project("p1", "Lost")));
  ASSERT_TRUE(result.isLeft());
  EXPECT_TRUE(result.left().is<ServerFailure>());
  // This message stands without the "Failed to create new project: " prefix that a failed write
  // gets.
  EXPECT_EQ(result.left().message(), "User not found");
  EXPECT_FALSE(read("projects/p1").exists);
  EXPECT_FALSE(read("user-access/ghost_p1").exists);
}

// The same project id is sent three times: twice by its owner and once by another user. An
// existing document alone therefore does not decide the outcome.
TEST_F(HomeDatasource, CreateIsCreateOnly) {
  addUser("u1");
  addUser("u2");
  const ProjectEntity mine = project("1700000000000", "Mine");
  ASSERT_TRUE(run(datasource->createProject("u1", mine)).isRight());

  // A repeat of a create that went through (an attempt that timed out, then tried again) succeeds.
  const auto again = run(datasource->createProject("u1", mine));
  ASSERT_TRUE(again.isRight()) << again.left().message().toStdString();
  EXPECT_TRUE(again.right());

  // Another studio's create in the same millisecond is refused and changes nothing.
  const auto clash = run(datasource->createProject("u2", project("1700000000000", "Theirs")));
  ASSERT_TRUE(clash.isLeft());
  EXPECT_TRUE(clash.left().is<ServerFailure>());
  EXPECT_TRUE(clash.left().message().startsWith("Failed to create new project: "))
      << clash.left().message().toStdString();
  EXPECT_TRUE(clash.left().message().contains("already exists"));
  EXPECT_EQ(text(read("projects/1700000000000"), "name"), "Mine");
  EXPECT_FALSE(read("user-access/u2_1700000000000").exists);
  // The refused create left no access record for u2, so the first user's project does not show up
  // in the second user's list.
  EXPECT_TRUE(run(datasource->getProjects("u2")).right().empty());

  // A failed write stores neither document, and says so.
  backend().faults().failNext("commit", 1, "unavailable", "disk full");
  // A single fault on the commit is enough to stop both writes, so a project cannot be stored
  // without its access record here.
  const auto failed = run(datasource->createProject("u1", project("1700000000001", "Later")));
  ASSERT_TRUE(failed.isLeft());
  EXPECT_TRUE(failed.left().message().startsWith("Failed to create new project: "));
  EXPECT_FALSE(read("projects/1700000000001").exists);
  EXPECT_FALSE(read("user-access/u1_1700000000001").exists);
}

// Three outcomes in turn: no access record, both documents present, and an access record whose
// project does not exist.
TEST_F(HomeDatasource, UpdateNeedsTheAccessRecordAndTheProject) {
  addUser("u1");
  ProjectEntity p = project("p1", "Before");
  ASSERT_TRUE(run(datasource->createProject("u1", p)).isRight());

  ProjectModel renamed = p.toModel();
  renamed.name = "After";
  renamed.updatedAt = localTime(2025, 1, 2, 3, 4, 5, 6);
  const auto denied = run(datasource->updateProject("u2", renamed));
  ASSERT_TRUE(denied.isLeft());
  EXPECT_EQ(denied.left().message(), "You don't have access to this project");
  EXPECT_EQ(text(read("projects/p1"), "name"), "Before");

  const auto ok = run(datasource->updateProject("u1", renamed));
  ASSERT_TRUE(ok.isRight()) << ok.left().message().toStdString();
  EXPECT_EQ(text(read("projects/p1"), "name"), "After");
  // A time with no microsecond part is stored with three decimals, while the untouched createdAt
  // keeps its six.
  EXPECT_EQ(text(read("projects/p1"), "updatedAt"), "2025-01-02T03:04:05.006");
  EXPECT_EQ(text(read("projects/p1"), "createdAt"), "2024-05-17T09:30:15.250123");

  // The record lets the request past the access check, so the failure comes from the update
  // itself, which must not create the missing document.
  addAccess("u1_gone", "u1", "gone");
  ProjectModel gone = renamed;
  gone.id = "gone";
  const auto missing = run(datasource->updateProject("u1", gone));
  ASSERT_TRUE(missing.isLeft());
  EXPECT_TRUE(missing.left().message().startsWith("Failed to update project: "))
      << missing.left().message().toStdString();
  EXPECT_FALSE(read("projects/gone").exists);
}

TEST_F(HomeDatasource, UseCasesReachTheStoreThroughTheRepository) {
  addUser("u1");
  auto repository = std::make_shared<HomeRepositoryImpl>(datasource);
  CreateProjectUseCase create(repository);
  GetProjectsUseCase get(repository);
  UpdateProjectUseCase update(repository);
  ProjectEntity p = project("p1", "Studio day");
  ASSERT_TRUE(run(create.call("u1", p)).isRight());
  // Only the name changes, so the comparison at the end also shows that the image address and both
  // dates come back as they were sent.
  p.name = "Studio night";
  ASSERT_TRUE(run(update.call("u1", p)).isRight());
  const auto listed = run(get.call("u1"));
  ASSERT_TRUE(listed.isRight());
  ASSERT_EQ(listed.right().size(), 1u);
  EXPECT_EQ(listed.right().front(), p);

  backend().faults().failNext("query", 1, "unavailable", "offline");
  const auto failed = run(get.call("u1"));
  ASSERT_TRUE(failed.isLeft());
  // The data source's message reaches the caller of the use case with its beginning intact.
  EXPECT_TRUE(failed.left().message().startsWith("Failed to fetch projects: "));
}

}  // namespace
}  // namespace tarnovella
