// The start hands the data sources' queries to the document database: on the embedded backend each of them
// gets its index, for every collection it stands for, and the data sources' own reads then find theirs ready
// instead of making one of their own (which would mean a query that no one prepared).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>

#include "core/cloud/cloud_firestore.h"
#include "features/authentication/data/datasources/authentication_remote_datasource.h"
#include "features/authentication/data/datasources/cloud_account_document_store.h"
#include "features/digital_album/data/datasources/digital_album_remote_datasource.h"
#include "features/distribution/data/datasources/distribution_remote_datasource.h"
#include "features/home/data/datasources/home_remote_datasource.h"
#include "features/portfolio/data/datasources/portfolio_remote_data_source.h"
#include "frame/prepared_queries.h"
#include "support/cloud_channel_fixture.h"
#include "support/tasks.h"

namespace tarnovella {
namespace {

using testing::run;

class PreparedQueries : public testing::CloudChannelFixture {
 protected:
  // The collections with an index, one line per index.
  std::vector<std::string> indexed() {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    const QString file = QDir(data.path()).filePath("documents/documents.sqlite");
    EXPECT_EQ(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT parent, ready FROM index_definitions ORDER BY parent", -1, &st, nullptr),
              SQLITE_OK);
    while (st && sqlite3_step(st) == SQLITE_ROW)
      out.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) +
                    (sqlite3_column_int(st, 1) ? "" : " (unbuilt)"));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
};

TEST_F(PreparedQueries, EveryQueryOfTheDataSourcesFindsItsIndexPrepared) {
  CloudFirestore db(messenger);
  // An album with a page: the pages of albums have a collection to stand for.
  auto albums = std::make_shared<DigitalAlbumRemoteDatasource>();
  const auto album = run(albums->createAlbum("p1", "Wedding", std::nullopt));
  ASSERT_TRUE(album.isRight());
  const QString pages = "digital_albums/" + album.right().id + "/pages";
  run(db.collection(pages).doc("g1").set(CloudMap{{"order", int64_t{1}}}));

  run(prepareApplicationQueries());
  // The store's worker takes calls in turn: once a read sent after them answers, the indexes are recorded.
  run(db.doc("users/nobody").get());
  auto documents = cloud_plugins::CloudBackend::instance().documents();
  ASSERT_TRUE(documents);
  auto* store = dynamic_cast<cloud::EmbeddedDocumentStore*>(*documents);
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->finishIndexBuildsNow());
  const std::vector<std::string> prepared{
      "album_shares", "digital_albums", pages.toStdString(), "distributions", "portfolios", "user-access", "users"};
  EXPECT_EQ(indexed(), prepared);

  // The reads of every data source that queries by a field.
  HomeRemoteDatasource home(nullptr);
  EXPECT_TRUE(run(home.getProjects("u1")).isRight());
  EXPECT_TRUE(run(albums->getAlbumsByProject("p1")).isRight());
  const auto share = run(albums->createAlbumShare(album.right().id));
  EXPECT_TRUE(share.isRight()) << share.left().message().toStdString();
  PortfolioRemoteDataSourceImpl portfolios(nullptr);
  EXPECT_TRUE(run(portfolios.getPortfolios("u1")).isRight());
  DistributionRemoteDatasource distributions;
  (void)run(distributions.getDistribution("p1"));  // none yet: a failure, after its query
  AuthenticationRemoteDatasource accounts(makeCloudAccountDocumentStore(nullptr));
  (void)run(accounts.login("nobody@example.com", "secret"));  // no such account, after its query
  EXPECT_EQ(indexed(), prepared);
}

}  // namespace
}  // namespace tarnovella
