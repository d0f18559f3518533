// The cloud through the real path: application client, engine messenger, the host's cloud plug-ins, the
// embedded backend on SQLite and files in a temporary folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>

#include <sys/stat.h>

#include <atomic>
#include <limits>
#include <thread>

#include "support/cloud_channel_fixture.h"
#include "cloud_test_util.h"
#include "core/async/wait.h"
#include "core/cloud/cloud_app.h"
#include "core/cloud/cloud_firestore.h"
#include "core/cloud/cloud_storage.h"
#include "tv_engine.h"

namespace tarnovella {
namespace {

using cloud_plugins::CloudBackend;
using testing::run;

// The error code a task ends with ("" when it succeeds).
template <class T>
QString errorCode(QCoro::Task<T> task, QString* message = nullptr) {
  // Only a CloudException becomes a code; another exception type escapes and fails the test. On
  // success message keeps its old content, which matters where one QString serves several calls.
  try {
    run(std::move(task));
  } catch (const CloudException& e) {
    if (message) *message = QString::fromUtf8(e.what());
    return e.code();
  }
  return {};
}

// A blocking GET: a nested event loop runs until the reply has finished. Without an HTTP response
// the status attribute is absent and converts to 0, so 0 means that no server answered.
int httpStatus(const QString& url, QByteArray* body = nullptr) {
  QNetworkAccessManager nam;
  QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(url)));
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  if (body) *body = reply->readAll();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  reply->deleteLater();
  return status;
}

// Adds a document client and a storage client to the fixture's engine. Both are built on the
// fixture's messenger, so they are made after the base SetUp().
class CloudChannelTest : public testing::CloudChannelFixture {
 protected:
  void SetUp() override {
    CloudChannelFixture::SetUp();
    db = std::make_unique<CloudFirestore>(messenger);
    storage = std::make_unique<CloudStorage>(messenger);
  }
  // Drops both clients first, so that neither is left holding the messenger of an engine that is
  // gone.
  void destroyEngine() {
    db.reset();
    storage.reset();
    CloudChannelFixture::destroyEngine();
  }

  // Reaches past the channels to the store inside the backend, for checks that must not depend on
  // plug-ins or the event loop. The cast is to a reference, so a backend of another kind throws
  // std::bad_cast and does not give a null pointer.
  cloud::EmbeddedDocumentStore& backendDocuments() {
    return dynamic_cast<cloud::EmbeddedDocumentStore&>(*CloudBackend::instance().documents().value());
  }
  // Counts through a query that names just the collection, with no filter, order or limit. The
  // argument must be a valid collection path.
  size_t documentCount(const char* collection) {
    return backendDocuments()
        .queryNow(cloud::Query{cloud::CollectionPath::parse(collection).value(), {}, {}, {}})
        ->size();
  }

  std::unique_ptr<CloudFirestore> db;
  std::unique_ptr<CloudStorage> storage;
};

// One attempt of a read-modify-write; the first attempt lets another writer change the document between
// its read and its commit.
QCoro::Task<void> incrementCounter(CloudTransaction& tx, int* attempts, CloudFirestore* client) {
  // Counted through a pointer to the caller's variable, because a retry runs this coroutine from
  // the top with fresh locals.
  ++*attempts;
  const DocumentReference counter = client->doc("counters/c");
  const DocumentSnapshot snap = co_await tx.get(counter);
  if (*attempts == 1) {
    CloudMap outside{{"n", int64_t{10}}};
    // Written through the client and not through tx, so it takes effect at once and changes a
    // document that tx has already read. That makes the first commit conflict.
    co_await counter.set(std::move(outside));
  }
  // The first attempt computes 1 + 1 = 2 from its stale read, which must not be stored; the second
  // reads 10 and writes 11.
  CloudMap next{{"n", *snap.get("n")->asInteger() + 1}};
  tx.update(counter, std::move(next));
}

// Derives the bucket from the project, so "studio" gives "studio.appspot.com" and two calls with
// one name give equal options.
CloudProjectOptions options(const char* project) {
  CloudProjectOptions o;
  o.projectId = project;
  o.storageBucket = QString(project) + ".appspot.com";
  return o;
}

}  // namespace

TEST_F(CloudChannelTest, AppInitialisationIsHarmlessTwiceAndRefusesOtherOptions) {
  run(CloudApp::initializeApp(options("studio"), messenger));
  run(CloudApp::initializeApp(options("studio"), messenger));
  EXPECT_EQ(errorCode(CloudApp::initializeApp(options("other"), messenger)), "duplicate-app");
  EXPECT_TRUE(QDir(data.path() + "/documents").exists());
}

TEST_F(CloudChannelTest, DocumentsKeepTheirValuesThroughTheChannels) {
  // The values are chosen to show losses on the way: 1 << 40 does not fit in 32 bits, 10 and 10.0
  // must remain an integer and a double, and "zeta" ahead of "alpha" shows that keys are not
  // sorted.
  const CloudMap data{{"zeta", int64_t{1} << 40},
                      {"alpha", int64_t{10}},
                      {"alphaDouble", 10.0},
                      {"when", CloudTimestamp{1'700'000'000, 123'456'000}.toValue()},
                      {"nested", CloudMap{{"y", int64_t{1}}, {"b", CloudList{"x", 2.5, CloudValue()}}}},
                      {"raw", std::vector<uint8_t>{0, 1, 255}}};
  run(db->collection("projects").doc("p1").set(data));
  const DocumentSnapshot snap = run(db->doc("projects/p1").get());
  ASSERT_TRUE(snap.exists);
  EXPECT_EQ(snap.data, data);  // kinds, values and key order
  EXPECT_EQ(snap.id(), "p1");
  ASSERT_TRUE(snap.updateTime);
  // 1'700'000'000 s and 123'456'000 ns make 1'700'000'000'123'456 microseconds.
  EXPECT_EQ(CloudTimestamp::fromValue(*snap.get("when"))->microsecondsSinceEpoch(), 1'700'000'000'123'456);
  EXPECT_EQ(*snap.get("nested.y"), CloudValue(int64_t{1}));
  EXPECT_FALSE(run(db->doc("projects/none").get()).exists);

  // With merging on, the nested map gains c and keeps y and b. The dotted key in the update then
  // reaches y alone; a plain "nested" key would replace the whole map.
  run(db->doc("projects/p1").set(CloudMap{{"nested", CloudMap{{"c", true}}}}, SetOptions{true}));
  run(db->doc("projects/p1").update(CloudMap{{"nested.y", int64_t{2}}}));
  const auto merged = run(db->doc("projects/p1").get());
  EXPECT_EQ(*merged.get("nested"),
            CloudValue(CloudMap{{"y", int64_t{2}}, {"b", CloudList{"x", 2.5, CloudValue()}}, {"c", true}}));
  run(db->doc("projects/p1").remove());
  EXPECT_FALSE(run(db->doc("projects/p1").get()).exists);

  QString message;
  // An update needs an existing document, unlike a set, which creates it.
  EXPECT_EQ(errorCode(db->doc("projects/p1").update(CloudMap{{"a", int64_t{1}}}), &message), "not-found");
  EXPECT_EQ(message,
            "[cloud_firestore/not-found] No document to update: "
            "projects/tarnovella-local/databases/(default)/documents/projects/p1");
  // 1'100'000 characters are more than 1 MiB (1'048'576 bytes). The read that follows shows that
  // the refused write left nothing behind.
  EXPECT_EQ(errorCode(db->doc("big/d").set(CloudMap{{"s", std::string(1'100'000, 'x')}})), "invalid-argument");
  EXPECT_FALSE(run(db->doc("big/d").get()).exists);
}

TEST_F(CloudChannelTest, QueriesThroughTheClient) {
  // 7 and 12 have no common factor, so (i * 7) % 12 gives each order from 0 to 11 once. For u1 the
  // values are 7 (p1), 4 (p4), 1 (p7) and 10 (p10), and the expected lists below follow from
  // these.
  for (int i = 0; i < 12; ++i)
    run(db->doc(QString("user-access/u%1_p%2").arg(i % 3).arg(i))
            .set(CloudMap{{"userId", QString("u%1").arg(i % 3).toStdString()},
                          {"projectId", QString("p%1").arg(i).toStdString()},
                          {"order", int64_t{(i * 7) % 12}},
                          {"tags", CloudList{i % 2 ? "odd" : "even"}}}));
  auto ids = [](const QuerySnapshot& q) {
    QStringList out;
    for (const auto& d : q.docs) out << d.id();
    return out.join(',');
  };
  const auto users = db->collection("user-access");
  // Without an order the answer is sorted by id as text, which puts p10 before p4.
  EXPECT_EQ(ids(run(users.whereEqualTo("userId", "u1").get())), "u1_p1,u1_p10,u1_p4,u1_p7");
  EXPECT_EQ(ids(run(users.whereEqualTo("userId", "u1").orderBy("order", true).limit(2).get())), "u1_p10,u1_p1");
  // The answer follows the ids and not the list passed in, and the unknown "zz" is left out
  // without an error.
  EXPECT_EQ(ids(run(users.whereIn(FieldPath::documentId(), CloudList{"u2_p5", "u0_p0", "zz"}).get())), "u0_p0,u2_p5");
  // Among the odd documents, p7 has order 1 and p9 has order 3. The field of the inequality sorts
  // the answer; by id, u0_p9 would come first.
  EXPECT_EQ(ids(run(users.whereArrayContains("tags", "odd").where("order", "<", int64_t{4}).get())), "u1_p7,u0_p9");
  EXPECT_EQ(ids(run(users.orderBy("order").limit(3).get())), "u0_p0,u1_p7,u2_p2");
  EXPECT_EQ(errorCode(users.whereIn("userId", CloudList{}).get()), "invalid-argument");
}

// Records which read got its answer when.
QCoro::Task<void> readInto(DocumentReference ref, QStringList* answered) {
  // QCoro tasks start when they are called, so the read is under way before anyone awaits it. ref
  // is taken by value because the caller's temporary is gone by the time the coroutine resumes.
  auto reading = ref.get();
  const DocumentSnapshot snapshot = co_await std::move(reading);
  answered->push_back(snapshot.id());
}

// A large answer is read in a worker; one sent after it still reaches its caller after it, as a reload that
// ends before the one before it would leave the older record on screen.
TEST_F(CloudChannelTest, AnswersReachTheirCallersInTheOrderTheyCame) {
  run(db->doc("records/large").set(CloudMap{{"nodes", std::string(600'000, 'x')}}));
  run(db->doc("records/small").set(CloudMap{{"n", int64_t{1}}}));
  // Repeated because a race between the worker and the small answers could come out right by
  // chance in a single round.
  for (int round = 0; round < 5; ++round) {
    QStringList answered;
    // All three reads start before the first run(), so their answers are outstanding together.
    // Starting each one after the last had ended would prove nothing about order.
    auto large = readInto(db->doc("records/large"), &answered);
    auto small = readInto(db->doc("records/small"), &answered);
    auto second = readInto(db->doc("records/small"), &answered);
    // Waiting for the large read first does not force the result: each coroutine adds its id when
    // it resumes, whichever task run() is waiting for.
    run(std::move(large));
    run(std::move(small));
    run(std::move(second));
    EXPECT_EQ(answered.join(','), "large,small,small") << "round " << round;
  }
}

TEST_F(CloudChannelTest, BatchWithOneFailingWriteLeavesNothing) {
  run(db->doc("portfolios/a").set(CloudMap{{"name", "kept"}}));
  WriteBatch batch = db->batch();
  // The first two writes would succeed alone. The create fails because portfolios/a exists, so
  // neither the new b nor the changed name of a may remain.
  batch.set(db->doc("portfolios/b"), CloudMap{{"name", "b"}})
      .update(db->doc("portfolios/a"), CloudMap{{"name", "changed"}})
      .create(db->doc("portfolios/a"), CloudMap{{"name", "again"}});
  EXPECT_EQ(errorCode(batch.commit()), "already-exists");
  EXPECT_FALSE(run(db->doc("portfolios/b").get()).exists);
  EXPECT_EQ(*run(db->doc("portfolios/a").get()).get("name"), CloudValue("kept"));

  WriteBatch good = db->batch();
  good.set(db->doc("portfolios/b"), CloudMap{{"name", "b"}}).remove(db->doc("portfolios/a"));
  run(good.commit());
  EXPECT_TRUE(run(db->doc("portfolios/b").get()).exists);
  EXPECT_FALSE(run(db->doc("portfolios/a").get()).exists);
}

TEST_F(CloudChannelTest, TransactionConflictIsRetried) {
  run(db->doc("counters/c").set(CloudMap{{"n", int64_t{1}}}));
  int attempts = 0;
  CloudFirestore* client = db.get();
  // The lambda is no coroutine itself; it passes its captures on as arguments, which
  // incrementCounter's own frame keeps across suspensions. Captures used inside a coroutine lambda
  // would depend on the lambda object staying alive.
  run(db->runTransaction(
      [&attempts, client](CloudTransaction& tx) { return incrementCounter(tx, &attempts, client); }));
  EXPECT_EQ(attempts, 2);
  // 10 from the outside write plus 1. A result of 2 would mean that the stale first attempt had
  // overwritten it.
  EXPECT_EQ(*run(db->doc("counters/c").get()).get("n"), CloudValue(int64_t{11}));
}

TEST_F(CloudChannelTest, BackendWorkAndRepliesHappenOffTheGuiThread) {
  // Holds the next set inside the backend until releaseHung(), so the test decides when the write
  // goes on.
  CloudBackend::instance().faults().hangNext("set", 1);
  bool answered = false;
  engine::RequestChannel(messenger, "tarnovella/cloud_db/set", cloudChannelCodec())
      .send({"threads/t1", CloudValue(CloudMap{{"a", int64_t{1}}})}, [&](engine::ChannelResult r) {
        EXPECT_TRUE(r.has_value());
        answered = true;
      });
  QTest::qWait(100);  // the plug-in has taken the request and handed it to the backend
  // Were the reply here already, the rest of the test would show nothing, so it stops.
  ASSERT_FALSE(answered);
  // From here the GUI thread does not run its event loop: the write and its reply must happen elsewhere.
  CloudBackend::instance().faults().releaseHung();
  const auto path = cloud::DocumentPath::parse("threads/t1").value();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls the store directly and sleeps between looks. QTest::qWait would run the event loop and
  // let work queued for the GUI thread finish, which is what this test must rule out.
  while (!backendDocuments().getNow(path)->exists && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(backendDocuments().getNow(path)->exists);
  // The write is stored, but the callback belongs to this thread and cannot run before the event
  // loop does, which happens in qWaitFor below.
  EXPECT_FALSE(answered);
  EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 5000));
}

TEST_F(CloudChannelTest, NoReplyArrivesAfterTheEngineIsDestroyed) {
  // One document read and one upload are held in the backend, so both kinds of call are still open
  // when the engine goes.
  CloudBackend::instance().faults().hangNext("get", 1);
  CloudBackend::instance().faults().hangNext("upload", 1);
  std::vector<engine::ChannelResult> answers;
  engine::RequestChannel(messenger, "tarnovella/cloud_db/get", cloudChannelCodec())
      .send({"threads/t1"}, [&](engine::ChannelResult r) { answers.push_back(std::move(r)); });
  UploadTask upload = storage->ref("late/file").putData("bytes");
  int uploadEvents = 0;
  upload.listen([&](const TaskSnapshot&) { ++uploadEvents; });
  QTest::qWait(100);
  destroyEngine();
  // Lets a notice queued during destruction arrive before the answers are counted.
  QTest::qWait(50);
  // The engine itself may tell a waiting sender that it went away; that is all the sender hears.
  const size_t atDestroy = answers.size();
  for (const auto& a : answers) {
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().code, "unavailable");
  }
  const int eventsAtDestroy = uploadEvents;
  CloudBackend::instance().faults().releaseHung();  // the backend answers now, into a gone engine
  // Gives a late reply time to show up; the counts taken after the destruction must then be
  // unchanged.
  QTest::qWait(300);
  EXPECT_EQ(answers.size(), atDestroy);
  EXPECT_EQ(uploadEvents, eventsAtDestroy);
}

TEST_F(CloudChannelTest, MalformedMessagesGetErrorRepliesAndWriteNothing) {
  struct Case {
    const char* channel;
    CloudList args;
  };
  // Used below behind a valid write in one commit, to show that a bad entry stops the entries
  // ahead of it too.
  const CloudValue badWrite =
      engine::ExtensionValue{cloud_tags::kWrite, CloudMap{{"kind", "explode"}, {"path", "m/x"}}};
  const CloudValue goodWrite =
      engine::ExtensionValue{cloud_tags::kWrite, CloudMap{{"kind", "set"}, {"path", "m/ok"}, {"data", CloudMap{}}}};
  // Maps and lists nested past the service's 20 levels (the channel's codec carries up to 256).
  auto nest = [](int levels, bool lists) {
    // Wraps the number 1 from the inside out: nest(2, false) gives {n: {n: 1}} and nest(2, true)
    // gives [[1]].
    CloudValue v = int64_t{1};
    for (int i = 0; i < levels; ++i) v = lists ? CloudValue(CloudList{std::move(v)}) : CloudValue(CloudMap{{"n", v}});
    return v;
  };
  // Well formed apart from its depth: 50 levels get through the codec's limit of 256 but not
  // through the service's 20.
  const CloudValue deepWrite = engine::ExtensionValue{
      cloud_tags::kWrite, CloudMap{{"kind", "set"}, {"path", "m/deep"}, {"data", nest(50, false)}}};
  // A document with one timestamp field. The rows that use it go past both ends of the years 1 to
  // 9999: 253'402'300'799 would still be in 9999, and -62'135'596'800 is the start of year 1.
  auto at = [](int64_t seconds) {
    return CloudValue(CloudMap{{"t", engine::ExtensionValue{cloud_tags::kTimestamp, CloudList{seconds, int64_t{0}}}}});
  };
  // The rows cover missing arguments, wrong types, bad paths, values out of range, and commits
  // that mix good and bad writes. Each must get an error reply, and none may store anything.
  const std::vector<Case> cases = {
      {"tarnovella/cloud_db/set", {}},
      {"tarnovella/cloud_db/set", {int64_t{5}, CloudValue(CloudMap{})}},
      {"tarnovella/cloud_db/set", {"m/a"}},
      {"tarnovella/cloud_db/set", {CloudValue("m/a"), CloudValue("not a map")}},
      {"tarnovella/cloud_db/set", {"m/a", CloudValue(CloudMap{{int64_t{1}, "numeric key"}})}},
      {"tarnovella/cloud_db/set", {"m//a", CloudValue(CloudMap{})}},
      {"tarnovella/cloud_db/set", {"m", CloudValue(CloudMap{})}},
      {"tarnovella/cloud_db/set", {"m/..", CloudValue(CloudMap{})}},
      {"tarnovella/cloud_db/set",
       {"m/a", CloudValue(CloudMap{{"t", engine::ExtensionValue{cloud_tags::kTimestamp, "x"}}})}},
      {"tarnovella/cloud_db/update", {"m/a", CloudValue(CloudMap{{"a..b", int64_t{1}}})}},
      {"tarnovella/cloud_db/set", {"m/a", nest(50, false)}},
      {"tarnovella/cloud_db/set", {"m/a", CloudValue(CloudMap{{"v", nest(100, true)}})}},
      {"tarnovella/cloud_db/commit", {CloudValue(CloudList{goodWrite, deepWrite})}},
      {"tarnovella/cloud_db/set", {"m/a", at(std::numeric_limits<int64_t>::max())}},
      {"tarnovella/cloud_db/set", {"m/a", at(253'402'300'800)}},  // 10000-01-01
      {"tarnovella/cloud_db/set", {"m/a", at(-62'135'596'801)}},  // before the year 1
      {"tarnovella/cloud_db/commit", {CloudValue(CloudList{goodWrite, badWrite})}},
      {"tarnovella/cloud_db/commit", {"not a list"}},
      {"tarnovella/cloud_db/query", {"m"}},
      {"tarnovella/cloud_db/query",
       {engine::ExtensionValue{cloud_tags::kQuery, CloudMap{{"collection", "m"},
                                                            {"filters", CloudList{CloudList{"a", "~", int64_t{1}}}}}}}},
      {"tarnovella/cloud_store/putData", {CloudValue("m/a"), CloudValue("text, not bytes")}},
      {"tarnovella/cloud_store/putFile", {"m/a", std::vector<uint8_t>{1}}},
      {"tarnovella/cloud_store/downloadUrl", {int64_t{1}}},
      {"tarnovella/cloud_store/delete", {"a//b"}},
      {"tarnovella/cloud_core/initializeApp", {"[DEFAULT]"}},
  };
  for (const auto& c : cases) {
    const auto r = request(c.channel, c.args);
    // Stops at the first row that is accepted and prints its arguments, as several rows share a
    // channel name.
    ASSERT_FALSE(r) << c.channel << " " << engine::toDebugString(CloudValue(c.args));
    EXPECT_FALSE(r.error().code.empty());
    EXPECT_TRUE(r.error().code == "invalid-argument" || r.error().code == "object-not-found")
        << c.channel << ": " << r.error().code;
  }
  // Bytes that are no message at all, and an extension kind no plug-in knows.
  for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{0xff, 0x13}, std::vector<uint8_t>{11, 1, 200, 0}}) {
    // Sent as raw bytes because a request channel would encode a well-formed message. The optional
    // starts empty, which tells "no reply yet" from a reply that carries an error.
    std::optional<engine::ChannelResult> result;
    messenger.sendWithReply("tarnovella/cloud_db/set", bytes, [&](std::span<const uint8_t> reply) {
      result = engine::decodeEnvelope(cloudChannelCodec(), reply);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    EXPECT_FALSE(*result);
  }
  // The valid write to m/ok was sent in two commits, each with a bad neighbour, so a commit
  // applied in part would show up here as a document.
  EXPECT_EQ(documentCount("m"), 0u);
  EXPECT_TRUE(run(storage->ref("m").listAll()).items.empty());

  // Invalid names through the client: refused, nothing stored.
  EXPECT_EQ(errorCode(db->collection("users").doc("..").set(CloudMap{{"a", int64_t{1}}})), "invalid-argument");
  // "a/b" makes users/a/b, which has the shape of a collection path. "a/b/c" below makes
  // users/a/b/c, the valid shape of a document in a subcollection, so the id has to be checked by
  // itself and not just the joined path.
  EXPECT_EQ(errorCode(db->collection("users").doc("a/b").set(CloudMap{{"a", int64_t{1}}})), "invalid-argument");
  EXPECT_EQ(errorCode(db->collection("users").doc("a/b/c").set(CloudMap{{"a", int64_t{1}}})), "invalid-argument");
  WriteBatch mixed = db->batch();
  // One good name and one bad name in a batch; the count of users below shows that the good one is
  // not stored either.
  mixed.set(db->collection("users").doc("fine"), CloudMap{}).set(db->collection("users").doc("."), CloudMap{});
  EXPECT_EQ(errorCode(mixed.commit()), "invalid-argument");
  EXPECT_EQ(errorCode(storage->ref("../escape").putData("x").result()), "invalid-argument");
  EXPECT_EQ(errorCode(storage->ref("a//b").putData("x").result()), "invalid-argument");
  EXPECT_EQ(documentCount("users"), 0u);
  EXPECT_TRUE(run(storage->ref().listAll()).items.empty());
}

TEST_F(CloudChannelTest, OddStoredDocumentsAndLocalFilesFailAloneAndAtOnce) {
  run(db->doc("odd/a").set(CloudMap{{"n", int64_t{1}}}));
  run(db->doc("odd/b").set(CloudMap{{"n", int64_t{2}}}));
  // A write nested too deep is refused, and the collection still answers.
  CloudValue deep = int64_t{1};
  // 21 maps around a number, just past the limit of 20.
  for (int i = 0; i < 21; ++i) deep = CloudMap{{"n", deep}};
  EXPECT_EQ(errorCode(db->doc("odd/deep").set(CloudMap{{"v", deep}})), "invalid-argument");
  EXPECT_EQ(run(db->collection("odd").get()).docs.size(), 2u);

  // Stored behind the store's back: a document nested 60 levels deep, and a damaged 1 MiB one whose lists
  // claim nearly a million items each, 100 deep.
  std::string damaged("\x01\x01\x01v", 4);
  for (int level = 0; level < 100; ++level) {
    damaged.push_back(8);  // a list
    // Writes a count in groups of seven bits, lowest first, with the high bit set while more
    // follow: 300 would give 0xAC 0x02. The 3 is the length of the count itself, since numbers of
    // this size need three bytes, so the count equals the bytes that remain. Comparing it with the
    // remaining size alone would therefore not refuse it.
    for (uint64_t n = (1 << 20) - damaged.size() - 3;; n >>= 7) {
      damaged.push_back(static_cast<char>(n >= 0x80 ? (n & 0x7f) | 0x80 : n));
      if (n < 0x80) break;
    }
  }
  damaged.resize(1 << 20, '\xEE');  // no value has this tag
  {
    // The block ends the life of this second access to the database before the client reads again.
    cloud::Map tooDeep{{"n", int64_t{3}}};
    for (int i = 0; i < 60; ++i) tooDeep = cloud::Map{{"n", std::move(tooDeep)}};
    cloud::testing::StoredDocuments stored((data.path() + "/documents").toStdString());
    stored.put("odd", "deep60", tooDeep);
    stored.put("odd", "damaged", damaged);
  }
  // The peak is used because memory reserved and freed again during the read must count too, and
  // the virtual size because reserved pages may never be touched. Reserving room for a hundred
  // lists of nearly a million items would go far past the 256 MiB allowed below.
  const long peakBefore = cloud::testing::virtualPeakKb();
  QString message;
  EXPECT_EQ(errorCode(db->doc("odd/damaged").get(), &message), "internal");
  EXPECT_LT(cloud::testing::virtualPeakKb() - peakBefore, 256 * 1024) << "kB reserved for a damaged document";
  QStringList ids;
  for (const auto& d : run(db->collection("odd").get()).docs) ids << d.id();
  // Reading the damaged document by name fails, while the query leaves out both unreadable
  // documents and still returns the others.
  EXPECT_EQ(ids.join(','), "a,b");

  // A named pipe is no file to upload: refused at once, where opening it would wait for a writer for ever.
  const QString pipe = files.filePath("pipe.jpg");
  ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(errorCode(storage->ref("projects/p1/pipe.jpg").putFile(pipe, {}).result(), &message), "unknown");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(message.contains("not a regular file")) << message.toStdString();
  EXPECT_TRUE(run(storage->ref("projects/p1").listAll()).items.empty());
}

TEST_F(CloudChannelTest, UploadsDownloadAddressesListingAndDeletion) {
  QByteArray data(20 * 1024 * 1024, Qt::Uninitialized);
  // i * 131 alone repeats every 256 bytes in its low byte; the xor with i >> 9 stretches that to
  // 128 KiB, so misplaced or repeated small pieces show in the comparison below.
  for (qsizetype i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 9));
  const QString file = files.filePath("raw.jpg");
  {
    // The block closes the file, which writes out its buffered bytes before the upload opens it.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  }
  const StorageReference photo = storage->ref("projects/p1/raw.jpg");
  UploadTask task = photo.putFile(file, SettableMetadata{"image/jpeg", {{"originalName", "raw.jpg"}}});
  int running = 0;
  qint64 last = -1;
  bool ordered = true;
  // last starts below any byte count, so a first event with 0 bytes is in order. Once ordered is
  // false it stays false, and a later good event cannot hide a step backwards.
  task.listen([&](const TaskSnapshot& s) {
    if (s.state == TaskState::Running) ++running;
    ordered = ordered && s.bytesTransferred >= last;
    last = s.bytesTransferred;
  });
  const TaskSnapshot done = run(task.result());
  EXPECT_EQ(done.state, TaskState::Success);
  // Progress has to arrive in steps during the 20 MiB, not as a single event at the end.
  EXPECT_GE(running, 3);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(done.bytesTransferred, data.size());
  ASSERT_TRUE(done.metadata);
  EXPECT_EQ(done.metadata->contentType, "image/jpeg");
  EXPECT_EQ(done.metadata->customMetadata.front().second, "raw.jpg");
  // The upload has already ended, so there is nothing to cancel and the answer is false.
  EXPECT_FALSE(run(task.cancel()));

  const QString url = run(photo.getDownloadURL());
  EXPECT_TRUE(url.startsWith("http://127.0.0.1:"));
  QByteArray body;
  EXPECT_EQ(httpStatus(url, &body), 200);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 20 MiB of bytes.
  EXPECT_TRUE(body == data);
  // The part before "?" is the right address, so the wrong token alone causes the refusal.
  EXPECT_EQ(httpStatus(url.section('?', 0, 0) + "?token=wrong"), 403);
  EXPECT_EQ(run(photo.getMetadata()).size, data.size());

  for (const char* name : {"projects/p1/a.jpg", "projects/p1/albums/x/pages/1.jpg", "projects/p1/distribution/d.jpg"})
    run(storage->ref(name).putData("x").result());
  // The listing covers one level: files directly in the folder are items, and deeper ones appear
  // as the first folder on their way, so albums/x/pages/1.jpg shows as projects/p1/albums.
  const StorageListResult listed = run(storage->ref("projects/p1").listAll());
  QStringList items, prefixes;
  for (const auto& r : listed.items) items << r.fullPath();
  for (const auto& r : listed.prefixes) prefixes << r.fullPath();
  EXPECT_EQ(items.join(','), "projects/p1/a.jpg,projects/p1/raw.jpg");
  EXPECT_EQ(prefixes.join(','), "projects/p1/albums,projects/p1/distribution");

  const StorageReference fromUrl = storage->refFromURL(url);
  EXPECT_EQ(fromUrl.fullPath(), "projects/p1/raw.jpg");
  // Removes through the reference made from the address; the checks on photo and url then show
  // that both meant the same file.
  run(fromUrl.remove());
  EXPECT_EQ(errorCode(photo.getDownloadURL()), "object-not-found");
  // The token was right a moment ago, so a removed file gives 404 where a wrong token gives 403.
  EXPECT_EQ(httpStatus(url), 404);
  // An address of another host is refused by the call itself, before there is any task to wait
  // for.
  EXPECT_THROW(storage->refFromURL("https://example.com/x"), CloudException);
}

TEST_F(CloudChannelTest, CancelMidwayEndsCanceledAndStoresNothing) {
  // Slows the next upload so that it is still running when the first progress event asks for the
  // cancel.
  CloudBackend::instance().faults().slowNext("upload", 1, 5);
  const StorageReference ref = storage->ref("projects/p1/big.bin");
  UploadTask task = ref.putData(QByteArray(6 * 1024 * 1024, 'z'));
  bool asked = false;
  task.listen([&](const TaskSnapshot& s) {
    // Waits until some bytes have gone, so the cancel comes midway, and asks once although further
    // events may follow.
    if (s.bytesTransferred > 0 && !asked) {
      asked = true;
      (void)watch(task.cancel());
    }
  });
  QString message;
  EXPECT_EQ(errorCode(task.result(), &message), "canceled");
  EXPECT_EQ(task.snapshot().state, TaskState::Canceled);
  // Without this check, an upload that ended as canceled for some other reason would pass too.
  EXPECT_TRUE(asked);
  EXPECT_EQ(errorCode(ref.getDownloadURL()), "object-not-found");

  // Faults of the backend reach the client with the service's codes.
  CloudBackend::instance().faults().failNext("upload", 1, "unauthorized", "User is not authorized.");
  EXPECT_EQ(errorCode(ref.putData("x").result()), "unauthorized");
  CloudBackend::instance().faults().failNext("get", 1, "unavailable", "The service is currently unavailable.");
  EXPECT_EQ(errorCode(db->doc("a/b").get()), "unavailable");
}

}  // namespace tarnovella

namespace tarnovella {

TEST(CloudClientValues, TimestampsAndJsonForms) {
  // One microsecond before the epoch is second -1 plus 999'999'000 ns: seconds round down, and the
  // nanoseconds stay positive.
  const CloudTimestamp t = CloudTimestamp::fromMicrosecondsSinceEpoch(-1);
  EXPECT_EQ(t.seconds, -1);
  EXPECT_EQ(t.nanoseconds, 999'999'000);
  EXPECT_EQ(t.microsecondsSinceEpoch(), -1);
  EXPECT_EQ(CloudTimestamp::fromValue(t.toValue()), t);
  // A plain integer is not taken for a timestamp; the result is empty.
  EXPECT_FALSE(CloudTimestamp::fromValue(CloudValue(int64_t{5})));
  // QDateTime keeps milliseconds, so a time with 123 ms must come back exactly.
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
  EXPECT_EQ(CloudTimestamp::fromDateTime(when).toDateTime(), when);

  const CloudMap doc{{"b", int64_t{10}},
                     {"a", 10.0},
                     {"when", CloudTimestamp{5, 6}.toValue()},
                     {"raw", std::vector<uint8_t>{1, 2}},
                     {"list", CloudList{CloudValue(), true, "x"}},
                     {"map", CloudMap{{"z", "last"}, {"y", "first"}}}};
  // The ordered JSON type keeps the keys as they were inserted, which lets the dump be compared as
  // one text. 10 and 10.0 stay apart in it, and the bytes 1 and 2 appear as the Base64 text
  // "AQI=".
  const nlohmann::ordered_json json = toJson(CloudValue(doc));
  EXPECT_EQ(json.dump(), R"({"b":10,"a":10.0,"when":{"_seconds":5,"_nanoseconds":6},"raw":{"_bytes":"AQI="},)"
                         R"("list":[null,true,"x"],"map":{"z":"last","y":"first"}})");
  EXPECT_EQ(fromJson(json), CloudValue(doc));
  EXPECT_EQ(*lookupField(doc, "map.y"), CloudValue("first"));
  // A missing field gives a null pointer, so callers must check before they dereference.
  EXPECT_EQ(lookupField(doc, "map.none"), nullptr);
}

}  // namespace tarnovella

namespace tarnovella {

TEST_F(CloudChannelTest, DownloadAddressesStillWorkAfterARestart) {
  run(storage->ref("projects/p1/a.jpg").putData("photo").result());
  const QString url = run(storage->ref("projects/p1/a.jpg").getDownloadURL());
  CloudBackend::instance().close();  // as at the end of the program
  // The backend opens again on this use. Equal addresses mean that the port and the token both
  // outlast the close, so links saved earlier keep working.
  const QString again = run(storage->ref("projects/p1/a.jpg").getDownloadURL());
  EXPECT_EQ(again, url);
  QByteArray body;
  EXPECT_EQ(httpStatus(url, &body), 200);
  EXPECT_EQ(body, "photo");
}

}  // namespace tarnovella

namespace tarnovella {
namespace {

// What a way of opening the embedded stores gave: its answer, and whether both stores then work.
struct Opened {
  std::string error;  // empty when both opened
  bool documentsWork = false;
  bool filesAnswer = false;
  // Compares the error text as well, so two ways that both fail must also fail with the same
  // message.
  bool operator==(const Opened&) const = default;
};

// Points the process-wide backend at folder, opens its stores in one of two ways, tries them out
// and closes them again. The close at the start makes it drop the folder used before; the one at
// the end lets the caller change the files. One after the other, a failure of the documents skips
// the files, so the documents' message is the one reported.
Opened openEmbedded(const QString& folder, bool sideBySide) {
  qputenv("TV_CLOUD_DATA_DIR", folder.toLocal8Bit());
  auto& backend = CloudBackend::instance();
  backend.close();
  Opened out;
  if (sideBySide) {
    if (auto ok = backend.openStores(); !ok) out.error = ok.error().message;
  } else if (auto docs = backend.documents(); !docs) {
    out.error = docs.error().message;
  } else if (auto files = backend.files(); !files) {
    out.error = files.error().message;
  }
  if (out.error.empty()) {
    auto* docs = backend.documents().value();
    const auto path = cloud::DocumentPath::parse("studios/s1").value();
    // Opening is not enough to count as working: a document must be written and then found again.
    out.documentsWork = docs->commitNow({cloud::Write::set(path, cloud::Map{{"name", "North"}})}).has_value() &&
                        docs->getNow(path).value().exists;
    const uint16_t port = backend.objects().value()->httpPort();
    // arg() fills the lowest marker, %1, and leaves the %2 of each escaped slash %2F alone. The
    // file does not exist, so 404 shows that the server is answering; an unreachable one would
    // give 0.
    out.filesAnswer =
        httpStatus(QStringLiteral("http://127.0.0.1:%1/projects%2Fp1%2Fnone.jpg?token=x").arg(port)) == 404;
  }
  backend.close();
  return out;
}

}  // namespace

// The start opens the two embedded stores side by side: on every kind of data folder that gives what opening them
// one after the other gives, the document store's failure first.
TEST(CloudBackendOpening, SideBySideGivesWhatOneAfterTheOtherGives) {
  struct Case {
    const char* name;
    bool openedBefore;
    std::vector<const char*> blocked;  // taken by a file, so that the store in it cannot open
  };
  const Case cases[] = {{"new folder", false, {}},
                        {"folder of an earlier start", true, {}},
                        {"documents cannot open", false, {"documents"}},
                        {"files cannot open", false, {"storage"}},
                        {"neither can open", true, {"documents", "storage"}}};
  const QByteArray dataFolder = qgetenv("TV_CLOUD_DATA_DIR");
  for (const Case& c : cases) {
    // Indexed by sideBySide: 0 holds the result of one after the other, 1 that of side by side.
    Opened ways[2];
    for (const bool sideBySide : {false, true}) {
      // A new folder for each way, so that what the first way created cannot help the second.
      QTemporaryDir folder;
      ASSERT_TRUE(folder.isValid());
      if (c.openedBefore) {
        ASSERT_EQ(openEmbedded(folder.path(), false).error, "") << c.name;
      }
      for (const char* name : c.blocked) {
        // An earlier opening may have made a folder of this name, which would keep the blocking
        // file from being created. The file then stands where the store needs a folder.
        QDir(folder.filePath(name)).removeRecursively();
        QFile blocker(folder.filePath(name));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)) << c.name;
      }
      ways[sideBySide] = openEmbedded(folder.path(), sideBySide);
      // The message names the folder, which differs between the two runs.
      std::string& error = ways[sideBySide].error;
      // Replaces each occurrence of the path; the loop ends because the replacement does not
      // contain it.
      for (size_t at; (at = error.find(folder.path().toStdString())) != std::string::npos;)
        error.replace(at, folder.path().size(), "<folder>");
    }
    EXPECT_EQ(ways[1], ways[0]) << c.name << ": side by side \"" << ways[1].error << "\", one after the other \""
                                << ways[0].error << "\"";
    // Opening must succeed exactly where nothing is blocked. Without this, a blocker that had no
    // effect would go unnoticed, as both ways would still agree.
    EXPECT_EQ(ways[0].error.empty(), c.blocked.empty()) << c.name << ": " << ways[0].error;
    if (c.blocked.empty()) {
      // Two ways that opened but left dead stores would also compare equal, so the stores must be
      // shown to work.
      EXPECT_TRUE(ways[1].documentsWork && ways[1].filesAnswer) << c.name;
    }
  }
  qputenv("TV_CLOUD_DATA_DIR", dataFolder);
  // Closed so that the next use opens the stores in the restored folder.
  CloudBackend::instance().close();
}

}  // namespace tarnovella
