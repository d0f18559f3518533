#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tarnovella/cloud/document_store.h"
#include "tarnovella/cloud/fault_injector.h"

namespace tarnovella::cloud {

class WorkerPool;
class SqliteDb;

// The default backend: documents in a local SQLite database (WAL; one SQLite transaction per commit, so a
// batch is stored whole or not at all, and a commit that has answered survives a crash of the process).
class EmbeddedDocumentStore final : public DocumentStore {
 public:
  struct Options {
    std::string folder;  // holds documents.sqlite; made when missing
    std::string projectId = "tarnovella-local";
    std::shared_ptr<FaultInjector> faults;  // shared with the tests that steer it; a new one when null
    // Test seam: runs inside a commit after each write is applied and before the commit is final.
    std::function<void(size_t index)> afterEachWrite;
    // Test seam: runs after each committed step of building a collection's index in the background (or in
    // finishIndexBuildsNow), outside the store's lock, with the documents that build has indexed so far.
    std::function<void(int64_t indexed)> afterIndexStep;
  };

  static Result<std::unique_ptr<EmbeddedDocumentStore>> open(Options options);
  ~EmbeddedDocumentStore() override;

  void get(DocumentPath path, Callback<DocumentSnapshot> done) override;
  void runQuery(Query query, Callback<std::vector<DocumentSnapshot>> done) override;
  void write(std::string operation, std::vector<Write> writes, DoneCallback done) override;
  void runTransaction(TransactionFunction function, DoneCallback done, int maxAttempts = 5) override;
  std::string projectId() const override { return options_.projectId; }
  // Records the indexes of these queries' shapes, for their collections as they are now, and builds them in
  // the background (as it builds any index a query found missing, and what an earlier run left unfinished).
  void prepareQueries(std::vector<Query> queries) override;

  // The same work done on the calling thread (thread-safe); used by tools, benchmarks and tests.
  Result<DocumentSnapshot> getNow(const DocumentPath& path) override;
  Result<std::vector<DocumentSnapshot>> queryNow(const Query& query) override;
  Status commitNow(const std::vector<Write>& writes) override;
  Status runTransactionNow(const TransactionFunction& function, int maxAttempts = 5) override;
  // Builds on the calling thread, a step at a time, every index not built yet (tools, benchmarks and tests).
  Status finishIndexBuildsNow();

  // No call queued or running on the store's workers (tests in virtual time: nothing runs but what waits).
  bool workersIdle() const;

  FaultInjector& faults() { return *faults_; }
  std::shared_ptr<FaultInjector> sharedFaults() const { return faults_; }
  // "projects/<project>/databases/(default)/documents/<path>", as the real service names documents.
  std::string fullName(const DocumentPath& path) const;

 private:
  explicit EmbeddedDocumentStore(Options options);
  Status initialise();
  // Applies the fault rules for `operation` on `paths`, then runs `work` on the worker (or `failWith` the
  // injected error).
  void schedule(const std::string& operation, const std::vector<std::string>& paths, std::function<void()> work,
                std::function<void(Error)> failWith);
  void dispatch(const FaultInjector::Action& action, std::function<void()> work, std::function<void(Error)> failWith);
  // Later reads are served after the writes scheduled before them.
  void closeReadBatch();
  struct ReadBatch;
  void serveReads(const std::shared_ptr<ReadBatch>& batch);
  Result<DocumentSnapshot> getLocked(const DocumentPath& path);
  Status commitLocked(const std::vector<Write>& writes);
  // The highest version and commit time stored, which the next commit's must pass.
  void readLastVersionsLocked();
  // One step of an index build on the worker, then the next one behind the calls sent meanwhile.
  void buildIndexesLater();
  void buildIndexStep();
  // One step of the next index not built; the documents its build has indexed, or -1 when none is left.
  Result<int64_t> buildOneStep();

  Options options_;
  std::shared_ptr<FaultInjector> faults_;
  std::mutex mutex_;
  std::unique_ptr<SqliteDb> db_;
  struct Tables;  // statements, indexes and queries of the open database
  std::unique_ptr<Tables> tables_;
  int64_t lastVersion_ = 0;
  int64_t lastCommitMicros_ = 0;
  bool versionsRead_ = false;  // lastVersion_ and lastCommitMicros_ read from the database (guarded by mutex_)
  std::atomic<bool> closing_{false};
  std::atomic<bool> buildPosted_{false};
  std::mutex readsMutex_;
  std::shared_ptr<ReadBatch> openReads_;  // reads not yet taken by the worker; more may join
  std::shared_ptr<WorkerPool> pool_;
};

}  // namespace tarnovella::cloud
