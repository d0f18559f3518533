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

using namespace tarnovella::cloud;
using tarnovella::cloud::testing::Answer;

namespace {

struct Fetched {
  int status = 0;
  QByteArray body;
  QByteArray contentType;
};

// A real HTTP request on loopback, as the application's image loader makes them.
Fetched fetch(const QString& url) {
  QNetworkAccessManager nam;
  QNetworkRequest request{QUrl(url)};
  QNetworkReply* reply = nam.get(request);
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
  std::mutex mutex;
  std::vector<TaskSnapshot> all;
  Answer<TaskSnapshot> final;
  std::function<void(const TaskSnapshot&)> onRunning;

  TaskListener listener() {
    return [this, done = final.callback()](const TaskSnapshot& s) {
      {
        std::lock_guard lock(mutex);
        all.push_back(s);
      }
      if (s.state == TaskState::Running) {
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
  QRandomGenerator gen(7);
  for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>(gen.generate() & 0xff);
  return data;
}

std::vector<uint8_t> toVector(const QByteArray& a) { return {a.begin(), a.end()}; }

class ObjectStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  void reopen() {
    store.reset();
    EmbeddedObjectStore::Options options;
    options.folder = root.path().toStdString();
    options.faults = faults;
    auto opened = EmbeddedObjectStore::open(options);
    ASSERT_TRUE(opened) << opened.error().message;
    store = std::move(*opened);
  }
  TaskSnapshot putData(const std::string& path, const QByteArray& data, SettableMetadata meta = {}) {
    Events events;
    store->putData(path, toVector(data), std::move(meta), events.listener());
    return events.final.wait();
  }
  Result<std::string> url(const std::string& path) {
    Answer<Result<std::string>> a;
    store->downloadUrl(path, a.callback());
    return a.wait();
  }
  Result<ListResult> list(const std::string& path) {
    Answer<Result<ListResult>> a;
    store->listAll(path, a.callback());
    return a.wait();
  }
  // No unfinished upload is left in the store's folder.
  bool noLeftovers() { return QDir(root.path() + "/incoming").isEmpty(); }

  QTemporaryDir root;
  QTemporaryDir work;
  std::shared_ptr<FaultInjector> faults = std::make_shared<FaultInjector>();
  std::unique_ptr<EmbeddedObjectStore> store;
};

}  // namespace

TEST_F(ObjectStoreTest, LargeFileUploadReportsProgressAndServesTheSameBytes) {
  const QByteArray data = randomBytes(20 * 1024 * 1024);
  const QString file = work.path() + "/photo.jpg";
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  }
  Events events;
  std::thread::id eventThread;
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
  EXPECT_EQ(final.metadata->customMetadata.front().first, "uploadedAt");
  EXPECT_EQ(task->snapshot().state, TaskState::Success);
  EXPECT_FALSE(task->cancel());

  const auto address = url("projects/p1/photo.jpg");
  ASSERT_TRUE(address) << address.error().message;
  EXPECT_TRUE(address->starts_with("http://127.0.0.1:" + std::to_string(store->httpPort()) +
                                   "/projects%2Fp1%2Fphoto.jpg?token="));
  const Fetched got = fetch(QString::fromStdString(*address));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.contentType, "image/jpeg");
  EXPECT_TRUE(got.body == data);

  // A wrong or missing token is refused; so is a name that does not exist.
  const QString base = QString::fromStdString(address->substr(0, address->find('?')));
  EXPECT_EQ(fetch(base + "?token=00000000-0000-0000-0000-000000000000").status, 403);
  EXPECT_EQ(fetch(base).status, 403);
  EXPECT_EQ(fetch(QString("http://127.0.0.1:%1/projects%2Fp1%2Fnone.jpg?token=x").arg(store->httpPort())).status, 404);
  EXPECT_EQ(fetch(QString("http://127.0.0.1:%1/..%2Fsecret?token=x").arg(store->httpPort())).status, 400);

  // The object and its address outlive the store.
  reopen();
  const auto again = url("projects/p1/photo.jpg");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->substr(again->find('?')), address->substr(address->find('?')));
  EXPECT_TRUE(noLeftovers());
}

TEST_F(ObjectStoreTest, CancelMidwayEndsCanceledAndStoresNothing) {
  faults->slowNext("upload", 1, 5);
  Events events;
  std::promise<std::shared_ptr<UploadTask>> started;
  std::shared_future<std::shared_ptr<UploadTask>> task = started.get_future().share();
  std::atomic<bool> asked{false};
  events.onRunning = [&](const TaskSnapshot& s) {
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
}

TEST_F(ObjectStoreTest, MetadataOverwriteAndDeleteByPathAndAddress) {
  ASSERT_EQ(putData("a/one.png", "first", {"image/png", {{"z", "1"}, {"a", "2"}}}).state, TaskState::Success);
  const auto first = url("a/one.png").value();
  ASSERT_EQ(putData("a/one.png", "second").state, TaskState::Success);
  // Overwriting keeps the address and replaces the bytes.
  EXPECT_EQ(url("a/one.png").value(), first);
  EXPECT_EQ(fetch(QString::fromStdString(first)).body, "second");
  Answer<Result<ObjectMetadata>> meta;
  store->metadata("a/one.png", meta.callback());
  const auto m = meta.wait();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->contentType, "application/octet-stream");
  EXPECT_EQ(m->generation, 2);
  EXPECT_EQ(m->md5Hash, "qfDmGhN9hqqdtTRl4IAWEg==");                           // md5("second")
  EXPECT_EQ(QDir(root.path() + "/objects").entryList(QDir::Files).size(), 1);  // the old bytes are gone

  Answer<Status> byUrl;
  store->removeByUrl(first, byUrl.callback());
  ASSERT_TRUE(byUrl.wait());
  EXPECT_EQ(fetch(QString::fromStdString(first)).status, 404);
  Answer<Status> twice;
  store->removeByUrl(first, twice.callback());
  EXPECT_EQ(twice.wait().error().code, "object-not-found");

  ASSERT_EQ(putData("a/two", "x").state, TaskState::Success);
  Answer<Status> byPath;
  store->remove("a/two", byPath.callback());
  ASSERT_TRUE(byPath.wait());
  EXPECT_EQ(url("a/two").error().code, "object-not-found");
  EXPECT_TRUE(QDir(root.path() + "/objects").entryList(QDir::Files).isEmpty());

  for (const char* bad :
       {"https://example.com/a%2Ftwo?token=x", "http://127.0.0.1:1/", "not a url", "http://127.0.0.1:80/a%2F..%2Fb"}) {
    Answer<Status> refused;
    store->removeByUrl(bad, refused.callback());
    const auto r = refused.wait();
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().code == "invalid-url" || r.error().code == "invalid-argument") << bad;
  }
}

TEST_F(ObjectStoreTest, ListAllGivesItemsAndPrefixesDirectlyUnderThePath) {
  for (const char* p : {"root.txt", "a/1", "a/2", "a/b/3", "a/b/c/4", "a/d/5", "ab/6", "a-b/7"})
    ASSERT_EQ(putData(p, "x").state, TaskState::Success) << p;
  struct Case {
    const char* path;
    std::vector<std::string> items, prefixes;
  };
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
}

TEST_F(ObjectStoreTest, BadPathsAreRefusedAndWriteNothing) {
  for (const std::string& bad : std::vector<std::string>{"", "/a", "a//b", "a/", "a/../b", "..", "./a",
                                                         std::string("a\0b", 3), std::string(1025, 'x')}) {
    const TaskSnapshot s = putData(bad, "x");
    EXPECT_EQ(s.state, TaskState::Error) << bad;
    ASSERT_TRUE(s.error);
    EXPECT_EQ(s.error->code, "invalid-argument") << bad;
    EXPECT_EQ(url(bad).error().code, "invalid-argument");
  }
  EXPECT_TRUE(list("")->items.empty());
  EXPECT_TRUE(list("")->prefixes.empty());
  EXPECT_TRUE(QDir(root.path() + "/objects").isEmpty());
  EXPECT_TRUE(noLeftovers());

  Events missing;
  store->putFile("a/b", (work.path() + "/no-such-file").toStdString(), {}, missing.listener());
  EXPECT_EQ(missing.final.wait().error->code, "unknown");
}

TEST_F(ObjectStoreTest, InjectedUploadFaults) {
  const QByteArray data = randomBytes(3 * 1024 * 1024);

  faults->cutUploadsAfter(1'000'000, "retry-limit-exceeded");
  TaskSnapshot cut = putData("f/cut", data);
  EXPECT_EQ(cut.state, TaskState::Error);
  EXPECT_EQ(cut.error->code, "retry-limit-exceeded");
  EXPECT_EQ(cut.bytesTransferred, 1'000'000);
  EXPECT_EQ(url("f/cut").error().code, "object-not-found");

  faults->failNext("upload", 1, "unauthorized", "User does not have permission to access this object.");
  EXPECT_EQ(putData("f/denied", data).error->code, "unauthorized");

  // A stalled upload stays at its byte count (repeating it as a heartbeat) until released.
  faults->stallUploadsAfter(512 * 1024, 1, 20);
  Events stalled;
  std::atomic<int64_t> reached{0};
  std::atomic<int> atMark{0};
  stalled.onRunning = [&](const TaskSnapshot& s) {
    reached = s.bytesTransferred;
    if (s.bytesTransferred == 512 * 1024) ++atMark;
  };
  store->putData("f/stalled", toVector(data), {}, stalled.listener());
  EXPECT_FALSE(stalled.final.ready(std::chrono::milliseconds(200)));
  EXPECT_EQ(reached, 512 * 1024);
  EXPECT_GE(atMark, 3);
  faults->releaseHung();
  EXPECT_EQ(stalled.final.wait().state, TaskState::Success);

  // A hung upload never starts, and a cancel still ends it.
  faults->hangNext("upload", 1);
  Events hung;
  auto task = store->putData("f/hung", toVector(data), {}, hung.listener());
  EXPECT_FALSE(hung.final.ready(std::chrono::milliseconds(100)));
  EXPECT_TRUE(task->cancel());
  EXPECT_EQ(hung.final.wait().state, TaskState::Canceled);
  faults->releaseHung();
  EXPECT_EQ(url("f/hung").error().code, "object-not-found");

  faults->failNext("downloadUrl", 1, "unknown", "An unknown error occurred.");
  EXPECT_EQ(url("f/stalled").error().code, "unknown");
  EXPECT_TRUE(url("f/stalled"));
  EXPECT_TRUE(noLeftovers());
}

TEST_F(ObjectStoreTest, FaultsForOneProjectsObjectsLeaveAnotherProjectsUploads) {
  const std::string p1 = "users/u1/projects/p1";
  const std::string p10 = "users/u1/projects/p10";
  const QByteArray data = randomBytes(300 * 1024);
  ASSERT_EQ(putData(p1 + "/raw/before.jpg", data).state, TaskState::Success);

  faults->cutUploadsAfter(100 * 1024, "unauthorized", FaultInjector::kAlways, p1);
  faults->failNext(FaultInjector::Match::under(p1), FaultInjector::kAlways, "unavailable");
  std::vector<std::unique_ptr<Events>> events;
  for (const auto& path : {p1 + "/raw/a.jpg", p10 + "/raw/a.jpg", p1 + "/raw/b.jpg", p10 + "/raw/b.jpg"}) {
    events.push_back(std::make_unique<Events>());
    store->putData(path, toVector(data), {}, events.back()->listener());
  }
  for (size_t i = 0; i < events.size(); ++i) {
    const TaskSnapshot end = events[i]->final.wait();
    EXPECT_EQ(end.state, i % 2 == 0 ? TaskState::Error : TaskState::Success) << i;
  }
  EXPECT_EQ(url(p1 + "/raw/before.jpg").error().code, "unavailable");
  EXPECT_EQ(fetch(QString::fromStdString(url(p10 + "/raw/b.jpg").value())).body, data);
  EXPECT_EQ(list(p10 + "/raw")->items.size(), 2u);

  faults->clear();
  EXPECT_EQ(list(p1 + "/raw")->items.size(), 1u);  // only the upload from before
  EXPECT_TRUE(noLeftovers());
}

TEST_F(ObjectStoreTest, ManyUploadsAtOnceAllLand) {
  constexpr int kCount = 40;
  std::vector<std::unique_ptr<Events>> events;
  for (int i = 0; i < kCount; ++i) {
    events.push_back(std::make_unique<Events>());
    store->putData("bulk/" + std::to_string(i), toVector(QByteArray(10'000 + i, 'a' + i % 26)), {},
                   events.back()->listener());
  }
  for (auto& e : events) EXPECT_EQ(e->final.wait().state, TaskState::Success);
  EXPECT_EQ(list("bulk")->items.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(fetch(QString::fromStdString(url("bulk/7").value())).body.size(), 10'007);
}

TEST_F(ObjectStoreTest, AnEndedUploadLetsGoOfItsListener) {
  // Callers keep the task while its listener refers back to their own records of it; the task must not keep
  // the listener (and so those records) once the final event has gone out.
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  Answer<TaskSnapshot> final;
  auto task = store->putData("f/owned", toVector(QByteArray(1000, 'x')), {},
                             [held = std::move(held), done = final.callback()](const TaskSnapshot& s) {
                               if (s.state != TaskState::Running) done(s);
                             });
  EXPECT_EQ(final.wait().state, TaskState::Success);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!watch.expired() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(task->snapshot().state, TaskState::Success);
}

TEST_F(ObjectStoreTest, ClosingTheStoreStillEndsAnUploadThatNeverStarted) {
  faults->hangNext("upload", 1);
  Events hung;
  auto task = store->putData("f/never", toVector(QByteArray(1000, 'y')), {}, hung.listener());
  EXPECT_FALSE(hung.final.ready(std::chrono::milliseconds(50)));
  store.reset();
  ASSERT_TRUE(hung.final.ready(std::chrono::seconds(5)));
  const TaskSnapshot end = hung.final.wait();
  EXPECT_EQ(end.state, TaskState::Canceled);
  ASSERT_TRUE(end.error);
  EXPECT_EQ(end.error->code, "canceled");
  EXPECT_FALSE(task->cancel());
  faults->releaseHung();
  reopen();
  EXPECT_EQ(url("f/never").error().code, "object-not-found");
}
