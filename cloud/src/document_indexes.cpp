/*
 * Keeps sorted indexes of document collections in two SQLite tables, so that a query can walk a
 * key range in order instead of reading a whole collection. open loads the recorded definitions,
 * define adds one, and buildStep fills it from the documents in batches by id, saving a cursor to
 * go on from. upkeep changes the entries as documents are written, and entries reads them back
 * joined with their documents. They share one connection, one set of prepared statements and the
 * definitions in byParent_, so the tables must exist and open must have succeeded first.
 */
#include "document_indexes.h"

#include <algorithm>
#include <chrono>

#include "cloud_log.h"
#include "index_keys.h"
#include "stored_form.h"
#include "tarnovella/cloud/query.h"

namespace tarnovella::cloud::detail {

namespace {

constexpr int64_t kLoggedBuild = 10'000;  // builds of collections this large report their progress

// The parts as stored in the definitions table, in the documents' own stored form.
std::string encodeParts(const std::vector<IndexPart>& parts) {
  Array list;
  for (const auto& p : parts) {
    Array segments(p.field.segments().begin(), p.field.segments().end());
    // The table's UNIQUE(parent, parts) compares these blobs byte for byte, so equal parts must
    // keep encoding to equal bytes: the order of the two keys matters.
    list.push_back(Map{{"field", std::move(segments)}, {"inverted", p.inverted}});
  }
  return encodeFields(Map{{"parts", std::move(list)}});
}

// One missing or wrongly typed piece refuses the whole definition, since an index with a part left
// out would sort differently from its stored entries.
std::optional<std::vector<IndexPart>> decodeParts(std::string_view blob) {
  auto m = decodeFields(blob);
  if (!m) return std::nullopt;
  const Value* list = m->find("parts");
  if (!list || !list->get<Array>()) return std::nullopt;
  std::vector<IndexPart> parts;
  for (const auto& item : *list->get<Array>()) {
    const auto* part = item.get<Map>();
    const Value* field = part ? part->find("field") : nullptr;
    const Value* inverted = part ? part->find("inverted") : nullptr;
    if (!field || !field->get<Array>() || !inverted || !inverted->get<bool>()) return std::nullopt;
    std::vector<std::string> segments;
    for (const auto& s : *field->get<Array>()) {
      if (!s.get<std::string>()) return std::nullopt;
      segments.push_back(*s.get<std::string>());
    }
    parts.push_back(IndexPart{FieldPath(std::move(segments)), *inverted->get<bool>()});
  }
  return parts;
}

// The distinct first segments, in order of first use: parts on "theme.font" and "theme.size" give
// just "theme". Each field needs at least one segment.
std::vector<std::string> topFieldsOf(const std::vector<IndexPart>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts)
    if (std::find(out.begin(), out.end(), p.field.segments().front()) == out.end())
      out.push_back(p.field.segments().front());
  return out;
}

// For log messages only: directions are left out, so two indexes that differ only in them read
// alike.
std::string describe(const IndexDefinition& index) {
  std::string out;
  for (const auto& p : index.parts) out += (out.empty() ? "" : ", ") + p.field.toString();
  return index.parent + " (" + out + ")";
}

// Takes the connection's last error, so it must be built before another statement runs; step
// builds it before its ROLLBACK.
Error dbError(SqliteDb& db, const char* what) {
  return Error{db_code::kUnavailable, std::string(what) + ": " + db.lastError()};
}

}  // namespace

struct DocumentIndexes::Statements {
  SqliteStatement insert, remove, removeDocument, walkUp, walkDown, define, progress, documents, count, beyond,
      nextParent;
};

DocumentIndexes::DocumentIndexes(SqliteDb& db) : db_(db) {}
DocumentIndexes::~DocumentIndexes() = default;

std::span<const char* const> DocumentIndexes::schema() {
  // Entries are clustered by definition, then key, then id, so a key range comes out sorted
  // without a separate sort, and documents with equal keys keep an entry each.
  static constexpr const char* kTables[] = {
      "CREATE TABLE IF NOT EXISTS index_definitions(id INTEGER PRIMARY KEY, parent TEXT NOT NULL, "
      "parts BLOB NOT NULL, ready INTEGER NOT NULL, cursor TEXT NOT NULL, UNIQUE(parent, parts))",
      "CREATE TABLE IF NOT EXISTS index_entries(definition INTEGER NOT NULL, key BLOB NOT NULL, "
      "id TEXT NOT NULL, PRIMARY KEY(definition, key, id)) WITHOUT ROWID"};
  return kTables;
}

Status DocumentIndexes::open() {
  sqlite3* h = db_.handle();
  stmts_ = std::make_unique<Statements>();
  // OR IGNORE because a document written during a build may already have its entry from upkeep
  // when the build reaches it.
  stmts_->insert = SqliteStatement(h, "INSERT OR IGNORE INTO index_entries(definition, key, id) VALUES(?,?,?)");
  stmts_->remove = SqliteStatement(h, "DELETE FROM index_entries WHERE definition=? AND key=? AND id=?");
  // With no key given, this has to look through all entries of the definition; upkeep uses it only
  // when the old key cannot be worked out.
  stmts_->removeDocument = SqliteStatement(h, "DELETE FROM index_entries WHERE definition=? AND id=?");
  // The entries with their documents, in one statement: the index's order, each document found by its key.
  stmts_->walkUp = SqliteStatement(
      h,
      "SELECT e.id, e.key, d.data, d.version, d.create_us, d.update_us FROM index_entries e JOIN documents d ON "
      "d.parent=?4 AND d.id=e.id WHERE e.definition=?1 AND e.key>=?2 AND e.key<?3 ORDER BY e.key, e.id");
  stmts_->walkDown = SqliteStatement(
      h,
      "SELECT e.id, e.key, d.data, d.version, d.create_us, d.update_us FROM index_entries e JOIN documents d ON "
      "d.parent=?4 AND d.id=e.id WHERE e.definition=?1 AND e.key>=?2 AND e.key<?3 ORDER BY e.key DESC, e.id DESC");
  stmts_->define = SqliteStatement(h, "INSERT INTO index_definitions(parent, parts, ready, cursor) VALUES(?,?,0,'')");
  stmts_->progress = SqliteStatement(h, "UPDATE index_definitions SET ready=?, cursor=? WHERE id=?");
  stmts_->documents = SqliteStatement(h, "SELECT id, data FROM documents WHERE parent=? AND id>? ORDER BY id LIMIT ?");
  stmts_->count = SqliteStatement(h, "SELECT COUNT(*) FROM documents WHERE parent=? AND id>?");
  // Whether more than ?3 documents are left after the cursor: steps over them without reading one.
  stmts_->beyond = SqliteStatement(h, "SELECT 1 FROM documents WHERE parent=? AND id>? ORDER BY id LIMIT 1 OFFSET ?");
  // The collections, one by one, in a stretch of paths: each found by key, however many documents it holds.
  stmts_->nextParent =
      SqliteStatement(h, "SELECT parent FROM documents WHERE parent>? AND parent<? ORDER BY parent LIMIT 1");
  // A statement added to Statements has to be listed here as well, or a failure to prepare it goes
  // unnoticed until its first use.
  for (auto* st :
       {&stmts_->insert, &stmts_->remove, &stmts_->removeDocument, &stmts_->walkUp, &stmts_->walkDown, &stmts_->define,
        &stmts_->progress, &stmts_->documents, &stmts_->count, &stmts_->beyond, &stmts_->nextParent})
    if (!st->valid()) return fail(db_code::kUnavailable, "Cannot prepare the local database: " + db_.lastError());

  SqliteStatement all(h, "SELECT id, parent, parts, ready, cursor FROM index_definitions ORDER BY id");
  int rc;
  while ((rc = all.step()) == SQLITE_ROW) {
    auto parts = decodeParts(all.blob(2));
    if (!parts || parts->empty()) {
      qCWarning(lcCloud, "An index definition of %s cannot be read; left unused", std::string(all.text(1)).c_str());
      continue;
    }
    // Held by pointer so that what define and unbuilt hand out stays valid while the collection's
    // list grows.
    auto index = std::make_unique<IndexDefinition>();
    index->id = all.integer(0);
    index->parent = std::string(all.text(1));
    index->parts = std::move(*parts);
    index->topFields = topFieldsOf(index->parts);
    index->ready = all.integer(3) != 0;
    index->cursor = std::string(all.text(4));
    byParent_[index->parent].push_back(std::move(index));
  }
  if (rc != SQLITE_DONE) return std::unexpected(dbError(db_, "Cannot read the index definitions"));
  return {};
}

// Joins the parts' keys in definition order. A document lacking one of the fields has no key and
// so no entry, while a field holding null counts as present: for (owner, created), {owner: "u1"}
// is left out and {owner: "u1", created: null} is indexed.
std::optional<std::string> DocumentIndexes::keyOf(const IndexDefinition& index, const Map& fields) {
  std::string key;
  for (const auto& p : index.parts) {
    const Value* v = lookupField(fields, p.field);
    if (!v) return std::nullopt;
    appendKeyPart(key, *v, p.inverted);
  }
  return key;
}

// Returns the existing definition when the collection already has one with these parts. A null
// pointer is no error: the collection has reached kMaxPerCollection. A new definition is recorded
// as not ready and holds no entries until buildStep has run.
Result<IndexDefinition*> DocumentIndexes::define(const std::string& parent, const std::vector<IndexPart>& parts) {
  auto& list = byParent_[parent];
  for (auto& existing : list)
    if (existing->parts == parts) return existing.get();
  if (list.size() >= kMaxPerCollection) return nullptr;
  auto& st = stmts_->define;
  st.reset();
  st.bind(1, parent).bindBlob(2, encodeParts(parts));
  const int rc = st.step();
  st.reset();
  if (rc != SQLITE_DONE) return std::unexpected(dbError(db_, "Cannot record an index"));
  auto made = std::make_unique<IndexDefinition>();
  // Must be read before anything else is inserted on this connection.
  made->id = sqlite3_last_insert_rowid(db_.handle());
  made->parent = parent;
  made->parts = parts;
  made->topFields = topFieldsOf(parts);
  list.push_back(std::move(made));
  return list.back().get();
}

// Failed indexes are passed over, so a caller that keeps asking does not meet the same one
// forever. The mark is not stored, so a later start tries them again.
IndexDefinition* DocumentIndexes::unbuilt() {
  for (auto& [parent, list] : byParent_)
    for (auto& index : list)
      if (!index->ready && !index->failed) return index.get();
  return nullptr;
}

// Looks for the document at offset kBuildStep - 1 after the cursor. None there means fewer than
// kBuildStep are left, the same test by which step calls a build finished; exactly kBuildStep left
// answers false.
Result<bool> DocumentIndexes::fitsOneStep(const IndexDefinition& index) {
  auto& st = stmts_->beyond;
  st.reset();
  st.bind(1, index.parent).bind(2, index.cursor).bind(3, int64_t{kBuildStep - 1});
  const int rc = st.step();
  st.reset();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(dbError(db_, "Cannot read documents to index"));
  return rc == SQLITE_DONE;
}

// A one-segment pattern is returned as it is, without looking whether it holds documents.
// Otherwise ids in the pattern match any id: "albums/x/pages" finds "albums/a1/pages", but not
// "albums/a1/notes" or the longer "albums/a1/pages/p1/notes".
Result<std::vector<std::string>> DocumentIndexes::collectionsLike(const CollectionPath& pattern) {
  const auto& want = pattern.segments();
  if (want.size() == 1) return std::vector<std::string>{want.front()};
  // Every collection below the pattern's first one: "c/" up to "c0" ('0' follows '/').
  std::vector<std::string> out;
  const std::string end = want.front() + "0";
  std::string after = want.front() + "/";
  auto& st = stmts_->nextParent;
  while (true) {
    st.reset();
    st.bind(1, after).bind(2, end);
    const int rc = st.step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      st.reset();
      return std::unexpected(dbError(db_, "Cannot read the collections"));
    }
    // Copied before the reset, which ends the row's text; the next search starts past this path
    // and so skips the collection's other documents.
    after = std::string(st.text(0));
    auto path = CollectionPath::parse(after);
    if (path && path->segments().size() == want.size()) {
      bool same = true;
      // Even positions are collection names, odd ones document ids, which may differ.
      for (size_t i = 0; i < want.size(); i += 2) same = same && path->segments()[i] == want[i];
      if (same) out.push_back(after);
    }
  }
  st.reset();
  return out;
}

Status DocumentIndexes::buildStep(IndexDefinition& index) {
  if (index.ready) return {};
  auto ok = step(index);
  if (!ok) {
    index.failed = true;
    qCWarning(lcCloud, "Indexing %s failed, its queries read the whole collection until the next start: %s",
              describe(index).c_str(), ok.error().message.c_str());
  }
  return ok;
}

// Indexes one batch of documents in a transaction of its own, so it cannot be called inside
// another. Entries and cursor are committed together: an interrupted step leaves neither, and the
// next one reads the same batch again.
Status DocumentIndexes::step(IndexDefinition& index) {
  auto& progress = index.progress;
  const QString name = QString::fromStdString(describe(index));
  if (!progress.begun) {
    progress.begun = true;
    progress.started = std::chrono::steady_clock::now();
    // Only a build this large is counted and reported: the count reads the whole collection.
    auto& beyond = stmts_->beyond;
    beyond.reset();
    beyond.bind(1, index.parent).bind(2, index.cursor).bind(3, kLoggedBuild - 1);
    progress.logged = beyond.step() == SQLITE_ROW;
    beyond.reset();
    if (progress.logged) {
      auto& st = stmts_->count;
      st.reset();
      st.bind(1, index.parent).bind(2, index.cursor);
      if (st.step() == SQLITE_ROW) progress.total = st.integer(0);
      st.reset();
      qCInfo(lcCloud, "Indexing %s for queries: %lld documents%s", qUtf8Printable(name),
             static_cast<long long>(progress.total), index.cursor.empty() ? "" : " left from an earlier run");
    }
  }
  // IMMEDIATE takes the write lock before the documents are read, so no other connection can
  // change them before their entries are stored.
  if (auto ok = db_.exec("BEGIN IMMEDIATE"); !ok) return fail(db_code::kUnavailable, ok.error().message);
  auto rollback = [&](Error e) -> Status {
    db_.exec("ROLLBACK");
    return std::unexpected(std::move(e));
  };
  auto& docs = stmts_->documents;
  docs.reset();
  docs.bind(1, index.parent).bind(2, index.cursor).bind(3, int64_t{kBuildStep});
  int rows = 0;
  std::string last = index.cursor;
  // The step's entries go in in key order, not in the documents' order: far fewer pages are touched.
  std::vector<std::pair<std::string, std::string>> entries;
  int rc;
  while ((rc = docs.step()) == SQLITE_ROW) {
    ++rows;
    // Moves on past documents that get no entry too, so that they are not read again.
    last = std::string(docs.text(0));
    // A document that cannot be read gets no entry: queries pass over it in any case.
    auto fields = decodeStored(docs.blob(1), &index.topFields, nullptr);
    if (!fields) continue;
    if (auto key = keyOf(index, *fields)) entries.emplace_back(std::move(*key), last);
  }
  docs.reset();
  if (rc != SQLITE_DONE) return rollback(dbError(db_, "Cannot read documents to index"));
  std::sort(entries.begin(), entries.end());
  for (const auto& [key, id] : entries) {
    auto& ins = stmts_->insert;
    ins.reset();
    ins.bind(1, index.id).bindBlob(2, key).bind(3, id);
    const int irc = ins.step();
    ins.reset();
    if (irc != SQLITE_DONE) return rollback(dbError(db_, "Cannot write an index"));
  }
  // A short batch means nothing is left. If the last batch was exactly full, one more step reads
  // no rows and finishes the build.
  const bool finished = rows < kBuildStep;
  auto& record = stmts_->progress;
  record.reset();
  record.bind(1, int64_t{finished}).bind(2, last).bind(3, index.id);
  const int prc = record.step();
  record.reset();
  if (prc != SQLITE_DONE) return rollback(dbError(db_, "Cannot record an index's progress"));
  if (auto ok = db_.exec("COMMIT"); !ok) return rollback({db_code::kUnavailable, ok.error().message});
  // Changed only after the COMMIT, so that memory never runs ahead of the table when a step fails.
  index.cursor = last;
  index.ready = finished;
  progress.done += rows;
  if (!progress.logged) return {};
  const int64_t total = std::max<int64_t>(progress.total, 1);
  // With 20,000 documents in total and 5,000 done, this gives 2, reported once until it reaches 3.
  // The cap is for documents added since the count, which can take done past total.
  const int tenths = static_cast<int>(std::min<int64_t>(10, progress.done * 10 / total));
  if (!finished && tenths > progress.reportedTenths) {
    progress.reportedTenths = tenths;
    qCInfo(lcCloud, "Indexing %s: %lld of %lld documents", qUtf8Printable(name), static_cast<long long>(progress.done),
           static_cast<long long>(progress.total));
  }
  if (finished) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - progress.started)
            .count();
    qCInfo(lcCloud, "Indexed %s: %lld documents in %lld ms", qUtf8Printable(name),
           static_cast<long long>(progress.done), static_cast<long long>(ms));
  }
  return {};
}

// A null `before` or `after` means no document on that side of the write. Indexes still being
// built are kept up too: with the cursor at "m", a change to "c" would otherwise be missed, as the
// build reads only ids after "m". No transaction is opened here, so the caller's must cover both
// the document and its entries, and be rolled back on an error, when some indexes may already have
// changed.
Status DocumentIndexes::upkeep(const DocumentPath& path, const Map* before, bool beforeUnreadable, const Map* after) {
  const auto found = byParent_.find(path.parentPath());
  if (found == byParent_.end()) return {};
  const std::string& id = path.id();
  for (const auto& index : found->second) {
    const auto oldKey = before ? keyOf(*index, *before) : std::nullopt;
    const auto newKey = after ? keyOf(*index, *after) : std::nullopt;
    // Also true when neither side has a key, so a write that touches no indexed field costs no
    // table access.
    if (!beforeUnreadable && oldKey == newKey) continue;
    auto run = [&](SqliteStatement& st) {
      const int rc = st.step();
      st.reset();
      return rc == SQLITE_DONE;
    };
    bool ok = true;
    if (beforeUnreadable) {
      // What the old entry held cannot be told: every entry of this document goes.
      stmts_->removeDocument.reset();
      stmts_->removeDocument.bind(1, index->id).bind(2, id);
      ok = run(stmts_->removeDocument);
    } else if (oldKey) {
      // Found by its exact bytes, so keyOf must keep giving the key that was stored. Deleting an
      // entry the build has not made yet is no error.
      stmts_->remove.reset();
      stmts_->remove.bind(1, index->id).bindBlob(2, *oldKey).bind(3, id);
      ok = run(stmts_->remove);
    }
    if (ok && newKey) {
      stmts_->insert.reset();
      stmts_->insert.bind(1, index->id).bindBlob(2, *newKey).bind(3, id);
      ok = run(stmts_->insert);
    }
    if (!ok) return std::unexpected(dbError(db_, "Local database write failed"));
  }
  return {};
}

// Walks keys from `from` up to but not including `to`. Readiness is not checked here: an
// unfinished index would leave documents out. The cursor borrows the shared statement, so a second
// walk in the same direction cuts off the first.
DocumentIndexes::Cursor DocumentIndexes::entries(const IndexDefinition& index, const std::string& from,
                                                 const std::string& to, bool descending) {
  SqliteStatement* st = descending ? &stmts_->walkDown : &stmts_->walkUp;
  st->reset();
  st->bind(1, index.id).bindBlob(2, from).bindBlob(3, to).bind(4, index.parent);
  return Cursor(st);
}

// False means either the end or a failure; failed_ tells them apart.
bool DocumentIndexes::Cursor::next() {
  const int rc = st_->step();
  if (rc == SQLITE_ROW) return true;
  failed_ = rc != SQLITE_DONE;
  return false;
}

DocumentIndexes::Cursor::~Cursor() {
  // A walk left early would otherwise keep its read open on the connection.
  if (st_) st_->reset();
}

}  // namespace tarnovella::cloud::detail
