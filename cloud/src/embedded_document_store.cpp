#include "tarnovella/cloud/embedded_document_store.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>

#include "sqlite_db.h"
#include "worker_pool.h"

namespace tarnovella::cloud {

// ---- writes ----

Write Write::set(DocumentPath path, Map data) { return Write{Kind::Set, std::move(path), std::move(data), {}, {}}; }
Write Write::merge(DocumentPath path, Map data) { return Write{Kind::Merge, std::move(path), std::move(data), {}, {}}; }
Write Write::create(DocumentPath path, Map data) {
  return Write{Kind::Set, std::move(path), std::move(data), {Precondition::Kind::MustNotExist, 0}, {}};
}
Write Write::update(DocumentPath path, Map fieldPaths) {
  return Write{Kind::Update, std::move(path), std::move(fieldPaths), {Precondition::Kind::MustExist, 0}, {}};
}
Write Write::remove(DocumentPath path) { return Write{Kind::Delete, std::move(path), {}, {}, {}}; }
Write Write::verify(DocumentPath path, int64_t version) {
  return Write{Kind::Verify, std::move(path), {}, {Precondition::Kind::Version, version}, {}};
}

namespace {

constexpr const char* kContention = "Too much contention on these documents. Please try again.";
constexpr const char* kReadsBeforeWrites = "Firestore transactions require all reads to be executed before all writes.";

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
  Map* m = &base;
  for (size_t i = 0; i + 1 < segs.size(); ++i) {
    Value* next = m->find(segs[i]);
    if (!next || !next->get<Map>()) {
      m->set(segs[i], Map{});
      next = m->find(segs[i]);
    }
    m = next->get<Map>();
  }
  m->set(segs.back(), std::move(value));
}

Status applyUpdate(Map& base, const Map& fieldPaths) {
  for (const auto& [key, value] : fieldPaths) {
    auto path = FieldPath::parse(key);
    if (!path) return std::unexpected(path.error());
    if (path->isDocumentId()) return fail(db_code::kInvalidArgument, "Cannot update the document ID field.");
    setField(base, path->segments(), value);
  }
  return {};
}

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

int64_t nameSize(const DocumentPath& path) {
  int64_t total = 16;
  for (const auto& s : path.segments()) total += static_cast<int64_t>(s.size()) + 1;
  return total;
}

}  // namespace

struct EmbeddedDocumentStore::Statements {
  SqliteStatement get, upsert, remove, scan;
};

EmbeddedDocumentStore::EmbeddedDocumentStore(Options options)
    : options_(std::move(options)), faults_(options_.faults ? options_.faults : std::make_shared<FaultInjector>()) {}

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
  db_ = std::make_unique<SqliteDb>();
  if (auto ok = db_->open((std::filesystem::path(options_.folder) / "documents.sqlite").string()); !ok) return ok;
  // WAL with synchronous=NORMAL: a commit is in the log before it answers, so a crash of the process never
  // loses it (only a power cut could take the last commits, never half of one).
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                          "CREATE TABLE IF NOT EXISTS documents(parent TEXT NOT NULL, id TEXT NOT NULL, "
                          "data BLOB NOT NULL, version INTEGER NOT NULL, create_us INTEGER NOT NULL, "
                          "update_us INTEGER NOT NULL, PRIMARY KEY(parent, id)) WITHOUT ROWID"}) {
    if (auto ok = db_->exec(sql); !ok) return fail(db_code::kUnavailable, ok.error().message);
  }
  stmts_ = std::make_unique<Statements>();
  sqlite3* h = db_->handle();
  stmts_->get = SqliteStatement(h, "SELECT data, version, create_us, update_us FROM documents WHERE parent=? AND id=?");
  stmts_->upsert = SqliteStatement(
      h, "INSERT OR REPLACE INTO documents(parent, id, data, version, create_us, update_us) VALUES(?,?,?,?,?,?)");
  stmts_->remove = SqliteStatement(h, "DELETE FROM documents WHERE parent=? AND id=?");
  stmts_->scan =
      SqliteStatement(h, "SELECT id, data, version, create_us, update_us FROM documents WHERE parent=? ORDER BY id");
  if (!stmts_->get.valid() || !stmts_->upsert.valid() || !stmts_->remove.valid() || !stmts_->scan.valid())
    return fail(db_code::kUnavailable, "Cannot prepare the local database: " + db_->lastError());
  SqliteStatement maxes(h, "SELECT COALESCE(MAX(version),0), COALESCE(MAX(update_us),0) FROM documents");
  if (maxes.step() == SQLITE_ROW) {
    lastVersion_ = maxes.integer(0);
    lastCommitMicros_ = maxes.integer(1);
  }
  pool_ = std::make_shared<WorkerPool>(1, "tv-cloud-db");
  return {};
}

EmbeddedDocumentStore::~EmbeddedDocumentStore() {
  faults_->dropParked(this);
  if (pool_) pool_->stop();
  stmts_.reset();
  db_.reset();
}

std::string EmbeddedDocumentStore::fullName(const DocumentPath& path) const {
  return "projects/" + options_.projectId + "/databases/(default)/documents/" + path.toString();
}

void EmbeddedDocumentStore::schedule(const std::string& operation, const std::vector<std::string>& paths,
                                     std::function<void()> work, std::function<void(Error)> failWith) {
  const auto action = faults_->take(operation, paths);
  switch (action.kind) {
    case FaultInjector::Action::Kind::Fail:
      pool_->post([failWith = std::move(failWith), error = action.error] { failWith(error); });
      return;
    case FaultInjector::Action::Kind::Hang:
      // releaseHung() can take this call out just before the store drops its parked calls and goes away, and
      // run it afterwards: so it holds the workers weakly, never the store.
      faults_->park(this, [pool = std::weak_ptr<WorkerPool>(pool_), work = std::move(work)]() mutable {
        if (auto p = pool.lock()) p->post(std::move(work));
      });
      return;
    case FaultInjector::Action::Kind::Slow: pool_->post(std::move(work), action.delayMs); return;
    case FaultInjector::Action::Kind::None: pool_->post(std::move(work)); return;
  }
}

void EmbeddedDocumentStore::get(DocumentPath path, Callback<DocumentSnapshot> done) {
  auto shared = std::make_shared<Callback<DocumentSnapshot>>(std::move(done));
  const std::vector<std::string> paths{path.toString()};
  schedule(
      "get", paths, [this, path = std::move(path), shared] { (*shared)(getNow(path)); },
      [shared](Error e) { (*shared)(std::unexpected(std::move(e))); });
}

void EmbeddedDocumentStore::runQuery(Query query, Callback<std::vector<DocumentSnapshot>> done) {
  auto shared = std::make_shared<Callback<std::vector<DocumentSnapshot>>>(std::move(done));
  const std::vector<std::string> paths{query.collection.toString()};
  schedule(
      "query", paths, [this, query = std::move(query), shared] { (*shared)(queryNow(query)); },
      [shared](Error e) { (*shared)(std::unexpected(std::move(e))); });
}

void EmbeddedDocumentStore::write(std::string operation, std::vector<Write> writes, DoneCallback done) {
  auto shared = std::make_shared<DoneCallback>(std::move(done));
  std::vector<std::string> paths;
  paths.reserve(writes.size());
  for (const auto& w : writes) paths.push_back(w.path.toString());
  schedule(
      operation, paths, [this, writes = std::move(writes), shared] { (*shared)(commitNow(writes)); },
      [shared](Error e) { (*shared)(std::unexpected(std::move(e))); });
}

void EmbeddedDocumentStore::runTransaction(TransactionFunction function, DoneCallback done, int maxAttempts) {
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

Result<DocumentSnapshot> EmbeddedDocumentStore::getLocked(const DocumentPath& path) {
  auto& st = stmts_->get;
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
  st.reset();
  return snap;
}

Result<std::vector<DocumentSnapshot>> EmbeddedDocumentStore::queryNow(const Query& query) {
  if (auto ok = validateQuery(query); !ok) return std::unexpected(ok.error());
  std::vector<DocumentSnapshot> docs;
  {
    std::lock_guard lock(mutex_);
    auto& st = stmts_->scan;
    st.reset();
    st.bind(1, query.collection.toString());
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
      DocumentSnapshot snap;
      auto path = DocumentPath::child(query.collection, st.text(0));
      auto data = decodeFields(st.blob(1));
      if (!path || !data) {
        st.reset();
        return fail(db_code::kInternal, "A stored document could not be read");
      }
      snap.path = std::move(*path);
      snap.exists = true;
      snap.data = std::move(*data);
      snap.version = st.integer(2);
      snap.createTime = Timestamp::fromMicros(st.integer(3));
      snap.updateTime = Timestamp::fromMicros(st.integer(4));
      if (matchesFilters(query, snap)) docs.push_back(std::move(snap));
    }
    st.reset();
    if (rc != SQLITE_DONE) return fail(db_code::kUnavailable, "Local database query failed: " + db_->lastError());
  }
  orderAndLimit(query, docs);
  return docs;
}

Status EmbeddedDocumentStore::commitNow(const std::vector<Write>& writes) {
  // Malformed writes are refused before anything is looked at, as the real client refuses them.
  for (const auto& w : writes) {
    if (w.kind != Write::Kind::Update) continue;
    if (w.data.empty()) return fail(db_code::kInvalidArgument, "An update needs at least one field.");
    for (const auto& [key, value] : w.data)
      if (auto path = FieldPath::parse(key); !path) return std::unexpected(path.error());
  }
  std::lock_guard lock(mutex_);
  return commitLocked(writes);
}

Status EmbeddedDocumentStore::commitLocked(const std::vector<Write>& writes) {
  if (writes.empty()) return {};
  if (auto ok = db_->exec("BEGIN IMMEDIATE"); !ok) return fail(db_code::kUnavailable, ok.error().message);
  const int64_t version = lastVersion_ + 1;
  const int64_t now = Timestamp::now().toMicros();
  const int64_t commitMicros = now > lastCommitMicros_ ? now : lastCommitMicros_ + 1;

  struct Current {
    bool exists = false;
    Map data;
    int64_t version = 0;
    int64_t createMicros = 0;
  };
  std::map<DocumentPath, Current> overlay;  // the batch's earlier writes are seen by its later ones

  auto rollback = [&](Error e) -> Status {
    db_->exec("ROLLBACK");
    return std::unexpected(std::move(e));
  };

  for (size_t i = 0; i < writes.size(); ++i) {
    const Write& w = writes[i];
    auto it = overlay.find(w.path);
    if (it == overlay.end()) {
      auto snap = getLocked(w.path);
      if (!snap) return rollback(snap.error());
      Current c{snap->exists, std::move(snap->data), snap->version, snap->createTime.toMicros()};
      it = overlay.emplace(w.path, std::move(c)).first;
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
        if (cur.version != w.precondition.version) return rollback({db_code::kAborted, kContention});
        break;
    }
    if (w.kind == Write::Kind::Verify) continue;
    if (w.kind == Write::Kind::Delete) {
      auto& st = stmts_->remove;
      st.reset();
      st.bind(1, w.path.parentPath()).bind(2, w.path.id());
      const int rc = st.step();
      st.reset();
      if (rc != SQLITE_DONE)
        return rollback({db_code::kUnavailable, "Local database write failed: " + db_->lastError()});
      cur = Current{};
    } else {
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
      for (const auto& field : w.serverTimes)
        if (!field.segments().empty()) setField(next, field.segments(), Value(Timestamp::fromMicros(commitMicros)));
      const int64_t size = nameSize(w.path) + storageSize(next) + 32;
      if (size > kMaxDocumentSize)
        return rollback({db_code::kInvalidArgument,
                         "Document '" + fullName(w.path) + "' cannot be written because its size (" +
                             withThousands(size) + " bytes) exceeds the maximum allowed size of 1,048,576 bytes."});
      const int64_t created = cur.exists ? cur.createMicros : commitMicros;
      auto& st = stmts_->upsert;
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
      cur = Current{true, std::move(next), version, created};
    }
    if (options_.afterEachWrite) options_.afterEachWrite(i);
  }
  if (auto ok = db_->exec("COMMIT"); !ok) return rollback({db_code::kUnavailable, ok.error().message});
  lastVersion_ = version;
  lastCommitMicros_ = commitMicros;
  return {};
}

namespace {

class EmbeddedTransaction final : public Transaction {
 public:
  explicit EmbeddedTransaction(EmbeddedDocumentStore& store) : store_(store) {}

  Result<DocumentSnapshot> get(const DocumentPath& path) override {
    if (!writes_.empty()) return fail(db_code::kInvalidArgument, kReadsBeforeWrites);
    auto snap = store_.getNow(path);
    if (snap) {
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

Status EmbeddedDocumentStore::runTransactionNow(const TransactionFunction& function, int maxAttempts) {
  Status last = fail(db_code::kAborted, kContention);
  for (int attempt = 0; attempt < std::max(1, maxAttempts); ++attempt) {
    EmbeddedTransaction tx(*this);
    if (auto ok = function(tx); !ok) return ok;
    last = commitNow(tx.commitWrites());
    if (last || last.error().code != db_code::kAborted) return last;
  }
  return last;
}

}  // namespace tarnovella::cloud
