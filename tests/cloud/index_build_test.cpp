// The embedded store's index builds: a collection too large to index while its first query waits is read
// through meanwhile, and built in steps on the store's worker, between the calls. Answers are the same before,
// during and after a build, writes sent during it are in the finished index, a quit or a crash half-way is
// picked up at the next start, and the queries the application prepares are indexed ahead.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "cloud_test_util.h"
#include "document_indexes.h"
#include "tarnovella/cloud/embedded_document_store.h"

using namespace tarnovella::cloud;
using tarnovella::cloud::testing::Answer;
using tarnovella::cloud::testing::StoredDocuments;

namespace {

constexpr int kStep = detail::DocumentIndexes::kBuildStep;

CollectionPath col(std::string_view path) { return CollectionPath::parse(path).value(); }
FieldPath field(std::string_view path) { return FieldPath::parse(path).value(); }

std::string idOf(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "d%06d", i);
  return id;
}

// A record with the fields the application's queries read; some leave a field out.
Map record(int i, int total) {
  Map m{{"emailAddress", "e" + std::to_string(i % (total / 2))},
        {"userId", "u" + std::to_string(i % 40)},
        {"projectId", "p" + std::to_string(i % 25)},
        {"sharePin", std::to_string(i % 5000)},
        {"name", "n" + std::to_string(i)}};
  if (i % 13) m.set("order", (static_cast<int64_t>(i) * 7919) % total);
  if (i % 17 == 0) m.erase("projectId");
  return m;
}

// Holds the build on the store's worker after a chosen step, so that a test looks and writes meanwhile.
class BuildGate {
 public:
  std::function<void(int64_t)> seam() {
    return [this](int64_t indexed) {
      std::unique_lock lock(mutex_);
      ++steps_;
      if (!holdAt_ || indexed != holdAt_) return;
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
    };
  }
  // Holds the build that reaches `indexed` documents.
  void holdAt(int64_t indexed) {
    std::lock_guard lock(mutex_);
    holdAt_ = indexed;
  }
  void waitHeld() {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_; })) << "no build step";
  }
  void release() {
    std::lock_guard lock(mutex_);
    holdAt_ = 0;
    held_ = false;
    changed_.notify_all();
  }
  int steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t holdAt_ = 0;
  bool held_ = false;
  int steps_ = 0;
};

class IndexBuildTest : public ::testing::Test {
 protected:
  void TearDown() override {
    gate.release();
    store.reset();
  }
  void open() {
    store.reset();
    EmbeddedDocumentStore::Options options;
    options.folder = dir.path().toStdString();
    options.afterIndexStep = gate.seam();
    auto opened = EmbeddedDocumentStore::open(options);
    ASSERT_TRUE(opened) << opened.error().message;
    store = std::move(*opened);
  }
  // `total` records in `collection`, written in batches of 500.
  void fill(const std::string& collection, int total) {
    std::vector<Write> batch;
    for (int i = 0; i < total; ++i) {
      put(collection, idOf(i), record(i, total), batch);
      if (batch.size() == 500 || i + 1 == total) {
        ASSERT_TRUE(store->commitNow(batch));
        batch.clear();
      }
    }
  }
  void put(const std::string& collection, const std::string& id, Map data, std::vector<Write>& batch) {
    const auto path = DocumentPath::child(col(collection), id).value();
    model[path] = data;
    batch.push_back(Write::set(path, std::move(data)));
  }
  void write(std::vector<Write> writes) {
    for (const auto& w : writes) {
      if (w.kind == Write::Kind::Delete) {
        model.erase(w.path);
      } else {
        model[w.path] = w.data;
      }
    }
    ASSERT_TRUE(store->commitNow(writes));
  }
  // What the filters and the order give over every document written.
  std::vector<std::pair<std::string, Map>> expected(const Query& q) {
    std::vector<DocumentSnapshot> all;
    for (const auto& [path, data] : model)
      if (path.parent() == q.collection) all.push_back(DocumentSnapshot{path, true, data, 0, {}, {}});
    std::erase_if(all, [&](const DocumentSnapshot& d) { return !matchesFilters(q, d); });
    orderAndLimit(q, all);
    std::vector<std::pair<std::string, Map>> out;
    for (const auto& d : all) out.emplace_back(d.path.id(), d.data);
    return out;
  }
  void expectAnswers(const std::vector<std::pair<std::string, Query>>& queries, const char* phase) {
    for (const auto& [name, q] : queries) {
      const auto got = store->queryNow(q);
      ASSERT_TRUE(got) << phase << ", " << name << ": " << got.error().message;
      std::vector<std::pair<std::string, Map>> answer;
      for (const auto& d : *got) answer.emplace_back(d.path.id(), d.data);
      const auto want = expected(q);
      ASSERT_FALSE(want.empty()) << name;
      EXPECT_EQ(answer, want) << phase << ", " << name;
    }
  }
  int64_t stored(const char* sql) {
    StoredDocuments file(dir.path().toStdString());
    return file.number(sql);
  }

  QTemporaryDir dir;
  BuildGate gate;
  std::unique_ptr<EmbeddedDocumentStore> store;
  std::map<DocumentPath, Map> model;
};

// The query shapes of the application's data sources, and the other shapes an index answers (an order and a
// limit, a range, an `in` list), on one collection.
std::vector<std::pair<std::string, Query>> shapes(const std::string& collection, int total) {
  const auto c = col(collection);
  return {
      {"an account by its address", Query{c, {{field("emailAddress"), FilterOp::Equal, "e17"}}, {}, 1}},
      {"the access records of a user", Query{c, {{field("userId"), FilterOp::Equal, "u3"}}, {}, {}}},
      {"the albums of a project", Query{c, {{field("projectId"), FilterOp::Equal, "p4"}}, {}, {}}},
      {"an album's pages in order", Query{c, {}, {{field("order"), false}}, {}}},
      {"a share by its pin", Query{c, {{field("sharePin"), FilterOp::Equal, "42"}}, {}, 1}},
      {"the distribution of a project", Query{c, {{field("projectId"), FilterOp::Equal, "p9"}}, {}, 1}},
      {"the last 30 in order", Query{c, {}, {{field("order"), true}}, 30}},
      {"a user's last 5", Query{c, {{field("userId"), FilterOp::Equal, "u1"}}, {{field("order"), true}}, 5}},
      {"from the middle on", Query{c, {{field("order"), FilterOp::GreaterOrEqual, total / 2}}, {}, 20}},
      {"two projects in order",
       Query{c, {{field("projectId"), FilterOp::In, Array{"p1", "p2"}}}, {{field("order"), false}}, 15}},
  };
}

TEST_F(IndexBuildTest, AnswersAreTheSameBeforeDuringAndAfterABuildThatWritesGoOnThrough) {
  open();
  constexpr int kTotal = 2 * kStep + 700;  // three steps for each index
  fill("studio", kTotal);
  const auto queries = shapes("studio", kTotal);

  // Before: no index; each first query reads the collection through, and leaves its index to the worker,
  // which is held after the first step of the first build.
  gate.holdAt(kStep);
  expectAnswers(queries, "before");
  gate.waitHeld();

  // During: nothing is built yet, so every answer is read through; writes on both sides of the build's cursor
  // (moved, emptied of a queried field, deleted, new) are answered at once.
  EXPECT_EQ(stored("SELECT COUNT(*) FROM index_definitions WHERE ready=1"), 0);
  EXPECT_EQ(stored("SELECT COUNT(*) FROM index_definitions"), 7);
  std::vector<Write> writes;
  for (int i : {3, 4, kStep - 1, kStep + 5, kTotal - 2}) {
    Map moved = record(i, kTotal);
    moved.set("order", int64_t{kTotal + i});
    moved.set("userId", "u1");
    put("studio", idOf(i), std::move(moved), writes);
  }
  Map emptied = record(10, kTotal);
  emptied.erase("projectId");
  put("studio", idOf(10), emptied, writes);
  for (int i : {kTotal + 1, kTotal + 2})
    put("studio", idOf(i), Map{{"userId", "u3"}, {"projectId", "p4"}, {"order", int64_t{-i}}}, writes);
  put("studio", "d000100x", Map{{"emailAddress", "e17"}, {"sharePin", "42"}, {"order", int64_t{0}}}, writes);
  for (int i : {0, 1, kStep + 7, kTotal - 1})
    writes.push_back(Write::remove(DocumentPath::child(col("studio"), idOf(i)).value()));
  write(std::move(writes));
  expectAnswers(queries, "during");

  // After: every index built and used, each with what was written meanwhile.
  gate.release();
  ASSERT_TRUE(store->finishIndexBuildsNow());
  EXPECT_EQ(stored("SELECT COUNT(*) FROM index_definitions WHERE ready=0"), 0);
  expectAnswers(queries, "after");
  open();
  expectAnswers(queries, "after a restart");
}

TEST_F(IndexBuildTest, ACallSentDuringABuildWaitsForOneStepAtMost) {
  open();
  constexpr int kTotal = 3 * kStep + 10;
  fill("studio", kTotal);
  // From inside the first step's seam, on the worker: the read goes in before the build's next step.
  Answer<int> answeredAt;
  std::atomic<bool> sent{false};
  EmbeddedDocumentStore::Options options;
  store.reset();
  options.folder = dir.path().toStdString();
  options.afterIndexStep = [&](int64_t indexed) {
    if (indexed == kStep && !sent.exchange(true))
      store->get(
          DocumentPath::child(col("studio"), idOf(5)).value(),
          [&, cb = answeredAt.callback()](Result<DocumentSnapshot> r) { cb(r && r->exists ? gate.steps() : -1); });
    gate.seam()(indexed);
  };
  store = std::move(EmbeddedDocumentStore::open(options).value());
  ASSERT_TRUE(store->queryNow(Query{col("studio"), {{field("userId"), FilterOp::Equal, "u3"}}, {}, {}}));
  EXPECT_EQ(answeredAt.wait(), 1);  // of the four steps the build takes
  ASSERT_TRUE(store->finishIndexBuildsNow());
}

TEST_F(IndexBuildTest, AQuitDuringABuildIsPickedUpAtTheNextStart) {
  open();
  constexpr int kTotal = 3 * kStep + 10;  // four steps
  fill("studio", kTotal);
  const Query q{col("studio"), {{field("userId"), FilterOp::Equal, "u3"}}, {{field("order"), true}}, 7};
  gate.holdAt(kStep);
  ASSERT_TRUE(store->queryNow(q));
  gate.waitHeld();
  // The quit while the worker is in the build: the step under way ends and the build stops between steps,
  // however far it came (the crash test kills one half-way for certain).
  std::thread quit([&] { store.reset(); });
  gate.release();
  quit.join();

  open();
  auto ids = [](const Result<std::vector<DocumentSnapshot>>& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs.value()) out.push_back(d.path.id());
    return out;
  };
  std::vector<std::string> want;
  for (const auto& [id, data] : expected(q)) want.push_back(id);
  EXPECT_EQ(ids(store->queryNow(q)), want);
  ASSERT_TRUE(store->finishIndexBuildsNow());
  EXPECT_EQ(stored("SELECT COUNT(*) FROM index_definitions WHERE ready=1"), 1);
  EXPECT_EQ(stored("SELECT COUNT(*) FROM index_entries"), kTotal - (kTotal + 12) / 13);  // those with an order
  EXPECT_EQ(ids(store->queryNow(q)), want);
}

TEST_F(IndexBuildTest, PreparedQueriesAreIndexedAheadForEveryCollectionTheyStandFor) {
  open();
  constexpr int kTotal = kStep + 10;
  fill("digital_albums", kTotal);
  for (const char* album : {"a1", "a2", "a3"}) fill(std::string("digital_albums/") + album + "/pages", 30);
  fill("elsewhere/a1/pages", 30);
  // A shape each: a collection that holds nothing yet, a large one, and the pages of any album.
  store->prepareQueries({Query{col("users"), {{field("emailAddress"), FilterOp::Equal, ""}}, {}, 1},
                         Query{col("digital_albums"), {{field("projectId"), FilterOp::Equal, ""}}, {}, {}},
                         Query{col("digital_albums/any/pages"), {}, {{field("order"), false}}, {}}});
  // The worker takes calls in turn: once a read sent after them answers, they are recorded.
  Answer<Result<DocumentSnapshot>> read;
  store->get(DocumentPath::child(col("users"), "nobody").value(), read.callback());
  ASSERT_TRUE(read.wait());
  ASSERT_TRUE(store->finishIndexBuildsNow());
  StoredDocuments file(dir.path().toStdString());
  EXPECT_EQ(file.number("SELECT COUNT(*) FROM index_definitions WHERE ready=1"), 5);
  EXPECT_EQ(file.number("SELECT COUNT(*) FROM index_definitions WHERE ready=0"), 0);
  for (const char* parent :
       {"users", "digital_albums", "digital_albums/a1/pages", "digital_albums/a2/pages", "digital_albums/a3/pages"}) {
    const std::string sql = std::string("SELECT COUNT(*) FROM index_definitions WHERE parent='") + parent + "'";
    EXPECT_EQ(file.number(sql.c_str()), 1) << parent;
  }
  // A new account is in its index from its first write.
  std::vector<Write> batch;
  put("users", "u1", Map{{"emailAddress", "a@b.c"}}, batch);
  write(std::move(batch));
  EXPECT_EQ(store->queryNow(Query{col("users"), {{field("emailAddress"), FilterOp::Equal, "a@b.c"}}, {}, 1})->size(),
            1u);
  EXPECT_EQ(file.number("SELECT COUNT(*) FROM index_definitions"), 5);
}

}  // namespace
