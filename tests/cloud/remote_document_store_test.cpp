// What only the remote document store does: the calls it sends (headers, one Commit per batch), its retries
// and deadlines, transactions on the service, and its settings. On the offline fake of the service.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "cloud_test_util.h"
#include "support/fake_firestore.h"
#include "support/tcp_relay.h"
#include "tarnovella/cloud/remote_document_store.h"
#include "tarnovella/cloud/service_health.h"

using namespace tarnovella::cloud;
using tarnovella::cloud::testing::Answer;
using tarnovella::testing::FakeFirestore;

namespace {

DocumentPath doc(std::string_view path) { return DocumentPath::parse(path).value(); }

// gRPC status numbers, as the fake takes them.
constexpr int kAborted = 10, kUnavailable = 14, kUnauthenticated = 16, kAlreadyExists = 6;

class RemoteDocumentStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    static int n = 0;
    project = "t-remote-" + std::to_string(++n);
    options = fake.options(project);
  }
  void open() { store = RemoteDocumentStore::open(options).value(); }
  Status commit(std::vector<Write> writes) {
    Answer<Status> a;
    store->commit(std::move(writes), a.callback());
    return a.wait();
  }
  Result<DocumentSnapshot> get(std::string_view path) {
    Answer<Result<DocumentSnapshot>> a;
    store->get(doc(path), a.callback());
    return a.wait();
  }
  // Adds one to the counter at `into`, as read from "counters/c": into the same document, or into another one,
  // so that "counters/c" is only read.
  Status increment(int maxAttempts = 5, int* attempts = nullptr, const char* into = "counters/c") {
    Answer<Status> a;
    store->runTransaction(
        [attempts, into](Transaction& tx) -> Status {
          if (attempts) ++*attempts;
          auto snap = tx.get(doc("counters/c"));
          if (!snap) return std::unexpected(snap.error());
          const Value* n = snap->data.find("n");
          tx.set(doc(into), {{"n", (n ? *n->get<int64_t>() : 0) + 1}});
          return {};
        },
        a.callback(), maxAttempts);
    return a.wait();
  }

  FakeFirestore fake;
  std::string project;
  RemoteDocumentStore::Options options;
  std::unique_ptr<RemoteDocumentStore> store;
};

TEST_F(RemoteDocumentStoreTest, EveryCallCarriesTheProjectTheRoutingAndTheKeyAndNoLogShowsTheKey) {
  open();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(commit({Write::set(doc("users/u1"), {{"name", "Ann"}})}));
  ASSERT_TRUE(get("users/u1"));
  Answer<Result<std::vector<DocumentSnapshot>>> q;
  store->runQuery(Query{CollectionPath::parse("digital_albums/a1/pages").value(), {}, {}, {}}, q.callback());
  ASSERT_TRUE(q.wait());
  ASSERT_TRUE(increment());
  ASSERT_TRUE(increment(5, nullptr, "counters/copy"));  // checks the document only read in a transaction
  fake.fail("BatchGetDocuments", 7);                    // a refusal must not log the key either
  EXPECT_FALSE(get("users/u1"));
  const std::string logged = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged.find(FakeFirestore::kApiKey), std::string::npos) << logged;

  const std::string database = "projects/" + project + "/databases/(default)";
  const std::string encoded = "projects%2F" + project + "%2Fdatabases%2F(default)";
  const auto calls = fake.calls();
  std::set<std::string> methods;
  for (const auto& call : calls) {
    methods.insert(call.method);
    EXPECT_EQ(call.metadata.at("google-cloud-resource-prefix"), database) << call.method;
    EXPECT_EQ(call.metadata.at("x-goog-api-key"), FakeFirestore::kApiKey) << call.method;
    EXPECT_EQ(call.metadata.count("authorization"), 0u) << "key-only access sends no token";
    const std::string expected =
        call.method == "RunQuery" ? "parent=" + encoded + "%2Fdocuments%2Fdigital_albums%2Fa1" : "database=" + encoded;
    EXPECT_EQ(call.metadata.at("x-goog-request-params"), expected) << call.method;
  }
  EXPECT_EQ(methods, (std::set<std::string>{"Commit", "BatchGetDocuments", "RunQuery", "BeginTransaction"}));
}

TEST_F(RemoteDocumentStoreTest, AbortedTransactionsRunAgainAndNeverStayOpen) {
  open();
  // A document read and then written is checked by its write's precondition: one Commit per attempt, no
  // server transaction, so nothing is locked and nothing is left open.
  fake.fail("Commit", kAborted, 2);
  int attempts = 0;
  ASSERT_TRUE(increment(5, &attempts));
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(*get("counters/c")->data.find("n"), Value(1));
  auto calls = fake.calls();
  EXPECT_EQ(FakeFirestore::count(calls, "Commit"), 3);
  EXPECT_EQ(FakeFirestore::count(calls, "BeginTransaction"), 0);

  fake.fail("Commit", kAborted, 5);
  attempts = 0;
  const auto gaveUp = increment(5, &attempts);
  ASSERT_FALSE(gaveUp);
  EXPECT_EQ(gaveUp.error().code, "aborted");
  EXPECT_EQ(attempts, 5);
  calls = fake.calls();
  EXPECT_EQ(FakeFirestore::count(calls, "Commit"), 5);
  EXPECT_EQ(*get("counters/c")->data.find("n"), Value(1));

  // A document only read is checked inside a server transaction, which every failed attempt ends.
  fake.fail("Commit", kAborted, 2);
  attempts = 0;
  ASSERT_TRUE(increment(5, &attempts, "counters/copy"));
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(*get("counters/copy")->data.find("n"), Value(2));
  calls = fake.calls();
  EXPECT_EQ(FakeFirestore::count(calls, "BeginTransaction"), 3);
  EXPECT_EQ(FakeFirestore::count(calls, "Commit"), 3);
  EXPECT_EQ(FakeFirestore::count(calls, "Rollback"), 2);  // each failed attempt is ended, the last commits
}

TEST_F(RemoteDocumentStoreTest, ReadsAreRetriedOnUnavailableAndDeadlinesThenEndInTheirCodes) {
  options.reads.maxAttempts = 3;
  options.reads.deadlineMs = 300;
  open();
  ASSERT_TRUE(commit({Write::set(doc("f/1"), {{"a", 1}})}));
  (void)fake.calls();

  struct Row {
    const char* name;
    std::function<void()> arrange;
    const char* code;  // nothing: the last try succeeds
    int calls;
  };
  const std::vector<Row> rows = {
      {"unavailable twice", [&] { fake.fail("BatchGetDocuments", kUnavailable, 2); }, nullptr, 3},
      {"unavailable always", [&] { fake.fail("BatchGetDocuments", kUnavailable, 3); }, "unavailable", 3},
      {"slower than the deadline", [&] { fake.delay("BatchGetDocuments", 1'000, 3); }, "deadline-exceeded", 3},
      {"permission denied is final", [&] { fake.fail("BatchGetDocuments", 7); }, "permission-denied", 1},
  };
  for (const auto& row : rows) {
    row.arrange();
    const auto r = get("f/1");
    if (row.code) {
      ASSERT_FALSE(r) << row.name;
      EXPECT_EQ(r.error().code, row.code) << row.name;
    } else {
      EXPECT_TRUE(r && r->exists) << row.name;
    }
    EXPECT_EQ(FakeFirestore::count(fake.calls(), "BatchGetDocuments"), row.calls) << row.name;
  }
}

TEST_F(RemoteDocumentStoreTest, TheCallsOfAnOutageShareItsRetryTimeAndItsListenersHearEachTryAndTheAnswer) {
  for (RetryPolicy* policy : {&options.reads, &options.commits, &options.transactionCalls}) policy->totalMs = 300;
  open();
  ASSERT_TRUE(commit({Write::set(doc("f/1"), {{"a", 1}})}));
  std::mutex heardMutex;
  std::vector<ServiceCondition> heard;
  const int listener = store->health()->listen([&](const ServiceCondition& c) {
    std::lock_guard lock(heardMutex);
    heard.push_back(c);
  });
  (void)fake.calls();
  fake.fail("BatchGetDocuments", kUnavailable, 1'000'000);
  EXPECT_EQ(get("f/1").error().code, "unavailable");
  const int firstCall = FakeFirestore::count(fake.calls(), "BatchGetDocuments");
  EXPECT_GE(firstCall, 3);
  {
    std::lock_guard lock(heardMutex);
    ASSERT_EQ(int(heard.size()), firstCall);
    for (int i = 0; i < firstCall; ++i) {
      EXPECT_FALSE(heard[i].answering);
      EXPECT_EQ(heard[i].service, "database");
      EXPECT_EQ(heard[i].failedTries, i + 1);
      EXPECT_EQ(heard[i].budgetMs, 300);
      EXPECT_EQ(heard[i].nextTryInMs >= 0, i + 1 < firstCall) << i;  // the last try is given up on
    }
  }
  // A read begun while the service still does not answer has what is left of the outage's time.
  EXPECT_EQ(get("f/1").error().code, "unavailable");
  EXPECT_LT(FakeFirestore::count(fake.calls(), "BatchGetDocuments"), firstCall);
  EXPECT_FALSE(store->health()->condition().answering);

  // A refusal is an answer: the outage is over, and the next one's calls have a window of their own.
  fake.heal();
  fake.fail("BatchGetDocuments", 7);
  EXPECT_EQ(get("f/1").error().code, "permission-denied");
  EXPECT_TRUE(store->health()->condition().answering);
  {
    std::lock_guard lock(heardMutex);
    EXPECT_TRUE(heard.back().answering);
    EXPECT_EQ(heard.back().failedTries, 0);
  }
  fake.fail("BatchGetDocuments", kUnavailable, 1'000'000);
  EXPECT_EQ(get("f/1").error().code, "unavailable");
  EXPECT_GE(FakeFirestore::count(fake.calls(), "BatchGetDocuments"), 3);
  store->health()->unlisten(listener);
  fake.heal();
}

// Through a relay that the test cuts and heals, as a line goes down and comes back: gRPC's own connection,
// which a down line leaves waiting between its tries to connect (on real time: the waits are gRPC's).
class RemoteDocumentStoreLineTest : public RemoteDocumentStoreTest {
 protected:
  void SetUp() override {
    RemoteDocumentStoreTest::SetUp();
    relay = std::make_unique<tarnovella::testing::TcpRelay>(fake.address());
    options.host = relay->address();
  }
  void retryFor(int totalMs, int maxMs = 500) {
    for (RetryPolicy* policy : {&options.reads, &options.commits, &options.transactionCalls}) {
      policy->initialMs = 250;
      policy->multiplier = 1.5;
      policy->maxMs = maxMs;
      policy->totalMs = totalMs;
    }
  }
  // The failed tries the store's calls have told so far.
  int failedTries() {
    std::lock_guard lock(mutex);
    return tries;
  }
  void countTries() {
    store->health()->listen([this](const ServiceCondition& c) {
      std::lock_guard lock(mutex);
      if (!c.answering) ++tries;
      if (c.failedTries >= waitedTries) heard.notify_all();
    });
  }
  void awaitFailedTries(int n) {
    std::unique_lock lock(mutex);
    waitedTries = n;
    heard.wait(lock, [&] { return tries >= n; });
  }

  std::unique_ptr<tarnovella::testing::TcpRelay> relay;
  std::mutex mutex;
  std::condition_variable heard;
  int tries = 0;
  int waitedTries = 0;
};

TEST_F(RemoteDocumentStoreLineTest, ACallRetryingThroughAnOutageGoesThroughOnItsFirstTryOnceTheLineIsBack) {
  retryFor(120'000, 2'000);
  open();
  countTries();
  ASSERT_TRUE(commit({Write::set(doc("f/1"), {{"a", 1}})}));
  relay->cut();
  Answer<Result<DocumentSnapshot>> read;
  store->get(doc("f/1"), read.callback());
  // Long enough for the channel's waits between its tries to connect to have grown to their longest.
  awaitFailedTries(6);
  relay->heal();
  const int triesAtHeal = failedTries();
  const Result<DocumentSnapshot> answer = read.wait();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer->data.find("a")->get<int64_t>(), 1);
  // The wait before each next try waits on the connection, which it moves along and which ends it once up:
  // the try after it goes through. A try in flight as the line came back may fail still.
  EXPECT_LE(failedTries() - triesAtHeal, 1);
  EXPECT_TRUE(store->health()->condition().answering);
}

TEST_F(RemoteDocumentStoreLineTest, ACallBegunOnceAnOutagesBudgetIsSpentFindsTheServiceBackOnceItAnswers) {
  retryFor(1'500);
  open();
  ASSERT_TRUE(commit({Write::set(doc("f/1"), {{"a", 1}})}));
  relay->cut();
  EXPECT_EQ(get("f/1").error().code, "unavailable");  // the budget is spent
  relay->heal();
  // The outage's budget is spent, so the read has one try; it is made on the connection made again, not on
  // the channel's failure of the outage.
  const Result<DocumentSnapshot> answer = get("f/1");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_TRUE(store->health()->condition().answering);
}

TEST_F(RemoteDocumentStoreTest, ABatchIsOneCommitAndAnOversizedOneIsNeverSent) {
  open();
  std::vector<Write> full;
  for (int i = 0; i < 500; ++i) full.push_back(Write::set(doc("bulk/d" + std::to_string(i)), {{"i", i}}));
  ASSERT_TRUE(commit(full));
  EXPECT_EQ(FakeFirestore::count(fake.calls(), "Commit"), 1);

  full.push_back(Write::set(doc("bulk/one-more"), {}));
  EXPECT_EQ(commit(full).error().code, "invalid-argument");
  std::vector<Write> heavy;
  for (int i = 0; i < 11; ++i)
    heavy.push_back(Write::set(doc("h/d" + std::to_string(i)), {{"s", std::string(1'000'000, 'x')}}));
  EXPECT_EQ(commit(heavy).error().code, "invalid-argument");
  EXPECT_EQ(FakeFirestore::count(fake.calls(), "Commit"), 0);
}

TEST_F(RemoteDocumentStoreTest, ACreateWhoseAnswerWasLostSucceedsWhenTheDocumentHoldsWhatItWrote) {
  open();
  fake.lose("Commit", kUnavailable);  // stored, but the answer never arrives: the batch is sent again
  ASSERT_TRUE(commit({Write::create(doc("projects/p1"), {{"name", "Wedding"}, {"n", 1}})}));
  EXPECT_EQ(FakeFirestore::count(fake.calls(), "Commit"), 2);
  EXPECT_EQ(*get("projects/p1")->data.find("name"), Value("Wedding"));

  // Someone else's document under the same name is no success.
  fake.lose("Commit", kUnavailable);
  ASSERT_TRUE(commit({Write::set(doc("projects/p2"), {{"name", "Theirs"}})}));
  fake.fail("Commit", kUnavailable);
  const auto taken = commit({Write::create(doc("projects/p2"), {{"name", "Mine"}})});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, "already-exists");
  // And without a retry, already-exists is reported as it is.
  EXPECT_EQ(commit({Write::create(doc("projects/p1"), {{"name", "Wedding"}, {"n", 1}})}).error().code,
            "already-exists");
}

TEST_F(RemoteDocumentStoreTest, AnUnauthenticatedAnswerGetsOneNewTokenAndOneRetry) {
  std::atomic<int> refreshes{0};
  options.idToken = [&](bool refresh) -> Result<std::string> {
    if (refresh) ++refreshes;
    return "id-" + std::to_string(refreshes + 1);
  };
  open();
  fake.fail("Commit", kUnauthenticated);
  ASSERT_TRUE(commit({Write::set(doc("a/1"), {{"n", 1}})}));
  EXPECT_EQ(refreshes, 1);
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].metadata.at("authorization"), "Bearer id-1");
  EXPECT_EQ(calls[1].metadata.at("authorization"), "Bearer id-2");

  fake.fail("Commit", kUnauthenticated, 2);  // refused again after the new token: no second refresh
  EXPECT_EQ(commit({Write::set(doc("a/1"), {{"n", 2}})}).error().code, "unauthenticated");
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(FakeFirestore::count(fake.calls(), "Commit"), 2);
}

TEST_F(RemoteDocumentStoreTest, ClosingWithACallInFlightReturnsAtOnceWithoutAnAnswer) {
  open();
  fake.delay("BatchGetDocuments", 5'000);
  std::atomic<bool> answered{false};
  store->get(doc("a/1"), [&](Result<DocumentSnapshot>) { answered = true; });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto started = std::chrono::steady_clock::now();
  store.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_FALSE(answered);
}

TEST(RemoteDocumentStoreSettings, SettingsThatCannotReachAProjectAreRefusedWithTheReason) {
  auto valid = [] {
    RemoteDocumentStore::Options o;
    o.projectId = "studio-1";
    o.apiKey = "k";
    return o;
  };
  struct Row {
    const char* name;
    std::function<void(RemoteDocumentStore::Options&)> change;
    const char* mentions;
  };
  const std::vector<Row> rows = {
      {"no project", [](auto& o) { o.projectId.clear(); }, "projectId"},
      {"project with a slash", [](auto& o) { o.projectId = "a/b"; }, "projectId"},
      {"no key", [](auto& o) { o.apiKey.clear(); }, "apiKey"},
      {"key with a line break", [](auto& o) { o.apiKey = "k\r\nx-evil: 1"; }, "apiKey"},
      {"empty database", [](auto& o) { o.databaseId.clear(); }, "databaseId"},
      {"address with a path", [](auto& o) { o.host = "https://example.org/x"; }, "firestoreHost"},
      {"plain text to another machine",
       [](auto& o) {
         o.host = "firestore.googleapis.com:443";
         o.plainText = true;
       },
       "unencrypted"},
  };
  for (const auto& row : rows) {
    auto o = valid();
    row.change(o);
    const auto r = RemoteDocumentStore::open(o);
    ASSERT_FALSE(r) << row.name;
    EXPECT_EQ(r.error().code, "invalid-argument") << row.name;
    EXPECT_NE(r.error().message.find(row.mentions), std::string::npos) << row.name << ": " << r.error().message;
  }
  for (const char* loopback : {"127.0.0.1:9", "localhost:9", "[::1]:9"}) {
    auto o = valid();
    o.host = loopback;
    o.plainText = true;
    EXPECT_TRUE(RemoteDocumentStore::open(o)) << loopback;
  }
  EXPECT_TRUE(RemoteDocumentStore::open(valid()));
  EXPECT_EQ(encodeRequestParam("projects/p-1/databases/(default)/documents/a b/ü"),
            "projects%2Fp-1%2Fdatabases%2F(default)%2Fdocuments%2Fa%20b%2F%C3%BC");
}

}  // namespace
