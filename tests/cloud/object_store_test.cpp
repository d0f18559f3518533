// One contract for both file stores: each case runs against the embedded store and against the remote store on
// the loopback fake of the service. What only one of them has (the embedded store's folder and its own
// download server; the remote protocol's chunks) is checked where that backend runs.
#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>

#include "cloud_test_util.h"
#include "tarnovella/cloud/embedded_object_store.h"
#include "tarnovella/cloud/paths.h"
#include "tarnovella/cloud/remote_object_store.h"
#include "support/fake_file_store.h"

using namespace tarnovella::cloud;
using tarnovella::cloud::testing::Answer;
using tarnovella::cloud::testing::expectMadeWhole;
using tarnovella::cloud::testing::leaveUnfinishedDatabase;
using tarnovella::testing::FakeFileStore;
using Route = FakeFileStore::Route;

namespace {

struct Fetched {
  // Stays 0 when the request got no HTTP answer at all, since a missing status attribute converts
  // to 0.
  int status = 0;
  QByteArray body;
  QByteArray contentType;
};

// A real HTTP request on loopback, as the application's image loader makes them.
Fetched fetch(const QString& url) {
  QNetworkAccessManager nam;
  QNetworkRequest request{QUrl(url)};
  QNetworkReply* reply = nam.get(request);
  // get returns at once and the reply is filled by events on this thread, so a local loop runs
  // until finished. The connection is made before exec, and the body is read only afterwards, when
  // it is complete.
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  Fetched f{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()};
  reply->deleteLater();
  return f;
}

// Collects the events of one upload task.
struct Events {
  // Guards all, which the store's thread appends to while the test thread may read it. onRunning
  // is read without the lock, so it has to be set before the listener is handed to a store.
  std::mutex mutex;
  std::vector<TaskSnapshot> all;
  Answer<TaskSnapshot> final;
  std::function<void(const TaskSnapshot&)> onRunning;

  TaskListener listener() {
    // The listener keeps a plain pointer to this object, so an Events must outlive the upload it
    // listens to. Tests get that by waiting on final before leaving the scope. The first snapshot
    // that is not Running fulfils final.
    return [this, done = final.callback()](const TaskSnapshot& s) {
      {
        std::lock_guard lock(mutex);
        all.push_back(s);
      }
      if (s.state == TaskState::Running) {
        // Runs outside the lock, so the callback may block or call back into the task without
        // holding up a reader of all.
        if (onRunning) onRunning(s);
      } else {
        done(s);
      }
    };
  }
  size_t runningCount() {
    std::lock_guard lock(mutex);
    return std::count_if(all.begin(), all.end(), [](const TaskSnapshot& s) { return s.state == TaskState::Running; });
  }
};

QByteArray randomBytes(qsizetype size) {
  QByteArray data(size, Qt::Uninitialized);
  // The fixed seed makes the bytes repeatable: two calls with the same size give the same data,
  // and a failing run can be repeated.
  QRandomGenerator gen(7);
  for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>(gen.generate() & 0xff);
  return data;
}

std::vector<uint8_t> toVector(const QByteArray& a) { return {a.begin(), a.end()}; }

enum class Kind { Embedded, Remote };

// Runs each case once per Kind against a freshly opened store. The helpers turn the asynchronous
// calls into blocking ones, so a test reads as a sequence, and the few checks that fit one backend
// only ask remote() first.
class ObjectStoreTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { reopen(); }
  bool remote() const { return GetParam() == Kind::Remote; }
  void reopen(std::function<void(RemoteObjectStore::Options&)> adjust = {}) {
    // The old store is closed before the next one opens on the same folder or service. What was
    // stored survives, because root and fake belong to the fixture and not to the store.
    store.reset();
    if (remote()) {
      // Created once and kept across reopens; a new fake would start without the objects already
      // uploaded.
      if (!fake) fake = std::make_unique<FakeFileStore>();
      auto options = fake->storeOptions();
      options.faults = faults;
      // Only the remote options can be adjusted; for the embedded store the argument is ignored.
      if (adjust) adjust(options);
      auto opened = RemoteObjectStore::open(options);
      ASSERT_TRUE(opened) << opened.error().message;
      store = std::move(*opened);
      return;
    }
    EmbeddedObjectStore::Options options;
    options.folder = root.path().toStdString();
    options.faults = faults;
    auto opened = EmbeddedObjectStore::open(options);
    ASSERT_TRUE(opened) << opened.error().message;
    store = std::move(*opened);
  }
  // The cast is unchecked, so call this only when remote() is false.
  EmbeddedObjectStore& embedded() { return static_cast<EmbeddedObjectStore&>(*store); }
  TaskSnapshot putData(const std::string& path, const QByteArray& data, SettableMetadata meta = {}) {
    // Blocks until the upload's last event, which also keeps this local alive for as long as the
    // listener is being called.
    Events events;
    store->putData(path, toVector(data), std::move(meta), events.listener());
    return events.final.wait();
  }
  Result<std::string> url(const std::string& path) {
    Answer<Result<std::string>> a;
    store->downloadUrl(path, a.callback());
    return a.wait();
  }
  Result<ObjectMetadata> metadata(const std::string& path) {
    Answer<Result<ObjectMetadata>> a;
    store->metadata(path, a.callback());
    return a.wait();
  }
  Result<ListResult> list(const std::string& path) {
    Answer<Result<ListResult>> a;
    store->listAll(path, a.callback());
    return a.wait();
  }
  Status removeByUrl(const std::string& address) {
    Answer<Status> a;
    store->removeByUrl(address, a.callback());
    return a.wait();
  }
  // No unfinished upload is left behind: in the embedded store's folder, or as an open session of the service.
  bool noLeftovers() { return remote() ? fake->openSessions() == 0 : QDir(root.path() + "/incoming").isEmpty(); }
  bool stored(const std::string& path) {
    // Looks into the fake directly instead of asking through the store, so the check adds no
    // request to those a test counts.
    if (remote()) return fake->object(path).has_value();
    return static_cast<bool>(metadata(path));
  }

  QTemporaryDir root;
  QTemporaryDir work;
  std::unique_ptr<FakeFileStore> fake;
  std::shared_ptr<FaultInjector> faults = std::make_shared<FaultInjector>();
  // Declared last and so destroyed first: the store closes while its folder, the fake service and
  // the fault rules still exist.
  std::unique_ptr<ObjectStore> store;
};

}  // namespace

TEST_P(ObjectStoreTest, LargeFileUploadReportsProgressAndServesTheSameBytes) {
  const QByteArray data = randomBytes(20 * 1024 * 1024);
  const QString file = work.path() + "/photo.jpg";
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  }
  Events events;
  std::thread::id eventThread;
  // Written on the store's thread and read by the test only after final.wait has returned, so the
  // two never touch it at once.
  events.onRunning = [&](const TaskSnapshot&) { eventThread = std::this_thread::get_id(); };
  auto task = store->putFile("projects/p1/photo.jpg", file.toStdString(),
                             {"image/jpeg", {{"uploadedAt", "2024-01-01T10:00:00.000"}, {"fileSize", "20971520"}}},
                             events.listener());
  const TaskSnapshot final = events.final.wait();
  ASSERT_EQ(final.state, TaskState::Success) << (final.error ? final.error->message : "");
  EXPECT_GE(events.runningCount(), 3u);
  EXPECT_NE(eventThread, std::this_thread::get_id());
  {
    std::lock_guard lock(events.mutex);
    // Starting at -1 lets the first event report 0 bytes. Counts may repeat but never fall, and
    // the last event, the final one, must carry the full size.
    int64_t last = -1;
    for (const auto& s : events.all) {
      EXPECT_GE(s.bytesTransferred, last);
      EXPECT_EQ(s.totalBytes, data.size());
      last = s.bytesTransferred;
    }
    EXPECT_EQ(last, data.size());
  }
  ASSERT_TRUE(final.metadata);
  EXPECT_EQ(final.metadata->size, data.size());
  EXPECT_EQ(final.metadata->contentType, "image/jpeg");
  EXPECT_EQ(final.metadata->name, "photo.jpg");
  // Custom metadata keeps the order it was given in; sorted by key, fileSize would come first.
  EXPECT_EQ(final.metadata->customMetadata.front().first, "uploadedAt");
  EXPECT_EQ(task->snapshot().state, TaskState::Success);
  // An upload that has ended can no longer be cancelled, and cancel says so by returning false.
  EXPECT_FALSE(task->cancel());

  const auto address = url("projects/p1/photo.jpg");
  ASSERT_TRUE(address) << address.error().message;
  if (remote()) {
    // The service's own address, with the object's download token.
    EXPECT_TRUE(address->starts_with("http://" + fake->address() + "/v0/b/tv-test.appspot.com/o/" +
                                     "projects%2Fp1%2Fphoto.jpg?alt=media&token="))
        << *address;
    // 256 KiB doubling per chunk: 7 requests for 20 MiB, each but the last a multiple of 256 KiB.
    const auto chunks = fake->requests(Route::Chunk);
    ASSERT_EQ(chunks.size(), 7u);
    int64_t offset = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].header("x-goog-upload-offset"), std::to_string(offset));
      if (i + 1 < chunks.size()) {
        // Chunk i holds 256 KiB shifted left by i: 256, 512, 1024 and so on up to 8192 KiB for the
        // sixth. These six add up to 16128 KiB, which leaves 4352 KiB of the 20480 for the
        // seventh.
        EXPECT_EQ(chunks[i].bodySize, (256 * 1024) << i);
      }
      EXPECT_EQ(chunks[i].header("x-goog-upload-command"), i + 1 < chunks.size() ? "upload" : "upload, finalize");
      EXPECT_TRUE(chunks[i].header("authorization").empty());  // no identity: no header at all
      // Each chunk has to start exactly where the one before it ended, and after the loop the sum
      // must equal the file's size, so no byte is skipped or sent twice.
      offset += chunks[i].bodySize;
    }
    EXPECT_EQ(offset, data.size());
  } else {
    EXPECT_TRUE(address->starts_with("http://127.0.0.1:" + std::to_string(embedded().httpPort()) +
                                     "/projects%2Fp1%2Fphoto.jpg?token="));
  }
  const Fetched got = fetch(QString::fromStdString(*address));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.contentType, "image/jpeg");
  EXPECT_TRUE(got.body == data);

  if (!remote()) {
    // A wrong or missing token is refused; so is a name that does not exist.
    const QString base = QString::fromStdString(address->substr(0, address->find('?')));
    const int port = embedded().httpPort();
    EXPECT_EQ(fetch(base + "?token=00000000-0000-0000-0000-000000000000").status, 403);
    EXPECT_EQ(fetch(base).status, 403);
    EXPECT_EQ(fetch(QString("http://127.0.0.1:%1/projects%2Fp1%2Fnone.jpg?token=x").arg(port)).status, 404);
    // The name decodes to ../secret, which is refused as a malformed path with 400, whereas a
    // well-formed name without an object gets 404.
    EXPECT_EQ(fetch(QString("http://127.0.0.1:%1/..%2Fsecret?token=x").arg(port)).status, 400);
  }

  // The object and its address outlive the store.
  reopen();
  const auto again = url("projects/p1/photo.jpg");
  ASSERT_TRUE(again);
  // Only the part from the question mark on is compared: the token must survive the reopen, while
  // a change of port in front of it would not fail the test.
  EXPECT_EQ(again->substr(again->find('?')), address->substr(address->find('?')));
  EXPECT_TRUE(noLeftovers());
}

TEST_P(ObjectStoreTest, CancelMidwayEndsCanceledAndStoresNothing) {
  // Slows the upload down so that it is still under way when the listener asks for the cancel.
  faults->slowNext("upload", 1, 5);
  Events events;
  std::promise<std::shared_ptr<UploadTask>> started;
  // The listener needs the task, but putData returns it only after taking the listener, and a
  // running event may arrive before that. The shared future makes the listener wait until the test
  // thread has stored the task, which works because events come on another thread.
  std::shared_future<std::shared_ptr<UploadTask>> task = started.get_future().share();
  std::atomic<bool> asked{false};
  events.onRunning = [&](const TaskSnapshot& s) {
    // Waits for the first bytes so that the cancel really lands midway, and the exchange lets only
    // one event ask for it, since a later cancel could return false and fail the expectation.
    if (s.bytesTransferred > 0 && !asked.exchange(true)) {
      EXPECT_TRUE(task.get()->cancel());
    }
  };
  started.set_value(
      store->putData("projects/p1/big.bin", toVector(randomBytes(8 * 1024 * 1024)), {}, events.listener()));
  const TaskSnapshot final = events.final.wait();
  EXPECT_EQ(final.state, TaskState::Canceled);
  ASSERT_TRUE(final.error);
  EXPECT_EQ(final.error->code, "canceled");
  EXPECT_LT(final.bytesTransferred, final.totalBytes);
  EXPECT_EQ(url("projects/p1/big.bin").error().code, "object-not-found");
  EXPECT_TRUE(list("projects/p1")->items.empty());
  EXPECT_TRUE(noLeftovers());
  if (remote()) {
    // The session was ended with the service, and nothing of the upload went out after that.
    const auto sent = fake->requests();
    // Finds the first cancel request, then searches from there to the end of the log. Chunks sent
    // before the cancel are expected and do not count.
    const auto cancel = std::find_if(sent.begin(), sent.end(), [](const auto& r) { return r.route == Route::Cancel; });
    ASSERT_NE(cancel, sent.end());
    EXPECT_TRUE(std::none_of(cancel, sent.end(), [](const auto& r) { return r.route == Route::Chunk; }));
  }
}

TEST_P(ObjectStoreTest, MetadataOverwriteAndDeleteByPathAndAddress) {
  ASSERT_EQ(putData("a/one.png", "first", {"image/png", {{"z", "1"}, {"a", "2"}}}).state, TaskState::Success);
  const auto first = url("a/one.png").value();
  ASSERT_EQ(putData("a/one.png", "second").state, TaskState::Success);
  // Overwriting keeps the address and replaces the bytes.
  EXPECT_EQ(url("a/one.png").value(), first);
  EXPECT_EQ(fetch(QString::fromStdString(first)).body, "second");
  const auto m = metadata("a/one.png");
  ASSERT_TRUE(m);
  // The second upload gave no content type, so the default shows that an overwrite replaces the
  // metadata as a whole instead of keeping image/png from the first.
  EXPECT_EQ(m->contentType, "application/octet-stream");
  // Both uploads went to the same name, so the second one is generation 2.
  EXPECT_EQ(m->generation, 2);
  EXPECT_EQ(m->md5Hash, "qfDmGhN9hqqdtTRl4IAWEg==");                                          // md5("second")
  if (!remote()) EXPECT_EQ(QDir(root.path() + "/objects").entryList(QDir::Files).size(), 1);  // old bytes gone

  Answer<Status> byUrl;
  store->removeByUrl(first, byUrl.callback());
  ASSERT_TRUE(byUrl.wait());
  EXPECT_EQ(fetch(QString::fromStdString(first)).status, 404);
  Answer<Status> twice;
  store->removeByUrl(first, twice.callback());
  // Deleting is not silently repeatable: the second removal of the same address reports that the
  // object is gone.
  EXPECT_EQ(twice.wait().error().code, "object-not-found");

  ASSERT_EQ(putData("a/two", "x").state, TaskState::Success);
  Answer<Status> byPath;
  store->remove("a/two", byPath.callback());
  ASSERT_TRUE(byPath.wait());
  EXPECT_EQ(url("a/two").error().code, "object-not-found");
  if (!remote()) EXPECT_TRUE(QDir(root.path() + "/objects").entryList(QDir::Files).isEmpty());

  // Only an address of this store is followed: another host, port or bucket is refused and nothing is sent.
  ASSERT_EQ(putData("a/kept", "x").state, TaskState::Success);
  const std::string kept = url("a/kept").value();
  // Cuts off the host and bucket so that the object part can be put behind other ones. A remote
  // address ending in /o/a%2Fkept?alt=media&token=... gives everything from /o/ on; an address
  // without /o/ is cut at its last slash.
  const std::string tail = kept.substr(kept.find("/o/") == std::string::npos ? kept.rfind('/') : kept.find("/o/"));
  std::vector<std::string> foreign = {"https://example.com/a%2Fkept?token=x", "http://127.0.0.1:1/", "not a url",
                                      "http://127.0.0.1:80/a%2F..%2Fb"};
  if (remote()) {
    const std::string port = std::to_string(fake->port());
    // Variants of a working address: another host, another bucket, a host name glued on behind the
    // port, other address forms, and a path with a .. segment. Those ending in tail carry the
    // right name and token, so only the changed front can be the reason for the refusal.
    for (std::string other : std::vector<std::string>{
             "https://firebasestorage.googleapis.com/v0/b/tv-test.appspot.com" + tail,
             "http://127.0.0.2:" + port + "/v0/b/tv-test.appspot.com" + tail,
             "http://127.0.0.1:" + port + "/v0/b/other.appspot.com" + tail,
             "http://127.0.0.1:" + port + ".evil.example/v0/b/tv-test.appspot.com" + tail,
             "gs://tv-test.appspot.com/a/kept", "https://storage.googleapis.com/tv-test.appspot.com/a/kept",
             "http://127.0.0.1:" + port + "/v0/b/tv-test.appspot.com/o/a%2F..%2Fkept"})
      foreign.push_back(other);
    // The uploads and the address lookup above have left requests in the log; without clearing
    // them the later check that nothing was sent would fail.
    fake->clearRequests();
  }
  for (const auto& bad : foreign) {
    const auto r = removeByUrl(bad);
    ASSERT_FALSE(r) << bad;
    if (remote()) {
      EXPECT_EQ(r.error().code, "invalid-argument") << bad;
    } else {
      // The embedded store may answer with either code, depending on what is wrong with the
      // address.
      EXPECT_TRUE(r.error().code == "invalid-url" || r.error().code == "invalid-argument") << bad;
    }
  }
  if (remote()) EXPECT_TRUE(fake->requests().empty());
  EXPECT_TRUE(stored("a/kept"));
}

TEST_P(ObjectStoreTest, ListAllGivesItemsAndPrefixesDirectlyUnderThePath) {
  // Two entries a page: "list all" follows the service's pages.
  if (remote()) reopen([](RemoteObjectStore::Options& o) { o.listPageSize = 2; });
  // The names ab/6 and a-b/7 share the letter a with the folder but not the segment, so listing a
  // must leave them out. The deeper a/b/c/4 shows up only as the prefix a/b.
  for (const char* p : {"root.txt", "a/1", "a/2", "a/b/3", "a/b/c/4", "a/d/5", "ab/6", "a-b/7"})
    ASSERT_EQ(putData(p, "x").state, TaskState::Success) << p;
  struct Case {
    const char* path;
    std::vector<std::string> items, prefixes;
  };
  // The order of the root's prefixes follows the characters: the dash sorts before the slash and
  // the slash before b, hence a-b/, a/, ab/. A missing path and an object's own path both give an
  // empty list, not an error.
  for (const auto& c : std::vector<Case>{{"a", {"a/1", "a/2"}, {"a/b", "a/d"}},
                                         {"a/b", {"a/b/3"}, {"a/b/c"}},
                                         // Folders sort by their name with the "/", as the real listing does.
                                         {"", {"root.txt"}, {"a-b", "a", "ab"}},
                                         {"missing", {}, {}},
                                         {"a/1", {}, {}}}) {
    const auto r = list(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->items, c.items) << c.path;
    EXPECT_EQ(r->prefixes, c.prefixes) << c.path;
  }
  EXPECT_EQ(list("a//b").error().code, "invalid-argument");
  // With two entries a page, a has four entries and the root four, so the five cases cost 2 + 1 +
  // 2 + 1 + 1 requests. The refused a//b adds none.
  if (remote()) EXPECT_EQ(fake->requests(Route::List).size(), 7u);  // "a" and "" take two pages each
}

TEST_P(ObjectStoreTest, BadPathsAreRefusedAndWriteNothing) {
  // The name with a NUL inside is built with an explicit length, since the plain literal would end
  // at the NUL and become the valid path a.
  for (const std::string& bad : std::vector<std::string>{"", "/a", "a//b", "a/", "a/../b", "..", "./a",
                                                         std::string("a\0b", 3), std::string(1025, 'x')}) {
    const TaskSnapshot s = putData(bad, "x");
    EXPECT_EQ(s.state, TaskState::Error) << bad;
    ASSERT_TRUE(s.error);
    EXPECT_EQ(s.error->code, "invalid-argument") << bad;
    EXPECT_EQ(url(bad).error().code, "invalid-argument");
  }
  // The empty path is refused for an object but valid for a listing, where it stands for the root.
  // The root must still be empty after all the refused uploads.
  EXPECT_TRUE(list("")->items.empty());
  EXPECT_TRUE(list("")->prefixes.empty());
  if (!remote()) EXPECT_TRUE(QDir(root.path() + "/objects").isEmpty());
  if (remote()) {  // refused before anything went out
    EXPECT_TRUE(fake->requests(Route::Multipart).empty());
    EXPECT_TRUE(fake->requests(Route::Metadata).empty());
  }
  EXPECT_TRUE(noLeftovers());

  Events missing;
  // A source file that cannot be found is reported through the listener like any other failed
  // upload, and with another code than a bad path.
  store->putFile("a/b", (work.path() + "/no-such-file").toStdString(), {}, missing.listener());
  EXPECT_EQ(missing.final.wait().error->code, "unknown");
}

// Callers tell a stall by counting running events with an unchanged byte count, so a moving upload must
// never repeat one: an event at the start, one per MiB written, one at a cut or stall mark, then the end.
TEST_P(ObjectStoreTest, RunningEventsComeAtTheStartEachMebibyteAndAMark) {
  if (remote()) GTEST_SKIP() << "embedded only: the remote store reports progress by its upload chunks";
  constexpr int64_t kMiB = 1024 * 1024;
  // Keeps only the running events, in order of arrival, so the final event's byte count does not
  // appear in the lists compared below.
  const auto runningBytes = [](Events& events) {
    std::lock_guard lock(events.mutex);
    std::vector<int64_t> bytes;
    for (const TaskSnapshot& s : events.all) {
      if (s.state == TaskState::Running) bytes.push_back(s.bytesTransferred);
    }
    return bytes;
  };
  Events plain;
  // 3.5 MiB cross three whole MiB marks. The last half gives no running event of its own; the
  // final event covers it.
  store->putData("f/plain", toVector(randomBytes(3 * kMiB + kMiB / 2)), {}, plain.listener());
  EXPECT_EQ(plain.final.wait().state, TaskState::Success);
  EXPECT_EQ(runningBytes(plain), (std::vector<int64_t>{0, kMiB, 2 * kMiB, 3 * kMiB}));

  // Set only after the plain upload has ended, because the rule names no path and would cut that
  // one too. The mark lies 1000 bytes past the first MiB, so it adds an event between two regular
  // ones.
  faults->cutUploadsAfter(kMiB + 1000, "retry-limit-exceeded");
  Events cut;
  store->putData("f/cut", toVector(randomBytes(3 * kMiB)), {}, cut.listener());
  EXPECT_EQ(cut.final.wait().state, TaskState::Error);
  EXPECT_EQ(runningBytes(cut), (std::vector<int64_t>{0, kMiB, kMiB + 1000}));
}

TEST_P(ObjectStoreTest, InjectedUploadFaults) {
  const QByteArray data = randomBytes(3 * 1024 * 1024);

  faults->cutUploadsAfter(1'000'000, "retry-limit-exceeded");
  TaskSnapshot cut = putData("f/cut", data);
  EXPECT_EQ(cut.state, TaskState::Error);
  EXPECT_EQ(cut.error->code, "retry-limit-exceeded");
  // The cut is exact to the byte, although 1,000,000 is no multiple of a chunk or a MiB.
  EXPECT_EQ(cut.bytesTransferred, 1'000'000);
  EXPECT_EQ(url("f/cut").error().code, "object-not-found");

  faults->failNext("upload", 1, "unauthorized", "User does not have permission to access this object.");
  EXPECT_EQ(putData("f/denied", data).error->code, "unauthorized");

  // A stalled upload stays at its byte count (repeating it as a heartbeat) until released.
  faults->stallUploadsAfter(512 * 1024, 1, 20);
  Events stalled;
  // Both are written by the upload's thread while the test thread reads them, hence atomics.
  std::atomic<int64_t> reached{0};
  std::atomic<int> atMark{0};
  Answer<int> thirdBeat;
  stalled.onRunning = [&, beat = thirdBeat.callback()](const TaskSnapshot& s) {
    reached = s.bytesTransferred;
    // Heartbeats go on after the third, so the test is for exactly 3 and the answer is given only
    // once.
    if (s.bytesTransferred == 512 * 1024 && ++atMark == 3) beat(3);
  };
  store->putData("f/stalled", toVector(data), {}, stalled.listener());
  // However long the bytes take to reach the mark (a loaded or sanitized run is slow), the upload then only
  // repeats that count and does not end.
  thirdBeat.wait();
  EXPECT_FALSE(stalled.final.ready(std::chrono::milliseconds(100)));
  EXPECT_EQ(reached, 512 * 1024);
  EXPECT_GE(atMark, 3);
  faults->releaseHung();
  EXPECT_EQ(stalled.final.wait().state, TaskState::Success);

  // A hung upload never starts, and a cancel still ends it.
  faults->hangNext("upload", 1);
  Events hung;
  auto task = store->putData("f/hung", toVector(data), {}, hung.listener());
  EXPECT_FALSE(hung.final.ready(std::chrono::milliseconds(100)));
  // The cancel comes while the upload is still held, so it must end it without waiting for the
  // release. The release afterwards must not bring it back, which the lookup below confirms.
  EXPECT_TRUE(task->cancel());
  EXPECT_EQ(hung.final.wait().state, TaskState::Canceled);
  faults->releaseHung();
  EXPECT_EQ(url("f/hung").error().code, "object-not-found");

  faults->failNext("downloadUrl", 1, "unknown", "An unknown error occurred.");
  // The rule is for one call: this lookup uses it up and the next one succeeds.
  EXPECT_EQ(url("f/stalled").error().code, "unknown");
  EXPECT_TRUE(url("f/stalled"));
  EXPECT_TRUE(noLeftovers());
}

TEST_P(ObjectStoreTest, FaultsForOneProjectsObjectsLeaveAnotherProjectsUploads) {
  const std::string p1 = "users/u1/projects/p1";
  const std::string p10 = "users/u1/projects/p10";
  const QByteArray data = randomBytes(300 * 1024);
  // Uploaded before any rule exists, so that the project has an object for the lookup and the
  // listing further down.
  ASSERT_EQ(putData(p1 + "/raw/before.jpg", data).state, TaskState::Success);

  // kAlways keeps both rules from being used up, so the second upload of p1 fails like the first.
  // The files are 300 KiB, well past the 100 KiB mark, and p10 shares the characters of p1 but not
  // its last segment.
  faults->cutUploadsAfter(100 * 1024, "unauthorized", FaultInjector::kAlways, p1);
  faults->failNext(FaultInjector::Match::under(p1), FaultInjector::kAlways, "unavailable");
  // Held by pointer because each listener refers to its Events by address, which must not change
  // when the vector grows.
  std::vector<std::unique_ptr<Events>> events;
  for (const auto& path : {p1 + "/raw/a.jpg", p10 + "/raw/a.jpg", p1 + "/raw/b.jpg", p10 + "/raw/b.jpg"}) {
    events.push_back(std::make_unique<Events>());
    store->putData(path, toVector(data), {}, events.back()->listener());
  }
  for (size_t i = 0; i < events.size(); ++i) {
    const TaskSnapshot end = events[i]->final.wait();
    // The paths alternate between the projects: even indexes are p1 and must fail, odd ones are
    // p10 and must succeed.
    EXPECT_EQ(end.state, i % 2 == 0 ? TaskState::Error : TaskState::Success) << i;
  }
  EXPECT_EQ(url(p1 + "/raw/before.jpg").error().code, "unavailable");
  EXPECT_EQ(fetch(QString::fromStdString(url(p10 + "/raw/b.jpg").value())).body, data);
  EXPECT_EQ(list(p10 + "/raw")->items.size(), 2u);

  // The rule under p1 covers listings as well, so it has to go before the listing that proves the
  // failed uploads stored nothing.
  faults->clear();
  EXPECT_EQ(list(p1 + "/raw")->items.size(), 1u);  // only the upload from before
  EXPECT_TRUE(noLeftovers());
}

TEST_P(ObjectStoreTest, ManyUploadsAtOnceAllLand) {
  constexpr int kCount = 40;
  std::vector<std::unique_ptr<Events>> events;
  for (int i = 0; i < kCount; ++i) {
    events.push_back(std::make_unique<Events>());
    // Every upload has a size of its own, so a body served under the wrong name shows: bulk/7 must
    // be 10,007 bytes long. All forty are started before the first is waited for.
    store->putData("bulk/" + std::to_string(i), toVector(QByteArray(10'000 + i, 'a' + i % 26)), {},
                   events.back()->listener());
  }
  for (auto& e : events) EXPECT_EQ(e->final.wait().state, TaskState::Success);
  EXPECT_EQ(list("bulk")->items.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(fetch(QString::fromStdString(url("bulk/7").value())).body.size(), 10'007);
}

TEST_P(ObjectStoreTest, AnEndedUploadLetsGoOfItsListener) {
  // Callers keep the task while its listener refers back to their own records of it; the task must not keep
  // the listener (and so those records) once the final event has gone out.
  auto held = std::make_shared<int>(0);
  // Sees whether the listener is still alive without keeping it so. The shared pointer itself is
  // moved into the listener, which then holds the only reference.
  std::weak_ptr<int> watch = held;
  Answer<TaskSnapshot> final;
  auto task = store->putData("f/owned", toVector(QByteArray(1000, 'x')), {},
                             [held = std::move(held), done = final.callback()](const TaskSnapshot& s) {
                               if (s.state != TaskState::Running) done(s);
                             });
  EXPECT_EQ(final.wait().state, TaskState::Success);
  // The answer is given from inside the listener, so the store may still be letting go of it when
  // wait returns. The loop allows five seconds for that instead of checking once.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!watch.expired() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_TRUE(watch.expired());
  // The task still tells its last state, although its listener is gone.
  EXPECT_EQ(task->snapshot().state, TaskState::Success);
}

TEST_P(ObjectStoreTest, ClosingTheStoreStillEndsAnUploadThatNeverStarted) {
  faults->hangNext("upload", 1);
  Events hung;
  auto task = store->putData("f/never", toVector(QByteArray(1000, 'y')), {}, hung.listener());
  EXPECT_FALSE(hung.final.ready(std::chrono::milliseconds(50)));
  store.reset();
  // Asserted with a time limit before the wait below, so that a lost final event fails the test
  // instead of blocking it.
  ASSERT_TRUE(hung.final.ready(std::chrono::seconds(5)));
  const TaskSnapshot end = hung.final.wait();
  EXPECT_EQ(end.state, TaskState::Canceled);
  ASSERT_TRUE(end.error);
  EXPECT_EQ(end.error->code, "canceled");
  // The caller's task outlives the store and can still be asked; as the upload has ended, there is
  // nothing left to cancel.
  EXPECT_FALSE(task->cancel());
  faults->releaseHung();
  reopen();
  EXPECT_EQ(url("f/never").error().code, "object-not-found");
}

// The name function makes the backend part of each test's name in place of an index, so a failure
// shows which store it came from.
INSTANTIATE_TEST_SUITE_P(Backends, ObjectStoreTest, ::testing::Values(Kind::Embedded, Kind::Remote),
                         [](const auto& info) { return info.param == Kind::Embedded ? "embedded" : "remote"; });

// What a crash left in the folder (an unfinished upload, a file no record points to) is cleared after the open,
// on a thread of its own: the open does not wait for it, an upload does (so that its file, renamed into place
// meanwhile, is never taken for a leftover), and a store closed before it is done leaves it to the next open.
TEST(EmbeddedObjectStoreSweep, TheLeftoversGoAfterTheOpenAndUploadsWaitForThem) {
  QTemporaryDir root;
  const QString part = root.filePath("incoming/cut.part");
  const QString orphan = root.filePath("objects/orphan");
  auto faults = std::make_shared<FaultInjector>();
  auto open = [&] {
    EmbeddedObjectStore::Options options;
    options.folder = root.path().toStdString();
    options.faults = faults;
    auto opened = EmbeddedObjectStore::open(options);
    EXPECT_TRUE(opened) << opened.error().message;
    return std::move(*opened);
  };
  auto leaveLeftovers = [&] {
    for (const QString& name : {part, orphan}) {
      QFile file(name);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("left by a crash");
    }
  };
  // The first open creates the folders the leftovers are written into. It is closed again before
  // they are written, so its own sweep cannot take them.
  open().reset();  // the folders
  leaveLeftovers();

  // The order matters: the first round closes the store before its sweep and so must leave both
  // files in place, and the second round finds those same files and sweeps them.
  for (const bool closedFirst : {true, false}) {
    SCOPED_TRACE(closedFirst ? "closed before its sweep" : "swept");
    // Set before the open, because the sweep starts with it and could otherwise be over before the
    // files are looked for.
    faults->hangNext("sweep", 1);
    auto store = open();
    EXPECT_TRUE(QFile::exists(part));
    EXPECT_TRUE(QFile::exists(orphan));
    Events events;
    store->putData("a/kept", toVector(QByteArray(1000, 'k')), {}, events.listener());
    EXPECT_FALSE(events.final.ready(std::chrono::milliseconds(50))) << "an upload went on before the sweep";
    if (closedFirst) {
      store.reset();
      // An upload still waiting for the sweep is ended as canceled by the close, so its caller is
      // not left without a final event.
      EXPECT_EQ(events.final.wait().state, TaskState::Canceled);
      EXPECT_TRUE(QFile::exists(orphan));
      faults->releaseHung();  // nothing is left to release
      continue;
    }
    faults->releaseHung();
    EXPECT_EQ(events.final.wait().state, TaskState::Success);
    store->awaitSweep();
    EXPECT_FALSE(QFile::exists(part));
    EXPECT_FALSE(QFile::exists(orphan));
    // Reads the uploaded file itself from the folder: it has to be there with its bytes, and not
    // have been swept away with the orphan.
    const auto served = store->lookupForServing("a/kept");
    ASSERT_TRUE(served);
    QFile kept(QString::fromStdString(served->file));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray(1000, 'k'));
  }
}

TEST(EmbeddedObjectStoreTest, ANewStoreIsMadeWholeAndKeepsWhatIsStoredAcrossAReopen) {
  QTemporaryDir root;
  const std::string file = root.filePath("objects.sqlite").toStdString();
  // Has to run before the first open, which must then cope with the database file it finds.
  leaveUnfinishedDatabase(file);
  auto open = [&] {
    EmbeddedObjectStore::Options options;
    options.folder = root.path().toStdString();
    auto opened = EmbeddedObjectStore::open(options);
    EXPECT_TRUE(opened) << opened.error().message;
    // A fatal assertion cannot be used in a function that returns a value, so a failed open gives
    // null and the callers assert on that.
    return opened ? std::move(*opened) : nullptr;
  };
  auto store = open();
  ASSERT_TRUE(store);
  // Lets the sweep's thread finish first, so that it is not at work while the database file is
  // examined.
  store->awaitSweep();
  expectMadeWhole(file);
  Events events;
  store->putData("projects/p1/a.jpg", toVector(QByteArray(5000, 'p')), {}, events.listener());
  ASSERT_EQ(events.final.wait().state, TaskState::Success);
  // Closes the store before the same folder is opened again, so what is read below comes from disk
  // and not from the first store's memory.
  store.reset();

  store = open();
  ASSERT_TRUE(store);
  const auto meta = store->metadataNow("projects/p1/a.jpg");
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->size, 5000);
  const auto served = store->lookupForServing("projects/p1/a.jpg");
  ASSERT_TRUE(served);
  QFile stored(QString::fromStdString(served->file));
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  EXPECT_EQ(stored.readAll(), QByteArray(5000, 'p'));
}
