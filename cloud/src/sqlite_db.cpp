#include "sqlite_db.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tarnovella::cloud {

namespace {

// A new database is made in a file beside it, with no syncs of its own (switching a new file to WAL and making
// its tables cost 6 of them), written to the disk once and renamed into place. A crash meanwhile leaves only the
// file beside, made again at the next start. Before anything is written into the database, SQLite syncs the
// folder as it makes the write-ahead log, and the rename is then on the disk too.
Status makeDatabase(const std::string& file, std::span<const char* const> schema) {
  const std::string draft = file + ".new";
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(draft + suffix, ec);
  {
    SqliteDb db;
    if (auto ok = db.open(draft); !ok) return ok;
    for (const char* sql : {"PRAGMA synchronous=OFF", "PRAGMA journal_mode=WAL", "BEGIN"})
      if (auto ok = db.exec(sql); !ok) return ok;
    for (const char* sql : schema)
      if (auto ok = db.exec(sql); !ok) return ok;
    if (auto ok = db.exec("COMMIT"); !ok) return ok;
  }
  // Closed, the draft's log is in the file and gone: the file alone is the database.
  const auto unavailable = [&](const std::string& what) {
    return fail("unavailable", "Cannot make the local database " + file + ": " + what);
  };
  if (std::filesystem::exists(draft + "-wal", ec)) return unavailable("its log was not written into it");
  const int fd = ::open(draft.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unavailable(std::strerror(errno));
  const bool synced = ::fdatasync(fd) == 0;
  const int syncError = errno;
  ::close(fd);
  if (!synced) return unavailable(std::strerror(syncError));
  std::filesystem::rename(draft, file, ec);
  if (ec) return unavailable(ec.message());
  return {};
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql) {
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(stmt_);
    stmt_ = o.stmt_;
    o.stmt_ = nullptr;
  }
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

SqliteStatement& SqliteStatement::bindBlob(int index, std::string_view bytes) {
  sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, int64_t v) {
  sqlite3_bind_int64(stmt_, index, v);
  return *this;
}

int SqliteStatement::step() { return sqlite3_step(stmt_); }

void SqliteStatement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string_view SqliteStatement::text(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string_view();
}

std::string_view SqliteStatement::blob(int column) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string_view();
}

int64_t SqliteStatement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

bool SqliteStatement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

SqliteDb::~SqliteDb() { sqlite3_close_v2(db_); }

Status SqliteDb::open(const std::string& file) {
  const int rc =
      sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message =
        "Cannot open the local database " + file + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return fail("unavailable", message);
  }
  sqlite3_busy_timeout(db_, 5000);
  return {};
}

Status SqliteDb::openWal(const std::string& file, std::span<const char* const> schema) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec)
    if (auto ok = makeDatabase(file, schema); !ok) return ok;
  if (auto ok = open(file); !ok) return ok;
  // WAL with synchronous=NORMAL: a commit is in the log before it answers, so a crash of the process never loses
  // it (only a power cut could take the last commits, never half of one). On a database made as above, none of
  // these writes anything.
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"})
    if (auto ok = exec(sql); !ok) return ok;
  for (const char* sql : schema)
    if (auto ok = exec(sql); !ok) return ok;
  return {};
}

Status SqliteDb::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : "unknown database error";
    sqlite3_free(err);
    return fail("internal", message);
  }
  return {};
}

std::string SqliteDb::lastError() const { return db_ ? sqlite3_errmsg(db_) : "no database"; }

}  // namespace tarnovella::cloud
