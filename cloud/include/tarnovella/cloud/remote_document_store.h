#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarnovella/cloud/document_store.h"
#include "tarnovella/cloud/fault_injector.h"
#include "tarnovella/cloud/id_token.h"
#include "tarnovella/cloud/service_health.h"

namespace tarnovella::cloud {

// How one kind of call is retried: each call has its deadline; a retryable failure waits `initialMs`, then
// `multiplier` times longer up to `maxMs`, while less than `totalMs` have passed since the first call (or since
// the service stopped answering, when that was earlier: the calls of an outage share its time) and fewer than
// `maxAttempts` calls were made (0: no count limit).
struct RetryPolicy {
  int deadlineMs = 60'000;
  int initialMs = 100;
  double multiplier = 1.3;
  int maxMs = 60'000;
  int totalMs = 600'000;
  int maxAttempts = 0;
};

// The document database of a real cloud project, over its gRPC API. Reads are BatchGetDocuments and RunQuery,
// writes one Commit per batch, transactions BeginTransaction with Commit or Rollback. The service keeps no
// order of map keys: maps come back with their keys sorted. A document's version is its update time in
// microseconds.
class RemoteDocumentStore final : public DocumentStore {
 public:
  struct Options {
    std::string projectId;
    std::string databaseId = "(default)";
    std::string apiKey;
    // "host:port". Plain text is only for a service on this machine (the tests' fake); anything else is TLS.
    std::string host = "firestore.googleapis.com:443";
    bool plainText = false;
    std::shared_ptr<FaultInjector> faults;  // a new one when null
    IdTokenSource idToken;                  // none: no authorization header
    int workers = 8;                        // calls block their worker until the service answers
    RetryPolicy reads{300'000};
    RetryPolicy transactionCalls{60'000};  // BeginTransaction and Rollback
    RetryPolicy commits{60'000};
    // Whole transactions are run again after aborted, waiting from this much, times 1.5 up to the maximum.
    int transactionBackoffMs = 1'000;
    int transactionMaxBackoffMs = 60'000;
  };

  // Checks the settings; nothing is sent until the first call.
  static Result<std::unique_ptr<RemoteDocumentStore>> open(Options options);
  // Why these settings cannot reach a project, as a sentence for the user (nothing when they can).
  static Status validate(const Options& options);
  ~RemoteDocumentStore() override;

  void get(DocumentPath path, Callback<DocumentSnapshot> done) override;
  void runQuery(Query query, Callback<std::vector<DocumentSnapshot>> done) override;
  void write(std::string operation, std::vector<Write> writes, DoneCallback done) override;
  void runTransaction(TransactionFunction function, DoneCallback done, int maxAttempts = 5) override;
  std::string projectId() const override;

  // The same work done on the calling thread (it blocks until the service answers).
  Result<DocumentSnapshot> getNow(const DocumentPath& path) override;
  Result<std::vector<DocumentSnapshot>> queryNow(const Query& query) override;
  Status commitNow(const std::vector<Write>& writes) override;
  Status runTransactionNow(const TransactionFunction& function, int maxAttempts = 5) override;

  FaultInjector& faults();
  // Whether the service answers: the outages its calls meet (they share one retry budget).
  std::shared_ptr<ServiceHealth> health() const;
  // "projects/<project>/databases/<database>".
  std::string databaseName() const;
  std::string fullName(const DocumentPath& path) const;

  struct Impl;  // the connection and the calls, kept out of this header

 private:
  explicit RemoteDocumentStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Percent-encoding of a request parameter value as the vendor's clients do it ("/" becomes %2F; letters,
// digits and "-_.!~*'()" stay).
std::string encodeRequestParam(std::string_view value);

// The remote store and the gRPC stack under it are a library of their own, libtv_remote_documents.so beside the
// program, so that a program on the embedded backend never loads them. A program that calls
// RemoteDocumentStore::open is linked with that library; one that may never need it opens the store here, which
// loads the library at the first call (and keeps it: its threads outlive any one store). A library that cannot be
// loaded is refused with the reason.
struct OpenedRemoteDocuments {
  std::unique_ptr<DocumentStore> store;
  std::shared_ptr<ServiceHealth> health;  // the store's own
};
Result<OpenedRemoteDocuments> openRemoteDocumentStore(RemoteDocumentStore::Options options);

}  // namespace tarnovella::cloud
