/*
 * Keeps documents in a local SQLite database and runs reads, queries, write batches and
 * transactions on one worker thread. A public call first asks the fault injector what should
 * happen to it, then posts its work; the callback runs on the worker with mutex_ released. mutex_
 * guards the database and its statements, while readsMutex_ guards only the batch of waiting point
 * reads. Writes and transactions meet in commitLocked(), which changes documents and their index
 * entries in one database transaction. Index builds go through the same worker in small steps,
 * between other calls.
 */
#include "tarnovella/cloud/embedded_document_store.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>

#include "cloud_log.h"
#include "document_indexes.h"
#include "document_query.h"
#include "sqlite_db.h"
#include "worker_pool.h"

namespace tarnovella::cloud {

// ---- writes ----

Write Write::set(DocumentPath path, Map data) { return Write{Kind::Set, std::move(path), std::move(data), {}, {}}; }
// Without a precondition, so merging into a missing document creates it.
Write Write::merge(DocumentPath path, Map data) { return Write{Kind::Merge, std::move(path), std::move(data), {}, {}}; }
// A plain Set that fails with kAlreadyExists when the document is there, also when an earlier
// write of the same batch made it.
Write Write::create(DocumentPath path, Map data) {
  return Write{Kind::Set, std::move(path), std::move(data), {Precondition::Kind::MustNotExist, 0}, {}};
}
// The keys of the map are field paths, which applyUpdate() parses, not plain field names. A
// missing document is refused.
Write Write::update(DocumentPath path, Map fieldPaths) {
  return Write{Kind::Update, std::move(path), std::move(fieldPaths), {Precondition::Kind::MustExist, 0}, {}};
}
// Without a precondition, so deleting a missing document succeeds.
Write Write::remove(DocumentPath path) { return Write{Kind::Delete, std::move(path), {}, {}, {}}; }
// Stores nothing: it makes the batch fail with kAborted unless the document still has this
// version. A missing document counts as version 0.
Write Write::verify(DocumentPath path, int64_t version) {
  return Write{Kind::Verify, std::move(path), {}, {Precondition::Kind::Version, version}, {}};
}

namespace {

constexpr const char* kContention = "Too much contention on these documents. Please try again.";
constexpr const char* kReadsBeforeWrites = "Firestore transactions require all reads to be executed before all writes.";

// Only where both sides hold a map does it go deeper; otherwise the patch's value replaces the old
// one, arrays included. {a:{x:1,y:2}} patched with {a:{y:3}} gives {a:{x:1,y:3}}.
void deepMerge(Map& base, const Map& patch) {
  for (const auto& [key, value] : patch) {
    Value* existing = base.find(key);
    if (existing && existing->get<Map>() && value.get<Map>()) {
      deepMerge(*existing->get<Map>(), *value.get<Map>());
    } else {
      base.set(key, value);
    }
  }
}

// Sets the field at the path, making (or replacing with) maps on the way.
void setField(Map& base, const std::vector<std::string>& segs, Value value) {
  // segs must not be empty, as back() is called on it. Setting a.b in {a:5} replaces the 5 and
  // gives {a:{b:value}}.
  Map* m = &base;
  for (size_t i = 0; i + 1 < segs.size(); ++i) {
    Value* next = m->find(segs[i]);
    if (!next || !next->get<Map>()) {
      m->set(segs[i], Map{});
      // Looked up again to get the map as stored in the parent, which the next step goes into.
      next = m->find(segs[i]);
    }
    m = next->get<Map>();
  }
  m->set(segs.back(), std::move(value));
}

// Fields are set one by one, so an error midway leaves base partly changed; commitLocked() passes
// a copy and drops it on failure.
Status applyUpdate(Map& base, const Map& fieldPaths) {
  for (const auto& [key, value] : fieldPaths) {
    auto path = FieldPath::parse(key);
    if (!path) return std::unexpected(path.error());
    if (path->isDocumentId()) return fail(db_code::kInvalidArgument, "Cannot update the document ID field.");
    setField(base, path->segments(), value);
  }
  return {};
}

// A comma goes in where the count of digits still to come is a multiple of three, but not zero:
// 1048576 has 6 left after the 1 and 3 left after the 8, giving 1,048,576. Meant for n of zero or
// more.
std::string withThousands(int64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  const int len = static_cast<int>(digits.size());
  for (int i = 0; i < len; ++i) {
    out.push_back(digits[i]);
    const int left = len - 1 - i;
    if (left > 0 && left % 3 == 0) out.push_back(',');
  }
  return out;
}

// Looks through arrays and maps at any depth; values of other types, and empty containers, pass.
bool timesInRange(const Value& v) {
  if (const auto* t = v.get<Timestamp>()) return t->inRange();
  if (const auto* a = v.get<Array>()) return std::all_of(a->begin(), a->end(), timesInRange);
  if (const auto* m = v.get<Map>())
    return std::all_of(m->begin(), m->end(), [](const Map::Entry& e) { return timesInRange(e.second); });
  return true;
}

// Each segment costs its bytes plus one, on top of a fixed 16: users/ann gives 16 + 6 + 4 = 26.
// commitLocked() adds this to the size of the fields.
int64_t nameSize(const DocumentPath& path) {
  int64_t total = 16;
  for (const auto& s : path.segments()) total += static_cast<int64_t>(s.size()) + 1;
  return total;
}

}  // namespace

// The members go in reverse order, so the query engine is destroyed before the indexes it refers
// to. The whole must go before the database, whose handle the statements use.
struct EmbeddedDocumentStore::Tables {
  SqliteStatement get, upsert, remove;
  std::unique_ptr<detail::DocumentIndexes> indexes;
  std::unique_ptr<detail::QueryEngine> queries;
};

// Point reads that arrive while the worker is busy are served together, in one hand-off.
struct EmbeddedDocumentStore::ReadBatch {
  // Guarded by readsMutex_ until serveReads() swaps the list out.
  std::vector<std::pair<DocumentPath, Callback<DocumentSnapshot>>> reads;
};

// With no injector given the store makes its own, so faults_ can be used without a null check.
EmbeddedDocumentStore::EmbeddedDocumentStore(Options options)
    : options_(std::move(options)), faults_(options_.faults ? options_.faults : std::make_shared<FaultInjector>()) {}

// When initialise() fails the half-made store is destroyed here, so the destructor must cope with
// members not yet set.
Result<std::unique_ptr<EmbeddedDocumentStore>> EmbeddedDocumentStore::open(Options options) {
  std::unique_ptr<EmbeddedDocumentStore> store(new EmbeddedDocumentStore(std::move(options)));
  if (auto ok = store->initialise(); !ok) return std::unexpected(ok.error());
  return store;
}

Status EmbeddedDocumentStore::initialise() {
  std::error_code ec;
  std::filesystem::create_directories(options_.folder, ec);
  if (ec) return fail(db_code::kUnavailable, "Cannot make the folder " + options_.folder + ": " + ec.message());
  ::chmod(options_.folder.c_str(), 0700);
  // From here the order matters: the tables must exist before statements on them can be prepared,
  // and the query engine needs the opened indexes.
  db_ = std::make_unique<SqliteDb>();
  std::vector<const char*> schema{
      "CREATE TABLE IF NOT EXISTS documents(parent TEXT NOT NULL, id TEXT NOT NULL, data BLOB NOT NULL, "
      "version INTEGER NOT NULL, create_us INTEGER NOT NULL, update_us INTEGER NOT NULL, PRIMARY KEY(parent, id)) "
      "WITHOUT ROWID"};
  const auto indexTables = detail::DocumentIndexes::schema();
  // The index tables are created along with the documents table, so both are there before anything
  // is prepared.
  schema.insert(schema.end(), indexTables.begin(), indexTables.end());
  if (auto ok = db_->openWal((std::filesystem::path(options_.folder) / "documents.sqlite").string(), schema); !ok)
    return fail(db_code::kUnavailable, ok.error().message);
  tables_ = std::make_unique<Tables>();
  sqlite3* h = db_->handle();
  tables_->get =
      SqliteStatement(h, "SELECT data, version, create_us, update_us FROM documents WHERE parent=? AND id=?");
  tables_->upsert = SqliteStatement(
      h, "INSERT OR REPLACE INTO documents(parent, id, data, version, create_us, update_us) VALUES(?,?,?,?,?,?)");
  tables_->remove = SqliteStatement(h, "DELETE FROM documents WHERE parent=? AND id=?");
  if (!tables_->get.valid() || !tables_->upsert.valid() || !tables_->remove.valid())
    return fail(db_code::kUnavailable, "Cannot prepare the local database: " + db_->lastError());
  tables_->indexes = std::make_unique<detail::DocumentIndexes>(*db_);
  if (auto ok = tables_->indexes->open(); !ok) return ok;
  tables_->queries = std::make_unique<detail::QueryEngine>(*db_, *tables_->indexes, [this] { buildIndexesLater(); });
  if (auto ok = tables_->queries->open(); !ok) return ok;
  // A single worker takes calls in the order they were sent, so a read sent after a write sees it,
  // unless a fault delays one of them. The pool comes after the tables, which its work uses.
  pool_ = std::make_shared<WorkerPool>(1, "tv-cloud-db");
  // A build that an earlier run left unfinished goes on in the background; its queries read the collection
  // through until it is done.
  if (tables_->indexes->unbuilt()) buildIndexesLater();
  return {};
}

void EmbeddedDocumentStore::buildIndexesLater() {
  // At most one step is queued at a time: the exchange finds true when one is already waiting.
  // closing_ is tested first, so that a closing store posts nothing more.
  if (closing_ || buildPosted_.exchange(true)) return;
  pool_->post([this] { buildIndexStep(); });
}

void EmbeddedDocumentStore::buildIndexStep() {
  // Cleared before the step runs, so that a request made during the step posts another one instead
  // of being lost.
  buildPosted_ = false;
  if (closing_) return;
  // A failed build has said why and stays unused until the next start; the others go on.
  auto indexed = buildOneStep();
  // Nothing left to build: the chain of steps ends until a query or prepareQueries() starts it
  // again.
  if (indexed && *indexed < 0) return;
  if (indexed && options_.afterIndexStep) options_.afterIndexStep(*indexed);
  // Behind whatever was sent meanwhile: a call waits for one step at most, never for a whole build.
  buildIndexesLater();
}

// The result is the progress of the index worked on, or -1 when none is left to build. The lock is
// held for this one step.
Result<int64_t> EmbeddedDocumentStore::buildOneStep() {
  std::lock_guard lock(mutex_);
  detail::IndexDefinition* index = tables_->indexes->unbuilt();
  if (!index) return -1;
  if (auto ok = tables_->indexes->buildStep(*index); !ok) return std::unexpected(ok.error());
  return index->progress.done;
}

// Runs the steps on the calling thread, letting go of the lock between them. Unlike the background
// chain, it stops at the first failure and returns it.
Status EmbeddedDocumentStore::finishIndexBuildsNow() {
  while (true) {
    auto indexed = buildOneStep();
    if (!indexed) return std::unexpected(indexed.error());
    if (*indexed < 0) return {};
    if (options_.afterIndexStep) options_.afterIndexStep(*indexed);
  }
}

// A query that is invalid or cannot be prepared is logged and left out; the rest go on. The
// indexes are only defined under the lock here, and their building follows in steps.
void EmbeddedDocumentStore::prepareQueries(std::vector<Query> queries) {
  pool_->post([this, queries = std::move(queries)] {
    {
      std::lock_guard lock(mutex_);
      for (const auto& query : queries) {
        if (auto valid = validateQuery(query); !valid) {
          qCWarning(lcCloud, "A query to prepare is not valid, left out: %s", valid.error().message.c_str());
          continue;
        }
        const auto parts = detail::indexPartsOf(query);
        // Such a query has no use for an index: it names documents by id, or neither filters nor
        // orders by a field.
        if (parts.empty()) continue;
        auto collections = tables_->indexes->collectionsLike(query.collection);
        if (!collections) {
          qCWarning(lcCloud, "Queries of %s cannot be prepared: %s", query.collection.toString().c_str(),
                    collections.error().message.c_str());
          continue;
        }
        for (const auto& parent : *collections)
          if (auto defined = tables_->indexes->define(parent, parts); !defined)
            qCWarning(lcCloud, "Queries of %s cannot be prepared: %s", parent.c_str(), defined.error().message.c_str());
      }
    }
    buildIndexesLater();
  });
}

EmbeddedDocumentStore::~EmbeddedDocumentStore() {
  // Set before the pool stops, so that a build step still running does not post another.
  closing_ = true;
  faults_->dropParked(this);
  // The work on the pool uses the tables and the database, so it must end before they go. There is
  // no pool when initialise() failed early.
  if (pool_) pool_->stop();
  // The statements are finalised before the connection they belong to is closed.
  tables_.reset();
  db_.reset();
}

std::string EmbeddedDocumentStore::fullName(const DocumentPath& path) const {
  return "projects/" + options_.projectId + "/databases/(default)/documents/" + path.toString();
}

// The injector is asked at the time of the call, not when the work reaches the worker. Either work
// or failWith runs, and a hung call runs neither until it is released.
void EmbeddedDocumentStore::schedule(const std::string& operation, const std::vector<std::string>& paths,
                                     std::function<void()> work, std::function<void(Error)> failWith) {
  dispatch(faults_->take(operation, paths), std::move(work), std::move(failWith));
}

void EmbeddedDocumentStore::dispatch(const FaultInjector::Action& action, std::function<void()> work,
                                     std::function<void(Error)> failWith) {
  switch (action.kind) {
    case FaultInjector::Action::Kind::Fail:
      // Posted rather than called here, so an injected error also reaches its callback on the
      // worker and not inside the caller's own call.
      pool_->post([failWith = std::move(failWith), error = action.error] { failWith(error); });
      return;
    case FaultInjector::Action::Kind::Hang:
      // releaseHung() can take this call out just before the store drops its parked calls and goes away, and
      // run it afterwards: so it holds the workers weakly, never the store.
      faults_->park(this, [pool = std::weak_ptr<WorkerPool>(pool_), work = std::move(work)]() mutable {
        if (auto p = pool.lock()) p->post(std::move(work));
      });
      return;
    case FaultInjector::Action::Kind::Slow: {
      // work is copied, not moved: if the injector does not take the delayed call, the line below
      // still needs it to post to the pool with the same delay.
      auto later = [pool = std::weak_ptr<WorkerPool>(pool_), work]() mutable {
        if (auto p = pool.lock()) p->post(std::move(work));
      };
      if (!faults_->delay(action.delayMs, std::move(later))) pool_->post(std::move(work), action.delayMs);
      return;
    }
    case FaultInjector::Action::Kind::None: pool_->post(std::move(work)); return;
  }
}

bool EmbeddedDocumentStore::workersIdle() const { return !pool_ || pool_->idle(); }

void EmbeddedDocumentStore::get(DocumentPath path, Callback<DocumentSnapshot> done) {
  const auto action = faults_->take("get", {path.toString()});
  // A read with a fault goes alone, so the fault does not touch the reads it would have been
  // batched with.
  if (action.kind != FaultInjector::Action::Kind::None) {
    // Shared because both closures need the callback, though only one of them will call it.
    auto shared = std::make_shared<Callback<DocumentSnapshot>>(std::move(done));
    dispatch(
        action, [this, path = std::move(path), shared] { (*shared)(getNow(path)); },
        [shared](Error e) { (*shared)(std::unexpected(std::move(e))); });
    return;
  }
  std::shared_ptr<ReadBatch> fresh;
  {
    std::lock_guard lock(readsMutex_);
    // Only the read that opens a batch posts it; later ones just join. Three reads sent while the
    // worker is busy thus cost one post.
    if (!openReads_) fresh = openReads_ = std::make_shared<ReadBatch>();
    openReads_->reads.emplace_back(std::move(path), std::move(done));
  }
  if (fresh) pool_->post([this, fresh] { serveReads(fresh); });
}

// Called before a write or transaction is sent. Otherwise a later read could join a batch queued
// ahead of that write and miss its effect.
void EmbeddedDocumentStore::closeReadBatch() {
  std::lock_guard lock(readsMutex_);
  openReads_.reset();
}

void EmbeddedDocumentStore::serveReads(const std::shared_ptr<ReadBatch>& batch) {
  decltype(batch->reads) reads;
  {
    std::lock_guard lock(readsMutex_);
    // A write may have closed this batch and a later read opened another; that one must stay open,
    // so only this one is reset.
    if (openReads_ == batch) openReads_.reset();
    reads.swap(batch->reads);
  }
  std::vector<Result<DocumentSnapshot>> results;
  results.reserve(reads.size());
  {
    std::lock_guard lock(mutex_);
    // All reads of the batch are done under one lock, so no commit falls between them.
    for (const auto& [path, done] : reads) results.push_back(getLocked(path));
  }
  // Called after the lock is released, so a callback may use the store, and in the order the reads
  // were sent. A failed read affects only its own callback.
  for (size_t i = 0; i < reads.size(); ++i) reads[i].second(std::move(results[i]));
}

void EmbeddedDocumentStore::runQuery(Query query, Callback<std::vector<DocumentSnapshot>> done) {
  auto shared = std::make_shared<Callback<std::vector<DocumentSnapshot>>>(std::move(done));
  // Taken before the query is moved into the closure.
  const std::vector<std::string> paths{query.collection.toString()};
  schedule(
      "query", paths, [this, query = std::move(query), shared] { (*shared)(queryNow(query)); },
      [shared](Error e) { (*shared)(std::unexpected(std::move(e))); });
}

void EmbeddedDocumentStore::write(std::string operation, std::vector<Write> writes, DoneCallback done) {
  closeReadBatch();
  auto shared = std::make_shared<DoneCallback>(std::move(done));
  std::vector<std::string> paths;
  paths.reserve(writes.size());
  for (const auto& w : writes) paths.push_back(w.path.toString());
  schedule(
      operation, paths, [this, writes = std::move(writes), shared] { (*shared)(commitNow(writes)); },
      [shared](Error e) { (*shared)(std::unexpected(std::move(e))); });
}

void EmbeddedDocumentStore::runTransaction(TransactionFunction function, DoneCallback done, int maxAttempts) {
  closeReadBatch();
  auto shared = std::make_shared<DoneCallback>(std::move(done));
  schedule(
      "transaction", {},
      [this, function = std::move(function), shared, maxAttempts] {
        (*shared)(runTransactionNow(function, maxAttempts));
      },
      [shared](Error e) { (*shared)(std::unexpected(std::move(e))); });
}

Result<DocumentSnapshot> EmbeddedDocumentStore::getNow(const DocumentPath& path) {
  std::lock_guard lock(mutex_);
  return getLocked(path);
}

// mutex_ must be held, as the statement is shared. A missing document is not an error: the
// snapshot comes back with its path and without exists set.
Result<DocumentSnapshot> EmbeddedDocumentStore::getLocked(const DocumentPath& path) {
  auto& st = tables_->get;
  st.reset();
  st.bind(1, path.parentPath()).bind(2, path.id());
  DocumentSnapshot snap;
  snap.path = path;
  const int rc = st.step();
  if (rc == SQLITE_ROW) {
    auto data = decodeFields(st.blob(0));
    if (!data) {
      st.reset();
      return std::unexpected(data.error());
    }
    snap.exists = true;
    snap.data = std::move(*data);
    snap.version = st.integer(1);
    snap.createTime = Timestamp::fromMicros(st.integer(2));
    snap.updateTime = Timestamp::fromMicros(st.integer(3));
  } else if (rc != SQLITE_DONE) {
    st.reset();
    return fail(db_code::kUnavailable, "Local database read failed: " + db_->lastError());
  }
  // Reset on every way out: a statement left on a row would keep its read of the database open.
  st.reset();
  return snap;
}

Result<std::vector<DocumentSnapshot>> EmbeddedDocumentStore::queryNow(const Query& query) {
  if (auto ok = validateQuery(query); !ok) return std::unexpected(ok.error());
  std::lock_guard lock(mutex_);
  return tables_->queries->run(query);
}

Status EmbeddedDocumentStore::commitNow(const std::vector<Write>& writes) {
  // Malformed writes are refused before anything is looked at, as the real client refuses them.
  if (auto ok = validateWriteBatch(writes); !ok) return ok;
  std::lock_guard lock(mutex_);
  return commitLocked(writes);
}

void EmbeddedDocumentStore::readLastVersionsLocked() {
  // A scan of every document: read at the first commit, not at the open (the start of the program), which has
  // no use for it.
  SqliteStatement maxes(db_->handle(), "SELECT COALESCE(MAX(version),0), COALESCE(MAX(update_us),0) FROM documents");
  // On failure versionsRead_ stays false, so this commit is refused and the next one tries again.
  // An empty table gives 0 for both.
  if (maxes.step() != SQLITE_ROW) return;
  lastVersion_ = maxes.integer(0);
  lastCommitMicros_ = maxes.integer(1);
  versionsRead_ = true;
}

// All or nothing: every failure after BEGIN goes through rollback. mutex_ must be held. Each write
// is checked against the state its predecessors in the batch left, and all documents written get
// the same version and update time.
Status EmbeddedDocumentStore::commitLocked(const std::vector<Write>& writes) {
  if (writes.empty()) return {};
  if (!versionsRead_) readLastVersionsLocked();
  if (!versionsRead_) return fail(db_code::kUnavailable, "Cannot read the local database: " + db_->lastError());
  // IMMEDIATE takes SQLite's write lock now, so no other connection can write between the checks
  // below and the COMMIT.
  if (auto ok = db_->exec("BEGIN IMMEDIATE"); !ok) return fail(db_code::kUnavailable, ok.error().message);
  const int64_t version = lastVersion_ + 1;
  const int64_t now = Timestamp::now().toMicros();
  // Commit times strictly rise even if the clock stands still or goes back: with the last at 1000
  // and the clock at 990, this commit gets 1001.
  const int64_t commitMicros = now > lastCommitMicros_ ? now : lastCommitMicros_ + 1;

  struct Current {
    bool exists = false;
    bool unreadable = false;  // stored, but its stored form cannot be read: it can be replaced or deleted
    Map data;
    int64_t version = 0;
    int64_t createMicros = 0;
  };
  std::map<DocumentPath, Current> overlay;  // the batch's earlier writes are seen by its later ones

  auto rollback = [&](Error e) -> Status {
    db_->exec("ROLLBACK");
    return std::unexpected(std::move(e));
  };
  // A document that cannot be decoded is not an error here: it is marked unreadable with its
  // version and creation time kept, so a Set or Delete can still replace or remove it.
  auto load = [&](const DocumentPath& path) -> Result<Current> {
    auto& st = tables_->get;
    st.reset();
    st.bind(1, path.parentPath()).bind(2, path.id());
    Current c;
    const int rc = st.step();
    if (rc == SQLITE_ROW) {
      auto data = decodeFields(st.blob(0));
      c.exists = true;
      c.unreadable = !data;
      if (data) c.data = std::move(*data);
      c.version = st.integer(1);
      c.createMicros = st.integer(2);
    }
    st.reset();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
      return fail(db_code::kUnavailable, "Local database read failed: " + db_->lastError());
    return c;
  };

  for (size_t i = 0; i < writes.size(); ++i) {
    const Write& w = writes[i];
    auto it = overlay.find(w.path);
    // Each document is read from the database once; later writes to it use the overlay. So a
    // Delete followed by a create of the same path passes.
    if (it == overlay.end()) {
      auto loaded = load(w.path);
      if (!loaded) return rollback(loaded.error());
      it = overlay.emplace(w.path, std::move(*loaded)).first;
    }
    Current& cur = it->second;
    switch (w.precondition.kind) {
      case Precondition::Kind::None: break;
      case Precondition::Kind::MustExist:
        if (!cur.exists) return rollback({db_code::kNotFound, "No document to update: " + fullName(w.path)});
        break;
      case Precondition::Kind::MustNotExist:
        if (cur.exists) return rollback({db_code::kAlreadyExists, "Document already exists: " + fullName(w.path)});
        break;
      case Precondition::Kind::Version:
        // Stored versions start at 1, so expecting 0 means the document must still be missing.
        // kAborted is the code that makes runTransactionNow() try again.
        if (cur.version != w.precondition.version) return rollback({db_code::kAborted, kContention});
        break;
    }
    if (w.kind == Write::Kind::Verify) continue;
    // The index upkeep gets the old fields only when they could be read; the unreadable flag tells
    // it of the other case.
    const Map* before = cur.exists && !cur.unreadable ? &cur.data : nullptr;
    if (w.kind == Write::Kind::Delete) {
      auto& st = tables_->remove;
      st.reset();
      st.bind(1, w.path.parentPath()).bind(2, w.path.id());
      const int rc = st.step();
      st.reset();
      if (rc != SQLITE_DONE)
        return rollback({db_code::kUnavailable, "Local database write failed: " + db_->lastError()});
      // Done inside the same transaction, so a rollback takes back the index entries together with
      // the document.
      if (auto ok = tables_->indexes->upkeep(w.path, before, cur.unreadable, nullptr); !ok) return rollback(ok.error());
      cur = Current{};
    } else {
      // Merge and Update build on the old fields, so they cannot go on without them; a Set does
      // not need them.
      if (cur.unreadable && w.kind != Write::Kind::Set)
        return rollback({db_code::kInternal, "The stored document " + fullName(w.path) + " cannot be read"});
      Map next;
      if (w.kind == Write::Kind::Set) {
        next = w.data;
      } else if (w.kind == Write::Kind::Merge) {
        next = cur.exists ? cur.data : Map{};
        deepMerge(next, w.data);
      } else {
        next = cur.data;
        if (auto ok = applyUpdate(next, w.data); !ok) return rollback(ok.error());
      }
      // Set after the written data, so they win over a value for the same field, and all hold this
      // commit's time, equal to the update time.
      for (const auto& field : w.serverTimes)
        if (!field.segments().empty()) setField(next, field.segments(), Value(Timestamp::fromMicros(commitMicros)));
      // The service's own limits, checked on what would be stored: nothing past them is ever kept.
      if (nestingDepth(next, kMaxNestingDepth) > kMaxNestingDepth)
        return rollback({db_code::kInvalidArgument, "Document '" + fullName(w.path) +
                                                        "' cannot be written because its fields nest more than " +
                                                        std::to_string(kMaxNestingDepth) + " levels deep."});
      // timesInRange() calls itself for each level, so it comes after the depth check.
      if (!std::all_of(next.begin(), next.end(), [](const Map::Entry& e) { return timesInRange(e.second); }))
        return rollback({db_code::kInvalidArgument,
                         "Document '" + fullName(w.path) +
                             "' cannot be written because it holds a timestamp outside the years 1 to 9999."});
      if (holdsArrayInArray(next))
        return rollback({db_code::kInvalidArgument, "Document '" + fullName(w.path) +
                                                        "' cannot be written because an array of its fields holds "
                                                        "another array directly (Cannot convert an array value in "
                                                        "an array value)."});
      if (const auto big = firstOversizedField(next))
        return rollback(
            {db_code::kInvalidArgument,
             "Document '" + fullName(w.path) + "' cannot be written because " +
                 (big->isName
                      ? "the name of its field \"" + big->path.substr(0, 64) + "...\" is longer than 1,500 bytes."
                      : "the value of its field \"" + big->path + "\" is longer than 1,048,487 bytes.")});
      // The limit is on the whole document: name, fields and a fixed 32 bytes. With a name of 26
      // bytes, 1,048,518 are left for the fields, and a document of exactly the maximum size is
      // still accepted.
      const int64_t size = nameSize(w.path) + storageSize(next) + 32;
      if (size > kMaxDocumentSize)
        return rollback({db_code::kInvalidArgument,
                         "Document '" + fullName(w.path) + "' cannot be written because its size (" +
                             withThousands(size) + " bytes) exceeds the maximum allowed size of 1,048,576 bytes."});
      // Overwriting keeps the creation time; a document deleted earlier in the batch counts as
      // new.
      const int64_t created = cur.exists ? cur.createMicros : commitMicros;
      auto& st = tables_->upsert;
      st.reset();
      const std::string blob = encodeFields(next);
      st.bind(1, w.path.parentPath())
          .bind(2, w.path.id())
          .bindBlob(3, blob)
          .bind(4, version)
          .bind(5, created)
          .bind(6, commitMicros);
      const int rc = st.step();
      st.reset();
      if (rc != SQLITE_DONE)
        return rollback({db_code::kUnavailable, "Local database write failed: " + db_->lastError()});
      if (auto ok = tables_->indexes->upkeep(w.path, before, cur.unreadable, &next); !ok) return rollback(ok.error());
      // Later writes of the batch now see these fields and this version. next is moved from, so
      // the upkeep had to come first.
      cur = Current{true, false, std::move(next), version, created};
    }
    // Runs inside the open transaction with mutex_ held, and not for a Verify, which has left the
    // loop body by then.
    if (options_.afterEachWrite) options_.afterEachWrite(i);
  }
  if (auto ok = db_->exec("COMMIT"); !ok) return rollback({db_code::kUnavailable, ok.error().message});
  // Moved on only after the COMMIT, so a failed batch does not use up a version.
  lastVersion_ = version;
  lastCommitMicros_ = commitMicros;
  return {};
}

namespace {

// Gathers what a transaction's function does: reads go to the store at once and their versions are
// noted, writes are only queued. Nothing is stored until runTransactionNow() commits the list.
class EmbeddedTransaction final : public Transaction {
 public:
  explicit EmbeddedTransaction(EmbeddedDocumentStore& store) : store_(store) {}

  Result<DocumentSnapshot> get(const DocumentPath& path) override {
    // A read here would not show the queued writes, so it is refused.
    if (!writes_.empty()) return fail(db_code::kInvalidArgument, kReadsBeforeWrites);
    auto snap = store_.getNow(path);
    if (snap) {
      // Only the version of the first read is kept. If the document changed before a second read,
      // the Verify fails and the attempt is repeated.
      const bool seen = std::any_of(reads_.begin(), reads_.end(), [&](const auto& r) { return r.first == path; });
      if (!seen) reads_.emplace_back(path, snap->version);
    }
    return snap;
  }
  void set(const DocumentPath& path, Map data, bool merge) override {
    writes_.push_back(merge ? Write::merge(path, std::move(data)) : Write::set(path, std::move(data)));
  }
  void update(const DocumentPath& path, Map fieldPaths) override {
    writes_.push_back(Write::update(path, std::move(fieldPaths)));
  }
  void remove(const DocumentPath& path) override { writes_.push_back(Write::remove(path)); }

  std::vector<Write> commitWrites() const {
    std::vector<Write> all;
    // The checks go first: after a write to the same document in the batch, its version would be
    // the new one and the check would fail.
    for (const auto& [path, version] : reads_) all.push_back(Write::verify(path, version));
    all.insert(all.end(), writes_.begin(), writes_.end());
    return all;
  }

 private:
  EmbeddedDocumentStore& store_;
  std::vector<std::pair<DocumentPath, int64_t>> reads_;
  std::vector<Write> writes_;
};

}  // namespace

// The function runs without mutex_ held, so others may commit meanwhile; the Verify writes notice
// that. It may run several times, up to maxAttempts and at least once, each time with a fresh
// transaction.
Status EmbeddedDocumentStore::runTransactionNow(const TransactionFunction& function, int maxAttempts) {
  Status last = fail(db_code::kAborted, kContention);
  for (int attempt = 0; attempt < std::max(1, maxAttempts); ++attempt) {
    EmbeddedTransaction tx(*this);
    // An error from the function itself ends the transaction with nothing written, and is not
    // retried even if its code is kAborted.
    if (auto ok = function(tx); !ok) return ok;
    last = commitNow(tx.commitWrites());
    // Only a kAborted commit is tried again; success or another error ends the loop.
    if (last || last.error().code != db_code::kAborted) return last;
  }
  return last;
}

}  // namespace tarnovella::cloud
