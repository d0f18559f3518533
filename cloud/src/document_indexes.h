#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
};

// The side tables of the document database: index definitions and their entries, kept in the same SQLite
// transaction as the writes of documents. A collection gets an index the first time a query needs one (the
// fields its equality filters fix, then the fields it orders by); building one commits in steps that record
// how far they came, so a build cut short goes on where it stopped. Used under the store's lock only.
class DocumentIndexes {
 public:
  // At most this many indexes per collection: each one costs every later write of the collection.
  static constexpr size_t kMaxPerCollection = 32;

  struct Options {
    // Test seam: after each committed step of a build, with the documents indexed so far.
    std::function<void(int64_t indexed)> afterBuildStep;
    const std::atomic<bool>* stop = nullptr;  // set while the store closes: builds stop between steps
  };

  DocumentIndexes(SqliteDb& db, Options options);
  ~DocumentIndexes();

  // Makes the tables when missing and reads the definitions.
  Status open();

  // The collection's index with exactly these parts, built for every document; made and built now when it
  // does not exist. Null when the collection has no room for another index, or the build was stopped.
  Result<const IndexDefinition*> require(const std::string& parent, const std::vector<IndexPart>& parts);
  // Finishes the builds an earlier run left unfinished.
  Status finishBuilds();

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
  Status build(IndexDefinition& index);

  SqliteDb& db_;
  Options options_;
  struct Statements;
  std::unique_ptr<Statements> stmts_;
  // By collection path; definitions are never moved once made (the query holds pointers to them).
  std::unordered_map<std::string, std::vector<std::unique_ptr<IndexDefinition>>> byParent_;
};

}  // namespace tarnovella::cloud::detail
