#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "cloud_test_util.h"
#include "tarnovella/cloud/embedded_document_store.h"

using namespace tarnovella::cloud;
using tarnovella::cloud::testing::Answer;

namespace {

DocumentPath doc(std::string_view path) { return DocumentPath::parse(path).value(); }
CollectionPath col(std::string_view path) { return CollectionPath::parse(path).value(); }
FieldPath field(std::string_view path) { return FieldPath::parse(path).value(); }

class DocumentStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  void reopen() {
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

TEST_F(DocumentStoreTest, ValuesSurviveStorageAndReopening) {
  const Map data{{"zeta", int64_t{1} << 62},
                 {"alpha", 10},
                 {"alphaDouble", 10.0},
                 {"micro", Timestamp{1'700'000'000, 123'456'000}},
                 {"nested", Map{{"y", 1}, {"b", Array{"x", 2.5, Map{{"k", nullptr}}}}}},
                 {"raw", Bytes{{0, 1, 2}}}};
  ASSERT_TRUE(set("projects/p1", data));
  reopen();
  const auto snap = get("projects/p1");
  ASSERT_TRUE(snap && snap->exists);
  EXPECT_EQ(snap->data, data);  // structural: kinds and key order included
  EXPECT_EQ(snap->data.entries()[0].first, "zeta");
  EXPECT_EQ(snap->data.find("alpha")->type(), Value::Type::Integer);
  EXPECT_EQ(snap->data.find("alphaDouble")->type(), Value::Type::Double);
  EXPECT_GT(snap->version, 0);
  const auto missing = get("projects/none");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->exists);
}

TEST_F(DocumentStoreTest, QueriesFilterOrderAndLimit) {
  struct D {
    const char* id;
    Map data;
  };
  const std::vector<D> docs = {
      {"a", {{"userId", "u1"}, {"order", 2}, {"tags", Array{"red", "blue"}}, {"score", 1.5}, {"name", "Ann"}}},
      {"b", {{"userId", "u1"}, {"order", 0}, {"tags", Array{"blue"}}, {"score", 3}, {"name", "bob"}}},
      {"c", {{"userId", "u2"}, {"order", 1}, {"tags", Array{}}, {"score", 2}, {"name", "Cid"}}},
      {"d", {{"userId", "u1"}, {"order", 1}, {"score", "high"}, {"name", "Dee"}}},
      {"e", {{"userId", nullptr}, {"order", 3.5}, {"meta", Map{{"level", 2}}}}},
      {"f", {{"userId", "u3"}, {"meta", Map{{"level", 1}}}, {"score", nullptr}}},
  };
  for (const auto& d : docs) ASSERT_TRUE(set(std::string("items/") + d.id, d.data));
  ASSERT_TRUE(set("items/a/sub/x", {{"userId", "u1"}}));  // a subcollection is not part of the collection

  using F = FilterOp;
  struct Case {
    const char* name;
    std::vector<Filter> filters;
    std::vector<OrderBy> order;
    std::optional<int64_t> limit;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no filter: by id", {}, {}, {}, {"a", "b", "c", "d", "e", "f"}},
      {"equality", {{field("userId"), F::Equal, "u1"}}, {}, {}, {"a", "b", "d"}},
      {"equality with limit", {{field("userId"), F::Equal, "u1"}}, {}, 1, {"a"}},
      {"equality to null", {{field("userId"), F::Equal, nullptr}}, {}, {}, {"e"}},
      {"not equal skips missing and null", {{field("userId"), F::NotEqual, "u1"}}, {}, {}, {"c", "f"}},
      {"int equals double", {{field("score"), F::Equal, 3.0}}, {}, {}, {"b"}},
      {"range only matches numbers", {{field("score"), F::Greater, 1}}, {}, {}, {"a", "c", "b"}},
      {"range on texts", {{field("name"), F::GreaterOrEqual, "C"}}, {}, {}, {"c", "d", "b"}},
      {"less or equal", {{field("order"), F::LessOrEqual, 1}}, {}, {}, {"b", "c", "d"}},
      {"in", {{field("userId"), F::In, Array{"u2", "u3"}}}, {}, {}, {"c", "f"}},
      {"not in", {{field("userId"), F::NotIn, Array{"u1", "u2"}}}, {}, {}, {"f"}},
      {"array contains", {{field("tags"), F::ArrayContains, "blue"}}, {}, {}, {"a", "b"}},
      {"array contains any", {{field("tags"), F::ArrayContainsAny, Array{"red", "green"}}}, {}, {}, {"a"}},
      {"document id in", {{FieldPath::documentId(), F::In, Array{"f", "b", "zz"}}}, {}, {}, {"b", "f"}},
      {"document id equal", {{FieldPath::documentId(), F::Equal, "c"}}, {}, {}, {"c"}},
      {"nested field", {{field("meta.level"), F::Less, 2}}, {}, {}, {"f"}},
      {"order asc drops missing", {}, {{field("order"), false}}, {}, {"b", "c", "d", "a", "e"}},
      {"order desc ties by id desc", {}, {{field("order"), true}}, {}, {"e", "a", "d", "c", "b"}},
      {"two orders",
       {{field("userId"), F::Equal, "u1"}},
       {{field("order"), false}, {field("name"), true}},
       2,
       {"b", "d"}},
      {"order of mixed kinds", {}, {{field("score"), false}}, {}, {"f", "a", "c", "b", "d"}},
      {"filter order limit", {{field("userId"), F::In, Array{"u1", "u2"}}}, {{field("order"), true}}, 2, {"a", "d"}},
      {"order by id desc", {}, {{FieldPath::documentId(), true}}, 3, {"f", "e", "d"}},
      {"limit 0", {}, {}, 0, {}},
  };
  for (const auto& c : cases) {
    const auto result = query(Query{col("items"), c.filters, c.order, c.limit});
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    std::vector<std::string> ids;
    for (const auto& s : *result) ids.push_back(s.path.id());
    EXPECT_EQ(ids, c.expected) << c.name;
  }

  const auto sub = query(Query{col("items/a/sub"), {}, {}, {}});
  ASSERT_TRUE(sub);
  ASSERT_EQ(sub->size(), 1u);
  EXPECT_EQ(sub->front().path.toString(), "items/a/sub/x");

  // Refused the way the real service refuses them.
  for (const auto& bad : std::vector<std::vector<Filter>>{{{field("userId"), F::In, Array{}}},
                                                          {{field("userId"), F::In, "u1"}},
                                                          {{FieldPath::documentId(), F::Equal, ""}},
                                                          {{field("userId"), F::In, Array(31, Value("x"))}}}) {
    const auto r = query(Query{col("items"), bad, {}, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "invalid-argument");
  }
}

TEST_F(DocumentStoreTest, MergeUpdateCreateAndDelete) {
  ASSERT_TRUE(set("p/1", {{"a", 1}, {"theme", Map{{"color", "red"}, {"font", "serif"}}}, {"list", Array{1, 2}}}));

  Answer<Status> merged;
  store->merge(doc("p/1"), {{"theme", Map{{"color", "blue"}}}, {"list", Array{3}}, {"b", 2}}, merged.callback());
  ASSERT_TRUE(merged.wait());
  EXPECT_EQ(get("p/1")->data,
            (Map{{"a", 1}, {"theme", Map{{"color", "blue"}, {"font", "serif"}}}, {"list", Array{3}}, {"b", 2}}));

  Answer<Status> updated;
  store->update(doc("p/1"), {{"theme.font", "sans"}, {"a", Map{{"x", 1}}}, {"new.deep", true}}, updated.callback());
  ASSERT_TRUE(updated.wait());
  EXPECT_EQ(get("p/1")->data, (Map{{"a", Map{{"x", 1}}},
                                   {"theme", Map{{"color", "blue"}, {"font", "sans"}}},
                                   {"list", Array{3}},
                                   {"b", 2},
                                   {"new", Map{{"deep", true}}}}));

  Answer<Status> missing;
  store->update(doc("p/2"), {{"a", 1}}, missing.callback());
  const auto notFound = missing.wait();
  ASSERT_FALSE(notFound);
  EXPECT_EQ(notFound.error().code, "not-found");
  EXPECT_EQ(notFound.error().message,
            "No document to update: projects/tarnovella-local/databases/(default)/documents/p/2");
  EXPECT_FALSE(get("p/2")->exists);

  const auto again = commit({Write::create(doc("p/1"), {{"c", 1}})});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "already-exists");
  EXPECT_TRUE(commit({Write::create(doc("p/3"), {{"c", 1}})}));

  Answer<Status> removed, removedAgain;
  store->remove(doc("p/1"), removed.callback());
  ASSERT_TRUE(removed.wait());
  store->remove(doc("p/1"), removedAgain.callback());  // deleting a missing document is no error
  EXPECT_TRUE(removedAgain.wait());
  EXPECT_FALSE(get("p/1")->exists);
}

TEST_F(DocumentStoreTest, BatchWithOneFailingWriteLeavesNothing) {
  ASSERT_TRUE(set("albums/a1", {{"name", "old"}}));
  const std::vector<std::vector<Write>> failing = {
      {Write::set(doc("albums/a1"), {{"name", "new"}}), Write::set(doc("albums/a2"), {{"n", 1}}),
       Write::update(doc("albums/missing"), {{"n", 1}})},
      {Write::set(doc("albums/a2"), {{"n", 1}}), Write::create(doc("albums/a1"), {{"n", 1}})},
      {Write::set(doc("albums/a2"), {{"n", 1}}), Write::set(doc("albums/a3"), {{"big", std::string(1'100'000, 'x')}})},
      {Write::remove(doc("albums/a1")), Write::update(doc("albums/a1"), {{"n", 1}})},  // sees its own delete
  };
  for (const auto& batch : failing) {
    EXPECT_FALSE(commit(batch));
    EXPECT_EQ(count("albums"), 1u);
    EXPECT_EQ(*get("albums/a1")->data.find("name"), Value("old"));
  }
  // Later writes of one batch see the earlier ones.
  ASSERT_TRUE(commit({Write::set(doc("albums/a2"), {{"n", 1}}), Write::update(doc("albums/a2"), {{"m", 2}}),
                      Write::merge(doc("albums/a2"), {{"o", 3}})}));
  EXPECT_EQ(get("albums/a2")->data, (Map{{"n", 1}, {"m", 2}, {"o", 3}}));
}

TEST_F(DocumentStoreTest, DocumentsAboveOneMebibyteAreRefused) {
  // name "big/d": 3+1 + 1+1 + 16 = 22; field "s": 2 + (len + 1); plus 32 for the document.
  const int64_t overhead = 22 + 2 + 1 + 32;
  ASSERT_TRUE(set("big/d", {{"s", std::string(kMaxDocumentSize - overhead, 'x')}}));
  const auto refused = set("big/e", {{"s", std::string(kMaxDocumentSize - overhead + 1, 'x')}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid-argument");
  EXPECT_EQ(refused.error().message,
            "Document 'projects/tarnovella-local/databases/(default)/documents/big/e' cannot be written because its "
            "size (1,048,577 bytes) exceeds the maximum allowed size of 1,048,576 bytes.");
  EXPECT_FALSE(get("big/e")->exists);
  // A merge that grows a document past the limit is refused as well, and the stored one stays.
  Answer<Status> grown;
  store->merge(doc("big/d"), {{"t", "y"}}, grown.callback());
  EXPECT_EQ(grown.wait().error().code, "invalid-argument");
  EXPECT_EQ(get("big/d")->data.size(), 1u);
}

TEST(DocumentPaths, BadIdsAndPathsAreRefused) {
  const auto users = CollectionPath::parse("users").value();
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "a/b", "/", std::string("a\0b", 3)}) {
    const auto p = DocumentPath::child(users, id);
    ASSERT_FALSE(p) << id;
    EXPECT_EQ(p.error().code, "invalid-argument");
  }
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

TEST_F(DocumentStoreTest, TransactionConflictIsRetried) {
  ASSERT_TRUE(set("counters/c", {{"n", 1}}));
  int attempts = 0;
  Answer<Status> done;
  store->runTransaction(
      [&](Transaction& tx) -> Status {
        ++attempts;
        auto snap = tx.get(doc("counters/c"));
        if (!snap) return std::unexpected(snap.error());
        if (attempts == 1) {
          // Another writer changes the document between this attempt's read and its commit.
          if (auto ok = store->commitNow({Write::set(doc("counters/c"), {{"n", 10}})}); !ok) return ok;
        }
        tx.update(doc("counters/c"), {{"n", *snap->data.find("n")->get<int64_t>() + 1}});
        return {};
      },
      done.callback());
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(*get("counters/c")->data.find("n"), Value(11));
}

TEST_F(DocumentStoreTest, TransactionsKeepConcurrentIncrementsAndGiveUpWithAborted) {
  ASSERT_TRUE(set("counters/c", {{"n", 0}}));
  auto increment = [&](Transaction& tx) -> Status {
    auto snap = tx.get(doc("counters/c"));
    if (!snap) return std::unexpected(snap.error());
    std::this_thread::yield();
    tx.set(doc("counters/c"), {{"n", *snap->data.find("n")->get<int64_t>() + 1}});
    return {};
  };
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i)
        if (!store->runTransactionNow(increment, 1000)) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(*get("counters/c")->data.find("n"), Value(100));

  // Every attempt conflicts: the transaction ends with aborted and writes nothing.
  int attempts = 0;
  const auto result = store->runTransactionNow(
      [&](Transaction& tx) -> Status {
        ++attempts;
        (void)tx.get(doc("counters/c"));
        (void)store->commitNow(
            {Write::set(doc("counters/other"), {{"x", attempts}}), Write::set(doc("counters/c"), {{"n", -attempts}})});
        tx.set(doc("counters/c"), {{"n", 1000}});
        return {};
      },
      3);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "aborted");
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(*get("counters/c")->data.find("n"), Value(-3));

  // Reads after writes are refused, as the real client refuses them.
  const auto late = store->runTransactionNow([&](Transaction& tx) -> Status {
    tx.set(doc("counters/d"), {{"n", 1}});
    auto snap = tx.get(doc("counters/c"));
    if (!snap) return std::unexpected(snap.error());
    return {};
  });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, "invalid-argument");
  EXPECT_FALSE(get("counters/d")->exists);
}

TEST_F(DocumentStoreTest, AnswersComeFromTheStoresWorkerThread) {
  const auto caller = std::this_thread::get_id();
  std::thread::id answeredOn;
  Answer<Status> a;
  store->set(doc("t/1"), {{"a", 1}}, [&, cb = a.callback()](Status s) {
    answeredOn = std::this_thread::get_id();
    cb(s);
  });
  ASSERT_TRUE(a.wait());
  EXPECT_NE(answeredOn, caller);
}

TEST_F(DocumentStoreTest, InjectedFailuresHangsAndDelays) {
  ASSERT_TRUE(set("f/1", {{"a", 1}}));
  faults->failNext("get", 2, "unavailable", "The service is currently unavailable.");
  for (int i = 0; i < 2; ++i) {
    const auto r = get("f/1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (Error{"unavailable", "The service is currently unavailable."}));
  }
  EXPECT_TRUE(get("f/1"));

  faults->failNext("update", 1, "deadline-exceeded");
  Answer<Status> up;
  store->update(doc("f/1"), {{"a", 2}}, up.callback());
  EXPECT_EQ(up.wait().error().code, "deadline-exceeded");
  EXPECT_EQ(*get("f/1")->data.find("a"), Value(1));  // a failed call writes nothing

  faults->hangNext("set", 1);
  Answer<Status> hung;
  store->set(doc("f/2"), {{"a", 1}}, hung.callback());
  EXPECT_FALSE(hung.ready(std::chrono::milliseconds(100)));
  EXPECT_TRUE(get("f/1"));  // other calls go on meanwhile
  faults->releaseHung();
  EXPECT_TRUE(hung.wait());
  EXPECT_TRUE(get("f/2")->exists);

  faults->slowNext("query", 1, 150);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(query(Query{col("f"), {}, {}, {}}));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));

  // A store that goes away with a hung call drops it without answering.
  faults->hangNext("get", 1);
  bool answered = false;
  store->get(doc("f/1"), [&](Result<DocumentSnapshot>) { answered = true; });
  store.reset();
  faults->releaseHung();
  EXPECT_FALSE(answered);
}

TEST_F(DocumentStoreTest, FaultsByPathPrefixFailOnlyTheCallsThatTouchIt) {
  faults->failNext(FaultInjector::Match::under("users/u1/projects/p1"), FaultInjector::kAlways, "unavailable");
  EXPECT_TRUE(set("users/u1/projects/p10", {{"n", 1}}));
  EXPECT_EQ(set("users/u1/projects/p1", {{"n", 1}}).error().code, "unavailable");
  EXPECT_EQ(query(Query{col("users/u1/projects/p1/albums"), {}, {}, {}}).error().code, "unavailable");
  EXPECT_TRUE(query(Query{col("users/u1/projects"), {}, {}, {}}));
  // A batch with one write under the prefix fails whole.
  EXPECT_EQ(commit({Write::set(doc("users/u1/projects/p2"), {{"n", 2}}),
                    Write::set(doc("users/u1/projects/p1/albums/a"), {{"n", 2}})})
                .error()
                .code,
            "unavailable");
  EXPECT_EQ(count("users/u1/projects"), 1u);
}

namespace {

// Values of every kind, with equal integers and doubles, NaN, -0.0, numbers past 2^53, texts longer than an
// index keeps, and arrays and maps: whatever a field may hold.
Value randomValue(std::mt19937& rng) {
  static const std::vector<Value> doubles = {
      -1.5, 0.0, -0.0, 1.0, 2.0, 2.5, std::nan(""), 9007199254740992.0, 9223372036854775808.0};
  static const std::vector<Value> big = {int64_t{9007199254740993}, std::numeric_limits<int64_t>::max(),
                                         std::numeric_limits<int64_t>::min()};
  static const std::vector<Value> texts = {"", "a", "ab", "b", "B", "\xc3\xa9"};
  switch (rng() % 14) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    case 2: return doubles[rng() % doubles.size()];
    case 3: return big[rng() % big.size()];
    case 4: return Timestamp{static_cast<int64_t>(rng() % 3), static_cast<int32_t>(rng() % 2 * 500)};
    case 5: return texts[rng() % texts.size()];
    case 6: return std::string(300, 'x') + static_cast<char>('a' + rng() % 3);
    case 7: return Bytes{std::vector<uint8_t>(rng() % 3, static_cast<uint8_t>(rng() % 2))};
    case 8: return Array{static_cast<int>(rng() % 3), static_cast<int>(rng() % 2)};
    case 9: return Map{{"k", static_cast<int>(rng() % 3)}};
    default: return static_cast<int>(rng() % 7) - 3;
  }
}

Map randomDocument(std::mt19937& rng) {
  Map m;
  if (rng() % 7) m.set("a", randomValue(rng));
  if (rng() % 5) m.set("b", rng() % 3 ? Value(static_cast<int>(rng() % 4)) : Value(static_cast<double>(rng() % 4)));
  if (rng() % 10) m.set("c", std::string(1, static_cast<char>('x' + rng() % 3)));
  if (rng() % 3) m.set("n", Map{{"x", randomValue(rng)}});
  if (rng() % 4) m.set("tags", Array{std::string(1, static_cast<char>('p' + rng() % 3))});
  return m;
}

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
  auto idValue = [&]() -> Value {
    const std::string id = "d" + std::to_string(rng() % 120);
    return rng() % 4 ? id : collection.toString() + "/" + id;
  };
  Query q{collection, {}, {}, {}};
  const int filters = static_cast<int>(rng() % 3);
  for (int i = 0; i < filters; ++i) {
    Filter f{field(fields[rng() % fields.size()]), ops[rng() % ops.size()], {}};
    const bool id = f.field.isDocumentId();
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
  if (rng() % 2) q.limit = static_cast<int64_t>(rng() % 15);
  return q;
}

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
  auto expected = [&](const Query& q) {
    std::vector<DocumentSnapshot> matching;
    for (const auto& d : all)
      if (matchesFilters(q, d)) matching.push_back(d);
    orderAndLimit(q, matching);
    return matching;
  };
  auto compare = [&](const std::vector<Query>& queries) {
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
        EXPECT_EQ(encodeFields((*got)[i].data), encodeFields(want[i].data)) << describe(q);
        EXPECT_EQ((*got)[i].version, want[i].version);
      }
      ++answered;
    }
    EXPECT_GT(answered, static_cast<int>(queries.size()) / 2);
  };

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
  ASSERT_TRUE(set("deep/ok", {{"maps", nested(20)}, {"lists", nested(20, true)}}));
  ASSERT_TRUE(set("deep/u", {{"a", 1}}));
  struct Case {
    const char* name;
    Write write;
  };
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
  EXPECT_EQ(get("deep/u")->data, (Map{{"a", 1}}));

  // Documents stored before the limit was kept, or damaged: queries pass over them, say so once, and the
  // rest of the collection answers; such documents can still be replaced or deleted.
  tarnovella::cloud::testing::CapturedLog log;
  {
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
    const std::vector<std::string> want =
        q.filters.empty() && q.orderBy.empty() ? std::vector<std::string>{"ok", "u"} : std::vector<std::string>{"u"};
    EXPECT_EQ(ids, want);
  }
  for (const char* id : {"old50", "old150", "broken"})
    EXPECT_EQ(log.matching(std::string("deep/") + id).size(), 1u) << id;
  EXPECT_EQ(get("deep/old150").error().code, "internal");
  ASSERT_TRUE(set("deep/old150", {{"a", 2}}));
  EXPECT_TRUE(commit({Write::remove(doc("deep/broken"))}));
  EXPECT_FALSE(get("deep/broken")->exists);
  EXPECT_EQ(query(Query{col("deep"), {{field("a"), FilterOp::Equal, 2}}, {}, {}})->size(), 1u);
}

TEST_F(DocumentStoreTest, TimestampsOutsideTheServiceRangeAreRefused) {
  ASSERT_TRUE(set("t/edges", {{"first", Timestamp{Timestamp::kMinSeconds, 0}},
                              {"last", Timestamp{Timestamp::kMaxSeconds, 999'999'999}}}));
  for (const Timestamp& t : {Timestamp{Timestamp::kMaxSeconds + 1, 0}, Timestamp{Timestamp::kMinSeconds - 1, 0},
                             Timestamp{std::numeric_limits<int64_t>::max(), 0}}) {
    const auto r = set("t/bad", {{"list", Array{Map{{"when", t}}}}});
    ASSERT_FALSE(r) << t.seconds;
    EXPECT_EQ(r.error().code, "invalid-argument");
  }
  EXPECT_FALSE(get("t/bad")->exists);
}

TEST_F(DocumentStoreTest, StoreOfThePreviousVersionIsIndexedOnceAndAnswersTheSame) {
  store.reset();
  std::vector<DocumentSnapshot> all;
  {
    tarnovella::cloud::testing::StoredDocuments stored(dir.path().toStdString());
    for (int i = 0; i < 40; ++i) {
      const Map m{
          {"projectId", "p" + std::to_string(i % 4)}, {"order", (i * 7) % 40}, {"name", "n" + std::to_string(i)}};
      stored.put("photos", "f" + std::to_string(i), m);
      all.push_back(DocumentSnapshot{doc("photos/f" + std::to_string(i)), true, m, 1, {}, {}});
    }
  }
  reopen();
  const Query q{col("photos"), {{field("projectId"), FilterOp::Equal, "p1"}}, {{field("order"), true}}, 5};
  auto expected = all;
  std::erase_if(expected, [&](const DocumentSnapshot& d) { return !matchesFilters(q, d); });
  orderAndLimit(q, expected);
  auto ids = [](const std::vector<DocumentSnapshot>& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs) out.push_back(d.path.id());
    return out;
  };
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(ids(*query(q)), ids(expected));
  reopen();
  EXPECT_EQ(ids(*query(q)), ids(expected));
  store.reset();
  tarnovella::cloud::testing::StoredDocuments stored(dir.path().toStdString());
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
    if (i % 3 == 0) store->get(doc("seq/d"), [](Result<DocumentSnapshot>) {});
  }
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(writes[i].wait());
    const auto r = reads[i].wait();
    ASSERT_TRUE(r && r->exists);
    EXPECT_EQ(*r->data.find("n"), Value(i));
  }
  // A burst of reads, each answered once, from the store's worker.
  std::atomic<int> answered{0};
  std::atomic<bool> offCaller{true};
  const auto caller = std::this_thread::get_id();
  Answer<bool> last;
  for (int i = 0; i < 200; ++i)
    store->get(doc(i % 2 ? "seq/d" : "seq/none"), [&, cb = last.callback()](Result<DocumentSnapshot> r) {
      offCaller = offCaller && std::this_thread::get_id() != caller && r.has_value();
      if (++answered == 200) cb(true);
    });
  EXPECT_TRUE(last.wait());
  EXPECT_TRUE(offCaller);
}
