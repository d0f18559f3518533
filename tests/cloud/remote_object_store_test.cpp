// The remote file store's own protocol on the loopback fake: the retries and recoveries of a resumable upload,
// the error codes, and object names as they travel in addresses.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QUrl>

#include <chrono>

#include "cloud_test_util.h"
#include "support/fake_file_store.h"
#include "tarnovella/cloud/remote_object_store.h"

using namespace tarnovella::cloud;
using tarnovella::cloud::testing::Answer;
using tarnovella::testing::FakeFileStore;
using Route = FakeFileStore::Route;

namespace {

// encodeURIComponent, and "!'()*" too: the name as one segment of an address.
std::string encoded(const std::string& name) {
  // Only letters, digits and "-._~" stay as they are, so the slash is encoded as well: "p/a+b.jpg"
  // becomes "p%2Fa%2Bb.jpg".
  return QUrl::toPercentEncoding(QString::fromStdString(name)).toStdString();
}

// The generator is seeded, so the same size and seed give the same bytes on every run; a failure
// can be repeated with the same data.
std::vector<uint8_t> bytes(size_t size, uint32_t seed = 3) {
  std::vector<uint8_t> out(size);
  QRandomGenerator gen(seed);
  for (auto& b : out) b = static_cast<uint8_t>(gen.generate());
  return out;
}

// Each test gets a fresh fake service and a store opened on it. The helpers turn the store's
// callbacks into blocking calls, so a test reads as a plain sequence of steps.
class RemoteObjectStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  // Closes the store in use before it opens the next one, and leaves the fake as it is: objects,
  // faults and recorded requests carry over. A test calls it again to run with options of its own.
  void open(std::function<void(RemoteObjectStore::Options&)> adjust = {}) {
    store.reset();
    auto options = fake.storeOptions();
    if (adjust) adjust(options);
    store = RemoteObjectStore::open(options).value();
  }
  TaskSnapshot put(const std::string& path, std::vector<uint8_t> data) {
    Answer<TaskSnapshot> final;
    // The callback also runs for progress, with the state still Running. Only a snapshot in
    // another state ends the wait, and it carries the error or the metadata.
    store->putData(path, std::move(data), {}, [done = final.callback()](const TaskSnapshot& s) {
      if (s.state != TaskState::Running) done(s);
    });
    return final.wait();
  }
  Result<ObjectMetadata> metadata(const std::string& path) {
    Answer<Result<ObjectMetadata>> a;
    store->metadata(path, a.callback());
    return a.wait();
  }
  // Reduces the recorded requests to the steps of the upload protocol, in the order sent. Other
  // routes, such as the start of an upload, are left out; a metadata request gets a word of its
  // own in place of the command header.
  static std::vector<std::string> commands(const std::vector<FakeFileStore::Request>& sent) {
    std::vector<std::string> out;
    for (const auto& r : sent)
      if (r.route == Route::Chunk || r.route == Route::Query || r.route == Route::Metadata)
        out.push_back(r.route == Route::Metadata ? "metadata" : r.header("x-goog-upload-command"));
    return out;
  }

  // Declared before the store, so it is destroyed after it: the store never outlives the service
  // it talks to.
  FakeFileStore fake;
  std::unique_ptr<RemoteObjectStore> store;
};

}  // namespace

TEST_F(RemoteObjectStoreTest, ResumableUploadRecoversFromFailedChunksCutsAndALostFinalAnswer) {
  // 900 KiB less 256 and 512 leaves 132 KiB for the third chunk, the one sent as "upload,
  // finalize".
  const size_t size = 900 * 1024;  // chunks of 256 KiB, then 512 KiB, then the rest
  struct Case {
    const char* name;
    std::function<void()> arrange;
    // Empty where the number of requests is not fixed; the loop then checks only for a query and
    // for the finalizing end.
    std::vector<std::string> commands;
  };
  const std::vector<Case> cases = {
      {"two 503s on a chunk: a query, then on from what the service holds",
       [&] {
         // A delay of zero changes nothing but uses up the first chunk, so the 503s fall on the
         // second. Each of the two is followed by a query, which gives the two "upload", "query"
         // pairs after the first "upload".
         fake.delayNext(Route::Chunk, 0);  // the first chunk goes through
         fake.failNext(Route::Chunk, 503, 2);
       },
       {"upload", "upload", "query", "upload", "query", "upload", "upload, finalize"}},
      // The network layer sends a request again by itself after a cut or two (how often is its own affair):
      // cuts that outlast it reach the store, which asks the service where the upload stands.
      {"connections cut inside a chunk",
       [&] {
         fake.delayNext(Route::Chunk, 0);
         fake.cutNext(Route::Chunk, 100 * 1024, 4);
       },
       {}},
      {"the last chunk stored but its answer lost: the service says final, the metadata is the result",
       [&] {
         // Two chunks pass, so the lost answer is that of the third, which finalizes. The query
         // then finds the upload final, and no chunk is sent again.
         fake.delayNext(Route::Chunk, 0, 2);
         fake.loseNext(Route::Chunk);
       },
       {"upload", "upload", "upload, finalize", "query", "metadata"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sequence compared below must hold this case's requests alone.
    fake.clearRequests();
    c.arrange();
    const auto data = bytes(size);
    const TaskSnapshot end = put("up/file.bin", data);
    ASSERT_EQ(end.state, TaskState::Success) << (end.error ? end.error->message : "");
    ASSERT_TRUE(end.metadata);
    EXPECT_EQ(end.metadata->size, static_cast<int64_t>(size));
    EXPECT_EQ(end.bytesTransferred, static_cast<int64_t>(size));
    const auto sent = commands(fake.requests());
    if (c.commands.empty()) {
      EXPECT_NE(std::find(sent.begin(), sent.end(), "query"), sent.end());
      EXPECT_EQ(sent.back(), "upload, finalize");
    } else {
      EXPECT_EQ(sent, c.commands);
    }
    EXPECT_TRUE(*fake.object("up/file.bin") == QByteArray(reinterpret_cast<const char*>(data.data()), size));
    // Faults not used up, such as cuts left over once the upload got through, would otherwise hit
    // the next case.
    fake.clearFaults();
  }
}

TEST_F(RemoteObjectStoreTest, FailuresThatLastEndInRetryLimitExceededWithinTheWindow) {
  // Short windows let the retries run out within the test's time.
  open([](RemoteObjectStore::Options& o) {
    o.operationRetryMs = 300;
    o.uploadRetryMs = 300;
  });
  // More failures than the retries can use up, so the outage ends only at clearFaults.
  fake.failNext(Route::Any, 503, 1'000'000);
  const auto started = std::chrono::steady_clock::now();
  const TaskSnapshot upload = put("f/big", bytes(600 * 1024));
  EXPECT_EQ(upload.state, TaskState::Error);
  ASSERT_TRUE(upload.error);
  EXPECT_EQ(upload.error->code, "retry-limit-exceeded");
  EXPECT_GE(fake.requests(Route::Start).size(), 3u);  // it did try again
  // A call begun while the same outage goes on has what is left of its window (at most the upload's last
  // wait), so fewer tries than a window of its own gives.
  std::size_t tries = fake.requests(Route::Metadata).size();
  // The count of tries is taken before and after the call, since the fake keeps the requests of
  // the whole test.
  EXPECT_EQ(metadata("f/big").error().code, "retry-limit-exceeded");
  const std::size_t duringTheOutage = fake.requests(Route::Metadata).size() - tries;
  EXPECT_GE(duringTheOutage, 1u);
  EXPECT_FALSE(store->health()->condition().answering);
  // Once the service answered, the next outage's calls get a window of their own.
  fake.clearFaults();
  // An error, yet an answer from the service: that is what ends the outage for the store. It also
  // shows that the failed upload left no object behind.
  EXPECT_EQ(metadata("f/big").error().code, "object-not-found");
  EXPECT_TRUE(store->health()->condition().answering);
  fake.failNext(Route::Any, 503, 1'000'000);
  tries = fake.requests(Route::Metadata).size();
  EXPECT_EQ(metadata("f/big").error().code, "retry-limit-exceeded");
  // The floor of 2 asks for at least three tries even if the call during the outage made only one.
  EXPECT_GT(fake.requests(Route::Metadata).size() - tries, std::max<std::size_t>(duringTheOutage, 2));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  fake.clearFaults();
  EXPECT_TRUE(fake.objectNames().empty());
}

TEST_F(RemoteObjectStoreTest, RefusalsMapToTheFileStoresCodes) {
  // The object exists, so a 404 below comes from the injected fault and not from a missing name.
  ASSERT_EQ(put("m/x", bytes(10)).state, TaskState::Success);
  struct Case {
    int status;
    const char* code;
  };
  for (const Case& c : std::vector<Case>{{401, "unauthenticated"},
                                         {402, "quota-exceeded"},
                                         {403, "unauthorized"},
                                         {404, "object-not-found"},
                                         {400, "unknown"}}) {
    SCOPED_TRACE(c.status);
    fake.failNext(Route::Metadata, c.status);
    EXPECT_EQ(metadata("m/x").error().code, c.code);
    // Ten bytes go up in a single multipart request, while the 300 KiB further down take the
    // resumable way and are refused at its start. Both ways must give the same code.
    fake.failNext(Route::Multipart, c.status);
    const TaskSnapshot up = put("m/y", bytes(10));
    EXPECT_EQ(up.state, TaskState::Error);
    EXPECT_EQ(up.error->code, c.code);
    fake.failNext(Route::Start, c.status);
    EXPECT_EQ(put("m/z", bytes(300 * 1024)).error->code, c.code);
  }
  // A listing's 404 is no missing object.
  fake.failNext(Route::List, 404);
  Answer<Result<ListResult>> listed;
  store->listAll("m", listed.callback());
  EXPECT_EQ(listed.wait().error().code, "unknown");
  // None of the refused uploads to m/y and m/z left an object.
  EXPECT_EQ(fake.objectNames(), std::vector<std::string>{"m/x"});
}

TEST_F(RemoteObjectStoreTest, NamesTravelByteForByte) {
  // Most of these hold a character that means something in an address: "#" would begin the
  // fragment, "?" the query, "&" the next parameter. "%20" must travel as "%2520", or it would
  // come back as a space.
  const std::vector<std::string> names = {
      "p/with space.jpg",
      "p/hash#tag.jpg",
      "p/per%20cent.jpg",
      "p/and&amp.jpg",
      "p/a+b.jpg",
      "p/\xd0\x9a\xd0\xb8\xd1\x80\xd0\xb8\xd0\xbb\xd0\xbb\xd0\xb8\xd1\x86\xd0\xb0.jpg",  // Кириллица
      "p/Cafe\xcc\x81.jpg",                                                              // NFD: e + combining acute
      "p/q?x=1;y.jpg"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    fake.clearRequests();
    const TaskSnapshot up = put(name, bytes(100));
    ASSERT_EQ(up.state, TaskState::Success) << (up.error ? up.error->message : "");
    EXPECT_EQ(up.metadata->fullPath, name);
    EXPECT_TRUE(fake.object(name).has_value());
    const auto sent = fake.requests(Route::Multipart);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/v0/b/tv-test.appspot.com/o?name=" + encoded(name));
    EXPECT_EQ(metadata(name)->fullPath, name);
    Answer<Result<std::string>> address;
    store->downloadUrl(name, address.callback());
    const auto url = address.wait();
    ASSERT_TRUE(url);
    // The whole name stands as one segment, its slash encoded, and pathFromUrl must undo exactly
    // that one encoding.
    EXPECT_NE(url->find("/o/" + encoded(name) + "?alt=media&token="), std::string::npos);
    EXPECT_EQ(store->pathFromUrl(*url).value(), name);
  }
  EXPECT_EQ(fake.requests(Route::Metadata).back().target.find('+'), std::string::npos);
  Answer<Result<ListResult>> listed;
  store->listAll("p", listed.callback());
  auto items = listed.wait().value().items;
  auto sorted = names;
  // Strings compare by unsigned bytes, so "p/Cafe" comes before "p/a+b" and the Cyrillic name,
  // which starts with byte 0xd0, comes last. The listing must have the same order.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(items, sorted);
}
