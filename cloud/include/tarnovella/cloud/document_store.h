#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarnovella/cloud/error.h"
#include "tarnovella/cloud/paths.h"
#include "tarnovella/cloud/query.h"
#include "tarnovella/cloud/value.h"

namespace tarnovella::cloud {

struct DocumentSnapshot {
  DocumentPath path;
  bool exists = false;
  Map data;
  // Changes on every write of the document; 0 while it does not exist. Transactions compare it.
  int64_t version = 0;
  Timestamp createTime;
  Timestamp updateTime;
};

struct Precondition {
  enum class Kind { None, MustExist, MustNotExist, Version };
  Kind kind = Kind::None;
  int64_t version = 0;  // for Version: the version read (0 = the document did not exist)
};

// One write of a batch. Update keys are field paths ("a.b" changes the field b inside the map a).
struct Write {
  enum class Kind { Set, Merge, Update, Delete, Verify };
  Kind kind = Kind::Set;
  DocumentPath path;
  Map data;
  Precondition precondition;
  // Fields the store sets to the commit's time (the database's server time), after the write's data is
  // applied; the data holds null at each of them, so the field keeps its place in the key order.
  std::vector<FieldPath> serverTimes;

  static Write set(DocumentPath path, Map data);
  // Deep merge: maps are merged key by key, every other value replaced (the real set with merge).
  static Write merge(DocumentPath path, Map data);
  // A set that fails with already-exists when the document exists.
  static Write create(DocumentPath path, Map data);
  // Fails with not-found when the document does not exist.
  static Write update(DocumentPath path, Map fieldPaths);
  static Write remove(DocumentPath path);
  // Writes nothing; fails the whole commit with aborted when the document's version changed.
  static Write verify(DocumentPath path, int64_t version);
};

// Reads of one transaction attempt; the writes are kept and committed together at the end.
class Transaction {
 public:
  virtual ~Transaction() = default;
  virtual Result<DocumentSnapshot> get(const DocumentPath& path) = 0;
  virtual void set(const DocumentPath& path, Map data, bool merge = false) = 0;
  virtual void update(const DocumentPath& path, Map fieldPaths) = 0;
  virtual void remove(const DocumentPath& path) = 0;
};
// Runs once per attempt on the store's worker; an error ends the transaction without retry.
using TransactionFunction = std::function<Status(Transaction&)>;

// The document database as the application uses it. Every call answers exactly once, on a worker thread of
// the backend, with the real service's error codes.
class DocumentStore {
 public:
  virtual ~DocumentStore() = default;

  virtual void get(DocumentPath path, Callback<DocumentSnapshot> done) = 0;
  virtual void runQuery(Query query, Callback<std::vector<DocumentSnapshot>> done) = 0;
  // `operation` names the call for failure injection and messages: "set", "update", "delete", "commit".
  virtual void write(std::string operation, std::vector<Write> writes, DoneCallback done) = 0;
  virtual void runTransaction(TransactionFunction function, DoneCallback done, int maxAttempts = 5) = 0;
  // The project part of the full names in the real service's messages.
  virtual std::string projectId() const = 0;
  // The queries the application is going to send, their values standing for any (and a subcollection's for
  // that subcollection of every document): a backend that keeps indexes of its own readies theirs in the
  // background, holding up no call. A remote service's indexes belong to its project: nothing is sent.
  virtual void prepareQueries(std::vector<Query> queries) { (void)queries; }

  // The same work done on the calling thread, blocking it until done, without failure injection (tools,
  // benchmarks and tests; a second client inside a transaction).
  virtual Result<DocumentSnapshot> getNow(const DocumentPath& path) = 0;
  virtual Result<std::vector<DocumentSnapshot>> queryNow(const Query& query) = 0;
  virtual Status commitNow(const std::vector<Write>& writes) = 0;
  virtual Status runTransactionNow(const TransactionFunction& function, int maxAttempts = 5) = 0;

  void set(DocumentPath path, Map data, DoneCallback done) {
    write("set", {Write::set(std::move(path), std::move(data))}, std::move(done));
  }
  void merge(DocumentPath path, Map data, DoneCallback done) {
    write("set", {Write::merge(std::move(path), std::move(data))}, std::move(done));
  }
  void update(DocumentPath path, Map fieldPaths, DoneCallback done) {
    write("update", {Write::update(std::move(path), std::move(fieldPaths))}, std::move(done));
  }
  void remove(DocumentPath path, DoneCallback done) {
    write("delete", {Write::remove(std::move(path))}, std::move(done));
  }
  void commit(std::vector<Write> writes, DoneCallback done) { write("commit", std::move(writes), std::move(done)); }
};

// The largest document the real service stores.
inline constexpr int64_t kMaxDocumentSize = 1'048'576;
// How deeply maps and arrays may nest in a document's fields (see nestingDepth), as the real service allows.
inline constexpr int kMaxNestingDepth = 20;
// The most writes one commit may carry, and the largest request the service takes.
inline constexpr size_t kMaxBatchWrites = 500;
inline constexpr int64_t kMaxRequestSize = 10 * 1'048'576;

// Refuses with invalid-argument, before anything is sent or stored, a batch the service would refuse whole:
// more than 500 writes, an update without fields or with a malformed field path, or more than 10 MiB of
// documents. A batch is never split, since its writes must stand or fall together.
Status validateWriteBatch(const std::vector<Write>& writes);

}  // namespace tarnovella::cloud
