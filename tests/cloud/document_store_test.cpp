// One contract for every document backend: each case runs against the embedded store and against the remote
// store on the document service of the tests: the vendor's emulator where it is installed, else the offline
// fake. Where that service differs from the real one, the table says so with the reason (a difference of the
// fake, or of the emulator); such a case is reported as skipped on that service alone, so the list stays
// visible.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "cloud_test_util.h"
#include "support/document_service.h"
#include "tarnovella/cloud/embedded_document_store.h"
#include "tarnovella/cloud/remote_document_store.h"

using namespace tarnovella::cloud;
using tarnovella::cloud::testing::Answer;
using tarnovella::cloud::testing::expectMadeWhole;
using tarnovella::cloud::testing::leaveUnfinishedDatabase;

namespace {

// These three unwrap the parse result without looking at it, so hand them only well-formed paths.
// Text that must be refused goes through parse itself, as in BadIdsAndPathsAreRefused.
DocumentPath doc(std::string_view path) { return DocumentPath::parse(path).value(); }
CollectionPath col(std::string_view path) { return CollectionPath::parse(path).value(); }
FieldPath field(std::string_view path) { return FieldPath::parse(path).value(); }

// The same data whatever the order of map keys (the remote service keeps none), with kinds compared exactly.
Value sortedKeys(const Value& v) {
  // Lists keep their order, since it is part of the data; only the maps inside them are rebuilt.
  // For example {b: 1, a: [{d: 1, c: 2}]} becomes {a: [{c: 2, d: 1}], b: 1}, whichever way its
  // keys came in.
  if (const auto* a = v.get<Array>()) {
    Array out;
    for (const auto& e : *a) out.push_back(sortedKeys(e));
    return out;
  }
  if (const auto* m = v.get<Map>()) {
    // Sorted in a copy, as the map itself is const here. The sort is by key alone, and the values
    // are put in order one by one as they go into the new map.
    std::vector<Map::Entry> entries(m->begin(), m->end());
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    Map out;
    for (auto& [key, value] : entries) out.set(key, sortedKeys(value));
    return out;
  }
  return v;
}
// Wrapping both sides in a Value lets one recursion cover the top level and everything nested in
// it.
bool sameData(const Map& a, const Map& b) { return sortedKeys(Value(a)) == sortedKeys(Value(b)); }

// A backend under test, with the blocking forms that a second client (or the case itself, from inside a
// transaction on the store's own worker) uses.
class Backend {
 public:
  // The fixture owns its backend through this base, so the destructor has to be virtual:
  // RemoteBackend hands its project back to the service in its own.
  virtual ~Backend() = default;
  virtual DocumentStore& store() = 0;
  virtual FaultInjector& faults() = 0;
  virtual Result<DocumentSnapshot> getNow(const DocumentPath& path) = 0;
  virtual Result<std::vector<DocumentSnapshot>> queryNow(const Query& query) = 0;
  virtual Status commitNow(const std::vector<Write>& writes) = 0;
  // maxAttempts counts the first try as well: with 3, a function that conflicts each time runs
  // three times and the call then ends with "aborted".
  virtual Status runTransactionNow(const TransactionFunction& function, int maxAttempts) = 0;
  // Closes the store and opens it again on the same data.
  virtual void reopen() = 0;
  // Lets a case choose its expectation where the two kinds of store answer differently, as with
  // the order of map keys or the exact words of an error.
  virtual bool remote() const = 0;
};

// Holds the forwarding that both backends share, so a derived class brings only remote() and
// reopen(), which must fill store_. The blocking calls go to the concrete type S.
template <class S>
class StoreBackend : public Backend {
 public:
  DocumentStore& store() override { return *store_; }
  FaultInjector& faults() override { return *faults_; }
  Result<DocumentSnapshot> getNow(const DocumentPath& path) override { return store_->getNow(path); }
  Result<std::vector<DocumentSnapshot>> queryNow(const Query& query) override { return store_->queryNow(query); }
  Status commitNow(const std::vector<Write>& writes) override { return store_->commitNow(writes); }
  Status runTransactionNow(const TransactionFunction& function, int maxAttempts) override {
    return store_->runTransactionNow(function, maxAttempts);
  }

 protected:
  // Made once and given to each store that reopen() makes, so a reference taken from faults()
  // stays good across a reopen.
  std::shared_ptr<FaultInjector> faults_ = std::make_shared<FaultInjector>();
  // Empty until the derived constructor has called reopen(); the forwarding calls above
  // dereference it without a check.
  std::unique_ptr<S> store_;
};

class EmbeddedBackend final : public StoreBackend<EmbeddedDocumentStore> {
 public:
  // A virtual call from a constructor reaches this class's own reopen(), and by now the folder and
  // the injector are both made.
  EmbeddedBackend() { reopen(); }
  void reopen() override {
    // The old store has to close first. With the assignment below alone, the new one would open on
    // the same folder while the old one was still alive.
    store_.reset();
    EmbeddedDocumentStore::Options options;
    options.folder = dir_.path().toStdString();
    options.faults = faults_;
    store_ = EmbeddedDocumentStore::open(options).value();
  }
  bool remote() const override { return false; }

 private:
  QTemporaryDir dir_;
};

// Keeps one project id for its whole life, so a reopened store finds the documents written before
// it closed.
class RemoteBackend final : public StoreBackend<RemoteDocumentStore> {
 public:
  RemoteBackend(tarnovella::testing::DocumentService& service, std::string projectId)
      : service_(service), projectId_(std::move(projectId)) {
    reopen();
  }
  // The store lives in the base class and would otherwise be destroyed only after this body, when
  // its project had already been released. Hence the explicit reset first.
  ~RemoteBackend() override {
    store_.reset();
    service_.release(projectId_);
  }
  void reopen() override {
    store_.reset();
    // Options are asked for afresh at each reopen, but for the same project, and the shared
    // injector is added to them.
    auto options = service_.options(projectId_);
    options.faults = faults_;
    store_ = RemoteDocumentStore::open(options).value();
  }
  bool remote() const override { return true; }

 private:
  // Only borrowed: the service is shared by the remote cases and has to outlive each backend.
  tarnovella::testing::DocumentService& service_;
  std::string projectId_;
};

// ---- the calls a case makes ----

struct Ctx {
  // The methods below turn the callback interface into plain calls: each makes its own Answer,
  // because a promise takes one value only, and blocks the calling thread until the store has
  // answered. Do not use them inside a transaction function that runs on the store's worker, which
  // would then wait for itself; the blocking forms of `b` are for that.
  Backend& b;
  DocumentStore& store() { return b.store(); }
  Status commit(std::vector<Write> writes) {
    Answer<Status> a;
    store().commit(std::move(writes), a.callback());
    return a.wait();
  }
  Status set(std::string_view path, Map data) {
    Answer<Status> a;
    store().set(doc(path), std::move(data), a.callback());
    return a.wait();
  }
  Status merge(std::string_view path, Map data) {
    Answer<Status> a;
    store().merge(doc(path), std::move(data), a.callback());
    return a.wait();
  }
  Status update(std::string_view path, Map data) {
    Answer<Status> a;
    store().update(doc(path), std::move(data), a.callback());
    return a.wait();
  }
  Status remove(std::string_view path) {
    Answer<Status> a;
    store().remove(doc(path), a.callback());
    return a.wait();
  }
  Result<DocumentSnapshot> get(std::string_view path) {
    Answer<Result<DocumentSnapshot>> a;
    store().get(doc(path), a.callback());
    return a.wait();
  }
  Result<std::vector<DocumentSnapshot>> query(Query q) {
    Answer<Result<std::vector<DocumentSnapshot>>> a;
    store().runQuery(std::move(q), a.callback());
    return a.wait();
  }
  // The number of attempts comes last, after the callback, in the store's own call.
  Status transaction(TransactionFunction f, int attempts = 5) {
    Answer<Status> a;
    store().runTransaction(std::move(f), a.callback(), attempts);
    return a.wait();
  }
  // Counts the documents directly in the collection, not those of subcollections below them. A
  // failed query makes value() throw, so it cannot pass for an empty collection.
  size_t count(std::string_view collection) { return query(Query{col(collection), {}, {}, {}}).value().size(); }
  // Returns the ids in the order of the answer, so comparing them checks the order as well as the
  // choice of documents.
  std::vector<std::string> ids(Query q) {
    const auto result = query(std::move(q));
    // The message is put together only when the expectation fails, so error() is not touched on a
    // good result. After a failure the list comes back empty and the case goes on.
    EXPECT_TRUE(result) << result.error().code << ": " << result.error().message;
    std::vector<std::string> out;
    if (result)
      for (const auto& s : *result) out.push_back(s.path.id());
    return out;
  }
};

// ---- the cases ----

void valuesRoundTrip(Ctx& c) {
  // The keys are not in alphabetical order, which is what lets the checks below tell "kept as
  // written" from "sorted". The large integers stay at 2^52, which a double holds exactly, and the
  // nanoseconds are whole microseconds (123'456'000), so no backend has a reason to lose anything
  // here; the cases after this one go past both bounds.
  const Map data{{"zeta", int64_t{1} << 52},
                 {"negative", -(int64_t{1} << 52)},
                 {"alpha", 10},
                 {"alphaDouble", 10.0},
                 {"micro", Timestamp{1'700'000'000, 123'456'000}},
                 {"beforeEpoch", Timestamp{-5, 999'999'000}},
                 {"nested", Map{{"y", 1}, {"b", Array{"x", 2.5, Map{{"k", nullptr}}}}}},
                 {"flag", false},
                 {"text", "Łódź, 東京"},
                 {"raw", Bytes{{0, 1, 2, 255}}}};
  ASSERT_TRUE(c.set("projects/p1", data));
  // Without the reopen the answer could come from memory; this way it has to come from what was
  // stored.
  c.b.reopen();
  const auto snap = c.get("projects/p1");
  ASSERT_TRUE(snap && snap->exists);
  EXPECT_TRUE(sameData(snap->data, data)) << debugString(Value(snap->data));
  // 10 and 10.0 are equal as numbers, so the kind of each is checked on its own.
  EXPECT_EQ(snap->data.find("alpha")->type(), Value::Type::Integer);
  EXPECT_EQ(snap->data.find("alphaDouble")->type(), Value::Type::Double);
  // Zero is the version of a missing document, as the end of this case shows, so a stored one has
  // to be above it.
  EXPECT_GT(snap->version, 0);
  EXPECT_GT(snap->updateTime.seconds, 0);
  if (c.b.remote()) {
    // The wire keeps no key order: every map reads back sorted, the same each time.
    std::vector<std::string> keys;
    for (const auto& [key, value] : snap->data) keys.push_back(key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  } else {
    EXPECT_EQ(snap->data, data);  // the embedded store keeps the order as written
  }
  // Reading a missing document succeeds: the answer is a snapshot with exists false and version 0,
  // the same 0 that Write::verify takes for "must still be missing".
  const auto missing = c.get("projects/none");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->exists);
  EXPECT_EQ(missing->version, 0);
}

// Kept apart from valuesRoundTrip so that a service that cannot hold such integers skips this case
// alone and still runs the other.
void integersPast2To53(Ctx& c) {
  const Map data{{"big", int64_t{1} << 62}, {"small", std::numeric_limits<int64_t>::min()}};
  ASSERT_TRUE(c.set("n/1", data));
  // The pointer into the temporary result is good here because the temporary lives to the end of
  // the full expression; kept in a variable, it would dangle.
  EXPECT_TRUE(sameData(c.get("n/1")->data, data));
}

// 123'456'789 ns goes in and 123'456'000 is expected back: the last three digits are cut. Rounding
// would give 123'457 microseconds and fail.
void timestampsKeepMicroseconds(Ctx& c) {
  ASSERT_TRUE(c.set("t/1", {{"at", Timestamp{1'700'000'000, 123'456'789}}}));
  const auto got = c.get("t/1");  // the snapshot must outlive the pointer into its data
  ASSERT_TRUE(got);
  const auto* at = got->data.find("at")->get<Timestamp>();
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at->toMicros(), Timestamp({1'700'000'000, 123'456'000}).toMicros());
}

struct Seeded {
  const char* id;
  Map data;
};
// The expected ids of the query cases are worked out by hand from these values, so a change here
// means going through them again. The gaps matter: "f" has no order, "e" has no score and no name,
// "d" has a text as its score, and null stands in the userId of "e" and the score of "f". "c" and
// "d" share the order 1, which makes a tie.
const std::vector<Seeded>& items() {
  static const std::vector<Seeded> docs = {
      {"a", {{"userId", "u1"}, {"order", 2}, {"tags", Array{"red", "blue"}}, {"score", 1.5}, {"name", "Ann"}}},
      {"b", {{"userId", "u1"}, {"order", 0}, {"tags", Array{"blue"}}, {"score", 3}, {"name", "bob"}}},
      {"c", {{"userId", "u2"}, {"order", 1}, {"tags", Array{}}, {"score", 2}, {"name", "Cid"}}},
      {"d", {{"userId", "u1"}, {"order", 1}, {"score", "high"}, {"name", "Dee"}}},
      {"e", {{"userId", nullptr}, {"order", 3.5}, {"meta", Map{{"level", 2}}}}},
      {"f", {{"userId", "u3"}, {"meta", Map{{"level", 1}}}, {"score", nullptr}}},
  };
  return docs;
}

void seedItems(Ctx& c) {
  std::vector<Write> writes;
  for (const auto& d : items()) writes.push_back(Write::set(doc(std::string("items/") + d.id), d.data));
  // This one has userId "u1" as well, so a query that strayed into subcollections would return an
  // extra "x" in the equality cases.
  writes.push_back(Write::set(doc("items/a/sub/x"), {{"userId", "u1"}}));  // not part of the collection
  ASSERT_TRUE(c.commit(std::move(writes)));
}

// An empty limit means no limit, while 0 is a real limit and gives no documents. The expected ids
// are compared in order.
struct QueryCase {
  std::vector<Filter> filters;
  std::vector<OrderBy> order;
  std::optional<int64_t> limit;
  std::vector<std::string> expected;
};

void runQueryCase(Ctx& c, const QueryCase& q) {
  seedItems(c);
  EXPECT_EQ(c.ids(Query{col("items"), q.filters, q.order, q.limit}), q.expected);
}

// The same seed as the query cases, asked from the other side: the subcollection gives its one
// document and none of the six above it.
void subcollectionsAreQueriedThroughTheirParent(Ctx& c) {
  seedItems(c);
  const auto sub = c.query(Query{col("items/a/sub"), {}, {}, {}});
  ASSERT_TRUE(sub);
  ASSERT_EQ(sub->size(), 1u);
  EXPECT_EQ(sub->front().path.toString(), "items/a/sub/x");
}

void malformedQueriesAreRefused(Ctx& c) {
  using F = FilterOp;
  // In turn: a list operator with an empty list, the same with a value that is no list, an empty
  // document id, and a list of 31 values.
  for (const auto& bad : std::vector<std::vector<Filter>>{{{field("userId"), F::In, Array{}}},
                                                          {{field("userId"), F::In, "u1"}},
                                                          {{FieldPath::documentId(), F::Equal, ""}},
                                                          {{field("userId"), F::In, Array(31, Value("x"))}}}) {
    // The refusal arrives through the callback like any other answer, so the wait in query() ends
    // here too.
    const auto r = c.query(Query{col("items"), bad, {}, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "invalid-argument");
  }
}

void idOrderOfDocumentsWrittenOutOfOrder(Ctx& c) {
  // Each set is waited for, so the order of writing is fixed as m, c, x, a and differs from the
  // order of the ids.
  for (const char* id : {"m", "c", "x", "a"}) ASSERT_TRUE(c.set(std::string("o/") + id, {{"n", 1}}));
  EXPECT_EQ(c.ids(Query{col("o"), {}, {}, {}}), (std::vector<std::string>{"a", "c", "m", "x"}));
}

void mergeUpdateCreateAndDelete(Ctx& c) {
  ASSERT_TRUE(c.set("p/1", {{"a", 1}, {"theme", Map{{"color", "red"}, {"font", "serif"}}}, {"list", Array{1, 2}}}));
  // A merge goes into maps but not into lists: theme.color changes while theme.font stays, [1, 2]
  // becomes [3] as a whole, and the new field b is added.
  ASSERT_TRUE(c.merge("p/1", {{"theme", Map{{"color", "blue"}}}, {"list", Array{3}}, {"b", 2}}));
  EXPECT_TRUE(sameData(c.get("p/1")->data,
                       {{"a", 1}, {"theme", Map{{"color", "blue"}, {"font", "serif"}}}, {"list", Array{3}}, {"b", 2}}));
  // In an update a dotted key is a path. "theme.font" changes that one entry and leaves the color,
  // "new.deep" makes the map it needs, and the plain key "a" is replaced whole, here a number by a
  // map.
  ASSERT_TRUE(c.update("p/1", {{"theme.font", "sans"}, {"a", Map{{"x", 1}}}, {"new.deep", true}}));
  EXPECT_TRUE(sameData(c.get("p/1")->data, {{"a", Map{{"x", 1}}},
                                            {"theme", Map{{"color", "blue"}, {"font", "sans"}}},
                                            {"list", Array{3}},
                                            {"b", 2},
                                            {"new", Map{{"deep", true}}}}));

  // An update needs an existing document and must not make one, unlike set and merge.
  const auto notFound = c.update("p/2", {{"a", 1}});
  ASSERT_FALSE(notFound);
  EXPECT_EQ(notFound.error().code, "not-found");
  EXPECT_FALSE(c.get("p/2")->exists);

  // Create is the opposite of update: it refuses a document that exists and, two lines on, accepts
  // one that does not.
  const auto again = c.commit({Write::create(doc("p/1"), {{"c", 1}})});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "already-exists");
  EXPECT_TRUE(c.commit({Write::create(doc("p/3"), {{"c", 1}})}));

  ASSERT_TRUE(c.remove("p/1"));
  EXPECT_TRUE(c.remove("p/1"));  // deleting a missing document is no error
  EXPECT_FALSE(c.get("p/1")->exists);
}

void notFoundNamesTheDocument(Ctx& c) {
  const auto notFound = c.update("p/2", {{"a", 1}});
  ASSERT_FALSE(notFound);
  // The search starts after the project id, because that part of the name differs between the
  // backends.
  EXPECT_NE(notFound.error().message.find("/databases/(default)/documents/p/2"), std::string::npos)
      << notFound.error().message;
}

void batchWithOneFailingWriteLeavesNothing(Ctx& c) {
  ASSERT_TRUE(c.set("albums/a1", {{"name", "old"}}));
  // The first batch fails at its last write, after two that would have worked, and the second at a
  // create of a document that exists. In the third the update fails only because it sees the
  // delete before it; against the stored state it would have succeeded.
  const std::vector<std::vector<Write>> failing = {
      {Write::set(doc("albums/a1"), {{"name", "new"}}), Write::set(doc("albums/a2"), {{"n", 1}}),
       Write::update(doc("albums/missing"), {{"n", 1}})},
      {Write::set(doc("albums/a2"), {{"n", 1}}), Write::create(doc("albums/a1"), {{"n", 1}})},
      {Write::remove(doc("albums/a1")), Write::update(doc("albums/a1"), {{"n", 1}})},  // sees its own delete
  };
  for (const auto& batch : failing) {
    EXPECT_FALSE(c.commit(batch));
    // One document, still named "old", means that no new one was left, the old one was neither
    // changed nor deleted, and the next batch starts from the same state.
    EXPECT_EQ(c.count("albums"), 1u);
    EXPECT_EQ(*c.get("albums/a1")->data.find("name"), Value("old"));
  }
}

void laterWritesOfABatchSeeTheEarlierOnes(Ctx& c) {
  // The update would fail with not-found if it looked only at what was stored before the batch,
  // since its document is made by the first write.
  ASSERT_TRUE(c.commit({Write::set(doc("albums/a2"), {{"n", 1}}), Write::update(doc("albums/a2"), {{"m", 2}}),
                        Write::merge(doc("albums/a2"), {{"o", 3}})}));
  EXPECT_TRUE(sameData(c.get("albums/a2")->data, {{"n", 1}, {"m", 2}, {"o", 3}}));
}

void batchLimitsAreCheckedBeforeAnythingIsWritten(Ctx& c) {
  std::vector<Write> full;
  // Exactly 500 writes, the largest batch that this case expects to be accepted.
  for (int i = 0; i < 500; ++i) full.push_back(Write::set(doc("bulk/d" + std::to_string(i)), {{"i", i}}));
  ASSERT_TRUE(c.commit(full));
  EXPECT_EQ(c.count("bulk"), 500u);

  // The same 500 writes plus one, moved to another collection. Left in "bulk" they would write
  // over equal documents, and a batch refused halfway would leave no trace to count.
  auto tooMany = full;
  for (auto& w : tooMany) w.path = doc("many/" + w.path.id());
  tooMany.push_back(Write::set(doc("many/last"), {{"i", 500}}));
  const auto refused = c.commit(tooMany);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid-argument");
  EXPECT_EQ(c.count("many"), 0u);

  std::vector<Write> heavy;  // 11 documents just under 1 MiB each: every one fits, the batch does not
  for (int i = 0; i < 11; ++i)
    heavy.push_back(Write::set(doc("heavy/d" + std::to_string(i)), {{"s", std::string(1'000'000, 'x')}}));
  // Each text has 1,000,000 bytes, below the 1,048,576 a document may have, so the refusal of the
  // 11,000,000 together is about the batch. The count below shows that it came before the first
  // write.
  const auto tooBig = c.commit(heavy);
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error().code, "invalid-argument");
  EXPECT_EQ(c.count("heavy"), 0u);
}

void documentsAboveOneMebibyteAreRefused(Ctx& c) {
  // name "big/d": 3+1 + 1+1 + 16 = 22; fields "s" and "t": 2 + (len + 1) each; plus 32 for the document. Two
  // texts, since one text alone may hold at most kMaxValueSize bytes.
  const int64_t room = kMaxDocumentSize - (22 + 2 * 3 + 32);
  // The second text takes what the halving leaves over, so odd sizes come out exact. The room is
  // 1,048,576 - 60 = 1,048,516, split into 524,258 twice; one byte more gives 524,258 and 524,259.
  auto sized = [&](int64_t bytes) {
    return Map{{"s", std::string(bytes / 2, 'x')}, {"t", std::string(bytes - bytes / 2, 'y')}};
  };
  // Exactly at the limit is accepted and one byte more is not. "big/e" is as long as "big/d", so
  // the name costs the same 22 bytes in both and only the text makes the difference.
  ASSERT_TRUE(c.set("big/d", sized(room)));
  const auto refused = c.set("big/e", sized(room + 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid-argument");
  if (!c.b.remote())  // the service's own words (the vendor's emulator has words of its own)
    EXPECT_EQ(refused.error().message,
              "Document 'projects/tarnovella-local/databases/(default)/documents/big/e' cannot be written because "
              "its size (1,048,577 bytes) exceeds the maximum allowed size of 1,048,576 bytes.");
  EXPECT_FALSE(c.get("big/e")->exists);
  // A merge that grows a document past the limit is refused as well, and the stored one stays.
  EXPECT_EQ(c.merge("big/d", {{"u", "y"}}).error().code, "invalid-argument");
  // Still the two fields s and t; had the merge gone through, u would make three.
  EXPECT_EQ(c.get("big/d")->data.size(), 2u);

  // One text or bytes value has a limit of its own, in a document well within its size.
  ASSERT_TRUE(c.set("big/f", {{"s", std::string(kMaxValueSize, 'x')}}));
  // The limit holds for bytes as well as text, and for a value inside a map as well as one
  // directly in the document.
  for (const Map& past : {Map{{"s", std::string(kMaxValueSize + 1, 'x')}},
                          Map{{"m", Map{{"b", Bytes{std::vector<uint8_t>(kMaxValueSize + 1, 1)}}}}}}) {
    const auto r = c.set("big/g", past);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "invalid-argument");
  }
  EXPECT_FALSE(c.get("big/g")->exists);
}

void arraysDirectlyInArraysAreRefused(Ctx& c) {
  ASSERT_TRUE(c.set("lists/ok", {{"l", Array{1, Map{{"m", Array{2, 3}}}, "x"}}}));  // an array in a map in an array
  // The second document hides the case deeper: the list is inside a map, its first element is a
  // plain text, and the inner array is empty. A check that looked only at the top level or at
  // first elements would let it pass.
  for (const Map& refused : {Map{{"l", Array{Array{1}}}}, Map{{"m", Map{{"l", Array{"a", Array{}}}}}}}) {
    const auto r = c.set("lists/bad", refused);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "invalid-argument");
  }
  EXPECT_FALSE(c.get("lists/bad")->exists);
}

void checkedReadsCommitOnlyWhenUnchanged(Ctx& c) {
  // The channel's client-side transactions: a commit carries a check of each document it read.
  ASSERT_TRUE(c.set("v/read", {{"n", 1}}));
  // The version is what a later check is compared with, so it is taken before the document changes
  // again.
  const int64_t version = c.get("v/read")->version;
  ASSERT_TRUE(c.commit(
      {Write::verify(doc("v/read"), version), Write::verify(doc("v/none"), 0), Write::set(doc("v/out"), {{"n", 2}})}));
  EXPECT_TRUE(c.get("v/out")->exists);

  // This moves the version on. The check below then fails the whole commit, including the write to
  // another document that has no conflict of its own.
  ASSERT_TRUE(c.set("v/read", {{"n", 5}}));  // changed since it was read
  const auto stale = c.commit({Write::verify(doc("v/read"), version), Write::set(doc("v/out2"), {{"n", 3}})});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, "aborted");
  EXPECT_FALSE(c.get("v/out2")->exists);
  // The check with version 0 held above, while the document was missing; now that it exists the
  // same check conflicts.
  ASSERT_TRUE(c.set("v/none", {{"n", 1}}));  // created since it was read as missing
  EXPECT_EQ(c.commit({Write::verify(doc("v/none"), 0), Write::set(doc("v/out3"), {{"n", 3}})}).error().code, "aborted");
  EXPECT_FALSE(c.get("v/out3")->exists);

  // Across a reopen the versions go on above every stored one: a change made after it is never taken for the
  // version read before it.
  const int64_t read = c.get("v/read")->version;
  c.b.reopen();
  ASSERT_TRUE(c.set("v/read", {{"n", 6}}));
  // If the counting began again after a reopen, a new change could land on the number read before
  // it, and the check below would wrongly hold.
  EXPECT_GT(c.get("v/read")->version, read);
  EXPECT_EQ(c.commit({Write::verify(doc("v/read"), read), Write::set(doc("v/out4"), {{"n", 4}})}).error().code,
            "aborted");
}

void transactionReadsAndWrites(Ctx& c) {
  ASSERT_TRUE(c.set("counters/c", {{"n", 1}}));
  // The function reads first, then hands in its writes, and they take effect only once it returns
  // success. Here n goes from 1 to 2 and the log is written in the same commit.
  ASSERT_TRUE(c.transaction([](Transaction& tx) -> Status {
    auto snap = tx.get(doc("counters/c"));
    // Errors of a read are handed back rather than swallowed, so that the store learns why the
    // attempt failed.
    if (!snap) return std::unexpected(snap.error());
    tx.update(doc("counters/c"), {{"n", *snap->data.find("n")->get<int64_t>() + 1}});
    tx.set(doc("counters/log"), {{"last", 2}});
    return {};
  }));
  EXPECT_EQ(*c.get("counters/c")->data.find("n"), Value(2));
  EXPECT_TRUE(c.get("counters/log")->exists);

  // An error of the function ends the transaction without a retry and writes nothing.
  int attempts = 0;
  const auto refused = c.transaction([&](Transaction& tx) -> Status {
    // Counting the runs is what shows that an error from the function itself is final, unlike a
    // conflict.
    ++attempts;
    tx.set(doc("counters/never"), {{"n", 1}});
    return fail("failed-precondition", "not today");
  });
  EXPECT_EQ(refused.error().code, "failed-precondition");
  EXPECT_EQ(attempts, 1);
  EXPECT_FALSE(c.get("counters/never")->exists);

  // Reads after writes are refused, as the real client refuses them.
  const auto late = c.transaction([&](Transaction& tx) -> Status {
    tx.set(doc("counters/d"), {{"n", 1}});
    auto snap = tx.get(doc("counters/c"));
    // The refusal shows up as the result of this read and becomes the answer of the transaction
    // only because it is returned here.
    if (!snap) return std::unexpected(snap.error());
    return {};
  });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, "invalid-argument");
  EXPECT_FALSE(c.get("counters/d")->exists);
}

void transactionConflictIsRetried(Ctx& c) {
  ASSERT_TRUE(c.set("counters/c", {{"n", 1}}));
  int attempts = 0;
  // The first attempt reads 1, then the other writer sets 10, so its commit conflicts. The second
  // reads 10 and commits 11. A store that missed the conflict would end with 2 after one attempt.
  ASSERT_TRUE(c.transaction([&](Transaction& tx) -> Status {
    ++attempts;
    auto snap = tx.get(doc("counters/c"));
    if (!snap) return std::unexpected(snap.error());
    // Only the first attempt is disturbed; interfering each time would use up the attempts, as the
    // next case does on purpose.
    if (attempts == 1) {
      // Another writer changes the document between this attempt's read and its commit.
      if (auto ok = c.b.commitNow({Write::set(doc("counters/c"), {{"n", 10}})}); !ok) return ok;
    }
    tx.update(doc("counters/c"), {{"n", *snap->data.find("n")->get<int64_t>() + 1}});
    return {};
  }));
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(*c.get("counters/c")->data.find("n"), Value(11));
}

void transactionsKeepConcurrentIncrementsAndGiveUpWithAborted(Ctx& c) {
  ASSERT_TRUE(c.set("counters/c", {{"n", 0}}));
  auto increment = [&](Transaction& tx) -> Status {
    auto snap = tx.get(doc("counters/c"));
    if (!snap) return std::unexpected(snap.error());
    // Gives the other threads a chance to commit between this read and this write, which makes
    // conflicts more likely.
    std::this_thread::yield();
    tx.set(doc("counters/c"), {{"n", *snap->data.find("n")->get<int64_t>() + 1}});
    return {};
  };
  // The threads act as separate clients through the blocking form, four with 25 increments each,
  // so 100 has to come out; a lost update would show as less. The limit of 1000 attempts leaves
  // room for the many conflicts to be expected here.
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i)
        if (!c.b.runTransactionNow(increment, 1000)) ++failures;
    });
  // Both checks below need the threads finished: the counter and the document are still changing
  // until then.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(*c.get("counters/c")->data.find("n"), Value(100));

  // Every attempt conflicts: the transaction ends with aborted and writes nothing.
  int attempts = 0;
  // Each attempt reads the counter and then has it changed by another commit before its own, so
  // none can succeed. The three attempts leave -1, -2 and -3 in turn, and the last one stays; 1000
  // would mean that the transaction had written.
  const auto result = c.b.runTransactionNow(
      [&](Transaction& tx) -> Status {
        ++attempts;
        (void)tx.get(doc("counters/c"));
        (void)c.b.commitNow(
            {Write::set(doc("counters/other"), {{"x", attempts}}), Write::set(doc("counters/c"), {{"n", -attempts}})});
        tx.set(doc("counters/c"), {{"n", 1000}});
        return {};
      },
      3);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "aborted");
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(*c.get("counters/c")->data.find("n"), Value(-3));
}

void answersComeFromTheStoresWorkerThread(Ctx& c) {
  const auto caller = std::this_thread::get_id();
  std::thread::id answeredOn;
  Answer<Status> a;
  // The thread id is stored before cb() fulfils the promise. wait() returns only after that, so
  // reading answeredOn afterwards is no data race; the other order would be one.
  c.store().set(doc("t/1"), {{"a", 1}}, [&, cb = a.callback()](Status s) {
    answeredOn = std::this_thread::get_id();
    cb(s);
  });
  ASSERT_TRUE(a.wait());
  EXPECT_NE(answeredOn, caller);
}

void injectedFailuresHangsAndDelays(Ctx& c) {
  auto& faults = c.b.faults();
  ASSERT_TRUE(c.set("f/1", {{"a", 1}}));
  // Armed for two calls: both get the given error word for word, and the third read goes through
  // to the store.
  faults.failNext("get", 2, "unavailable", "The service is currently unavailable.");
  for (int i = 0; i < 2; ++i) {
    const auto r = c.get("f/1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (Error{"unavailable", "The service is currently unavailable."}));
  }
  EXPECT_TRUE(c.get("f/1"));

  // A fault names one kind of call, so this one leaves the reads alone; the next line but one uses
  // that to show that nothing was written.
  faults.failNext("update", 1, "deadline-exceeded");
  EXPECT_EQ(c.update("f/1", {{"a", 2}}).error().code, "deadline-exceeded");
  EXPECT_EQ(*c.get("f/1")->data.find("a"), Value(1));  // a failed call writes nothing

  // A hung call is held, not lost: it gives no answer until releaseHung(), then runs and writes
  // its document.
  faults.hangNext("set", 1);
  Answer<Status> hung;
  c.store().set(doc("f/2"), {{"a", 1}}, hung.callback());
  // Checks only that no answer comes within 100 ms, then leaves the future usable for the wait
  // below.
  EXPECT_FALSE(hung.ready(std::chrono::milliseconds(100)));
  EXPECT_TRUE(c.get("f/1"));  // other calls go on meanwhile
  faults.releaseHung();
  EXPECT_TRUE(hung.wait());
  EXPECT_TRUE(c.get("f/2")->exists);

  faults.slowNext("query", 1, 150);
  // The clock starts before the call and only the lower bound is checked, so a busy machine cannot
  // fail this.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.query(Query{col("f"), {}, {}, {}}));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
}

void faultsByPathPrefixFailOnlyTheCallsThatTouchIt(Ctx& c) {
  // The prefix is matched by whole path segments: "p10" begins with the same letters as "p1" but
  // is not under it. A query of a collection below p1 is under it, while the collection that holds
  // p1 is not. The fault stays armed for the rest of the case.
  c.b.faults().failNext(FaultInjector::Match::under("users/u1/projects/p1"), FaultInjector::kAlways, "unavailable");
  EXPECT_TRUE(c.set("users/u1/projects/p10", {{"n", 1}}));
  EXPECT_EQ(c.set("users/u1/projects/p1", {{"n", 1}}).error().code, "unavailable");
  EXPECT_EQ(c.query(Query{col("users/u1/projects/p1/albums"), {}, {}, {}}).error().code, "unavailable");
  EXPECT_TRUE(c.query(Query{col("users/u1/projects"), {}, {}, {}}));
  // A batch with one write under the prefix fails whole.
  EXPECT_EQ(c.commit({Write::set(doc("users/u1/projects/p2"), {{"n", 2}}),
                      Write::set(doc("users/u1/projects/p1/albums/a"), {{"n", 2}})})
                .error()
                .code,
            "unavailable");
  // Only p10 is there: p1 was refused, and p2 went down with the batch it shared.
  EXPECT_EQ(c.count("users/u1/projects"), 1u);
}

void serverTimesAreTheCommitsTime(Ctx& c) {
  const auto before = Timestamp::now().toMicros();
  // The null only holds the place: serverTimes names the fields that the commit fills with its own
  // time.
  Write w = Write::set(doc("stamped/1"), {{"name", "a"}, {"updatedAt", nullptr}});
  w.serverTimes = {field("updatedAt")};
  Write u = Write::update(doc("stamped/1"), {{"seenAt", nullptr}});
  u.serverTimes = {field("seenAt")};
  ASSERT_TRUE(c.commit({w}));
  ASSERT_TRUE(c.commit({u}));
  // Copied out of the result, so the pointers taken below stay good to the end of the case.
  const auto snap = c.get("stamped/1").value();
  const auto* at = snap.data.find("updatedAt")->get<Timestamp>();
  // The pointer is null when the field holds another kind, so a placeholder left as null is caught
  // here.
  ASSERT_NE(at, nullptr) << debugString(Value(snap.data));
  // Clocks of two machines: only roughly the same moment.
  EXPECT_LT(std::abs(at->toMicros() - before), 60'000'000);
  // Written by the second commit, so its time may equal the first one but not lie before it. The
  // update must also have left updatedAt as it was.
  const auto* seen = snap.data.find("seenAt");
  ASSERT_TRUE(seen && seen->get<Timestamp>());
  EXPECT_GE(seen->get<Timestamp>()->toMicros(), at->toMicros());
}

// ---- the table ----

struct Case {
  // Becomes part of the test's name, which allows only letters, digits and underscores and must be
  // unique in the table.
  std::string name;
  std::function<void(Ctx&)> run;
  // Where a stand-in of the real service differs from it so that the case cannot pass there: the
  // difference, shown when the case is skipped on that stand-in alone; empty where the case runs.
  std::string fakeDiffers = {};
  std::string emulatorDiffers = {};
};

Case queryCase(std::string name, QueryCase q, std::string fakeDiffers = {}, std::string emulatorDiffers = {}) {
  // The query is captured by value, because the argument is gone long before the test runs.
  return Case{"query_" + std::move(name), [q](Ctx& c) { runQueryCase(c, q); }, std::move(fakeDiffers),
              std::move(emulatorDiffers)};
}

// The tests refer to a case by its place in this list. An order drops documents without the field,
// and ties follow the id in the direction of the last order: ascending by order gives b 0, c 1, d
// 1, a 2, e 3.5 without f, and descending gives exactly the reverse. Kinds come in a fixed
// sequence too: by score, null (f) comes first, then the numbers 1.5, 2 and 3 (a, c, b), then the
// text (d).
const std::vector<Case>& cases() {
  using F = FilterOp;
  static const std::string kUnary = "the fake ignores unary filters (null, NaN) and returns every document";
  // It shows in filter_order_limit: u1 and u2 leave a 2, b 0, c 1 and d 1. Descending, a comes
  // first, then c and d tie and the higher id wins, so a limit of 2 gives a, d.
  static const std::string kTies = "the fake breaks ties of an order by write order, not by the document id";
  // In the seeded data this is "f", the one document without an order field.
  static const std::string kMissingOrder = "the fake keeps documents that lack the ordered field";
  // The score of "b" is stored as the integer 3 and asked for as 3.0, which has to match.
  static const std::string kMixedNumbers = "the fake never compares integers with reals (2 != 2.0)";
  // A null userId does not count as "other than u1", so "e" must be absent from those answers.
  static const std::string kNullInequality = "the fake's != and not-in match null values";
  static const std::vector<Case> all = {
      {"values_round_trip", valuesRoundTrip},
      {"integers_past_2_53", integersPast2To53, "the fake keeps numbers as doubles and refuses larger integers"},
      {"timestamps_keep_microseconds", timestampsKeepMicroseconds},
      queryCase("no_filter_by_id", {{}, {}, {}, {"a", "b", "c", "d", "e", "f"}}),
      queryCase("equality", {{{field("userId"), F::Equal, "u1"}}, {}, {}, {"a", "b", "d"}}),
      queryCase("equality_with_limit", {{{field("userId"), F::Equal, "u1"}}, {}, 1, {"a"}}),
      queryCase("equality_to_null", {{{field("userId"), F::Equal, nullptr}}, {}, {}, {"e"}}, kUnary),
      queryCase("not_equal_skips_missing_and_null", {{{field("userId"), F::NotEqual, "u1"}}, {}, {}, {"c", "f"}},
                kNullInequality),
      queryCase("int_equals_double", {{{field("score"), F::Equal, 3.0}}, {}, {}, {"b"}}, kMixedNumbers),
      queryCase("range_only_matches_numbers", {{{field("score"), F::Greater, 1}}, {}, {}, {"a", "c", "b"}},
                kMixedNumbers),
      queryCase("range_on_texts", {{{field("name"), F::GreaterOrEqual, "C"}}, {}, {}, {"c", "d", "b"}}),
      queryCase("less_or_equal", {{{field("order"), F::LessOrEqual, 1}}, {}, {}, {"b", "c", "d"}}),
      queryCase("in", {{{field("userId"), F::In, Array{"u2", "u3"}}}, {}, {}, {"c", "f"}}),
      queryCase("not_in", {{{field("userId"), F::NotIn, Array{"u1", "u2"}}}, {}, {}, {"f"}}, kNullInequality),
      queryCase("array_contains", {{{field("tags"), F::ArrayContains, "blue"}}, {}, {}, {"a", "b"}}),
      queryCase("array_contains_any", {{{field("tags"), F::ArrayContainsAny, Array{"red", "green"}}}, {}, {}, {"a"}}),
      queryCase("document_id_in", {{{FieldPath::documentId(), F::In, Array{"f", "b", "zz"}}}, {}, {}, {"b", "f"}}),
      queryCase("document_id_equal", {{{FieldPath::documentId(), F::Equal, "c"}}, {}, {}, {"c"}}),
      queryCase("nested_field", {{{field("meta.level"), F::Less, 2}}, {}, {}, {"f"}},
                "the fake cannot filter or order by a field inside a map"),
      queryCase("order_asc_drops_missing", {{}, {{field("order"), false}}, {}, {"b", "c", "d", "a", "e"}},
                kMissingOrder),
      queryCase("order_desc_ties_by_id_desc", {{}, {{field("order"), true}}, {}, {"e", "a", "d", "c", "b"}},
                kMissingOrder),
      queryCase("two_orders",
                {{{field("userId"), F::Equal, "u1"}}, {{field("order"), false}, {field("name"), true}}, 2, {"b", "d"}}),
      queryCase("order_of_mixed_kinds", {{}, {{field("score"), false}}, {}, {"f", "a", "c", "b", "d"}}, kMixedNumbers),
      queryCase("filter_order_limit",
                {{{field("userId"), F::In, Array{"u1", "u2"}}}, {{field("order"), true}}, 2, {"a", "d"}}, kTies),
      queryCase("order_by_id_desc", {{}, {{FieldPath::documentId(), true}}, 3, {"f", "e", "d"}}, {},
                "the emulator refuses a descending order of the document id alone (\"Firestore does not support "
                "descending key scans\"), which the service answers from its automatic indexes"),
      queryCase("limit_0", {{}, {}, 0, {}}),
      {"subcollections_through_their_parent", subcollectionsAreQueriedThroughTheirParent},
      {"malformed_queries_refused", malformedQueriesAreRefused},
      {"id_order_of_documents_written_out_of_order", idOrderOfDocumentsWrittenOutOfOrder,
       "the fake answers in the order documents were written, not by id"},
      {"merge_update_create_delete", mergeUpdateCreateAndDelete},
      {"not_found_names_the_document", notFoundNamesTheDocument, "the fake words its errors in its own way",
       "the emulator words not-found as \"no entity to update\" with its own key form, not the document's name"},
      {"batch_with_one_failing_write_leaves_nothing", batchWithOneFailingWriteLeavesNothing,
       "the fake applies a batch's writes one by one"},
      {"later_writes_of_a_batch_see_the_earlier_ones", laterWritesOfABatchSeeTheEarlierOnes},
      {"batch_limits_checked_before_anything_is_written", batchLimitsAreCheckedBeforeAnythingIsWritten},
      {"documents_above_one_mebibyte_refused", documentsAboveOneMebibyteAreRefused, "the fake enforces no size limit"},
      {"arrays_directly_in_arrays_refused", arraysDirectlyInArraysAreRefused,
       "the fake stores an array directly inside another"},
      {"checked_reads_commit_only_when_unchanged", checkedReadsCommitOnlyWhenUnchanged},
      {"transaction_reads_and_writes", transactionReadsAndWrites},
      {"transaction_conflict_is_retried", transactionConflictIsRetried,
       "the fake's transactions isolate nothing and never abort"},
      {"transactions_keep_concurrent_increments", transactionsKeepConcurrentIncrementsAndGiveUpWithAborted,
       "the fake's transactions isolate nothing and never abort"},
      {"answers_on_the_stores_worker_thread", answersComeFromTheStoresWorkerThread},
      {"injected_failures_hangs_and_delays", injectedFailuresHangsAndDelays},
      {"server_times_are_the_commits_time", serverTimesAreTheCommitsTime},
      {"faults_by_path_prefix_fail_only_the_calls_that_touch_it", faultsByPathPrefixFailOnlyTheCallsThatTouchIt},
  };
  return all;
}

// The parameter is a pair: whether the case runs on the remote store, and its place in cases().
// SetUp makes the backend or ends the test, and a skip or a fatal failure there keeps the body
// from running, so the body never meets an empty backend.
class DocumentContract : public ::testing::TestWithParam<std::tuple<bool, size_t>> {
 protected:
  void SetUp() override {
    const auto& c = cases()[std::get<1>(GetParam())];
    if (!std::get<0>(GetParam())) {
      backend = std::make_unique<EmbeddedBackend>();
      return;
    }
    using tarnovella::testing::DocumentService;
    auto& service = DocumentService::shared();
    const std::string& differs = service.kind() == DocumentService::Kind::Emulator ? c.emulatorDiffers : c.fakeDiffers;
    if (!differs.empty()) GTEST_SKIP() << "not on " << service.name() << ": " << differs;
    // A service that does not run fails the case instead of skipping it, so a broken installation
    // cannot look like a pass.
    ASSERT_TRUE(service.running()) << "the document service is not running";
    // A new project for each case: several use the same paths, such as counters/c, and would
    // otherwise see each other's documents on the shared service.
    backend = std::make_unique<RemoteBackend>(service, service.freshProject());
  }
  std::unique_ptr<Backend> backend;
};

TEST_P(DocumentContract, Case) {
  Ctx ctx{*backend};
  cases()[std::get<1>(GetParam())].run(ctx);
}

// Gives names such as remote_values_round_trip. document_service_test.cpp picks that one by its
// full name, so changing the prefix, the suite or that entry means changing it there too.
std::string caseName(const ::testing::TestParamInfo<std::tuple<bool, size_t>>& info) {
  return (std::get<0>(info.param) ? "remote_" : "embedded_") + cases()[std::get<1>(info.param)].name;
}

// Bool() gives false and true, so each entry of the table becomes two tests, one embedded and one
// remote. The table is a static inside a function and is therefore built on first use, whenever
// the registration asks for its size.
INSTANTIATE_TEST_SUITE_P(Backends, DocumentContract,
                         ::testing::Combine(::testing::Bool(), ::testing::Range(size_t{0}, cases().size())), caseName);

}  // namespace

TEST(DocumentPaths, BadIdsAndPathsAreRefused) {
  const auto users = CollectionPath::parse("users").value();
  // The last id is given its length, since without it the text would end at the zero byte and
  // become the good id "a". An id with a slash is refused rather than read as a longer path.
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "a/b", "/", std::string("a\0b", 3)}) {
    const auto p = DocumentPath::child(users, id);
    ASSERT_FALSE(p) << id;
    EXPECT_EQ(p.error().code, "invalid-argument");
  }
  // A document path has an even number of segments, none empty, so "users" and "users/a/pages"
  // name collections and fail here. Collections need an odd number, which is why "users/a" is
  // refused further down.
  for (const char* path : {"", "users", "users//a", "users/a/", "/users/a", "users/../x", "users/a/pages"}) {
    const auto p = DocumentPath::parse(path);
    ASSERT_FALSE(p) << path;
    EXPECT_EQ(p.error().code, "invalid-argument");
  }
  for (const char* path : {"", "users/a", "a//b"}) EXPECT_FALSE(CollectionPath::parse(path)) << path;
  EXPECT_TRUE(DocumentPath::parse("digital_albums/a1/pages/p1"));
  EXPECT_TRUE(CollectionPath::parse("digital_albums/a1/pages"));
  EXPECT_FALSE(FieldPath::parse("a..b"));
  EXPECT_EQ(newDocumentId().size(), 20u);
  EXPECT_NE(newDocumentId(), newDocumentId());
}

// The callback refers to a local variable, so what counts is that releasing the call after the
// store has gone does not run it. The test holds the injector too, and so it is still there to be
// released.
TEST(EmbeddedDocumentStoreTest, AStoreThatGoesAwayWithAHungCallDropsIt) {
  QTemporaryDir dir;
  auto faults = std::make_shared<FaultInjector>();
  auto store = EmbeddedDocumentStore::open({dir.path().toStdString(), "tarnovella-local", faults, {}}).value();
  faults->hangNext("get", 1);
  bool answered = false;
  store->get(doc("f/1"), [&](Result<DocumentSnapshot>) { answered = true; });
  store.reset();
  faults->releaseHung();
  EXPECT_FALSE(answered);
}

TEST(EmbeddedDocumentStoreTest, ANewStoreIsMadeWholeAndKeepsWhatIsWrittenAcrossAReopen) {
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString();
  const std::string file = folder + "/documents.sqlite";
  // Has to be there before the first open, so that the store meets the remains of an interrupted
  // start and must clear them away.
  leaveUnfinishedDatabase(file);
  auto open = [&] {
    EmbeddedDocumentStore::Options options;
    options.folder = folder;
    auto opened = EmbeddedDocumentStore::open(options);
    EXPECT_TRUE(opened) << opened.error().message;
    return opened ? std::move(*opened) : nullptr;
  };
  auto store = open();
  ASSERT_TRUE(store);
  // Checked before the first write: a commit may put pages into the log, and this asks for an
  // empty one.
  expectMadeWhole(file);
  Answer<Status> written;
  store->set(doc("users/u1"), Map{{"studioName", "North Light"}, {"n", 7}}, written.callback());
  ASSERT_TRUE(written.wait());
  // A query on a field: its index is recorded in the indexes' tables, made with the database.
  Answer<Result<std::vector<DocumentSnapshot>>> queried;
  store->runQuery(Query{col("users"), {{field("n"), FilterOp::Equal, 7}}, {}, {}}, queried.callback());
  const auto found = queried.wait();
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->size(), 1u);
  // Closed explicitly, because assigning the new store would open the file a second time before
  // the first was closed.
  store.reset();

  store = open();
  ASSERT_TRUE(store);
  Answer<Result<DocumentSnapshot>> read;
  store->get(doc("users/u1"), read.callback());
  const auto snapshot = read.wait();
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  ASSERT_TRUE(snapshot->exists);
  // Compared directly and not through sameData, since the embedded store keeps the order of the
  // keys.
  EXPECT_EQ(snapshot->data, (Map{{"studioName", "North Light"}, {"n", 7}}));
}

// ---- what only the embedded store does: its indexes, its stored forms and its order of calls ----

namespace {

// Works on the concrete store type, for the calls the common interface lacks. Members are
// destroyed in reverse order, so the store closes before the injector and the folder go.
class DocumentStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  void reopen() {
    // The same folder is opened again, so the store before it has to be closed first.
    store.reset();
    EmbeddedDocumentStore::Options options;
    options.folder = dir.path().toStdString();
    options.faults = faults;
    auto opened = EmbeddedDocumentStore::open(options);
    ASSERT_TRUE(opened) << opened.error().message;
    store = std::move(*opened);
  }
  Status commit(std::vector<Write> writes) {
    Answer<Status> a;
    store->commit(std::move(writes), a.callback());
    return a.wait();
  }
  Status set(std::string_view path, Map data) {
    Answer<Status> a;
    store->set(doc(path), std::move(data), a.callback());
    return a.wait();
  }
  Result<DocumentSnapshot> get(std::string_view path) {
    Answer<Result<DocumentSnapshot>> a;
    store->get(doc(path), a.callback());
    return a.wait();
  }
  Result<std::vector<DocumentSnapshot>> query(Query q) {
    Answer<Result<std::vector<DocumentSnapshot>>> a;
    store->runQuery(std::move(q), a.callback());
    return a.wait();
  }
  size_t count(std::string_view collection) { return store->queryNow(Query{col(collection), {}, {}, {}})->size(); }

  QTemporaryDir dir;
  std::shared_ptr<FaultInjector> faults = std::make_shared<FaultInjector>();
  std::unique_ptr<EmbeddedDocumentStore> store;
};

}  // namespace

namespace {

// Values of every kind, with equal integers and doubles, NaN, -0.0, numbers past 2^53, texts longer than an
// index keeps, and arrays and maps: whatever a field may hold.
Value randomValue(std::mt19937& rng) {
  // These meet the integers on purpose: 1.0 and 2.0 equal small integers from the default branch,
  // 9007199254740992.0 is 2^53 and the integer beside it 2^53 + 1, which would fall together if
  // compared as doubles, and 9223372036854775808.0 is one above the largest int64.
  static const std::vector<Value> doubles = {
      -1.5, 0.0, -0.0, 1.0, 2.0, 2.5, std::nan(""), 9007199254740992.0, 9223372036854775808.0};
  static const std::vector<Value> big = {int64_t{9007199254740993}, std::numeric_limits<int64_t>::max(),
                                         std::numeric_limits<int64_t>::min()};
  static const std::vector<Value> texts = {"", "a", "ab", "b", "B", "\xc3\xa9"};
  // Ten of the fourteen outcomes give one special kind each and the other four a small integer
  // from -3 to 3, so equal values turn up often enough for filters to match.
  switch (rng() % 14) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    case 2: return doubles[rng() % doubles.size()];
    case 3: return big[rng() % big.size()];
    case 4: return Timestamp{static_cast<int64_t>(rng() % 3), static_cast<int32_t>(rng() % 2 * 500)};
    case 5: return texts[rng() % texts.size()];
    // These texts differ only in their 301st character, so a shortened copy cannot tell them apart
    // and the full text has to decide.
    case 6: return std::string(300, 'x') + static_cast<char>('a' + rng() % 3);
    case 7: return Bytes{std::vector<uint8_t>(rng() % 3, static_cast<uint8_t>(rng() % 2))};
    case 8: return Array{static_cast<int>(rng() % 3), static_cast<int>(rng() % 2)};
    case 9: return Map{{"k", static_cast<int>(rng() % 3)}};
    default: return static_cast<int>(rng() % 7) - 3;
  }
}

Map randomDocument(std::mt19937& rng) {
  Map m;
  // Each field is left out now and then, this one in about one document of seven, because filters
  // and orders treat a missing field differently from a null one.
  if (rng() % 7) m.set("a", randomValue(rng));
  // Two times in three an integer and otherwise a double, both from 0 to 3, so that equal numbers
  // of both kinds meet in one field.
  if (rng() % 5) m.set("b", rng() % 3 ? Value(static_cast<int>(rng() % 4)) : Value(static_cast<double>(rng() % 4)));
  if (rng() % 10) m.set("c", std::string(1, static_cast<char>('x' + rng() % 3)));
  if (rng() % 3) m.set("n", Map{{"x", randomValue(rng)}});
  if (rng() % 4) m.set("tags", Array{std::string(1, static_cast<char>('p' + rng() % 3))});
  return m;
}

// Field and operator are drawn independently, so some of the queries are malformed; the caller
// passes over those with validateQuery. Equal is listed twice and so drawn twice as often.
Query randomQuery(std::mt19937& rng, const CollectionPath& collection) {
  static const std::vector<std::string> fields = {"a", "b", "c", "n.x", "tags", "__name__"};
  static const std::vector<FilterOp> ops = {FilterOp::Equal,
                                            FilterOp::Equal,
                                            FilterOp::In,
                                            FilterOp::NotEqual,
                                            FilterOp::Less,
                                            FilterOp::LessOrEqual,
                                            FilterOp::Greater,
                                            FilterOp::GreaterOrEqual,
                                            FilterOp::ArrayContains,
                                            FilterOp::ArrayContainsAny,
                                            FilterOp::NotIn};
  // The range d0 to d119 matches the ids the test writes, so filters on the id find something.
  // About one in four is written as the full path, the other form an id value can take.
  auto idValue = [&]() -> Value {
    const std::string id = "d" + std::to_string(rng() % 120);
    return rng() % 4 ? id : collection.toString() + "/" + id;
  };
  Query q{collection, {}, {}, {}};
  const int filters = static_cast<int>(rng() % 3);
  for (int i = 0; i < filters; ++i) {
    Filter f{field(fields[rng() % fields.size()]), ops[rng() % ops.size()], {}};
    const bool id = f.field.isDocumentId();
    // These operators take a list, here of one to four values, and the rest a single value. For
    // the document id the values are ids, since a random one would hardly ever name a document.
    if (f.op == FilterOp::In || f.op == FilterOp::NotIn || f.op == FilterOp::ArrayContainsAny) {
      Array list;
      for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k)
        list.push_back(id ? idValue() : randomValue(rng));
      f.value = std::move(list);
    } else {
      f.value = id ? idValue() : randomValue(rng);
    }
    q.filters.push_back(std::move(f));
  }
  const int orders = static_cast<int>(rng() % 3);
  for (int i = 0; i < orders; ++i) q.orderBy.push_back({field(fields[rng() % fields.size()]), rng() % 2 == 0});
  // Half of the queries get a limit from 0 to 14, so the limit of zero is covered too.
  if (rng() % 2) q.limit = static_cast<int64_t>(rng() % 15);
  return q;
}

// Writes the query out for failure messages, as a random query could not otherwise be recognised
// from its test's name.
std::string describe(const Query& q) {
  std::string out;
  for (const auto& f : q.filters)
    out += f.field.toString() + " " + filterOpName(f.op) + " " + debugString(f.value) + "; ";
  for (const auto& o : q.orderBy) out += "order " + o.field.toString() + (o.descending ? " desc; " : "; ");
  if (q.limit) out += "limit " + std::to_string(*q.limit);
  return out;
}

}  // namespace

TEST_F(DocumentStoreTest, IndexedAnswersEqualReadingTheWholeCollection) {
  // A fixed seed: the generator's sequence is laid down by the standard, so a failing query comes
  // up again on the next run.
  std::mt19937 rng(31);
  const auto collection = col("r");
  std::vector<std::string> ids;
  std::vector<Write> batch;
  for (int i = 0; i < 120; ++i) {
    ids.push_back("d" + std::to_string(i));
    batch.push_back(Write::set(DocumentPath::child(collection, ids.back()).value(), randomDocument(rng)));
  }
  ASSERT_TRUE(store->commitNow(batch));

  // What the filters and the order give over every document, read one by one.
  std::vector<DocumentSnapshot> all;
  // Uses the library's own filter and order functions on each document, so this compares the way
  // through the indexes with a full read. Whether the filters themselves are right is left to the
  // contract's query cases.
  auto expected = [&](const Query& q) {
    std::vector<DocumentSnapshot> matching;
    for (const auto& d : all)
      if (matchesFilters(q, d)) matching.push_back(d);
    orderAndLimit(q, matching);
    return matching;
  };
  auto compare = [&](const std::vector<Query>& queries) {
    // Read again at each round, one document at a time by path and so without a query; removed
    // ones drop out here.
    all.clear();
    for (const auto& id : ids)
      if (auto s = store->getNow(DocumentPath::child(collection, id).value()); s && s->exists) all.push_back(*s);
    int answered = 0;
    for (const auto& q : queries) {
      if (!validateQuery(q)) continue;
      const auto got = store->queryNow(q);
      ASSERT_TRUE(got) << describe(q) << ": " << got.error().message;
      const auto want = expected(q);
      std::vector<std::string> gotIds, wantIds;
      for (const auto& d : *got) gotIds.push_back(d.path.id());
      for (const auto& d : want) wantIds.push_back(d.path.id());
      std::string shown;
      for (const auto& d : want) shown += d.path.id() + "=" + debugString(d.data) + "\n";
      ASSERT_EQ(gotIds, wantIds) << describe(q) << "\n" << shown;
      for (size_t i = 0; i < got->size(); ++i) {
        // Compared in stored form, so that an integer returned in place of an equal double would
        // be noticed.
        EXPECT_EQ(encodeFields((*got)[i].data), encodeFields(want[i].data)) << describe(q);
        EXPECT_EQ((*got)[i].version, want[i].version);
      }
      ++answered;
    }
    // Guards against an empty pass: of 400 queries more than 200 have to be well-formed and
    // answered, or the comparison has shown too little.
    EXPECT_GT(answered, static_cast<int>(queries.size()) / 2);
  };

  // The same queries are asked three times: to have the indexes made, after the writes that those
  // must follow, and after a reopen that has to find them again.
  std::vector<Query> queries;
  for (int i = 0; i < 400; ++i) queries.push_back(randomQuery(rng, collection));
  compare(queries);

  // The indexes made above follow every kind of write.
  for (int i = 0; i < 60; ++i) {
    const auto path = DocumentPath::child(collection, ids[rng() % ids.size()]).value();
    Status s;
    switch (rng() % 4) {
      case 0: s = store->commitNow({Write::set(path, randomDocument(rng))}); break;
      case 1: s = store->commitNow({Write::merge(path, randomDocument(rng))}); break;
      case 2: s = store->commitNow({Write::remove(path)}); break;
      // The document may have been removed in an earlier round and an update alone would then
      // fail, so the batch first sets it empty.
      default: s = store->commitNow({Write::set(path, {}), Write::update(path, {{"n.x", randomValue(rng)}})}); break;
    }
    ASSERT_TRUE(s) << s.error().message;
  }
  compare(queries);
  reopen();
  compare(queries);
}

TEST_F(DocumentStoreTest, WritesNestedPastTheLimitAreRefusedAndStoredOnesPassedOver) {
  using tarnovella::cloud::testing::nested;
  // Exactly 20 levels are accepted, for maps alone and for lists and maps by turns; the cases
  // below start at 21.
  ASSERT_TRUE(set("deep/ok", {{"maps", nested(20)}, {"lists", nested(20, true)}}));
  ASSERT_TRUE(set("deep/u", {{"a", 1}}));
  struct Case {
    const char* name;
    Write write;
  };
  // The last two pass the limit only in the result. The merge brings 2 + 20 = 22 levels into a
  // document that is already stored. The path a.b.c.d.e.f.g.h.i.j.k has eleven names, which puts
  // ten maps around its value, and with the 11 levels of that value this makes 21.
  const std::vector<Case> refused = {
      {"21 maps", Write::set(doc("deep/x"), {{"v", nested(21)}})},
      {"21 lists", Write::set(doc("deep/x"), {{"v", nested(21, true)}})},
      {"100 lists", Write::set(doc("deep/x"), {{"v", nested(100, true)}})},
      {"merged past the limit", Write::merge(doc("deep/ok"), {{"maps", nested(2, false, nested(20))}})},
      {"a field path past the limit", Write::update(doc("deep/u"), {{"a.b.c.d.e.f.g.h.i.j.k", nested(11)}})},
  };
  for (const auto& c : refused) {
    const auto r = commit({c.write});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, "invalid-argument") << c.name;
    EXPECT_NE(r.error().message.find("nest more than 20 levels"), std::string::npos) << r.error().message;
  }
  EXPECT_FALSE(get("deep/x")->exists);
  // The failed update must not leave some of the maps on its path behind.
  EXPECT_EQ(get("deep/u")->data, (Map{{"a", 1}}));

  // Documents stored before the limit was kept, or damaged: queries pass over them, say so once, and the
  // rest of the collection answers; such documents can still be replaced or deleted.
  tarnovella::cloud::testing::CapturedLog log;
  {
    // Writes through a second connection while the store stays open; the block closes it again
    // before the queries run.
    tarnovella::cloud::testing::StoredDocuments stored(dir.path().toStdString());
    stored.put("deep", "old50", Map{{"v", nested(50)}, {"a", 1}});
    stored.put("deep", "old150", Map{{"v", nested(150, true)}, {"a", 1}});
    stored.put("deep", "broken", std::string("\x01\x05\x01", 3));
  }
  for (const auto& q : {Query{col("deep"), {}, {}, {}}, Query{col("deep"), {{field("a"), FilterOp::Equal, 1}}, {}, 5},
                        Query{col("deep"), {}, {{field("a"), true}}, {}}}) {
    const auto r = query(q);
    ASSERT_TRUE(r) << r.error().message;
    std::vector<std::string> ids;
    for (const auto& d : *r) ids.push_back(d.path.id());
    // Without a filter or an order both readable documents answer. Otherwise only "u" does, as
    // "ok" has no field a; the two deep ones have a = 1 as well but must not appear.
    const std::vector<std::string> want =
        q.filters.empty() && q.orderBy.empty() ? std::vector<std::string>{"ok", "u"} : std::vector<std::string>{"u"};
    EXPECT_EQ(ids, want);
  }
  for (const char* id : {"old50", "old150", "broken"})
    EXPECT_EQ(log.matching(std::string("deep/") + id).size(), 1u) << id;
  // Asked for by its path, such a document gives an error instead of being passed over, so the
  // caller can tell it from a missing one.
  EXPECT_EQ(get("deep/old150").error().code, "internal");
  ASSERT_TRUE(set("deep/old150", {{"a", 2}}));
  EXPECT_TRUE(commit({Write::remove(doc("deep/broken"))}));
  EXPECT_FALSE(get("deep/broken")->exists);
  // The replaced document answers queries again, which shows that it is no longer treated as
  // unreadable.
  EXPECT_EQ(query(Query{col("deep"), {{field("a"), FilterOp::Equal, 2}}, {}, {}})->size(), 1u);
}

TEST_F(DocumentStoreTest, TimestampsOutsideTheServiceRangeAreRefused) {
  // Both ends belong to the range, the last second with all of its nanoseconds.
  ASSERT_TRUE(set("t/edges", {{"first", Timestamp{Timestamp::kMinSeconds, 0}},
                              {"last", Timestamp{Timestamp::kMaxSeconds, 999'999'999}}}));
  // One second past either end, and the largest int64, whose microseconds would not fit into 64
  // bits. The time sits in a map inside a list, so the check has to go all the way down.
  for (const Timestamp& t : {Timestamp{Timestamp::kMaxSeconds + 1, 0}, Timestamp{Timestamp::kMinSeconds - 1, 0},
                             Timestamp{std::numeric_limits<int64_t>::max(), 0}}) {
    const auto r = set("t/bad", {{"list", Array{Map{{"when", t}}}}});
    ASSERT_FALSE(r) << t.seconds;
    EXPECT_EQ(r.error().code, "invalid-argument");
  }
  EXPECT_FALSE(get("t/bad")->exists);
}

TEST_F(DocumentStoreTest, StoreOfThePreviousVersionIsIndexedOnceAndAnswersTheSame) {
  // Closed first, so that the documents are written with no store there to index them.
  store.reset();
  std::vector<DocumentSnapshot> all;
  {
    tarnovella::cloud::testing::StoredDocuments stored(dir.path().toStdString());
    for (int i = 0; i < 40; ++i) {
      // 7 and 40 share no factor, so each order from 0 to 39 occurs once and no tie can blur the
      // comparison.
      const Map m{
          {"projectId", "p" + std::to_string(i % 4)}, {"order", (i * 7) % 40}, {"name", "n" + std::to_string(i)}};
      stored.put("photos", "f" + std::to_string(i), m);
      all.push_back(DocumentSnapshot{doc("photos/f" + std::to_string(i)), true, m, 1, {}, {}});
    }
  }
  reopen();
  // Ten documents belong to p1. In descending order the first five are f17 (39), f5 (35), f33
  // (31), f21 (27) and f9 (23).
  const Query q{col("photos"), {{field("projectId"), FilterOp::Equal, "p1"}}, {{field("order"), true}}, 5};
  auto expected = all;
  std::erase_if(expected, [&](const DocumentSnapshot& d) { return !matchesFilters(q, d); });
  orderAndLimit(q, expected);
  auto ids = [](const std::vector<DocumentSnapshot>& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs) out.push_back(d.path.id());
    return out;
  };
  // Makes sure there is something to compare, as two empty lists would be equal as well.
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(ids(*query(q)), ids(expected));
  reopen();
  EXPECT_EQ(ids(*query(q)), ids(expected));
  // The store is closed before its file is looked into, so the counts are of what it left behind.
  store.reset();
  tarnovella::cloud::testing::StoredDocuments stored(dir.path().toStdString());
  // A single finished index after two openings and two queries: the second used the one already
  // there. Its 40 entries are one for each document of the collection, not just for the ten that
  // matched.
  EXPECT_EQ(stored.number("SELECT COUNT(*) FROM index_definitions WHERE ready=1"), 1);
  EXPECT_EQ(stored.number("SELECT COUNT(*) FROM index_entries"), 40);
}

TEST_F(DocumentStoreTest, ReadsSentTogetherFollowTheWritesSentBeforeThem) {
  // Nothing waits between the calls: every read still sees the writes sent before it, none of those after.
  std::vector<Answer<Result<DocumentSnapshot>>> reads(60);
  std::vector<Answer<Status>> writes(60);
  for (int i = 0; i < 60; ++i) {
    store->set(doc("seq/d"), {{"n", i}}, writes[i].callback());
    store->get(doc("seq/d"), reads[i].callback());
    // An extra read now and then puts two reads in a row between writes; its answer is not looked
    // at.
    if (i % 3 == 0) store->get(doc("seq/d"), [](Result<DocumentSnapshot>) {});
  }
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(writes[i].wait());
    const auto r = reads[i].wait();
    ASSERT_TRUE(r && r->exists);
    // Read i has to see exactly i: a smaller number would mean it overtook its own write, a larger
    // one that a later write got ahead of it.
    EXPECT_EQ(*r->data.find("n"), Value(i));
  }
  // A burst of reads, each answered once, from the store's worker.
  std::atomic<int> answered{0};
  std::atomic<bool> offCaller{true};
  const auto caller = std::this_thread::get_id();
  Answer<bool> last;
  // Half of the reads name a missing document, which still counts as a good answer. Each callback
  // carries a copy of the same promise, and only the one that brings the count to 200 fulfils it,
  // as a promise takes a value once. The locals they refer to stay alive because of the wait
  // below.
  for (int i = 0; i < 200; ++i)
    store->get(doc(i % 2 ? "seq/d" : "seq/none"), [&, cb = last.callback()](Result<DocumentSnapshot> r) {
      offCaller = offCaller && std::this_thread::get_id() != caller && r.has_value();
      if (++answered == 200) cb(true);
    });
  EXPECT_TRUE(last.wait());
  EXPECT_TRUE(offCaller);
}
