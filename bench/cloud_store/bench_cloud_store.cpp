// bench_cloud_store [documents ...] [--no-uploads] [--no-backends]
// The embedded document store at studio scale, through its asynchronous calls (worker hand-offs and answers
// included), beside plain SQLite holding the same records in the same run on the same disk: queries and reads
// against a table with an index for each query, writes against a table keyed by the id alone (the floor of a
// write). For each collection size (default 1,000, 10,000 and 100,000 documents) it prints the store's time
// per operation, SQLite's, and their ratio. Then, once, the throughput of 400 KB uploads into the object store.
// Last, both backends side by side: the same calls on the embedded stores and on the remote ones over the
// loopback fakes of the services (the file store's in this process, the document service's a node process),
// the embedded figure the anchor of each row.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_file_store.h"
#include "support/fake_firestore.h"
#include "tarnovella/cloud/embedded_document_store.h"
#include "tarnovella/cloud/embedded_object_store.h"
#include "tarnovella/cloud/remote_document_store.h"
#include "tarnovella/cloud/remote_object_store.h"

using namespace tarnovella::cloud;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class R, class Start>
R awaitCall(Start start) {
  std::promise<R> p;
  auto f = p.get_future();
  start([&p](R r) { p.set_value(std::move(r)); });
  return f.get();
}

// Milliseconds of one call of each of `a` and `b`: the mean over a round of at least `minRuns` runs and 30 ms,
// in the best of eleven rounds, the two taking turns (other work on the machine only ever adds time, and
// reaches both alike).
std::pair<double, double> timeBoth(const std::function<bool()>& a, const std::function<bool()>& b, int minRuns = 3) {
  auto round = [&](const std::function<bool()>& op) {
    int runs = 0;
    const auto start = Clock::now();
    while (runs < minRuns || (Clock::now() - start < std::chrono::milliseconds(30) && runs < 100'000)) {
      if (!op()) {
        std::fprintf(stderr, "an operation failed\n");
        std::exit(1);
      }
      ++runs;
    }
    return ms(Clock::now() - start) / runs;
  };
  double bestA = 1e300, bestB = 1e300;
  for (int i = 0; i < 11; ++i) {
    bestA = std::min(bestA, round(a));
    bestB = std::min(bestB, round(b));
  }
  return {bestA, bestB};
}

// The median of `times`.
double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times.empty() ? 0 : times[times.size() / 2];
}

void row(const char* what, double storeMs, double rawMs, const char* unit = "ms") {
  std::printf("  %-52s store %10.4f %-9s sqlite %10.4f %-9s %8.1fx\n", what, storeMs, unit, rawMs, unit,
              rawMs > 0 ? storeMs / rawMs : 0.0);
}

constexpr int kProjects = 100;  // projectId: 1 % of the documents each
constexpr int kBatch = 500;

// The photo record of the benchmark: a few scalars of each kind, a list, and a map. Later generations change
// its size, and from the second on its place in the order too.
Map photo(int n, int total, int generation) {
  const int order = static_cast<int>((static_cast<int64_t>(n) * 7919 + (generation >= 2 ? generation : 0)) % total);
  return Map{{"projectId", "p" + std::to_string(n % kProjects)},
             {"kind", n % 2 ? "a" : "b"},
             {"order", order},
             {"name", "IMG_" + std::to_string(n) + ".jpg"},
             {"size", 4'000'000 + n + generation},
             {"uploadedAt", Timestamp{1'700'000'000 + n, 0}},
             {"tags", Array{"raw", "synced"}},
             {"exif", Map{{"iso", 100 + n % 3200}, {"lens", "50mm"}}},
             {"status", "C"}};
}

std::string photoId(int n) {
  char id[32];
  std::snprintf(id, sizeof id, "photo%07d", n);
  return id;
}

// Plain SQLite with one table and an index for each query below, holding the same records in the store's
// encoded form plus the columns the queries need.
class RawSqlite {
 public:
  explicit RawSqlite(const std::string& file) {
    sqlite3_open(file.c_str(), &db_);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec(
        "CREATE TABLE photos(id TEXT PRIMARY KEY, project TEXT, kind TEXT, ord INTEGER, data BLOB) WITHOUT "
        "ROWID");
    exec("CREATE INDEX photos_kind_ord ON photos(kind, ord)");
    exec("CREATE INDEX photos_project_ord ON photos(project, ord)");
    exec("CREATE INDEX photos_ord ON photos(ord)");
    exec("CREATE TABLE plain(id TEXT PRIMARY KEY, data BLOB) WITHOUT ROWID");
  }
  ~RawSqlite() {
    for (auto* s : {insert_, insertPlain_, get_, byKind_, byProject_, byRange_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db_));
      std::exit(1);
    }
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db_));
      std::exit(1);
    }
    return s;
  }

  void write(int first, int count, int total, int generation) {
    if (!insert_) insert_ = prepare("INSERT OR REPLACE INTO photos VALUES(?,?,?,?,?)");
    exec("BEGIN");
    for (int n = first; n < first + count; ++n) {
      const Map m = photo(n, total, generation);
      const std::string id = photoId(n);
      const std::string blob = encodeFields(m);
      sqlite3_bind_text(insert_, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
      const auto& project = *m.find("projectId")->get<std::string>();
      sqlite3_bind_text(insert_, 2, project.data(), int(project.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert_, 3, n % 2 ? "a" : "b", 1, SQLITE_STATIC);
      sqlite3_bind_int64(insert_, 4, *m.find("order")->get<int64_t>());
      sqlite3_bind_blob(insert_, 5, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert_);
      sqlite3_reset(insert_);
    }
    exec("COMMIT");
  }

  // The floor of a write: the same records in a table with nothing but its key.
  void writePlain(int first, int count, int total, int generation) {
    if (!insertPlain_) insertPlain_ = prepare("INSERT OR REPLACE INTO plain VALUES(?,?)");
    exec("BEGIN");
    for (int n = first; n < first + count; ++n) {
      const std::string id = photoId(n);
      const std::string blob = encodeFields(photo(n, total, generation));
      sqlite3_bind_text(insertPlain_, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(insertPlain_, 2, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
      sqlite3_step(insertPlain_);
      sqlite3_reset(insertPlain_);
    }
    exec("COMMIT");
  }

  // Each read steps over the rows and touches the id and the stored record, as an answer would.
  size_t drain(sqlite3_stmt* s) {
    size_t rows = 0, bytes = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      ++rows;
      bytes += size_t(sqlite3_column_bytes(s, 0)) + size_t(sqlite3_column_bytes(s, 1));
    }
    sqlite3_reset(s);
    sink_ += bytes;
    return rows;
  }
  size_t get(const std::string& id) {
    if (!get_) get_ = prepare("SELECT id, data FROM photos WHERE id=?");
    sqlite3_bind_text(get_, 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
    return drain(get_);
  }
  size_t byKind(const char* kind, int limit) {
    if (!byKind_) byKind_ = prepare("SELECT id, data FROM photos WHERE kind=? ORDER BY ord DESC LIMIT ?");
    sqlite3_bind_text(byKind_, 1, kind, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(byKind_, 2, limit);
    return drain(byKind_);
  }
  size_t byProject(const std::string& project, int limit) {
    if (!byProject_) byProject_ = prepare("SELECT id, data FROM photos WHERE project=? ORDER BY ord LIMIT ?");
    sqlite3_bind_text(byProject_, 1, project.data(), int(project.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(byProject_, 2, limit);
    return drain(byProject_);
  }
  // The same query read without its index (the unary + keeps SQLite off it; NOT INDEXED does not on a table
  // without rowids): what answering it costs while there is none.
  size_t byKindUnindexed(const char* kind, int limit) {
    sqlite3_stmt* s = prepare("SELECT id, data FROM photos WHERE +kind=? ORDER BY +ord DESC LIMIT ?");
    sqlite3_bind_text(s, 1, kind, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 2, limit);
    const size_t rows = drain(s);
    sqlite3_finalize(s);
    return rows;
  }
  size_t byRange(int from, int limit) {
    if (!byRange_) byRange_ = prepare("SELECT id, data FROM photos WHERE ord>=? ORDER BY ord LIMIT ?");
    sqlite3_bind_int(byRange_, 1, from);
    sqlite3_bind_int(byRange_, 2, limit);
    return drain(byRange_);
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt *insert_ = nullptr, *insertPlain_ = nullptr, *get_ = nullptr, *byKind_ = nullptr, *byProject_ = nullptr,
               *byRange_ = nullptr;
  size_t sink_ = 0;
};

FieldPath field(const char* name) { return FieldPath::parse(name).value(); }

bool runQuery(EmbeddedDocumentStore& store, const Query& q, size_t expected) {
  const auto r = awaitCall<Result<std::vector<DocumentSnapshot>>>([&](auto cb) { store.runQuery(q, cb); });
  if (!r) std::fprintf(stderr, "query failed: %s\n", r.error().message.c_str());
  if (r && r->size() != expected) std::fprintf(stderr, "query gave %zu, not %zu\n", r->size(), expected);
  return r && r->size() == expected;
}

bool storeWrite(EmbeddedDocumentStore& store, const CollectionPath& photos, int first, int count, int total,
                int generation) {
  std::vector<Write> batch;
  for (int n = first; n < first + count; ++n)
    batch.push_back(Write::set(DocumentPath::child(photos, photoId(n)).value(), photo(n, total, generation)));
  const Status s = awaitCall<Status>([&](auto cb) { store.commit(std::move(batch), cb); });
  if (!s) std::fprintf(stderr, "batch failed: %s\n", s.error().message.c_str());
  return bool(s);
}

int benchDocuments(const QTemporaryDir& dir, int total) {
  const std::string folder = (dir.path() + "/db" + QString::number(total)).toStdString();
  EmbeddedDocumentStore::Options dopt;
  dopt.folder = folder;
  auto opened = EmbeddedDocumentStore::open(dopt);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().message.c_str());
    return 1;
  }
  std::unique_ptr<EmbeddedDocumentStore> opener = std::move(*opened);
  RawSqlite raw(folder + "/raw.sqlite");
  const auto photos = CollectionPath::parse("photos").value();
  std::printf("%d documents\n", total);

  // Loading the collection, in batches of 500, beside SQLite storing the same records under their key alone
  // (the median batch of each).
  {
    std::vector<double> storeMs, rawMs;
    for (int first = 0; first < total; first += kBatch) {
      const int count = std::min(kBatch, total - first);
      const auto t0 = Clock::now();
      if (!storeWrite(*opener, photos, first, count, total, 0)) return 1;
      const auto t1 = Clock::now();
      raw.writePlain(first, count, total, 0);
      storeMs.push_back(ms(t1 - t0) * 1000 / count);
      rawMs.push_back(ms(Clock::now() - t1) * 1000 / count);
    }
    row("load (batches of 500), per 1,000 documents", median(storeMs), median(rawMs));
    const auto t2 = Clock::now();
    for (int first = 0; first < total; first += kBatch) raw.write(first, std::min(kBatch, total - first), total, 0);
    std::printf("  %-52s sqlite %10.4f ms\n", "(SQLite with the three query indexes, per 1,000)",
                ms(Clock::now() - t2) * 1000 / total);
  }
  // The program starting again over them: what opening the store takes before its first call.
  {
    opener.reset();
    const auto t0 = Clock::now();
    auto reopened = EmbeddedDocumentStore::open(dopt);
    if (!reopened) {
      std::fprintf(stderr, "%s\n", reopened.error().message.c_str());
      return 1;
    }
    opener = std::move(*reopened);
    std::printf("  %-52s store %10.4f ms\n", "open the store again", ms(Clock::now() - t0));
  }
  auto& store = *opener;

  // The first query of each kind may prepare what later ones use; it is timed on its own.
  const int limit = std::min(100, total / 2);
  const Query byKind{photos, {{field("kind"), FilterOp::Equal, "a"}}, {{field("order"), true}}, limit};
  const int perProject = total / kProjects;
  const int projectLimit = std::min(20, perProject);
  const Query byProject{photos, {{field("projectId"), FilterOp::Equal, "p7"}}, {{field("order"), false}}, projectLimit};
  const Query byRange{photos, {{field("order"), FilterOp::GreaterOrEqual, total / 2}}, {}, limit};
  Array tenIds;
  std::vector<std::string> tenRaw;
  for (int i = 0; i < 10; ++i) {
    tenRaw.push_back(photoId(int((static_cast<int64_t>(i) * 104729 + 17) % total)));
    tenIds.push_back(tenRaw.back());
  }
  const Query byIds{photos, {{FieldPath::documentId(), FilterOp::In, tenIds}}, {}, {}};

  {
    // What a caller waits for the first query of a collection, beside SQLite reading the same rows without
    // an index.
    const auto t0 = Clock::now();
    if (!runQuery(store, byKind, size_t(limit))) return 1;
    const auto t1 = Clock::now();
    if (raw.byKindUnindexed("a", limit) != size_t(limit)) return 1;
    row("first query (kind, order desc, limit 100), no index", ms(t1 - t0), ms(Clock::now() - t1));
    const auto t2 = Clock::now();
    if (!runQuery(store, byProject, size_t(projectLimit)) || !runQuery(store, byRange, size_t(limit))) return 1;
    std::printf("  %-52s store %10.4f ms\n", "first run of the two other field queries", ms(Clock::now() - t2));
    // The indexes they asked for are built in the background meanwhile; what is left of that is finished here,
    // before the queries are timed.
    const auto t3 = Clock::now();
    if (auto built = store.finishIndexBuildsNow(); !built) {
      std::fprintf(stderr, "index build failed: %s\n", built.error().message.c_str());
      return 1;
    }
    std::printf("  %-52s store %10.4f ms\n", "(then the rest of their index builds)", ms(Clock::now() - t3));
  }

  auto compare = [&](const char* what, const std::function<bool()>& storeOp, const std::function<bool()>& rawOp) {
    const auto [storeMs, rawMs] = timeBoth(storeOp, rawOp);
    row(what, storeMs, rawMs);
  };
  compare(
      "kind == \"a\" (1/2), order desc, limit 100", [&] { return runQuery(store, byKind, size_t(limit)); },
      [&] { return raw.byKind("a", limit) == size_t(limit); });
  compare(
      "projectId == \"p7\" (1/100), order, limit 20", [&] { return runQuery(store, byProject, size_t(projectLimit)); },
      [&] { return raw.byProject("p7", projectLimit) == size_t(projectLimit); });
  compare(
      "order >= half, limit 100", [&] { return runQuery(store, byRange, size_t(limit)); },
      [&] { return raw.byRange(total / 2, limit) == size_t(limit); });
  compare(
      "document id in 10 ids", [&] { return runQuery(store, byIds, 10); },
      [&] {
        size_t found = 0;
        for (const auto& id : tenRaw) found += raw.get(id);
        return found == 10;
      });

  // Point reads: one at a time through the asynchronous call, on the caller's thread, and 100 sent at once.
  {
    int i = 0;
    auto nextPath = [&] {
      i = (i + 7919) % total;
      return DocumentPath::child(photos, photoId(i)).value();
    };
    auto rawGet = [&] { return raw.get(nextPath().id()) == 1; };
    compare(
        "point read, asynchronous, one at a time",
        [&] {
          const auto path = nextPath();
          const auto r = awaitCall<Result<DocumentSnapshot>>([&](auto cb) { store.get(path, cb); });
          return r && r->exists;
        },
        rawGet);
    compare(
        "point read on the caller's thread (getNow)",
        [&] {
          const auto r = store.getNow(nextPath());
          return r && r->exists;
        },
        rawGet);
    constexpr int kBurst = 100;
    const auto [burst, rawBurst] = timeBoth(
        [&] {
          std::mutex m;
          std::condition_variable cv;
          int left = kBurst;
          std::atomic<bool> ok{true};
          for (int k = 0; k < kBurst; ++k)
            store.get(nextPath(), [&](Result<DocumentSnapshot> r) {
              if (!r || !r->exists) ok = false;
              std::lock_guard lock(m);
              if (--left == 0) cv.notify_one();
            });
          std::unique_lock lock(m);
          cv.wait(lock, [&] { return left == 0; });
          return ok.load();
        },
        [&] {
          int found = 0;
          for (int k = 0; k < kBurst; ++k) found += rawGet();
          return found == kBurst;
        });
    row("point reads, 100 sent at once, per read", burst / kBurst, rawBurst / kBurst);
  }

  // Rewriting documents of the collection now that it has been queried (and may keep more per write): first
  // with the queried fields as they were, then with every document moving in the order.
  for (int generation : {1, 2}) {
    const int count = std::min(total, 4 * kBatch);
    std::vector<double> storeMs, rawMs;
    for (int first = 0; first < count; first += kBatch) {
      const int n = std::min(kBatch, count - first);
      const auto t0 = Clock::now();
      if (!storeWrite(store, photos, first, n, total, generation)) return 1;
      const auto t1 = Clock::now();
      raw.writePlain(first, n, total, generation);
      storeMs.push_back(ms(t1 - t0) * 1000 / n);
      rawMs.push_back(ms(Clock::now() - t1) * 1000 / n);
    }
    row(generation == 1 ? "rewrite, queried fields kept, per 1,000 documents"
                        : "rewrite, every order changed, per 1,000 documents",
        median(storeMs), median(rawMs));
    std::vector<double> indexedMs;
    for (int first = 0; first < count; first += kBatch) {
      const int n = std::min(kBatch, count - first);
      const auto t0 = Clock::now();
      raw.write(first, n, total, generation);
      indexedMs.push_back(ms(Clock::now() - t0) * 1000 / n);
    }
    std::printf("  %-52s sqlite %10.4f ms\n", "(SQLite with the three query indexes, per 1,000)", median(indexedMs));
  }
  return 0;
}

int benchUploads(const QTemporaryDir& dir) {
  EmbeddedObjectStore::Options oopt;
  oopt.folder = (dir.path() + "/files").toStdString();
  auto objects = EmbeddedObjectStore::open(oopt);
  if (!objects) {
    std::fprintf(stderr, "%s\n", objects.error().message.c_str());
    return 1;
  }
  const std::vector<uint8_t> payload(400 * 1024, 0x5a);
  std::vector<Clock::duration> latencies(1000);
  std::vector<std::promise<bool>> done(1000);
  const auto start = Clock::now();
  constexpr int kInFlight = 16;
  for (int first = 0; first < 1000; first += kInFlight) {
    for (int i = first; i < std::min(1000, first + kInFlight); ++i) {
      const auto t0 = Clock::now();
      (*objects)->putData("projects/p1/raw/IMG_" + std::to_string(i) + ".jpg", payload, {"image/jpeg", {}},
                          [&, i, t0](const TaskSnapshot& s) {
                            if (s.state == TaskState::Running) return;
                            latencies[i] = Clock::now() - t0;
                            done[i].set_value(s.state == TaskState::Success);
                          });
    }
    for (int i = first; i < std::min(1000, first + kInFlight); ++i)
      if (!done[i].get_future().get()) return 1;
  }
  const double total = ms(Clock::now() - start);
  std::sort(latencies.begin(), latencies.end());
  std::printf("uploads of 400 KB, 16 in flight: %.1f ms for 1,000, %.1f MB/s, p95 %.2f ms\n", total,
              1000 * 0.4 / (total / 1000.0), ms(latencies[950]));
  return 0;
}

// ---- both backends side by side ----
// The remote figures hold loopback HTTP or gRPC and the fakes' own work: they bound what the remote clients add,
// not a real project's latency, which the network sets.

void sideBySide(const char* what, double embeddedMs, double remoteMs) {
  std::printf("  %-52s embedded %10.3f ms   remote %10.3f ms   %7.1fx\n", what, embeddedMs, remoteMs,
              embeddedMs > 0 ? remoteMs / embeddedMs : 0.0);
}

// Milliseconds per upload of `count` uploads of `size` bytes, `inFlight` at a time.
double uploads(ObjectStore& store, const std::string& prefix, int count, size_t size, int inFlight) {
  const std::vector<uint8_t> payload(size, 0x5a);
  const auto start = Clock::now();
  for (int first = 0; first < count; first += inFlight) {
    std::vector<std::promise<bool>> done(std::min(inFlight, count - first));
    for (size_t k = 0; k < done.size(); ++k) {
      store.putData(prefix + std::to_string(first + k), payload, {"image/jpeg", {}}, [&done, k](const TaskSnapshot& s) {
        if (s.state != TaskState::Running) done[k].set_value(s.state == TaskState::Success);
      });
    }
    for (auto& d : done)
      if (!d.get_future().get()) {
        std::fprintf(stderr, "an upload failed\n");
        std::exit(1);
      }
  }
  return ms(Clock::now() - start) / count;
}

// The best of `rounds` rounds of each, taking turns.
std::pair<double, double> bestOf(int rounds, const std::function<double(int)>& a, const std::function<double(int)>& b) {
  double bestA = 1e300, bestB = 1e300;
  for (int i = 0; i < rounds; ++i) {
    bestA = std::min(bestA, a(i));
    bestB = std::min(bestB, b(i));
  }
  return {bestA, bestB};
}

int benchObjectBackends(const QTemporaryDir& dir) {
  EmbeddedObjectStore::Options eopt;
  eopt.folder = (dir.path() + "/side-files").toStdString();
  auto embedded = EmbeddedObjectStore::open(eopt);
  tarnovella::testing::FakeFileStore fake;
  auto remote = RemoteObjectStore::open(fake.storeOptions());
  if (!embedded || !remote) {
    std::fprintf(stderr, "%s\n", (!embedded ? embedded.error() : remote.error()).message.c_str());
    return 1;
  }
  ObjectStore& e = **embedded;
  ObjectStore& r = **remote;
  std::printf("objects, both backends\n");
  auto [e400, r400] = bestOf(
      3, [&](int i) { return uploads(e, "small/" + std::to_string(i) + "/", 64, 400 * 1024, 16); },
      [&](int i) { return uploads(r, "small/" + std::to_string(i) + "/", 64, 400 * 1024, 16); });
  sideBySide("upload 400 KB (resumable), 16 in flight, per upload", e400, r400);
  auto [e100, r100] = bestOf(
      3, [&](int i) { return uploads(e, "tiny/" + std::to_string(i) + "/", 64, 100 * 1024, 16); },
      [&](int i) { return uploads(r, "tiny/" + std::to_string(i) + "/", 64, 100 * 1024, 16); });
  sideBySide("upload 100 KB (multipart), 16 in flight, per upload", e100, r100);
  auto [e20, r20] = bestOf(
      3, [&](int i) { return uploads(e, "big/" + std::to_string(i), 1, 20 * 1024 * 1024, 1); },
      [&](int i) { return uploads(r, "big/" + std::to_string(i), 1, 20 * 1024 * 1024, 1); });
  sideBySide("upload 20 MB (7 chunks remotely), one", e20, r20);

  auto ok = [](const auto& result) {
    if (!result) std::fprintf(stderr, "a call failed: %s\n", result.error().message.c_str());
    return bool(result);
  };
  auto metadataOf = [&](ObjectStore& s) {
    return [&s, ok] { return ok(awaitCall<Result<ObjectMetadata>>([&](auto cb) { s.metadata("small/0/7", cb); })); };
  };
  auto urlOf = [&](ObjectStore& s) {
    return [&s, ok] { return ok(awaitCall<Result<std::string>>([&](auto cb) { s.downloadUrl("small/0/7", cb); })); };
  };
  auto listOf = [&](ObjectStore& s) {
    return [&s, ok] { return ok(awaitCall<Result<ListResult>>([&](auto cb) { s.listAll("small/0", cb); })); };
  };
  auto [em, rm] = timeBoth(metadataOf(e), metadataOf(r));
  sideBySide("metadata of one object", em, rm);
  auto [eu, ru] = timeBoth(urlOf(e), urlOf(r));
  sideBySide("download address of one object", eu, ru);
  auto [el, rl] = timeBoth(listOf(e), listOf(r));
  sideBySide("list all of a folder of 64", el, rl);
  auto removeAll = [&](ObjectStore& s, int round) {
    const auto start = Clock::now();
    for (int k = 0; k < 64; ++k) {
      const std::string path = "small/" + std::to_string(round) + "/" + std::to_string(k);
      if (!ok(awaitCall<Status>([&](auto cb) { s.remove(path, cb); }))) std::exit(1);
    }
    return ms(Clock::now() - start) / 64;
  };
  auto [ed, rd] = bestOf(
      3, [&](int i) { return removeAll(e, i); }, [&](int i) { return removeAll(r, i); });
  sideBySide("delete by path, one after another, per object", ed, rd);
  return 0;
}

int benchDocumentBackends(const QTemporaryDir& dir) {
  tarnovella::testing::FakeFirestore fake;
  if (!fake.start()) {
    std::printf(
        "documents, both backends: skipped (the fake document service needs node and its modules: "
        "scripts/install-deps)\n");
    return 0;
  }
  EmbeddedDocumentStore::Options eopt;
  eopt.folder = (dir.path() + "/side-documents").toStdString();
  auto embedded = EmbeddedDocumentStore::open(eopt);
  auto remote = RemoteDocumentStore::open(fake.options("bench-side"));
  if (!embedded || !remote) {
    std::fprintf(stderr, "%s\n", (!embedded ? embedded.error() : remote.error()).message.c_str());
    return 1;
  }
  DocumentStore& e = **embedded;
  DocumentStore& r = **remote;
  constexpr int kTotal = 1'000;
  const auto photos = CollectionPath::parse("photos").value();
  std::printf("documents, both backends (%d in the collection)\n", kTotal);
  auto load = [&](DocumentStore& s, int generation) {
    const auto start = Clock::now();
    for (int first = 0; first < kTotal; first += kBatch) {
      std::vector<Write> batch;
      for (int n = first; n < first + kBatch; ++n)
        batch.push_back(Write::set(DocumentPath::child(photos, photoId(n)).value(), photo(n, kTotal, generation)));
      if (auto ok = s.commitNow(batch); !ok) {
        std::fprintf(stderr, "batch failed: %s\n", ok.error().message.c_str());
        std::exit(1);
      }
    }
    return ms(Clock::now() - start) * 1000 / kTotal;
  };
  auto [eLoad, rLoad] = bestOf(
      3, [&](int i) { return load(e, i); }, [&](int i) { return load(r, i); });
  sideBySide("write (batches of 500), per 1,000 documents", eLoad, rLoad);
  auto getOne = [&](DocumentStore& s) {
    return [&s, &photos] {
      auto got = s.getNow(DocumentPath::child(photos, photoId(417)).value());
      return got && got->exists;
    };
  };
  auto [eg, rg] = timeBoth(getOne(e), getOne(r));
  sideBySide("get one document", eg, rg);
  const Query byProject{photos, {{field("projectId"), FilterOp::Equal, "p7"}}, {{field("order"), false}}, 10};
  auto query = [&](DocumentStore& s) {
    return [&s, &byProject] {
      auto got = s.queryNow(byProject);
      return got && got->size() == 10;
    };
  };
  auto [eq, rq] = timeBoth(query(e), query(r));
  sideBySide("projectId == \"p7\" (1/100), order, limit 10", eq, rq);
  auto setOne = [&](DocumentStore& s) {
    return [&s, &photos, n = 0]() mutable {
      return bool(
          s.commitNow({Write::set(DocumentPath::child(photos, photoId(n % kTotal)).value(), photo(n, kTotal, 9))}));
    };
  };
  auto [es, rs] = timeBoth(setOne(e), setOne(r));
  sideBySide("set one document", es, rs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<int> sizes;
  bool withUploads = true, backends = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-uploads") == 0) {
      withUploads = false;
      continue;
    }
    if (std::strcmp(argv[i], "--no-backends") == 0) {
      backends = false;
      continue;
    }
    const int n = std::atoi(argv[i]);
    if (n < 10) {
      std::fprintf(stderr, "usage: bench_cloud_store [documents (10 or more) ...] [--no-uploads] [--no-backends]\n");
      return 2;
    }
    sizes.push_back(n);
  }
  if (sizes.empty()) sizes = {1'000, 10'000, 100'000};
  QTemporaryDir dir;
  for (int n : sizes)
    if (int rc = benchDocuments(dir, n)) return rc;
  if (withUploads)
    if (int rc = benchUploads(dir)) return rc;
  if (!backends) return 0;
  if (int rc = benchObjectBackends(dir)) return rc;
  return benchDocumentBackends(dir);
}
