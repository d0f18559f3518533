#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "sqlite_db.h"
#include "tarnovella/cloud/paths.h"
#include "tarnovella/cloud/value.h"

namespace tarnovella::cloud::detail {

// One field of an index, in its place: the fields that equality filters fix, then the ordered fields.
struct IndexPart {
  FieldPath field;
  bool inverted = false;  // ordered the other way from the index's last ordered field
  bool operator==(const IndexPart&) const = default;
};

// An index of one collection: for each document holding every field of `parts`, one entry whose key is the
// parts' values one after another (see index_keys.h), beside the document's id.
struct IndexDefinition {
  int64_t id = 0;
  std::string parent;
  std::vector<IndexPart> parts;
  std::vector<std::string> topFields;  // the top-level fields the parts read
  bool ready = false;                  // built for every document (else `cursor` says how far)
  std::string cursor;
  // A step of its build failed in this run: it stays unused, and unbuilt, until the next start.
  bool failed = false;
  // This run's build, for its log lines.
  struct Progress {
    bool begun = false;
    bool logged = false;
    std::chrono::steady_clock::time_point started;
    int64_t total = 0;  // the documents left to index when it began
    int64_t done = 0;
    int reportedTenths = 0;
  } progress;
};

// The side tables of the document database: index definitions and their entries, kept in the same SQLite
// transaction as the writes of documents. An index is recorded first and built afterwards, a step at a time;
// each step commits with how far it came, so a build cut short goes on where it stopped, and the entries of
// every document written meanwhile are kept in any case. Queries use an index only once it is built. Used
// under the store's lock only.
class DocumentIndexes {
 public:
  // At most this many indexes per collection: each one costs every later write of the collection.
  static constexpr size_t kMaxPerCollection = 32;
  // Documents per step of a build: a step holds the store for a few tens of milliseconds at most.
  static constexpr int kBuildStep = 5000;

  explicit DocumentIndexes(SqliteDb& db);
  ~DocumentIndexes();

  // Its tables, made with the database (SqliteDb::openWal).
  static std::span<const char* const> schema();
  // Reads the definitions.
  Status open();

  // The collection's index with exactly these parts: the one it has, or one recorded now and not yet built.
  // Null when the collection has no room for another index.
  Result<IndexDefinition*> define(const std::string& parent, const std::vector<IndexPart>& parts);
  // Whether what is left to index of the collection fits in one step of its build.
  Result<bool> fitsOneStep(const IndexDefinition& index);
  // Indexes the next documents of the collection, one step's worth, in one transaction that records how far
  // it came; the index is ready once no document is left. A failure marks the index failed.
  Status buildStep(IndexDefinition& index);
  // An index not built yet whose build has not failed, or null.
  IndexDefinition* unbuilt();
  // The collections that hold documents and whose path is `pattern` with any document ids in it: for
  // "albums/a1/pages", the pages of every album. A collection of the top level is always itself.
  Result<std::vector<std::string>> collectionsLike(const CollectionPath& pattern);

  // Keeps the entries of one document's indexes; inside the caller's transaction. `before` is null when the
  // document did not exist; `beforeUnreadable` when it existed but its stored form could not be read.
  Status upkeep(const DocumentPath& path, const Map* before, bool beforeUnreadable, const Map* after);

  // The key of `fields` in `index`, or nothing when a part's field is missing.
  static std::optional<std::string> keyOf(const IndexDefinition& index, const Map& fields);

  // Entries of `index` with keys in [from, to), in key then id order (reversed when `descending`), each with
  // its document's stored row.
  class Cursor {
   public:
    bool next();  // false at the end (or on an error: see failed())
    bool failed() const { return failed_; }
    std::string_view id() const { return st_->text(0); }
    std::string_view key() const { return st_->blob(1); }
    std::string_view data() const { return st_->blob(2); }
    int64_t version() const { return st_->integer(3); }
    int64_t createMicros() const { return st_->integer(4); }
    int64_t updateMicros() const { return st_->integer(5); }
    Cursor(Cursor&& o) noexcept : st_(o.st_), failed_(o.failed_) { o.st_ = nullptr; }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    ~Cursor();

   private:
    friend class DocumentIndexes;
    explicit Cursor(SqliteStatement* st) : st_(st) {}
    SqliteStatement* st_;
    bool failed_ = false;
  };
  Cursor entries(const IndexDefinition& index, const std::string& from, const std::string& to, bool descending);

 private:
  Status step(IndexDefinition& index);

  SqliteDb& db_;
  struct Statements;
  std::unique_ptr<Statements> stmts_;
  // By collection path; definitions are never moved once made (the query holds pointers to them).
  std::unordered_map<std::string, std::vector<std::unique_ptr<IndexDefinition>>> byParent_;
};

}  // namespace tarnovella::cloud::detail
