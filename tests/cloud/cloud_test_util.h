#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <QtGlobal>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tarnovella/cloud/error.h"
#include "tarnovella/cloud/value.h"

namespace tarnovella::cloud::testing {

// Waits for one callback answer; a call that never answers fails the test instead of hanging it.
template <class T>
class Answer {
 public:
  Answer() : promise_(std::make_shared<std::promise<T>>()), future_(promise_->get_future()) {}
  auto callback() {
    return [p = promise_](T value) { p->set_value(std::move(value)); };
  }
  T wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (future_.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within " << limit.count() << " ms";
      std::abort();
    }
    return future_.get();
  }
  bool ready(std::chrono::milliseconds within) { return future_.wait_for(within) == std::future_status::ready; }

 private:
  std::shared_ptr<std::promise<T>> promise_;
  std::future<T> future_;
};

inline std::string tempPath(const QTemporaryDir& dir, const char* name = "") {
  return (dir.path() + "/" + name).toStdString();
}

// What a start cut short while it made a new database left beside it: a half-written draft and its logs.
inline void leaveUnfinishedDatabase(const std::string& file) {
  for (const char* suffix : {".new", ".new-wal", ".new-journal"}) {
    std::FILE* f = std::fopen((file + suffix).c_str(), "wb");
    ASSERT_TRUE(f) << file << suffix;
    std::fputs("half of a database, cut short", f);
    std::fclose(f);
  }
}

// A database made whole in its own file before anything was written into it: in WAL mode by itself, nothing in its
// log, nothing left beside it.
inline void expectMadeWhole(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_TRUE(f) << file;
  unsigned char header[100] = {};
  const size_t read = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  ASSERT_EQ(read, sizeof header) << file;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(header[18], 2) << file << " is not in WAL mode by itself";
  EXPECT_EQ(header[19], 2) << file << " is not in WAL mode by itself";
  std::error_code ec;
  const auto logged = std::filesystem::file_size(file + "-wal", ec);
  EXPECT_TRUE(ec || logged == 0) << file << " was made in its log: " << logged << " bytes";
  for (const char* suffix : {".new", ".new-wal", ".new-shm", ".new-journal"})
    EXPECT_FALSE(std::filesystem::exists(file + suffix)) << file << suffix << " was left";
}

// Writes rows into a document database file behind the store's back: the table the store has always kept,
// made when missing (a store as an earlier version left it), and any stored form, damaged ones included.
class StoredDocuments {
 public:
  explicit StoredDocuments(const std::string& folder) {
    EXPECT_EQ(sqlite3_open((folder + "/documents.sqlite").c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec(
        "CREATE TABLE IF NOT EXISTS documents(parent TEXT NOT NULL, id TEXT NOT NULL, data BLOB NOT NULL, "
        "version INTEGER NOT NULL, create_us INTEGER NOT NULL, update_us INTEGER NOT NULL, PRIMARY KEY(parent, "
        "id)) WITHOUT ROWID");
  }
  ~StoredDocuments() { sqlite3_close(db_); }

  void exec(const char* sql) { EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  void put(const std::string& parent, const std::string& id, const std::string& blob) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO documents VALUES(?,?,?,1,1700000000000000,1700000000000000)", -1,
                       &st, nullptr);
    sqlite3_bind_text(st, 1, parent.data(), int(parent.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, id.data(), int(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 3, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  void put(const std::string& parent, const std::string& id, const Map& fields) {
    put(parent, id, encodeFields(fields));
  }
  // The first column of the first row of `sql`, as an integer.
  int64_t number(const char* sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &st, nullptr), SQLITE_OK) << sql;
    const int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The process's peak of virtual memory (memory reserved counts, touched or not), from /proc.
inline long virtualPeakKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmPeak: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

// A value nested `levels` maps deep around `inner`, or with `arrays`, arrays and maps by turns (outermost an
// array; the database takes no array directly inside another).
inline Value nested(int levels, bool arrays = false, Value inner = Value(1)) {
  for (int i = levels - 1; i >= 0; --i)
    inner = arrays && i % 2 == 0 ? Value(Array{std::move(inner)}) : Value(Map{{"n", std::move(inner)}});
  return inner;
}

// The lines a logging category prints while it lives.
class CapturedLog {
 public:
  CapturedLog() {
    std::lock_guard lock(mutex());
    lines().clear();
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
      std::lock_guard lock(mutex());
      lines().push_back(text.toStdString());
    });
  }
  ~CapturedLog() { qInstallMessageHandler(previous_); }
  std::vector<std::string> matching(const std::string& part) const {
    std::lock_guard lock(mutex());
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  QtMessageHandler previous_ = nullptr;
};

}  // namespace tarnovella::cloud::testing
