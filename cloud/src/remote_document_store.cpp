#include "tarnovella/cloud/remote_document_store.h"

#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "backoff.h"
#include "fault_dispatch.h"
#include "remote_document_wire.h"
#include "service_address.h"
#include "worker_pool.h"

namespace tarnovella::cloud {

namespace v1 = google::firestore::v1;

namespace {

constexpr const char* kContention = "Too much contention on these documents. Please try again.";
constexpr const char* kReadsBeforeWrites = "Firestore transactions require all reads to be executed before all writes.";

enum class Rpc { BatchGet, RunQuery, Commit, BeginTransaction, Rollback };

using CodeSet = std::initializer_list<grpc::StatusCode>;
constexpr CodeSet kReadRetries = {grpc::StatusCode::DEADLINE_EXCEEDED, grpc::StatusCode::INTERNAL,
                                  grpc::StatusCode::UNAVAILABLE};
constexpr CodeSet kTransactionCallRetries = {grpc::StatusCode::DEADLINE_EXCEEDED, grpc::StatusCode::INTERNAL,
                                             grpc::StatusCode::UNAVAILABLE, grpc::StatusCode::RESOURCE_EXHAUSTED};
// Aborted applies nothing: the service answers it when a write waited too long for a document another client's
// transaction holds ("Transaction lock timeout"), and the client SDK sends such a write again.
constexpr CodeSet kCommitRetries = {grpc::StatusCode::RESOURCE_EXHAUSTED, grpc::StatusCode::UNAVAILABLE,
                                    grpc::StatusCode::ABORTED};
constexpr CodeSet kAbortedOnly = {grpc::StatusCode::ABORTED};
constexpr CodeSet kNoRetries = {};

}  // namespace

// ---- the store ----

struct RemoteDocumentStore::Impl {
  Options options;
  std::string database;  // projects/p/databases/d
  DocumentWire wire;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<v1::Firestore::Stub> stub;
  std::shared_ptr<FaultInjector> faults;
  std::shared_ptr<ServiceHealth> health;
  std::shared_ptr<WorkerPool> pool;

  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::set<grpc::ClientContext*> active;

  explicit Impl(Options o)
      : options(std::move(o)),
        database("projects/" + options.projectId + "/databases/" + options.databaseId),
        wire(database) {
    faults = options.faults ? options.faults : std::make_shared<FaultInjector>();
    health = std::make_shared<ServiceHealth>(
        "database", std::max({options.reads.totalMs, options.commits.totalMs, options.transactionCalls.totalMs}));
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 30'000);
    // Through an outage the connection is tried again at most this far apart (gRPC's own default grows to two
    // minutes, in which calls fail at once although the service may long be back).
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, kMaxReconnectMs);
    auto credentials = options.plainText ? grpc::InsecureChannelCredentials() : grpc::SslCredentials({});
    channel = grpc::CreateCustomChannel(options.host, credentials, args);
    stub = v1::Firestore::NewStub(channel);
    pool = std::make_shared<WorkerPool>(std::max(1, options.workers), "tv-cloud-remote");
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      for (auto* ctx : active) ctx->TryCancel();
    }
    wake.notify_all();
    pool->stop();
  }

  bool stopped() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  // Waits for a back-off; false when the store is closing meanwhile.
  bool sleepFor(int ms) {
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
  }

  // The longest wait of the channel between two tries to connect; and that with gRPC's jitter of a fifth and
  // time for the connection itself.
  static constexpr int kMaxReconnectMs = 2'000;
  static constexpr int kReconnectWaitMs = kMaxReconnectMs * 3 / 2;

  // Before a call's first try, on a connection that is down: a wait on the channel of about its longest
  // reconnection wait, which ends as soon as it is up, or once a try to connect made meanwhile failed (as the
  // first connection to a service that cannot be reached does, so that the call fails, and says so, at once).
  // A call begun once an outage's budget is spent has only that first try, and without it would fail at once
  // on the channel's earlier failure, the connection never tried again, however long the service has been back.
  bool awaitConnection() { return waitForConnection(kReconnectWaitMs, true); }

  // The wait before the next try; false once the store is closed. While the connection is down it is spent
  // waiting on the channel: gRPC moves a reconnection along only while some thread waits on its channel (else
  // each of its steps waits for the channel's next timer, seconds apart), and the wait ends as soon as the
  // connection is up again, so that the call goes through once the service can be reached. On a connection
  // that is up (the service answered with a failure, or did not answer in time) it is the plain wait.
  bool waitBeforeRetry(int ms) {
    if (channel->GetState(false) == GRPC_CHANNEL_READY) return sleepFor(ms);
    return waitForConnection(ms, false);
  }

  // Waits on the channel, asking it to connect, until it is up or `ms` have passed, or with `untilTried` once
  // a try to connect begun meanwhile has failed; false once the store is closed.
  bool waitForConnection(int ms, bool untilTried) {
    const auto until = std::chrono::system_clock::now() + std::chrono::milliseconds(ms);
    bool connecting = false;
    while (true) {
      {
        std::lock_guard lock(mutex);
        if (stopping) return false;
      }
      const grpc_connectivity_state state = channel->GetState(true);
      if (state == GRPC_CHANNEL_READY) return true;
      if (state == GRPC_CHANNEL_CONNECTING) connecting = true;
      if (untilTried && connecting && state == GRPC_CHANNEL_TRANSIENT_FAILURE) return true;
      const auto now = std::chrono::system_clock::now();
      if (now >= until) return true;
      // In slices, so that a close is seen within one.
      channel->WaitForStateChange(state, std::min(until, now + std::chrono::milliseconds(100)));
    }
  }

  // One call with its retries: `attempt` makes the call on a fresh context and gives its status. The retry
  // budget is shared with the other calls of an outage (ServiceHealth): one begun while the service does not
  // answer has what is left of the outage's time.
  template <class Attempt>
  Status call(Rpc rpc, const std::string& routing, const RetryPolicy& policy, CodeSet retryOn, Attempt&& attempt,
              int* attemptsMade = nullptr) {
    const int64_t started = ServiceHealth::nowMs();
    Backoff backoff(
        {.initialMs = double(policy.initialMs), .multiplier = policy.multiplier, .maxMs = double(policy.maxMs)});
    bool refreshed = false;
    int attempts = 0;
    if (!awaitConnection()) return fail("cancelled", "The document store was closed.");
    while (true) {
      std::string token;
      if (options.idToken) {
        auto t = options.idToken(false);
        if (!t) return std::unexpected(t.error());
        token = std::move(*t);
      }
      grpc::Status status = once(rpc, routing, policy, token, attempt);
      ++attempts;
      if (attemptsMade) *attemptsMade = attempts;
      if (status.ok()) {
        health->answered();
        return {};
      }
      if (stopped()) return fail("cancelled", "The document store was closed.");
      const auto code = status.error_code();
      const bool answered = !noAnswer(code);
      if (answered) health->answered();
      if (code == grpc::StatusCode::UNAUTHENTICATED && options.idToken && !refreshed) {
        // An expired or revoked token: one new token, then the call once more.
        refreshed = true;
        if (auto t = options.idToken(true); !t) return std::unexpected(t.error());
        continue;
      }
      const bool retryable = std::find(retryOn.begin(), retryOn.end(), code) != retryOn.end();
      const int64_t elapsed = ServiceHealth::nowMs() - health->budgetStart(started);
      const int wait = backoff.next();
      const bool givesUp =
          !retryable || (policy.maxAttempts > 0 && attempts >= policy.maxAttempts) || elapsed + wait >= policy.totalMs;
      if (!answered) health->failedTry(toError(status).message, givesUp ? -1 : wait);
      if (givesUp) return std::unexpected(toError(status));
      if (!waitBeforeRetry(wait)) return fail("cancelled", "The document store was closed.");
    }
  }

  // A failure that says nothing came back from the service: none answered in time, or none could be reached.
  static bool noAnswer(grpc::StatusCode code) {
    return code == grpc::StatusCode::UNAVAILABLE || code == grpc::StatusCode::DEADLINE_EXCEEDED;
  }

  template <class Attempt>
  grpc::Status once(Rpc rpc, const std::string& routing, const RetryPolicy& policy, const std::string& token,
                    Attempt& attempt) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(policy.deadlineMs));
    ctx.AddMetadata("google-cloud-resource-prefix", database);
    ctx.AddMetadata("x-goog-request-params",
                    (rpc == Rpc::RunQuery ? "parent=" : "database=") + encodeRequestParam(routing));
    ctx.AddMetadata("x-goog-api-key", options.apiKey);
    if (!token.empty()) ctx.AddMetadata("authorization", "Bearer " + token);
    {
      std::lock_guard lock(mutex);
      if (stopping) return grpc::Status(grpc::StatusCode::CANCELLED, "The document store was closed.");
      active.insert(&ctx);
    }
    grpc::Status status = attempt(ctx);
    std::lock_guard lock(mutex);
    active.erase(&ctx);
    return status;
  }

  // ---- reads ----

  // Every document of `paths`, in that order, read at once (inside `transaction` when one is given).
  Result<std::vector<DocumentSnapshot>> batchGet(const std::vector<DocumentPath>& paths,
                                                 const std::string& transaction = {}) {
    v1::BatchGetDocumentsRequest request;
    request.set_database(database);
    for (const auto& p : paths) request.add_documents(wire.name(p));
    if (!transaction.empty()) request.set_transaction(transaction);
    std::map<std::string, Result<DocumentSnapshot>> answers;
    auto attempt = [&](grpc::ClientContext& ctx) {
      answers.clear();
      auto reader = stub->BatchGetDocuments(&ctx, request);
      v1::BatchGetDocumentsResponse response;
      while (reader->Read(&response)) {
        if (response.has_found()) {
          answers.insert_or_assign(response.found().name(), wire.snapshotOf(response.found()));
        } else if (response.result_case() == v1::BatchGetDocumentsResponse::kMissing) {
          answers.insert_or_assign(response.missing(), Result<DocumentSnapshot>());
        }
      }
      return reader->Finish();
    };
    if (auto ok = call(Rpc::BatchGet, database, options.reads, kReadRetries, attempt); !ok)
      return std::unexpected(ok.error());
    // The answers come in no set order: they are matched by name.
    std::vector<DocumentSnapshot> out;
    out.reserve(paths.size());
    for (const auto& p : paths) {
      auto it = answers.find(wire.name(p));
      if (it == answers.end()) return fail(db_code::kInternal, "The service gave no answer for " + wire.name(p));
      if (!it->second) return std::unexpected(it->second.error());
      DocumentSnapshot snap = it->second->exists ? std::move(*it->second) : DocumentSnapshot{};
      snap.path = p;
      out.push_back(std::move(snap));
    }
    return out;
  }

  Result<DocumentSnapshot> get(const DocumentPath& path, const std::string& transaction = {}) {
    auto docs = batchGet({path}, transaction);
    if (!docs) return std::unexpected(docs.error());
    return std::move(docs->front());
  }

  Result<std::vector<DocumentSnapshot>> runQuery(const Query& query, const std::string& transaction = {}) {
    auto request = wire.queryRequest(query, transaction);
    if (!request) return std::unexpected(request.error());
    if (query.limit && *query.limit == 0) return std::vector<DocumentSnapshot>{};
    std::vector<DocumentSnapshot> docs;
    Status converted;
    auto attempt = [&](grpc::ClientContext& ctx) {
      docs.clear();
      converted = {};
      auto reader = stub->RunQuery(&ctx, *request);
      v1::RunQueryResponse response;
      while (reader->Read(&response)) {
        // Answers without a document only tell progress.
        if (!response.has_document()) continue;
        auto snap = wire.snapshotOf(response.document());
        if (!snap) {
          converted = std::unexpected(snap.error());
          ctx.TryCancel();
          break;
        }
        docs.push_back(std::move(*snap));
      }
      return reader->Finish();
    };
    auto ok = call(Rpc::RunQuery, request->parent(), options.reads, kReadRetries, attempt);
    if (!converted) return std::unexpected(converted.error());
    if (!ok) return std::unexpected(ok.error());
    return docs;
  }

  // ---- writes ----

  // A batch that came back already-exists after it was sent again may have been stored by the first try,
  // whose answer was lost: it counts as done when every document it wrote holds what it wrote.
  bool batchIsStored(const std::vector<Write>& writes) {
    std::map<DocumentPath, const Write*> last;
    for (const auto& w : writes)
      if (w.kind != Write::Kind::Verify) last[w.path] = &w;
    std::vector<DocumentPath> paths;
    for (const auto& [path, w] : last) paths.push_back(path);
    auto docs = batchGet(paths);
    if (!docs) return false;
    for (size_t i = 0; i < paths.size(); ++i) {
      const Write& w = *last[paths[i]];
      const DocumentSnapshot& doc = (*docs)[i];
      if (w.kind == Write::Kind::Delete) {
        if (doc.exists) return false;
        continue;
      }
      if (!doc.exists) return false;
      if (w.kind == Write::Kind::Set) {
        if (!sameValue(Value(doc.data), Value(w.data))) return false;
        continue;
      }
      std::vector<FieldPath> fields;
      if (w.kind == Write::Kind::Merge) {
        std::vector<std::string> prefix;
        leafPaths(w.data, prefix, fields);
      }
      for (const auto& f : fields) {
        const Value* want = lookupField(w.data, f);
        const Value* have = lookupField(doc.data, f);
        if (!want || !have || !sameValue(*want, *have)) return false;
      }
      if (w.kind == Write::Kind::Update)
        for (const auto& [key, value] : w.data) {
          const Value* have = lookupField(doc.data, FieldPath::parse(key).value_or(FieldPath{}));
          if (!have || !sameValue(*have, value)) return false;
        }
    }
    return true;
  }

  Status commit(const std::vector<Write>& writes) {
    if (auto ok = validateWriteBatch(writes); !ok) return ok;
    if (writes.empty()) return {};
    const bool verifies =
        std::any_of(writes.begin(), writes.end(), [](const Write& w) { return w.kind == Write::Kind::Verify; });
    if (verifies) return commitVerified(writes);
    auto request = wire.commitRequest(writes, {});
    if (!request) return std::unexpected(request.error());
    v1::CommitResponse response;
    auto attempt = [&](grpc::ClientContext& ctx) { return stub->Commit(&ctx, *request, &response); };
    // Sending a batch again is safe while it holds no transforms: a second application changes nothing.
    // One with server times is sent again only after aborted, which stored nothing, since a second one
    // after a lost answer would change what the first stored.
    const bool transforms =
        std::any_of(writes.begin(), writes.end(), [](const Write& w) { return !w.serverTimes.empty(); });
    int attempts = 0;
    auto ok =
        call(Rpc::Commit, database, options.commits, transforms ? kAbortedOnly : kCommitRetries, attempt, &attempts);
    if (!ok && attempts > 1 && ok.error().code == db_code::kAlreadyExists && batchIsStored(writes)) return {};
    return ok;
  }

  // A commit with checks of earlier reads: the transactions of the application's client SDK, which reads
  // without locks and checks at the commit (as the vendor's mobile, web and C++ SDKs do, whatever the database's
  // concurrency mode). A document read and then written carries its check as that write's precondition (its
  // update time, or that it does not exist), so the commit is one call that holds no lock; a document only
  // read is checked inside a server transaction, which reads it (the service locks it for that moment) and
  // commits or rolls back.
  Status commitVerified(const std::vector<Write>& writes) {
    if (auto folded = foldChecks(writes)) return commitFolded(*folded, writes);
    return commitInTransaction(writes);
  }

  // The writes with every check folded into the first write of its document; none when a document is only
  // read or its write's own precondition cannot carry the check.
  static std::optional<std::vector<Write>> foldChecks(const std::vector<Write>& writes) {
    std::map<DocumentPath, int64_t> checks;
    for (const auto& w : writes)
      if (w.kind == Write::Kind::Verify && !checks.emplace(w.path, w.precondition.version).second &&
          checks[w.path] != w.precondition.version)
        return std::nullopt;
    std::vector<Write> out;
    std::set<DocumentPath> folded;
    for (const auto& w : writes) {
      if (w.kind == Write::Kind::Verify) continue;
      out.push_back(w);
      const auto check = checks.find(w.path);
      if (check == checks.end() || !folded.insert(w.path).second) continue;
      const int64_t version = check->second;
      Precondition& p = out.back().precondition;
      switch (p.kind) {
        case Precondition::Kind::None:
          if (w.kind == Write::Kind::Delete && version == 0) return std::nullopt;
          p = Precondition{Precondition::Kind::Version, version};
          break;
        case Precondition::Kind::MustExist:
          if (version == 0) return std::nullopt;
          p = Precondition{Precondition::Kind::Version, version};
          break;
        case Precondition::Kind::MustNotExist:
          if (version != 0) return std::nullopt;
          break;
        case Precondition::Kind::Version:
          if (p.version != version) return std::nullopt;
          break;
      }
    }
    if (folded.size() != checks.size()) return std::nullopt;
    return out;
  }

  // The checks failed when a document read has changed since: the refusal is then the transaction's conflict.
  bool readsChanged(const std::vector<Write>& writes) {
    std::vector<DocumentPath> paths;
    std::vector<int64_t> versions;
    for (const auto& w : writes)
      if (w.kind == Write::Kind::Verify) {
        paths.push_back(w.path);
        versions.push_back(w.precondition.version);
      }
    auto docs = batchGet(paths);
    if (!docs) return false;
    for (size_t i = 0; i < paths.size(); ++i)
      if ((*docs)[i].version != versions[i]) return true;
    return false;
  }

  Status commitFolded(const std::vector<Write>& folded, const std::vector<Write>& writes) {
    auto request = wire.commitRequest(folded, {});
    if (!request) return std::unexpected(request.error());
    v1::CommitResponse response;
    auto attempt = [&](grpc::ClientContext& ctx) { return stub->Commit(&ctx, *request, &response); };
    // Never sent again by itself, as a transaction's commit: after a failure the whole transaction runs again.
    auto ok = call(Rpc::Commit, database, options.commits, kNoRetries, attempt);
    if (ok) return ok;
    const auto& code = ok.error().code;
    if (code == db_code::kAborted) return fail(db_code::kAborted, kContention);
    // A stale update time answers failed-precondition; a document made or deleted since it was read,
    // already-exists or not-found. Only a changed read makes it a conflict: a write's own refusal stays.
    if ((code == db_code::kFailedPrecondition || code == db_code::kAlreadyExists || code == db_code::kNotFound) &&
        readsChanged(writes))
      return fail(db_code::kAborted, kContention);
    return ok;
  }

  Status commitInTransaction(const std::vector<Write>& writes) {
    auto transaction = begin({});
    if (!transaction) return std::unexpected(transaction.error());
    std::vector<DocumentPath> checked;
    std::vector<int64_t> versions;
    for (const auto& w : writes)
      if (w.kind == Write::Kind::Verify) {
        checked.push_back(w.path);
        versions.push_back(w.precondition.version);
      }
    auto docs = batchGet(checked, *transaction);
    if (!docs) {
      rollback(*transaction);
      return std::unexpected(docs.error());
    }
    for (size_t i = 0; i < checked.size(); ++i)
      if ((*docs)[i].version != versions[i]) {
        rollback(*transaction);
        return fail(db_code::kAborted, kContention);
      }
    return commitTransaction(writes, *transaction);
  }

  Result<std::string> begin(const std::string& retrying) {
    v1::BeginTransactionRequest request;
    request.set_database(database);
    auto* rw = request.mutable_options()->mutable_read_write();
    if (!retrying.empty()) rw->set_retry_transaction(retrying);
    v1::BeginTransactionResponse response;
    auto attempt = [&](grpc::ClientContext& ctx) { return stub->BeginTransaction(&ctx, request, &response); };
    if (auto ok = call(Rpc::BeginTransaction, database, options.transactionCalls, kTransactionCallRetries, attempt);
        !ok)
      return std::unexpected(ok.error());
    return response.transaction();
  }

  // Best effort: a transaction the service has already ended refuses it, which changes nothing.
  void rollback(const std::string& transaction) {
    v1::RollbackRequest request;
    request.set_database(database);
    request.set_transaction(transaction);
    google::protobuf::Empty response;
    auto attempt = [&](grpc::ClientContext& ctx) { return stub->Rollback(&ctx, request, &response); };
    (void)call(Rpc::Rollback, database, options.transactionCalls, kTransactionCallRetries, attempt);
  }

  // A transaction's commit is never sent again by itself: after a failure the whole transaction runs again.
  Status commitTransaction(const std::vector<Write>& writes, const std::string& transaction) {
    auto request = wire.commitRequest(writes, transaction);
    if (!request) {
      rollback(transaction);
      return std::unexpected(request.error());
    }
    v1::CommitResponse response;
    auto attempt = [&](grpc::ClientContext& ctx) { return stub->Commit(&ctx, *request, &response); };
    auto ok = call(Rpc::Commit, database, options.commits, kNoRetries, attempt);
    if (!ok) rollback(transaction);
    return ok;
  }

  Status runTransaction(const TransactionFunction& function, int maxAttempts);
};

namespace {

// One attempt of a transaction: reads without locks, each document's version kept for the check at the commit.
class RemoteTransaction final : public Transaction {
 public:
  explicit RemoteTransaction(RemoteDocumentStore::Impl& store) : store_(store) {}

  Result<DocumentSnapshot> get(const DocumentPath& path) override {
    if (!writes_.empty()) return fail(db_code::kInvalidArgument, kReadsBeforeWrites);
    auto snap = store_.get(path);
    if (snap && !std::any_of(reads_.begin(), reads_.end(), [&](const auto& r) { return r.first == path; }))
      reads_.emplace_back(path, snap->version);
    return snap;
  }
  void set(const DocumentPath& path, Map data, bool merge) override {
    writes_.push_back(merge ? Write::merge(path, std::move(data)) : Write::set(path, std::move(data)));
  }
  void update(const DocumentPath& path, Map fieldPaths) override {
    writes_.push_back(Write::update(path, std::move(fieldPaths)));
  }
  void remove(const DocumentPath& path) override { writes_.push_back(Write::remove(path)); }

  const std::vector<Write>& writes() const { return writes_; }
  std::vector<Write> commitWrites() const {
    std::vector<Write> all;
    for (const auto& [path, version] : reads_) all.push_back(Write::verify(path, version));
    all.insert(all.end(), writes_.begin(), writes_.end());
    return all;
  }

 private:
  RemoteDocumentStore::Impl& store_;
  std::vector<std::pair<DocumentPath, int64_t>> reads_;
  std::vector<Write> writes_;
};

}  // namespace

Status RemoteDocumentStore::Impl::runTransaction(const TransactionFunction& function, int maxAttempts) {
  Status last = fail(db_code::kAborted, kContention);
  // A quarter's jitter, so that the clients that met on one document do not meet again.
  Backoff backoff({.initialMs = double(options.transactionBackoffMs),
                   .multiplier = 1.5,
                   .maxMs = double(options.transactionMaxBackoffMs),
                   .shrinkBy = 0.25});
  for (int attempt = 0; attempt < std::max(1, maxAttempts); ++attempt) {
    if (attempt > 0 && !sleepFor(backoff.next())) return fail("cancelled", "The document store was closed.");
    RemoteTransaction tx(*this);
    if (auto ok = function(tx); !ok) return ok;
    if (auto ok = validateWriteBatch(tx.writes()); !ok) return ok;
    if (tx.writes().empty()) return {};  // nothing to write: the reads end here
    last = commitVerified(tx.commitWrites());
    if (last || last.error().code != db_code::kAborted) return last;
  }
  return last;
}

RemoteDocumentStore::RemoteDocumentStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RemoteDocumentStore::~RemoteDocumentStore() {
  impl_->faults->dropParked(this);
  impl_.reset();
}

Result<std::unique_ptr<RemoteDocumentStore>> RemoteDocumentStore::open(Options options) {
  if (auto ok = validate(options); !ok) return std::unexpected(ok.error());
  return std::unique_ptr<RemoteDocumentStore>(new RemoteDocumentStore(std::make_unique<Impl>(std::move(options))));
}

std::string RemoteDocumentStore::projectId() const { return impl_->options.projectId; }
FaultInjector& RemoteDocumentStore::faults() { return *impl_->faults; }
std::shared_ptr<ServiceHealth> RemoteDocumentStore::health() const { return impl_->health; }
std::string RemoteDocumentStore::databaseName() const { return impl_->database; }
std::string RemoteDocumentStore::fullName(const DocumentPath& path) const { return impl_->wire.name(path); }

Result<DocumentSnapshot> RemoteDocumentStore::getNow(const DocumentPath& path) { return impl_->get(path); }
Result<std::vector<DocumentSnapshot>> RemoteDocumentStore::queryNow(const Query& query) {
  return impl_->runQuery(query);
}
Status RemoteDocumentStore::commitNow(const std::vector<Write>& writes) { return impl_->commit(writes); }
Status RemoteDocumentStore::runTransactionNow(const TransactionFunction& function, int maxAttempts) {
  return impl_->runTransaction(function, maxAttempts);
}

namespace {

// Answers a call unless the store closed while it ran (a closing store drops its calls, as the embedded one).
template <class R>
void answer(RemoteDocumentStore::Impl& impl, const std::function<void(R)>& done, R result) {
  if (impl.stopped()) return;
  done(std::move(result));
}

}  // namespace

void RemoteDocumentStore::get(DocumentPath path, Callback<DocumentSnapshot> done) {
  auto shared = std::make_shared<Callback<DocumentSnapshot>>(std::move(done));
  Impl* impl = impl_.get();
  const std::vector<std::string> paths{path.toString()};
  dispatchWithFaults(
      *impl->faults, this, impl->pool, "get", paths,
      [impl, path = std::move(path), shared] { answer(*impl, *shared, impl->get(path)); },
      [shared](Error e) { (*shared)(std::unexpected(std::move(e))); });
}

void RemoteDocumentStore::runQuery(Query query, Callback<std::vector<DocumentSnapshot>> done) {
  auto shared = std::make_shared<Callback<std::vector<DocumentSnapshot>>>(std::move(done));
  Impl* impl = impl_.get();
  const std::vector<std::string> paths{query.collection.toString()};
  dispatchWithFaults(
      *impl->faults, this, impl->pool, "query", paths,
      [impl, query = std::move(query), shared] { answer(*impl, *shared, impl->runQuery(query)); },
      [shared](Error e) { (*shared)(std::unexpected(std::move(e))); });
}

void RemoteDocumentStore::write(std::string operation, std::vector<Write> writes, DoneCallback done) {
  auto shared = std::make_shared<DoneCallback>(std::move(done));
  Impl* impl = impl_.get();
  std::vector<std::string> paths;
  paths.reserve(writes.size());
  for (const auto& w : writes) paths.push_back(w.path.toString());
  dispatchWithFaults(
      *impl->faults, this, impl->pool, operation, paths,
      [impl, writes = std::move(writes), shared] { answer(*impl, *shared, impl->commit(writes)); },
      [shared](Error e) { (*shared)(std::unexpected(std::move(e))); });
}

void RemoteDocumentStore::runTransaction(TransactionFunction function, DoneCallback done, int maxAttempts) {
  auto shared = std::make_shared<DoneCallback>(std::move(done));
  Impl* impl = impl_.get();
  dispatchWithFaults(
      *impl->faults, this, impl->pool, "transaction", {},
      [impl, function = std::move(function), shared, maxAttempts] {
        answer(*impl, *shared, impl->runTransaction(function, maxAttempts));
      },
      [shared](Error e) { (*shared)(std::unexpected(std::move(e))); });
}

}  // namespace tarnovella::cloud

// The library's entry for programs that load it only once the remote backend is chosen
// (remote_document_library.cpp); the one name it exports for them.
extern "C" __attribute__((visibility("default"))) void tv_open_remote_document_store(
    tarnovella::cloud::RemoteDocumentStore::Options* options,
    tarnovella::cloud::Result<tarnovella::cloud::OpenedRemoteDocuments>* opened) {
  using namespace tarnovella::cloud;
  auto store = RemoteDocumentStore::open(std::move(*options));
  if (!store) {
    *opened = std::unexpected(std::move(store.error()));
    return;
  }
  OpenedRemoteDocuments out;
  out.health = (*store)->health();
  out.store = std::move(*store);
  *opened = std::move(out);
}
