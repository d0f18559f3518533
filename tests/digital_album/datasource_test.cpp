// The album data source and its repository on the cloud stand-in: both page layouts, page operations,
// files, shares, generation, and operations that overlap on one album.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include "core/bloc/dev_log.h"
#include "core/config/app_config.h"
#include "features/digital_album/domain/services/album_page_order.h"
#include "support/album_store_fixture.h"

namespace tarnovella {
namespace {

using testing::albumOfCount;
using testing::albumRecord;
using testing::albumWithPages;
using testing::jpegBytes;
using testing::pageRecord;
using testing::run;

// Keeps the sequence of the list, so comparing the result with ids({...}) checks the order of the
// pages as well as which pages are there.
std::vector<QString> idsOf(const AlbumPageList& pages) {
  std::vector<QString> ids;
  for (const AlbumPageEntity& page : pages) ids.push_back(page.id);
  return ids;
}
// Reads the stored order numbers instead of list positions, so a gap shows: after removing the
// second of three pages the result is {1, 3}, not {1, 2}.
std::vector<qint64> ordersOf(const AlbumPageList& pages) {
  std::vector<qint64> orders;
  for (const AlbumPageEntity& page : pages) orders.push_back(page.order);
  return orders;
}
// Builds the same type that idsOf returns, so that EXPECT_EQ can compare the two directly.
// Sequence and duplicates are kept as written.
std::vector<QString> ids(std::initializer_list<const char*> list) {
  std::vector<QString> out;
  for (const char* id : list) out.push_back(QString::fromUtf8(id));
  return out;
}

// Takes the value of the "token" query parameter. An address without one gives an empty string,
// which linesWithTokens reports as a test failure.
QString tokenOf(const QString& address) { return QUrlQuery(QUrl(address)).queryItemValue("token"); }

// Every line that holds one of the tokens.
QStringList linesWithTokens(const QStringList& lines, const QStringList& addresses) {
  // A line that holds two of the tokens is listed twice. That does no harm, since the callers only
  // ask whether the result is empty.
  QStringList found;
  for (const QString& address : addresses) {
    const QString token = tokenOf(address);
    // An empty token is contained in every string, so such an address would match each log line.
    // This check names the address that caused it; being an EXPECT, it lets the loop go on.
    EXPECT_FALSE(token.isEmpty()) << address.toStdString();
    for (const QString& line : lines)
      if (line.contains(token)) found << line;
  }
  return found;
}

// Adds waiting on the log to the store fixture. A migration or a held write goes on outside the
// call a test has just run, so its progress is followed through the lines the data source logs.
class AlbumDatasource : public testing::AlbumStore {
 protected:
  // Waits (in real time, briefly) until the listing's migration of the album has ended.
  bool migrationEnded(const DevLogCapture& log, const QString& albumId) {
    // True means only that the migration is over, whether it succeeded, failed or found documents
    // already there; a test that needs success must check for it separately. qWaitFor keeps
    // handling events meanwhile, so the work can go on. False means that ten seconds passed
    // without any of these lines.
    return QTest::qWaitFor(
        [&] {
          for (const QString& line : log.lines())
            if (line.contains("migrated") && line.endsWith(albumId)) return true;
          // These two endings are matched without the album id, so the capture must hold no such
          // line from an earlier migration. Use a new or cleared capture for each wait.
          for (const QString& line : log.lines())
            if (line.startsWith("Failed to migrate album pages: ") || line.startsWith("Subcollection already has"))
              return true;
          return false;
        },
        10000);
  }

  // Waits until the album has been read `reads` times by the data source: the write that follows each read
  // has then been sent.
  bool writesHeldAfterReads(const DevLogCapture& log, const QString& albumId, int reads) {
    return QTest::qWaitFor(
        [&] {
          // Counts the lines since the capture was created or last cleared, so the capture has to
          // exist before the operation starts. The id goes into the pattern unescaped, which suits
          // plain ids such as "a1".
          return log.lines().filter(QRegularExpression("^Album " + albumId + ": pages read from ")).size() >= reads;
        },
        10000);
  }

  // Reads the page documents straight from the database, so it shows what was written and not what
  // the data source returned. The order is dereferenced unchecked: each page document must have a
  // whole number there.
  std::map<QString, qint64> storedOrders(const QString& albumId) {
    std::map<QString, qint64> orders;
    for (const DocumentSnapshot& doc : run(db->collection("digital_albums/" + albumId + "/pages").get()).docs)
      orders[doc.id()] = *doc.get("order")->asInteger();
    return orders;
  }

  // The album document without the keys a page operation may change.
  CloudMap albumKeysBesidesPages(const QString& albumId) {
    // Taken before and after an operation, two of these maps must be equal. That shows that keys
    // such as the PDF link, the share link and the status were not rewritten along with the pages.
    CloudMap data = read("digital_albums/" + albumId).data;
    data.erase(CloudValue("pages"));
    data.erase(CloudValue("updatedAt"));
    return data;
  }
};

// --- reading and the two page layouts ---

TEST_F(AlbumDatasource, PageDocumentsAreTheTruthAndAreReadInOrder) {
  // The pages are passed as 3, 1, 2, so a result of a, b, c cannot come from the sequence in which
  // they were given.
  DigitalAlbumModel album = albumWithPages("a1", {{"c", 3}, {"a", 1}, {"b", 2}});
  putAlbum(album);
  // An array that says something else is only a copy.
  CloudMap data = read("digital_albums/a1").data;
  data.insert_or_assign("pages", CloudList{pageRecord("stale", 1).toMap()});
  put("digital_albums/a1", data);

  DevLogCapture log;
  const auto one = run(datasource->getAlbum("a1"));
  ASSERT_TRUE(one.isRight()) << one.left().message().toStdString();
  EXPECT_EQ(idsOf(one.right().pages), ids({"a", "b", "c"}));
  const auto listed = run(datasource->getAlbumsByProject("p1"));
  ASSERT_TRUE(listed.isRight()) << listed.left().message().toStdString();
  ASSERT_EQ(listed.right().size(), 1u);
  EXPECT_EQ(idsOf(listed.right()[0].pages), ids({"a", "b", "c"}));
  // Compares whole pages and not just ids: reading one album and listing a project must give the
  // same content.
  EXPECT_EQ(listed.right()[0].pages.items(), one.right().pages.items());
  EXPECT_FALSE(log.contains("Triggering migration to subcollection"));
  // The array entry "stale" must not have become a document, which would make it part of the album
  // from then on.
  EXPECT_EQ(pageDocumentIds("a1"), ids({"a", "b", "c"}));

  // A project without albums is an empty list and no failure, while a single album that does not
  // exist is a failure with its own message.
  const auto none = run(datasource->getAlbumsByProject("nobody"));
  ASSERT_TRUE(none.isRight());
  EXPECT_TRUE(none.right().empty());
  const auto missing = run(datasource->getAlbum("ghost"));
  ASSERT_TRUE(missing.isLeft());
  EXPECT_EQ(missing.left().message(), "Album not found");
}

TEST_F(AlbumDatasource, AnArrayAloneIsReadThenMovedIntoPageDocuments) {
  // Array order, not page order, until the pages are documents.
  const DigitalAlbumModel older = albumWithPages("a1", {{"b", 2}, {"a", 1}, {"c", 3}});
  putOlderAlbum(older);
  // Album a2 has no "pages" key at all. It must read as an album with no pages, and there is
  // nothing to migrate.
  CloudMap empty = albumRecord("a2").toMap();
  empty.erase(CloudValue("pages"));
  put("digital_albums/a2", empty);

  DevLogCapture log;
  const auto first = run(datasource->getAlbumsByProject("p1"));
  ASSERT_TRUE(first.isRight()) << first.left().message().toStdString();
  ASSERT_EQ(first.right().size(), 2u);
  EXPECT_EQ(idsOf(first.right()[0].pages), ids({"b", "a", "c"}));
  EXPECT_TRUE(first.right()[1].pages.empty());
  // The listing returns the array's pages without waiting for the migration it starts, so the
  // documents can be checked only after this wait.
  ASSERT_TRUE(migrationEnded(log, "a1"));
  EXPECT_TRUE(log.contains("Successfully migrated 3 pages to subcollection for album a1"));
  EXPECT_FALSE(log.contains("Starting migration for album a2"));

  // The documents hold the array's maps as they were; the array itself is left alone.
  EXPECT_EQ(pageDocumentIds("a1"), ids({"a", "b", "c"}));
  // The stored map is compared as a whole, so a migration that dropped or rewrote a field would
  // show here.
  EXPECT_EQ(read("digital_albums/a1/pages/b").data, pageRecord("b", 2).toMap());
  EXPECT_EQ(arrayIds("a1"), ids({"b", "a", "c"}));

  // Without clearing, the line logged by the first listing would still be there and the check
  // below that no migration is triggered would fail.
  log.clear();
  const auto second = run(datasource->getAlbumsByProject("p1"));
  ASSERT_TRUE(second.isRight());
  // The same album now comes back as a, b, c, by page order, where the first listing gave b, a, c
  // from the array.
  EXPECT_EQ(idsOf(second.right()[0].pages), ids({"a", "b", "c"}));
  EXPECT_FALSE(log.contains("Triggering migration to subcollection"));

  // An array element without a text id fails the whole migration before anything is written.
  CloudMap broken = albumRecord("a3").toMap();
  CloudMap noId = pageRecord("x", 2).toMap();
  noId.insert_or_assign("id", int64_t{5});
  // The good page stands before the damaged one. A migration that wrote page by page would leave a
  // document "ok" behind, so the empty collection below shows that the ids are checked first.
  broken.insert_or_assign("pages", CloudList{pageRecord("ok", 1).toMap(), noId});
  put("digital_albums/a3", broken);
  // The outcome is read from the documents and the log, not from what the call gives back.
  run(datasource->migrateAlbumPagesToSubcollection("a3"));
  EXPECT_TRUE(pageDocumentIds("a3").empty());
  EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(),
                          [](const QString& l) { return l.startsWith("Failed to migrate album pages: "); }));
}

// Other writers store these documents too: one that does not read leaves out only itself, named in the log.
TEST_F(AlbumDatasource, ADamagedAlbumOrPageIsLeftOutOfTheListingAndNamed) {
  // Builds the document of page "x" with order 2 and applies one change to it, so each damaged
  // page differs from a good one in a single field.
  const auto pageWith = [](auto change) {
    CloudMap page = pageRecord("x", 2).toMap();
    change(page);
    return page;
  };
  // Each case damages either the album document or page "x" and leaves the other as it should be.
  // A damaged album is dropped whole; a damaged page is dropped alone and its album stays listed.
  const struct {
    const char* what;
    std::function<void(CloudMap& album)> damageAlbum;  // on album "b", whose pages are "p1" and "x"
    CloudMap pageX;                                    // the page document "x" of album "b"
    const char* logged;                                // the record the log names
    bool albumLeftOut;
  } cases[] = {
      {"a name that is a number", [](CloudMap& m) { m.insert_or_assign("name", int64_t{5}); },
       pageRecord("x", 2).toMap(), "Album b", true},
      {"a creation time that is a list", [](CloudMap& m) { m.insert_or_assign("createdAt", CloudList{}); },
       pageRecord("x", 2).toMap(), "Album b", true},
      {"a pages field that is not a list", [](CloudMap& m) { m.insert_or_assign("pages", "p1"); },
       pageRecord("x", 2).toMap(), "Album b", true},
      {"a page document without an id", [](CloudMap&) {}, pageWith([](CloudMap& m) { m.erase(CloudValue("id")); }),
       "Page x of album b", false},
      {"a page document whose image is a number", [](CloudMap&) {},
       pageWith([](CloudMap& m) { m.insert_or_assign("imageUrl", int64_t{7}); }), "Page x of album b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Albums "a" and "c" are sound in each case, so the test also shows that a damaged neighbour
    // between them does not cut the listing short.
    putAlbum(albumOfCount("a", 1));
    putAlbum(albumOfCount("b", 1));
    putAlbum(albumOfCount("c", 1));
    CloudMap b = read("digital_albums/b").data;
    c.damageAlbum(b);
    put("digital_albums/b", b);
    put("digital_albums/b/pages/x", c.pageX);

    DevLogCapture log;
    const auto listed = run(datasource->getAlbumsByProject("p1"));
    ASSERT_TRUE(listed.isRight()) << listed.left().message().toStdString();
    std::vector<QString> albums;
    for (const DigitalAlbumModel& album : listed.right()) albums.push_back(album.id);
    const QString prefix = QStringLiteral("⚠️ %1 could not be read and is left out: ").arg(c.logged);
    // The line must be longer than the prefix: a reason has to follow, but its wording is left
    // open.
    EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(), [&](const QString& l) {
      return l.startsWith(prefix) && l.size() > prefix.size();
    })) << log.lines().join("\n").toStdString();
    if (c.albumLeftOut) {
      EXPECT_EQ(albums, ids({"a", "c"}));
      // Counts the albums left out of the listing. The count on an album's page list, checked in
      // the other branch, is separate and covers only that album's pages.
      EXPECT_EQ(listed.right().unreadable, 1);
      // Asked for alone, it is still a failure that says why.
      const auto one = run(datasource->getAlbum("b"));
      ASSERT_TRUE(one.isLeft());
      EXPECT_TRUE(one.left().message().startsWith("Failed to get digital album: "));
    } else {
      EXPECT_EQ(albums, ids({"a", "b", "c"}));
      EXPECT_EQ(listed.right().unreadable, 0);
      EXPECT_EQ(idsOf(listed.right()[1].pages), ids({"p1"}));
      EXPECT_EQ(listed.right()[1].pages.unreadable(), 1);
      // The page operations keep saying so, and never touch the page they could not read.
      const auto added =
          run(datasource->addPageToAlbum({.albumId = "b", .imageUrl = "https://images.example/n.jpg", .order = 3}));
      ASSERT_TRUE(added.isRight()) << added.left().message().toStdString();
      // Page "p1" and the new page make two. The unreadable page "x" is not among them, but it is
      // still counted by unreadable().
      EXPECT_EQ(added.right().pages.size(), 2u);
      EXPECT_EQ(added.right().pages.unreadable(), 1);
      // The stored map must be the very one put there, so adding a page may neither repair nor
      // delete a document it could not read.
      EXPECT_EQ(read("digital_albums/b/pages/x").data, c.pageX);
    }
    // The cases share one database, so each cleans up after itself. The page documents are removed
    // one by one as well as the album; otherwise page "x" would turn up again in the next case.
    for (const char* id : {"a", "b", "c"}) {
      const QString album = QStringLiteral("digital_albums/") + id;
      for (const DocumentSnapshot& doc : run(db->collection(album + "/pages").get()).docs) run(doc.reference.remove());
      run(db->doc(album).remove());
    }
  }

  // A query that fails is no list: the whole read fails.
  putAlbum(albumOfCount("a", 1));
  // Makes the next query fail. The caller must get a failure and not an empty list, or it could
  // not tell a project without albums from one that could not be read.
  faults().failNext("query", 1, "unavailable", "The service is currently unavailable.");
  const auto failed = run(datasource->getAlbumsByProject("p1"));
  ASSERT_TRUE(failed.isLeft());
  EXPECT_TRUE(failed.left().message().startsWith("Failed to get albums: ")) << failed.left().message().toStdString();

  // A page document without an order is not found by the ordered read, so it is not part of the album.
  putAlbum(albumOfCount("a1", 2));
  CloudMap unordered = pageRecord("u", 1).toMap();
  unordered.erase(CloudValue("order"));
  put("digital_albums/a1/pages/u", unordered);
  const auto album = run(datasource->getAlbum("a1"));
  ASSERT_TRUE(album.isRight()) << album.left().message().toStdString();
  EXPECT_EQ(idsOf(album.right().pages), ids({"p1", "p2"}));
}

// --- page operations ---

TEST_F(AlbumDatasource, AddingAPageStoresItsDocumentAndTheFirstFiveInTheArray) {
  // An album that is ready, with a PDF, a share link and a PIN, has the most to lose: adding a
  // page must leave all of these as they are.
  DigitalAlbumModel album = albumOfCount("a1", 7, AlbumStatus::ready);
  album.pdfUrl = "https://files.example/a1.pdf";
  album.shareUrl = "https://web.example/app/albums/123456";
  album.sharePin = "123456";
  putAlbum(album);
  const CloudMap before = albumKeysBesidesPages("a1");

  const auto added = run(datasource->addPageToAlbum({.albumId = "a1",
                                                     .imageUrl = "https://images.example/new.jpg",
                                                     .thumbnailUrl = std::nullopt,
                                                     .order = 8,
                                                     .fileName = QString("page_8.jpg"),
                                                     .fileSizeBytes = 2048}));
  ASSERT_TRUE(added.isRight()) << added.left().message().toStdString();
  ASSERT_EQ(added.right().pages.size(), 8u);
  const AlbumPageEntity& page = added.right().pages.back();
  // The id is made by the data source, as the call passes none, and it must be a random (version
  // 4) UUID.
  EXPECT_EQ(QUuid::fromString(page.id).version(), QUuid::Random);
  EXPECT_EQ(page.order, 8);
  // The stored document must be exactly the map of the returned page, so the caller already holds
  // what a later read will give.
  EXPECT_EQ(read("digital_albums/a1/pages/" + page.id).data, AlbumPageModel(page).toMap());
  // The new page is the eighth by order and the array takes the first five, so the array still
  // ends at p5.
  EXPECT_EQ(arrayIds("a1"), ids({"p1", "p2", "p3", "p4", "p5"}));
  // Only the array and the time changed.
  EXPECT_EQ(albumKeysBesidesPages("a1"), before);
  // The returned album must carry the same time that was written, not one taken separately.
  EXPECT_EQ(storedText("digital_albums/a1", "updatedAt"), added.right().updatedAt.toIso8601String());

  putAlbum(albumOfCount("a2", 3));
  const auto small = run(datasource->addPageToAlbum({.albumId = "a2", .imageUrl = "https://images.example/n.jpg"}));
  ASSERT_TRUE(small.isRight());
  // Three pages and the new one make four, under the limit of five, so the array holds them all.
  EXPECT_EQ(arrayIds("a2").size(), 4u);

  const auto missing = run(datasource->addPageToAlbum({.albumId = "ghost", .imageUrl = "x"}));
  ASSERT_TRUE(missing.isLeft());
  EXPECT_EQ(missing.left().message(), "Album not found");
  // A failed add must leave no page document under an album that does not exist.
  EXPECT_TRUE(pageDocumentIds("ghost").empty());
}

TEST_F(AlbumDatasource, PagesAddedAtOnceAllReachTheArrayOfFirstPages) {
  putAlbum(albumOfCount("a1", 2));
  // The additions are only watched here, not awaited, so all five are under way together. With
  // run() they would go one after another and never overlap.
  std::vector<TaskWatch<Result<DigitalAlbumModel>>> adding;
  for (int i = 0; i < 5; ++i)
    adding.push_back(
        watch(datasource->addPageToAlbum({.albumId = "a1",
                                          .imageUrl = QStringLiteral("https://images.example/%1.jpg").arg(i),
                                          .order = 3 + i,
                                          .fileName = QStringLiteral("new%1.jpg").arg(i)})));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return std::all_of(adding.begin(), adding.end(), [](const auto& a) { return a.isDone(); }); }, 20000));
  std::map<qint64, QString> idByOrder;
  for (const auto& a : adding) {
    ASSERT_TRUE(a.value().isRight()) << a.value().left().message().toStdString();
    const AlbumPageList& pages = a.value().right().pages;
    // idByOrder.size() doubles as the index of the current addition: it is 0 for the first, whose
    // image ends in "/0.jpg", and grows by one each round. This works only because the five
    // orders, 3 to 7, are all different.
    const auto mine = std::find_if(pages.begin(), pages.end(), [&](const AlbumPageEntity& p) {
      return p.imageUrl.endsWith(QStringLiteral("/%1.jpg").arg(idByOrder.size()));
    });
    ASSERT_NE(mine, pages.end());
    idByOrder[mine->order] = mine->id;
  }
  EXPECT_EQ(pageDocumentIds("a1").size(), 7u);
  // The copy holds the album's first five pages, whichever of the writers came last.
  EXPECT_EQ(arrayIds("a1"), (std::vector<QString>{"p1", "p2", idByOrder[3], idByOrder[4], idByOrder[5]}));
}

TEST_F(AlbumDatasource, AddingToAnOlderAlbumKeepsItsArrayPages) {
  // The second round lists the project first, so that the listing's migration and the addition may
  // both be writing the page documents of the same album.
  for (const bool duringMigration : {false, true}) {
    SCOPED_TRACE(duringMigration ? "while the listing's migration runs" : "alone");
    const QString id = duringMigration ? "a2" : "a1";
    putOlderAlbum(albumOfCount(id, 6));
    DevLogCapture log;
    if (duringMigration) {
      ASSERT_TRUE(run(datasource->getAlbumsByProject("p1")).isRight());
    }
    const auto added =
        run(datasource->addPageToAlbum({.albumId = id, .imageUrl = "https://images.example/n.jpg", .order = 7}));
    ASSERT_TRUE(added.isRight()) << added.left().message().toStdString();
    if (duringMigration) {
      // The documents are counted only once the migration is over, as it could still write after
      // the addition has returned.
      ASSERT_TRUE(migrationEnded(log, id));
    }
    EXPECT_EQ(added.right().pages.size(), 7u);
    // Six pages from the array and the new one make seven. Fewer would mean that older pages were
    // lost, more that a page was stored twice.
    EXPECT_EQ(pageDocumentIds(id).size(), 7u);
    EXPECT_EQ(read("digital_albums/" + id + "/pages/p3").data, pageRecord("p3", 3).toMap());
    // The array had six pages and is now cut to five, so p6 and the new page live only in their
    // documents. Hence the array pages must be stored as documents before the array is shortened.
    EXPECT_EQ(arrayIds(id), ids({"p1", "p2", "p3", "p4", "p5"}));
    const auto reread = run(datasource->getAlbum(id));
    ASSERT_TRUE(reread.isRight());
    EXPECT_EQ(reread.right().pages.size(), 7u);
  }
}

TEST_F(AlbumDatasource, ReorderingNumbersThePagesFromOne) {
  putAlbum(albumWithPages("a1", {{"A", 1}, {"B", 2}, {"C", 3}}));
  const CloudMap before = albumKeysBesidesPages("a1");

  // "X" stands after the known id "C". The orders below are unchanged, so an unknown id rejects
  // the whole request and "C" is not renumbered first.
  const auto unknown = run(datasource->reorderAlbumPages("a1", {"C", "X", "A"}));
  ASSERT_TRUE(unknown.isLeft());
  EXPECT_EQ(unknown.left().message(), "Page not found: X");
  EXPECT_EQ(storedOrders("a1"), (std::map<QString, qint64>{{"A", 1}, {"B", 2}, {"C", 3}}));

  const auto reordered = run(datasource->reorderAlbumPages("a1", {"C", "A", "B"}));
  ASSERT_TRUE(reordered.isRight()) << reordered.left().message().toStdString();
  EXPECT_EQ(idsOf(reordered.right().pages), ids({"C", "A", "B"}));
  // The new orders follow the position in the request and start at 1, whatever the pages had
  // before: C goes from 3 to 1, A from 1 to 2 and B from 2 to 3.
  EXPECT_EQ(ordersOf(reordered.right().pages), (std::vector<qint64>{1, 2, 3}));
  EXPECT_EQ(storedOrders("a1"), (std::map<QString, qint64>{{"C", 1}, {"A", 2}, {"B", 3}}));
  EXPECT_EQ(arrayIds("a1"), ids({"C", "A", "B"}));
  EXPECT_EQ(albumKeysBesidesPages("a1"), before);

  // Eight pages: the array holds five; a generation afterwards stores all eight (tested below).
  putAlbum(albumOfCount("a8", 8));
  const auto eight = run(datasource->reorderAlbumPages("a8", {"p8", "p7", "p6", "p5", "p4", "p3", "p2", "p1"}));
  ASSERT_TRUE(eight.isRight());
  // The five are chosen by the new order, so the array starts at p8 and ends at p4.
  EXPECT_EQ(arrayIds("a8"), ids({"p8", "p7", "p6", "p5", "p4"}));
}

TEST_F(AlbumDatasource, RemovalKeepsTheOtherOrdersAndTheNextPageGoesAfterThem) {
  DigitalAlbumModel album = albumWithPages("a1", {{"A", 1}, {"B", 2}, {"C", 3}});
  // Edits a copy of the pages and builds a new list from it. The files of page B are really
  // stored, and in this album's own folder, so that the removal has something to delete.
  std::vector<AlbumPageEntity> pages = album.pages.items();
  pages[1].imageUrl = putObject("projects/p1/albums/a1/pages/b.jpg");
  pages[1].thumbnailUrl = putObject("projects/p1/albums/a1/thumbnails/b.jpg");
  album.pages = AlbumPageList(pages);
  putAlbum(album);

  DevLogCapture log;
  const auto removed = run(datasource->removePageFromAlbum("a1", "B"));
  ASSERT_TRUE(removed.isRight()) << removed.left().message().toStdString();
  // The gap stays: C keeps order 3 and is not moved up to 2.
  EXPECT_EQ(ordersOf(removed.right().pages), (std::vector<qint64>{1, 3}));
  EXPECT_FALSE(objectExists("projects/p1/albums/a1/pages/b.jpg"));
  EXPECT_FALSE(objectExists("projects/p1/albums/a1/thumbnails/b.jpg"));
  EXPECT_EQ(pageDocumentIds("a1"), ids({"A", "C"}));
  EXPECT_EQ(arrayIds("a1"), ids({"A", "C"}));
  // The addresses of the deleted files carry access tokens, which must not end up in the log.
  EXPECT_TRUE(linesWithTokens(log.lines(), {*pages[1].thumbnailUrl, pages[1].imageUrl}).isEmpty());

  // Two pages are left, so counting them would give 3, which C already has. The next order is one
  // more than the highest: 3 + 1 = 4.
  const qint64 next = newAlbumPageOrder(removed.right());
  EXPECT_EQ(next, 4);
  const auto added =
      run(datasource->addPageToAlbum({.albumId = "a1", .imageUrl = "https://images.example/d.jpg", .order = next}));
  ASSERT_TRUE(added.isRight());
  EXPECT_EQ(ordersOf(run(datasource->getAlbum("a1")).right().pages), (std::vector<qint64>{1, 3, 4}));

  const auto unknown = run(datasource->removePageFromAlbum("a1", "Z"));
  ASSERT_TRUE(unknown.isLeft());
  // The message has a prefix here, while reordering reports an unknown page with the bare text
  // "Page not found: X".
  EXPECT_EQ(unknown.left().message(), "Failed to remove page: Exception: Page not found: Z");

  // The only page of an older album: its array keeps every remaining page, here none.
  putOlderAlbum(albumOfCount("a2", 1));
  const auto last = run(datasource->removePageFromAlbum("a2", "p1"));
  ASSERT_TRUE(last.isRight());
  EXPECT_TRUE(last.right().pages.empty());
  EXPECT_TRUE(arrayIds("a2").empty());
  putOlderAlbum(albumOfCount("a3", 7));
  ASSERT_TRUE(run(datasource->removePageFromAlbum("a3", "p2")).isRight());
  // All six remaining pages stay in the array. The limit of five that adding and reordering apply
  // is not applied by a removal.
  EXPECT_EQ(arrayIds("a3").size(), 6u);
}

TEST_F(AlbumDatasource, RemovalDeletesOnlyTheAlbumsOwnFiles) {
  const QString otherAlbums = putObject("projects/p1/albums/a2/pages/x.jpg");
  const QString ownThumbnail = putObject("projects/p1/albums/a1/thumbnails/x.jpg");
  // The file is stored to get a real address for it and then deleted, so the page refers to an
  // object that no longer exists.
  const QString gone = putObject("projects/p1/albums/a1/pages/gone.jpg");
  run(store->ref("projects/p1/albums/a1/pages/gone.jpg").remove());

  // Three kinds of image address that the removal must handle: a file of another album, an address
  // outside the store, and a file of this album that is gone.
  DigitalAlbumModel album = albumWithPages("a1", {{"foreign", 1}, {"outside", 2}, {"gone", 3}});
  std::vector<AlbumPageEntity> pages = album.pages.items();
  pages[0].imageUrl = otherAlbums;
  // The same page has an own thumbnail beside the foreign image, so the test can tell whether the
  // two files are judged separately.
  pages[0].thumbnailUrl = ownThumbnail;
  pages[1].imageUrl = "https://images.example/outside.jpg";
  pages[2].imageUrl = gone;
  album.pages = AlbumPageList(pages);
  putAlbum(album);

  DevLogCapture log;
  ASSERT_TRUE(run(datasource->removePageFromAlbum("a1", "foreign")).isRight());
  EXPECT_TRUE(objectExists("projects/p1/albums/a2/pages/x.jpg"));
  // The thumbnail is deleted although the main image was kept: one file that must stay does not
  // save the other.
  EXPECT_FALSE(objectExists("projects/p1/albums/a1/thumbnails/x.jpg"));
  EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(),
                          [](const QString& l) { return l.startsWith("Warning: Kept the main image"); }));
  ASSERT_TRUE(run(datasource->removePageFromAlbum("a1", "outside")).isRight());

  // An image that is already gone does not keep its page.
  const auto removed = run(datasource->removePageFromAlbum("a1", "gone"));
  ASSERT_TRUE(removed.isRight()) << removed.left().message().toStdString();
  EXPECT_TRUE(removed.right().pages.empty());
  EXPECT_TRUE(pageDocumentIds("a1").empty());
  EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(), [](const QString& l) {
    return l.startsWith("Warning: Failed to delete files from storage: Exception: Failed to delete image: ");
  }));
  // The warnings about a kept image or a failed deletion must describe the problem without
  // printing the address and its token.
  EXPECT_TRUE(linesWithTokens(log.lines(), {otherAlbums, ownThumbnail, gone}).isEmpty())
      << log.lines().join('\n').toStdString();
}

// --- deleting albums ---

TEST_F(AlbumDatasource, DeletingAnAlbumRemovesEverythingUnderItsFolderAndNothingElse) {
  // Besides the usual pages, thumbnails and PDF there is a nested path and a text file, so
  // deleting by known folder or file type would not be enough.
  const QStringList own = {"projects/p1/albums/a1/pages/x.jpg", "projects/p1/albums/a1/thumbnails/x.jpg",
                           "projects/p1/albums/a1/album_1741180029120.pdf", "projects/p1/albums/a1/x/y",
                           "projects/p1/albums/a1/notes.txt"};
  // These paths resemble the album's folder without being in it: "a10" and "a1.pdf" both begin
  // with "a1". Only a match on "a1/", with the slash, tells them apart.
  const QStringList others = {"projects/p1/albums/a10/pages/x.jpg", "projects/p1/albums/a10/album_1.pdf",
                              "projects/p1/albums/a1.pdf", "projects/p1/raw/a1.jpg"};
  for (const QString& path : own + others) putObject(path);
  putAlbum(albumOfCount("a1", 2));
  put("album_shares/s1", CloudMap{{"albumId", "a1"}, {"sharePin", "000001"}});

  DevLogCapture log;
  const auto deleted = run(datasource->deleteAlbum("a1"));
  ASSERT_TRUE(deleted.isRight()) << deleted.left().message().toStdString();
  EXPECT_TRUE(deleted.right());
  EXPECT_FALSE(read("digital_albums/a1").exists);
  for (const QString& path : own) EXPECT_FALSE(objectExists(path)) << path.toStdString();
  for (const QString& path : others) EXPECT_TRUE(objectExists(path)) << path.toStdString();
  // The share record points to the deleted album and is left in place.
  EXPECT_TRUE(read("album_shares/s1").exists);
  EXPECT_TRUE(log.contains("Deleted PDF file: projects/p1/albums/a1/album_1741180029120.pdf"));
  EXPECT_TRUE(log.contains("Successfully deleted all album files for album: a1"));

  // Without a readable album, or with ids that are not folder names, no file is touched.
  putObject("projects/p1/albums/a1/pages/again.jpg");
  DigitalAlbumModel odd = albumOfCount("odd", 1);
  // This project id contains slashes, so a path built from it would lead into the folder of album
  // a1, where "again.jpg" has just been stored.
  odd.projectId = "p1/albums/a1/pages";
  putAlbum(odd);
  // For "ghost" there is no album document to take a project id from; for "odd" there is one that
  // cannot be used. Both deletions still report success, and the document of "odd" is removed
  // while the files stay.
  for (const QString& id : {QString("ghost"), QString("odd")}) {
    SCOPED_TRACE(id.toStdString());
    const auto result = run(datasource->deleteAlbum(id));
    ASSERT_TRUE(result.isRight());
    EXPECT_TRUE(result.right());
  }
  EXPECT_TRUE(log.contains("Failed to get album data for deletion: Album not found"));
  EXPECT_TRUE(log.contains("Warning: Could not delete album files - projectId not available"));
  EXPECT_FALSE(read("digital_albums/odd").exists);
  EXPECT_TRUE(objectExists("projects/p1/albums/a1/pages/again.jpg"));
  for (const QString& path : others) EXPECT_TRUE(objectExists(path)) << path.toStdString();
}

// --- sharing ---

TEST_F(AlbumDatasource, PinsAreSixDigitsLeadingZerosIncluded) {
  static const QRegularExpression sixDigits("^[0-9]{6}$");
  int leadingZero = 0;
  for (int i = 0; i < 1000; ++i) {
    const QString pin = DigitalAlbumRemoteDatasource::generateSharePin();
    ASSERT_TRUE(sixDigits.match(pin).hasMatch()) << pin.toStdString();
    // Adds 1 for a PIN that starts with 0 and nothing otherwise.
    leadingZero += pin.startsWith('0');
  }
  // About a tenth begin with 0; a generator without them would give none.
  EXPECT_GT(leadingZero, 40);
}

TEST_F(AlbumDatasource, SharingStoresARecordAndMarksTheAlbum) {
  DigitalAlbumModel album = albumOfCount("a1", 7, AlbumStatus::ready);
  album.pdfUrl = "https://files.example/a1.pdf";
  putAlbum(album);

  std::vector<AlbumShareModel> shares;
  // Shares twice, to show that each share gets a record of its own while the album document holds
  // just the latest.
  for (int i = 0; i < 2; ++i) {
    const auto shared = run(datasource->createAlbumShare("a1"));
    ASSERT_TRUE(shared.isRight()) << shared.left().message().toStdString();
    shares.push_back(shared.right());
  }
  const QuerySnapshot stored = run(db->collection("album_shares").whereEqualTo("albumId", "a1").get());
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_NE(stored.docs[0].id(), stored.docs[1].id());
  for (const DocumentSnapshot& doc : stored.docs) {
    EXPECT_EQ(QUuid::fromString(doc.id()).version(), QUuid::Random);
    const QString pin = QString::fromStdString(*doc.get("sharePin")->asString());
    // The query does not return the records in the sequence of the shares, so each one is matched
    // to its share by PIN.
    const auto same = std::find_if(shares.begin(), shares.end(), [&](const auto& s) { return s.sharePin == pin; });
    ASSERT_NE(same, shares.end());
    // The whole document is compared with the returned share, so no field may be missing from
    // either.
    EXPECT_EQ(doc.data, same->toMap());
    EXPECT_EQ(same->shareUrl, AppConfig::webAppBaseUrl() + "/app/albums/" + pin);
    EXPECT_TRUE(same->isActive);
    EXPECT_EQ(same->viewCount, 0);
    EXPECT_FALSE(same->expiresAt.has_value());
  }
  EXPECT_NE(shares[0].sharePin, shares[1].sharePin);

  // The album holds the second link and PIN, is shared, keeps its PDF and copies every page.
  EXPECT_EQ(storedText("digital_albums/a1", "sharePin"), shares[1].sharePin);
  EXPECT_EQ(storedText("digital_albums/a1", "shareUrl"), shares[1].shareUrl);
  EXPECT_EQ(storedText("digital_albums/a1", "status"), "shared");
  EXPECT_EQ(storedText("digital_albums/a1", "pdfUrl"), "https://files.example/a1.pdf");
  // Sharing copies all seven pages into the array, not the first five as adding a page does.
  EXPECT_EQ(arrayIds("a1").size(), 7u);

  const auto missing = run(datasource->createAlbumShare("ghost"));
  ASSERT_TRUE(missing.isLeft());
  EXPECT_EQ(missing.left().message(), "Album not found");
  // Still the two records from above: sharing an album that does not exist must fail before a
  // record is stored.
  EXPECT_EQ(run(db->collection("album_shares").get()).size(), 2u);
}

TEST_F(AlbumDatasource, APinAlreadyInUseIsDrawnAgain) {
  putAlbum(albumOfCount("a1", 1));
  // The used PIN belongs to a share of another album, so a PIN has to be unused among all shares
  // and not just within its own album.
  put("album_shares/old", AlbumShareModel(AlbumShareEntity{.albumId = "other", .sharePin = "012345"}).toMap());
  // The first two draws are taken and the third is free, so the data source must check again after
  // each draw.
  std::vector<QString> draws = {"012345", "012345", "987650"};
  // The source sees the list by reference but keeps its own position, which is why the lambda is
  // mutable. Once the list is used up it returns the taken PIN for good.
  datasource->setSharePinSource(
      [&, next = size_t(0)]() mutable { return next < draws.size() ? draws[next++] : QString("012345"); });

  const auto shared = run(datasource->createAlbumShare("a1"));
  ASSERT_TRUE(shared.isRight()) << shared.left().message().toStdString();
  EXPECT_EQ(shared.right().sharePin, "987650");
  EXPECT_EQ(storedText("digital_albums/a1", "sharePin"), "987650");

  // A source that only repeats a used PIN gives up after a bounded number of draws.
  draws.clear();
  const auto refused = run(datasource->createAlbumShare("a1"));
  ASSERT_TRUE(refused.isLeft());
  EXPECT_EQ(refused.left().message(), "Failed to create share: Exception: No unused share PIN after 10 draws");
  // The older record and the one successful share. The refused share stored nothing, and the album
  // keeps the PIN it had.
  EXPECT_EQ(run(db->collection("album_shares").get()).size(), 2u);
  EXPECT_EQ(storedText("digital_albums/a1", "sharePin"), "987650");
}

TEST_F(AlbumDatasource, AFailedAlbumWriteFailsTheShareAndUpdatesCreateNothing) {
  putAlbum(albumOfCount("a1", 1));
  // The share record is stored before the album is updated, so failing the next update hits the
  // second step. The record then exists, while the album is not marked as shared.
  faults().failNext("update", 1, "unavailable", "The service is currently unavailable.");
  const auto shared = run(datasource->createAlbumShare("a1"));
  ASSERT_TRUE(shared.isLeft());
  EXPECT_TRUE(shared.left().message().startsWith("Failed to create share: "));
  EXPECT_TRUE(shared.left().message().contains("The service is currently unavailable."))
      << shared.left().message().toStdString();
  EXPECT_EQ(run(db->collection("album_shares").get()).size(), 1u);  // the record stays
  EXPECT_EQ(storedText("digital_albums/a1", "status"), "draft");

  // No album with this id was stored. Updating it must fail and not create it, or a late update
  // would bring a deleted album back.
  const auto gone = run(datasource->updateAlbum(albumRecord("deleted")));
  ASSERT_TRUE(gone.isLeft());
  EXPECT_TRUE(gone.left().message().startsWith("Failed to update digital album: "))
      << gone.left().message().toStdString();
  EXPECT_FALSE(read("digital_albums/deleted").exists);
}

// --- generation ---

class AlbumGeneration : public AlbumDatasource {
 protected:
  // Returns the album so that a test can use the image addresses of its pages, for example to look
  // for their tokens in the log.
  DigitalAlbumModel storedAlbum(const QString& id, int pageCount, AlbumStatus status) {
    return putAlbumWithImages(albumOfCount(id, pageCount, status));
  }
};

TEST_F(AlbumGeneration, TheAlbumIsReadyWithItsPdfAndEveryPageInTheArray) {
  const DigitalAlbumModel album = storedAlbum("a8", 8, AlbumStatus::draft);
  DevLogCapture log;
  const auto generated = run(datasource->generateAlbumPdf("a8"));
  ASSERT_TRUE(generated.isRight()) << generated.left().message().toStdString();
  EXPECT_EQ(generated.right().status, AlbumStatus::ready);
  ASSERT_TRUE(generated.right().pdfUrl.has_value());
  EXPECT_EQ(generated.right().pages.size(), 8u);
  // The PDF is known only by its address, so the path is taken back out of it. The rest of the
  // file name varies and is left unchecked.
  const QString path = store->refFromURL(*generated.right().pdfUrl).fullPath();
  EXPECT_TRUE(path.startsWith("projects/p1/albums/a8/album_")) << path.toStdString();
  EXPECT_EQ(storedText("digital_albums/a8", "status"), "ready");
  EXPECT_EQ(storedText("digital_albums/a8", "pdfUrl"), *generated.right().pdfUrl);
  // All eight pages are in the array, as a generation does not cut it to the first five.
  EXPECT_EQ(arrayIds("a8").size(), 8u);
  QStringList addresses{*generated.right().pdfUrl};
  for (const AlbumPageEntity& page : album.pages) addresses << page.imageUrl;
  EXPECT_TRUE(linesWithTokens(log.lines(), addresses).isEmpty()) << log.lines().join('\n').toStdString();
}

TEST_F(AlbumGeneration, AnEmptyAlbumGoesGeneratingThenBackToDraft) {
  putAlbum(albumOfCount("a1", 0));
  // The first status write goes through, the second is held so that the first can be seen.
  faults().slowNext("update", 1, 0);
  // The two faults are used up in the sequence they were set: the zero delay takes the first
  // update and lets it pass, so the hang falls on the second.
  faults().hangNext("update", 1);
  DevLogCapture log;
  const auto generating = watch(datasource->generateAlbumPdf("a1"));
  // Counts the reads to find the moment at which the held write has been sent. A data source that
  // read the album more or fewer times would need another number here and in the share test below.
  ASSERT_TRUE(writesHeldAfterReads(log, "a1", 3));
  // This state can be seen only between the two writes; once the hang is released the album goes
  // back to draft.
  EXPECT_EQ(storedText("digital_albums/a1", "status"), "generating");
  EXPECT_FALSE(generating.isDone());
  faults().releaseHung();
  ASSERT_TRUE(QTest::qWaitFor([&] { return generating.isDone(); }, 10000));
  const auto& result = generating.value();
  ASSERT_TRUE(result.isLeft());
  EXPECT_EQ(result.left().message(), "Failed to generate PDF: Album must have at least one page to generate PDF");
  EXPECT_EQ(storedText("digital_albums/a1", "status"), "draft");
}

TEST_F(AlbumGeneration, AFailedUploadPutsBackTheStatusTheAlbumHad) {
  // A failed generation restores the earlier status, with one exception: an album already marked
  // as generating becomes a draft, since after the failure no generation is running that would
  // ever end that status.
  const struct {
    AlbumStatus before;
    const char* after;
  } cases[] = {{AlbumStatus::ready, "ready"}, {AlbumStatus::shared, "shared"}, {AlbumStatus::generating, "draft"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    DigitalAlbumModel album = albumOfCount("a1", 1, c.before);
    // The earlier PDF link must outlive the failure; it may be replaced only when a new file has
    // been uploaded.
    album.pdfUrl = "https://files.example/earlier.pdf";
    std::vector<AlbumPageEntity> pages = album.pages.items();
    // The page needs a usable image, or the generation could end before the upload that this test
    // wants to fail.
    pages[0].imageUrl = putObject("projects/p1/albums/a1/pages/p1.jpg", jpegBytes());
    album.pages = AlbumPageList(pages);
    putAlbum(album);
    faults().cutUploadsAfter(0, "unauthorized");
    const auto result = run(datasource->generateAlbumPdf("a1"));
    ASSERT_TRUE(result.isLeft());
    EXPECT_TRUE(result.left().message().startsWith("Failed to generate PDF: Failed to upload PDF: "))
        << result.left().message().toStdString();
    EXPECT_EQ(storedText("digital_albums/a1", "status"), c.after);
    EXPECT_EQ(storedText("digital_albums/a1", "pdfUrl"), "https://files.example/earlier.pdf");
    // Lifts the fault before the next round, so that it cannot reach that round's preparation.
    faults().clear();
  }
}

// --- operations that overlap on one album ---

TEST_F(AlbumGeneration, AShareDuringAGenerationKeepsTheLinkAndTheNewPdf) {
  storedAlbum("a1", 2, AlbumStatus::ready);
  // The generation's last write (ready, with the new PDF) waits until the share is through.
  faults().slowNext("update", 1, 0);
  faults().hangNext("update", 1);
  DevLogCapture log;
  const auto generating = watch(datasource->generateAlbumPdf("a1"));
  ASSERT_TRUE(writesHeldAfterReads(log, "a1", 3));
  EXPECT_EQ(storedText("digital_albums/a1", "status"), "generating");
  // Just one update was set to hang and the generation has taken it, so the share's own write goes
  // through while the generation waits.
  const auto shared = run(datasource->createAlbumShare("a1"));
  ASSERT_TRUE(shared.isRight()) << shared.left().message().toStdString();
  EXPECT_FALSE(generating.isDone());
  faults().releaseHung();
  ASSERT_TRUE(QTest::qWaitFor([&] { return generating.isDone(); }, 20000));
  ASSERT_TRUE(generating.value().isRight()) << generating.value().left().message().toStdString();

  // The generation read the album before it was shared. Its last write must therefore set only its
  // own keys; writing back the whole album it had read would wipe the link and the PIN.
  EXPECT_EQ(storedText("digital_albums/a1", "shareUrl"), shared.right().shareUrl);
  EXPECT_EQ(storedText("digital_albums/a1", "sharePin"), shared.right().sharePin);
  EXPECT_EQ(storedText("digital_albums/a1", "pdfUrl"), *generating.value().right().pdfUrl);
  EXPECT_EQ(storedText("digital_albums/a1", "status"), "ready");  // the last status written
  EXPECT_EQ(arrayIds("a1").size(), 2u);
}

TEST_F(AlbumDatasource, APageAddedDuringAShareKeepsTheLinkAndThePage) {
  putAlbum(albumOfCount("a1", 2, AlbumStatus::ready));
  DevLogCapture log;
  // The page's write waits until the share is through.
  faults().hangNext(cloud::FaultInjector::Match("commit", "digital_albums/a1/pages"), 1);
  const auto adding =
      watch(datasource->addPageToAlbum({.albumId = "a1", .imageUrl = "https://images.example/n.jpg", .order = 3}));
  ASSERT_TRUE(writesHeldAfterReads(log, "a1", 1));
  const auto shared = run(datasource->createAlbumShare("a1"));
  ASSERT_TRUE(shared.isRight()) << shared.left().message().toStdString();
  EXPECT_FALSE(adding.isDone());
  faults().releaseHung();
  ASSERT_TRUE(QTest::qWaitFor([&] { return adding.isDone(); }, 10000));
  ASSERT_TRUE(adding.value().isRight()) << adding.value().left().message().toStdString();

  EXPECT_EQ(storedText("digital_albums/a1", "shareUrl"), shared.right().shareUrl);
  EXPECT_EQ(storedText("digital_albums/a1", "sharePin"), shared.right().sharePin);
  // Adding a page writes no status, so the one set by the share stays although the page's write
  // comes later.
  EXPECT_EQ(storedText("digital_albums/a1", "status"), "shared");
  EXPECT_EQ(pageDocumentIds("a1").size(), 3u);
  // When the share copied the pages, the third was not stored yet. Three entries here show that
  // the later write put its own page into the array.
  EXPECT_EQ(arrayIds("a1").size(), 3u);
}

}  // namespace
}  // namespace tarnovella
