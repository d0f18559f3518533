// The application's own transactions (the photo-selection record, the distribution's photos, the album's pages)
// keep what they write and what a second client wrote meanwhile, on both backends: the embedded store and the
// remote one on the tests' document service. The second client (on the remote backend a store on a connection
// of its own) writes between the transaction's reads and its commit (the commit is held back until it has). On the
// vendor's emulator also what the service's locks do: a second client's transaction holding the document makes the
// application's writes wait, and they go through once it ends, or end in their own error within their limit when it
// does not.
#include <gtest/gtest.h>

#include <QTimer>

#include <chrono>
#include <memory>

#include "core/cloud/cloud_firestore.h"
#include "core/cloud/cloud_storage.h"
#include "core/cloud/document_size.h"
#include "features/digital_album/data/datasources/digital_album_remote_datasource.h"
#include "features/distribution/data/datasources/distribution_remote_datasource.h"
#include "features/photo_selection/data/datasources/photo_selection_remote_datasource.h"
#include "features/photo_selection/data/models/photo_selection_project_model.h"
#include "support/album_store_fixture.h"
#include "support/cloud_channel_fixture.h"
#include "support/distribution_samples.h"
#include "support/document_service.h"
#include "support/fake_file_store.h"
#include "support/photo_selection_fixture.h"
#include "support/second_client.h"
#include "support/tasks.h"

namespace tarnovella {
namespace {

using testing::DocumentService;
using testing::run;
using testing::waitUntil;

class AppTransactions : public testing::CloudChannelFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    CloudChannelFixture::SetUp();
    if (HasFatalFailure()) return;
    if (remote()) {
      auto& service = DocumentService::shared();
      if (service.kind() == DocumentService::Kind::Fake)
        GTEST_SKIP() << "not on " << service.name() << ": " << notOnTheFake();
      project_ = service.freshProject();
      static testing::FakeFileStore* files = new testing::FakeFileStore;
      useRemoteBackend(options(), files->storeOptions());
      if (HasFatalFailure()) return;
    }
    db = std::make_unique<CloudFirestore>(messenger);
    peer = remote() ? std::make_unique<testing::SecondClient>(DocumentService::shared().options(project_))
                    : std::make_unique<testing::SecondClient>(messenger);
    storage = std::make_unique<CloudStorage>(messenger);
  }
  void TearDown() override {
    storage.reset();
    peer.reset();
    db.reset();
    CloudChannelFixture::TearDown();
    if (!project_.empty()) DocumentService::shared().release(project_);
  }

  bool remote() const { return GetParam(); }
  // Why the remote cases do not run on the offline fake.
  virtual const char* notOnTheFake() const { return "it checks no update times, so no read goes stale"; }
  virtual cloud::RemoteDocumentStore::Options options() { return DocumentService::shared().options(project_); }

  // Runs the task with its first commit held back until `peer` has written, so that what the task read is
  // stale when it commits.
  template <class T>
  T withPeerBeforeCommit(std::function<QCoro::Task<T>()> start, const std::function<void()>& peer) {
    faults().hangNext("commit", 1);
    QCoro::Task<T> task = start();
    EXPECT_TRUE(waitUntil([] { return faults().hungCalls() == 1; }, std::chrono::seconds(30)));
    peer();
    faults().releaseHung();
    return run(std::move(task));
  }

  void put(const QString& path, CloudMap data) { run(db->doc(path).set(std::move(data))); }
  DocumentSnapshot read(const QString& path) { return run(db->doc(path).get()); }

  std::unique_ptr<CloudFirestore> db;
  // A second client of the same database (as the web app, or the program on another computer), on the remote
  // backend on a connection of its own: its writes are commits of their own, never held back.
  std::unique_ptr<testing::SecondClient> peer;
  std::unique_ptr<CloudStorage> storage;
  std::string project_;
};

TEST_P(AppTransactions, ThePhotoSelectionRecordKeepsACustomersPickMadeWhileASyncRecordsItsFiles) {
  using testing::remoteFile;
  PhotoSelectionRemoteDatasource datasource(db.get(), storage.get());
  put("photo_selection/p1", CloudMap{{"id", "p1"},
                                     {"name", "Wedding"},
                                     {"pin", "123456"},
                                     {"rawFiles", CloudList{}},
                                     {"remoteFiles", CloudList{toMap(remoteFile("b"))}}});

  // The customer picks b in the web app while the sync records a.
  const Result<bool> recorded = withPeerBeforeCommit<Result<bool>>(
      [&] { return datasource.createRemoteFiles("p1", {remoteFile("a")}); },
      [&] {
        peer->merge("photo_selection/p1",
                    CloudMap{{"remoteFiles", CloudList{toMap(remoteFile("b", QStringLiteral("S")))}}});
      });
  ASSERT_TRUE(recorded.isRight()) << recorded.left().message().toStdString();
  const auto record = PhotoSelectionProjectModel::fromMap(read("photo_selection/p1").data);
  ASSERT_TRUE(record.remoteFiles);
  std::map<QString, QString> statuses;
  for (const auto& node : *record.remoteFiles) statuses[node.id] = node.status;
  EXPECT_EQ(statuses, (std::map<QString, QString>{{"a", "NS"}, {"b", "S"}}));
}

// The ids of the distribution's photos, in their order.
QStringList photoIds(const DocumentSnapshot& distribution) {
  QStringList ids;
  const DistributionModel model = DistributionModel::fromMap(distribution.data);
  for (const auto& photo : model.photos) ids << photo.id;
  return ids;
}

// Another program appends a photo to the distribution as the application does (the photo at the end of the
// list, the commit's time as updatedAt), in a transaction of its own.
void appendAsPeer(testing::SecondClient& peer, const QString& photoId) {
  peer.update("distributions/d1", [&](const CloudMap& stored) {
    const CloudValue* listed = stored.lookup(CloudValue("photos"));
    CloudList photos = listed && listed->getIf<CloudList>() ? *listed->getIf<CloudList>() : CloudList{};
    photos.push_back(DistributionPhotoModel(testing::photoRecord(photoId)).toMap());
    return CloudMap{{"photos", photos}, {"updatedAt", FieldValue::serverTimestamp()}};
  });
}

TEST_P(AppTransactions, TheDistributionKeepsAPhotoAppendedByAnotherProgramWhileOneIsAddedOrRemoved) {
  DistributionRemoteDatasource datasource(db.get(), storage.get(), QStringLiteral("tv-test.appspot.com"));
  put("distributions/d1", testing::distributionRecord("d1", "p1", {testing::photoRecord("p1")}).toMap());

  const Result<bool> added = withPeerBeforeCommit<Result<bool>>(
      [&] { return datasource.addPhotoToDistribution("d1", testing::photoRecord("p2")); },
      [&] { appendAsPeer(*peer, "p3"); });
  ASSERT_TRUE(added.isRight()) << added.left().message().toStdString();
  EXPECT_EQ(photoIds(read("distributions/d1")), (QStringList{"p1", "p3", "p2"}));

  const Result<bool> removed = withPeerBeforeCommit<Result<bool>>(
      [&] { return datasource.removePhotoFromDistribution("d1", "p1"); }, [&] { appendAsPeer(*peer, "p4"); });
  ASSERT_TRUE(removed.isRight()) << removed.left().message().toStdString();
  EXPECT_EQ(photoIds(read("distributions/d1")), (QStringList{"p3", "p2", "p4"}));
}

TEST_P(AppTransactions, AnOlderAlbumsPagesMovedMeanwhileByAnotherProgramAreLeftAsItWroteThem) {
  DigitalAlbumRemoteDatasource datasource(db.get(), storage.get());
  const QString movedUrl = QStringLiteral("https://images.example/moved-p2.jpg");
  // While a page is added to an album whose pages are all only in its array, another program moves pages of
  // the array into documents of their own, p2 with an address of its own: every page at once (as this
  // application's migration does), or p2 alone (as a writer outside this program may).
  struct Case {
    const char* name;
    QString album;
    std::vector<int> moved;
  };
  for (const Case& c : {Case{"every page at once", "a1", {1, 2, 3}}, Case{"p2 alone", "a2", {2}}}) {
    SCOPED_TRACE(c.name);
    const QString albumPath = "digital_albums/" + c.album;
    put(albumPath, testing::albumOfCount(c.album, 3).toMap());
    const Result<DigitalAlbumModel> added = withPeerBeforeCommit<Result<DigitalAlbumModel>>(
        [&] {
          NewAlbumPage page;
          page.albumId = c.album;
          page.imageUrl = "https://images.example/new.jpg";
          page.order = 4;
          return datasource.addPageToAlbum(page);
        },
        [&] {
          std::vector<std::pair<QString, CloudMap>> moving;
          for (const int order : c.moved) {
            const QString id = QStringLiteral("p%1").arg(order);
            moving.emplace_back(
                albumPath + "/pages/" + id,
                AlbumPageModel(testing::pageRecord(id, order, order == 2 ? movedUrl : QString())).toMap());
          }
          peer->create(moving);
        });
    ASSERT_TRUE(added.isRight()) << added.left().message().toStdString();
    QStringList documents;
    for (const DocumentSnapshot& page : run(db->collection(albumPath + "/pages").get()).docs) documents << page.id();
    documents.sort();
    EXPECT_EQ(documents.size(), 4);
    EXPECT_TRUE(documents.contains("p1") && documents.contains("p2") && documents.contains("p3"));
    EXPECT_EQ(*read(albumPath + "/pages/p2").get("imageUrl"), CloudValue(movedUrl.toStdString()));
    // The album's copy of its first pages holds all four, p2 as the other program wrote it.
    const DocumentSnapshot album = read(albumPath);
    const CloudValue* copy = album.get("pages");
    ASSERT_TRUE(copy && copy->getIf<CloudList>());
    QStringList copied;
    QString p2Url;
    for (const CloudValue& element : *copy->getIf<CloudList>()) {
      const AlbumPageModel page = AlbumPageModel::fromMap(*element.getIf<CloudMap>());
      copied << page.id;
      if (page.id == "p2") p2Url = page.imageUrl;
    }
    ASSERT_EQ(copied.size(), 4);
    EXPECT_EQ(copied.mid(0, 3), (QStringList{"p1", "p2", "p3"}));
    EXPECT_EQ(p2Url, movedUrl);
  }
}

// The application's own size guards at the database's limit, on both backends: a write that brings the record
// to exactly 1 MiB is let through and stored, one that would bring it a byte over is refused by the guard in
// the application's words before anything is sent.
class ApplicationGuards : public AppTransactions {
 protected:
  const char* notOnTheFake() const override { return "it enforces no size limit"; }
  // Fills `record` with two pad texts (no single text may pass its own limit) so that it measures `size` at
  // `path` once `then` is applied to it.
  static CloudMap padded(const QString& path, CloudMap record, const std::function<CloudMap(CloudMap)>& then,
                         qint64 size) {
    const qint64 bare = storedDocumentSize(path, then(record));
    const qint64 room = size - bare - 10;  // "pad" and "paf": each its name + 1 and its text + 1
    record.append("pad", std::string(static_cast<size_t>(room / 2), 'p'));
    record.append("paf", std::string(static_cast<size_t>(room - room / 2), 'q'));
    EXPECT_EQ(storedDocumentSize(path, then(record)), size);
    return record;
  }
};

TEST_P(ApplicationGuards, TheDistributionTakesAPhotoUpToTheLimitAndCallsItselfFullAByteLater) {
  DistributionRemoteDatasource datasource(db.get(), storage.get(), QStringLiteral("tv-test.appspot.com"));
  const CloudMap record = testing::distributionRecord("d1", "p1", {testing::photoRecord("p1")}).toMap();
  const CloudMap element = DistributionPhotoModel(testing::photoRecord("p2")).toMap();
  // What the append stores: the photo at the end of the list and the commit's time as updatedAt.
  auto appended = [&](CloudMap map) {
    CloudList photos = *map.lookup(CloudValue("photos"))->getIf<CloudList>();
    photos.push_back(element);
    map.insert_or_assign("photos", photos);
    map.insert_or_assign("updatedAt", FieldValue::serverTimestamp());
    return map;
  };
  for (const qint64 size : {kMaxDocumentStoredSize + 1, kMaxDocumentStoredSize}) {
    SCOPED_TRACE(size);
    put("distributions/d1", padded("distributions/d1", record, appended, size));
    const Result<bool> added = run(datasource.addPhotoToDistribution("d1", testing::photoRecord("p2")));
    const DocumentSnapshot stored = read("distributions/d1");
    if (size > kMaxDocumentStoredSize) {
      ASSERT_TRUE(added.isLeft());
      EXPECT_EQ(added.left().message(), DistributionRemoteDatasource::distributionFullMessage);
      EXPECT_EQ(photoIds(stored), QStringList{"p1"});
    } else {
      ASSERT_TRUE(added.isRight()) << added.left().message().toStdString();
      EXPECT_EQ(photoIds(stored), (QStringList{"p1", "p2"}));
      EXPECT_EQ(storedDocumentSize("distributions/d1", stored.data), kMaxDocumentStoredSize);
    }
  }
}

TEST_P(ApplicationGuards, ThePhotoSelectionRecordTakesANodeUpToTheLimitAndRefusesItAByteLater) {
  using testing::remoteFile;
  PhotoSelectionRemoteDatasource datasource(db.get(), storage.get());
  const CloudMap record{
      {"id", "p1"}, {"name", "Wedding"}, {"pin", "123456"}, {"rawFiles", CloudList{}}, {"remoteFiles", CloudList{}}};
  const CloudMap node = toMap(remoteFile("a"));
  auto recorded = [&](CloudMap map) {
    map.insert_or_assign("remoteFiles", CloudList{node});
    return map;
  };
  for (const qint64 size : {kMaxDocumentStoredSize + 1, kMaxDocumentStoredSize}) {
    SCOPED_TRACE(size);
    put("photo_selection/p1", padded("photo_selection/p1", record, recorded, size));
    const Result<bool> written = run(datasource.createRemoteFiles("p1", {remoteFile("a")}));
    const DocumentSnapshot stored = read("photo_selection/p1");
    const auto remote = PhotoSelectionProjectModel::fromMap(stored.data).remoteFiles;
    if (size > kMaxDocumentStoredSize) {
      ASSERT_TRUE(written.isLeft());
      EXPECT_TRUE(written.left().message().contains("(1 MiB) for one document"))
          << written.left().message().toStdString();
      EXPECT_TRUE(!remote || remote->empty());
    } else {
      ASSERT_TRUE(written.isRight()) << written.left().message().toStdString();
      ASSERT_TRUE(remote && remote->size() == 1);
      EXPECT_EQ(storedDocumentSize("photo_selection/p1", stored.data), kMaxDocumentStoredSize);
    }
  }
}

// What the service's locks do to the application's writes (the vendor's emulator; the embedded store and the
// offline fake lock nothing): another client's transaction has read the distribution and holds it.
class ServiceLocks : public AppTransactions {
 protected:
  void SetUp() override {
    if (DocumentService::shared().kind() == DocumentService::Kind::Fake)
      GTEST_SKIP() << "not on " << DocumentService::shared().name() << ": it locks nothing";
    AppTransactions::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    put("distributions/d1", testing::distributionRecord("d1", "p1", {testing::photoRecord("p1")}).toMap());
  }
  cloud::RemoteDocumentStore::Options options() override {
    auto o = AppTransactions::options();
    o.commits.totalMs = kCommitLimitMs;
    return o;
  }
  static constexpr int kCommitLimitMs = 5'000;

  std::unique_ptr<testing::HeldLock> lockDistribution() {
    return DocumentService::shared().holdLock(project_, "distributions/d1");
  }
  // Ends the other client's transaction after `ms`, while the application waits.
  void releaseAfter(testing::HeldLock& lock, int ms) {
    QTimer::singleShot(ms, [&lock] { EXPECT_TRUE(lock.release()); });
  }
  static double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

TEST_P(ServiceLocks, WritesWaitForAnotherClientsTransactionAndGoThroughOnceItEnds) {
  DistributionRemoteDatasource datasource(db.get(), storage.get(), QStringLiteral("tv-test.appspot.com"));
  // A plain write (publishing) and a transaction (adding a photo), each while the document is held for 3 s.
  auto lock = lockDistribution();
  ASSERT_TRUE(lock);
  releaseAfter(*lock, 3'000);
  auto start = std::chrono::steady_clock::now();
  const Result<QString> published = run(datasource.generateShareUrl("d1"));
  ASSERT_TRUE(published.isRight()) << published.left().message().toStdString();
  EXPECT_GE(secondsSince(start), 2.5);  // it waited for the other transaction
  EXPECT_EQ(*read("distributions/d1").get("isPublished"), CloudValue(true));

  lock = lockDistribution();
  ASSERT_TRUE(lock);
  releaseAfter(*lock, 3'000);
  start = std::chrono::steady_clock::now();
  const Result<bool> added = run(datasource.addPhotoToDistribution("d1", testing::photoRecord("p2")));
  ASSERT_TRUE(added.isRight()) << added.left().message().toStdString();
  EXPECT_GE(secondsSince(start), 2.5);
  EXPECT_EQ(photoIds(read("distributions/d1")), (QStringList{"p1", "p2"}));
}

TEST_P(ServiceLocks, AWriteHeldLongerThanItsLimitEndsInAbortedWithinIt) {
  DistributionRemoteDatasource datasource(db.get(), storage.get(), QStringLiteral("tv-test.appspot.com"));
  auto lock = lockDistribution();
  ASSERT_TRUE(lock);
  const auto start = std::chrono::steady_clock::now();
  const Result<QString> published = run(datasource.generateShareUrl("d1"));
  const double took = secondsSince(start);
  ASSERT_TRUE(published.isLeft());
  EXPECT_TRUE(published.left().message().contains("aborted")) << published.left().message().toStdString();
  // The limit, and at most one more wait of the service for its lock.
  EXPECT_LT(took, kCommitLimitMs / 1000.0 + 5.0);
  lock.reset();
  const DocumentSnapshot stored = read("distributions/d1");
  const CloudValue* isPublished = stored.get("isPublished");
  EXPECT_TRUE(!isPublished || *isPublished == CloudValue(false));  // nothing of the refused write
}

}  // namespace
}  // namespace tarnovella

namespace tarnovella {
namespace {
std::string backendName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "remote_database" : "embedded_database";
}
INSTANTIATE_TEST_SUITE_P(Backends, AppTransactions, ::testing::Bool(), backendName);
INSTANTIATE_TEST_SUITE_P(Backends, ServiceLocks, ::testing::Values(true), backendName);
INSTANTIATE_TEST_SUITE_P(Backends, ApplicationGuards, ::testing::Bool(), backendName);
}  // namespace
}  // namespace tarnovella
