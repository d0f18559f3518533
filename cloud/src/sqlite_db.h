#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tarnovella/cloud/error.h"

namespace tarnovella::cloud {

class SqliteStatement {
 public:
  SqliteStatement() = default;
  SqliteStatement(sqlite3* db, const char* sql);
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& o) noexcept : stmt_(o.stmt_) { o.stmt_ = nullptr; }
  SqliteStatement& operator=(SqliteStatement&& o) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;

  bool valid() const { return stmt_ != nullptr; }
  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bindBlob(int index, std::string_view bytes);
  SqliteStatement& bind(int index, int64_t v);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  void reset();
  std::string_view text(int column) const;
  std::string_view blob(int column) const;
  int64_t integer(int column) const;
  bool isNull(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteDb {
 public:
  SqliteDb() = default;
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  Status open(const std::string& file);
  // Opens the database in `file` in WAL mode with synchronous=NORMAL and makes the tables of `schema` (CREATE TABLE
  // IF NOT EXISTS statements) it lacks. One not there yet is made whole beside it first and renamed into place.
  Status openWal(const std::string& file, std::span<const char* const> schema);
  Status exec(const char* sql);
  sqlite3* handle() const { return db_; }
  std::string lastError() const;

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace tarnovella::cloud
