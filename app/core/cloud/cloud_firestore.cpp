/*
 * Translates document, query, batch and transaction operations into calls on the
 * "tarnovella/cloud_db/" channels and reads the replies back into snapshots. Single operations and
 * queries go out through CloudFirestore::call() at once, while a WriteBatch collects encoded
 * writes until commit(). A transaction uses such a batch for its writes and also remembers the
 * version of each document it read, which runTransaction() sends along so that the commit can
 * detect a change. References with a bad ID are built without an error and fail when they are
 * used.
 */
#include "core/cloud/cloud_firestore.h"

#include <QRandomGenerator>

#include <iterator>

#include "core/config/app_context.h"

namespace tarnovella {

namespace {

const QString kPlugin = QStringLiteral("cloud_firestore");

std::string text(const QString& s) { return s.toStdString(); }

// Every write carries the same four keys whatever its kind; a delete has empty data, and the
// version is filled in just for "verify".
CloudValue write(const char* kind, const QString& path, CloudMap data = {}, qint64 version = 0) {
  CloudMap m;
  m.append("kind", kind);
  m.append("path", text(path));
  m.append("data", std::move(data));
  m.append("version", int64_t{version});
  return engine::ExtensionValue{cloud_tags::kWrite, std::move(m)};
}

QString newDocumentId() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QString id;
  // bounded(62) gives 0 to 61, which covers the 26 + 26 + 10 characters and leaves out the
  // terminating zero of the array.
  for (int i = 0; i < 20; ++i) id += QChar(kChars[QRandomGenerator::system()->bounded(62)]);
  return id;
}

}  // namespace

CloudFirestore& CloudFirestore::instance() {
  static CloudFirestore db;
  return db;
}

CloudFirestore::CloudFirestore(engine::Messenger messenger) : messenger_(std::move(messenger)) {}

QCoro::Task<CloudValue> CloudFirestore::call(const char* operation, CloudList arguments) {
  // Resolved at each call, so an instance without its own messenger uses whichever one AppContext
  // holds at that moment.
  engine::Messenger messenger = messenger_ ? messenger_ : AppContext::messenger();
  std::string channel = std::string("tarnovella/cloud_db/") + operation;
  co_return co_await callCloudChannel(std::move(messenger), kPlugin, std::move(channel), std::move(arguments));
}

QCoro::Task<void> CloudFirestore::prepareQueries(std::vector<CloudQuery> queries) {
  CloudList shapes;
  shapes.reserve(queries.size());
  for (const auto& q : queries) shapes.push_back(q.toValue());
  // The shapes travel as one argument, a list inside the argument list.
  CloudList args{CloudValue(std::move(shapes))};
  co_await call("prepareQueries", std::move(args));
}

DocumentSnapshot CloudFirestore::snapshotFromValue(CloudFirestore* db, CloudValue value) {
  auto* ext = value.getIf<engine::ExtensionValue>();
  // m points into value, which this function owns, so the data can be moved out of it below. A
  // reply with another tag or payload is an error, whereas a missing or mistyped field further
  // down just leaves the snapshot's default.
  CloudMap* m = ext && ext->tag == cloud_tags::kDocumentSnapshot ? ext->payload->getIf<CloudMap>() : nullptr;
  if (!m) throw CloudException(kPlugin, "internal", "The reply is not a document snapshot.");
  DocumentSnapshot s;
  const auto* path = m->lookup("path");
  s.reference = DocumentReference(db, path && path->asString() ? QString::fromStdString(*path->asString()) : QString());
  if (const auto* exists = m->lookup("exists"); exists && exists->getIf<bool>()) s.exists = *exists->getIf<bool>();
  // Taken, not copied: a record of thousands of nodes is read on the UI thread.
  if (auto data = m->find(CloudValue("data")); data != m->end() && data->second.getIf<CloudMap>())
    s.data = std::move(*data->second.getIf<CloudMap>());
  if (const auto* version = m->lookup("version"); version && version->asInteger()) s.version = *version->asInteger();
  if (const auto* t = m->lookup("createTime")) s.createTime = CloudTimestamp::fromValue(*t);
  if (const auto* t = m->lookup("updateTime")) s.updateTime = CloudTimestamp::fromValue(*t);
  return s;
}

// ---- references ----

namespace {
void checkReference(const DocumentReference& ref) {
  // Runs inside the coroutines before their first call, so nothing is sent for a bad reference and
  // the caller gets the exception when awaiting the task.
  if (!ref.invalidReason().isEmpty()) throw CloudException(kPlugin, "invalid-argument", ref.invalidReason());
}
}  // namespace

// Drops the last segment: "a/b/c/d" gives "a/b/c".
CollectionReference DocumentReference::parent() const { return CollectionReference(db_, path_.section('/', 0, -2)); }

CollectionReference DocumentReference::collection(const QString& collectionPath) const {
  return CollectionReference(db_, path_ + "/" + collectionPath);
}

QCoro::Task<DocumentSnapshot> DocumentReference::get() const {
  checkReference(*this);
  // Copied into the coroutine's frame, because the reference may be a temporary that is gone when
  // the reply arrives. Don't read members after the co_await.
  CloudFirestore* db = db_;
  CloudList args{text(path_)};
  CloudValue reply = co_await db->call("get", std::move(args));
  co_return CloudFirestore::snapshotFromValue(db, std::move(reply));
}

QCoro::Task<void> DocumentReference::set(CloudMap data, SetOptions options) const {
  checkReference(*this);
  CloudList args{text(path_), CloudValue(std::move(data)), options.merge};
  co_await db_->call("set", std::move(args));
}

QCoro::Task<void> DocumentReference::update(CloudMap data) const {
  checkReference(*this);
  CloudList args{text(path_), CloudValue(std::move(data))};
  co_await db_->call("update", std::move(args));
}

QCoro::Task<void> DocumentReference::remove() const {
  checkReference(*this);
  CloudList args{text(path_)};
  co_await db_->call("delete", std::move(args));
}

DocumentReference CollectionReference::doc(const QString& id) const {
  // An empty ID asks for a new random one. A bad ID does not throw here; it marks the reference,
  // and the error surfaces in checkReference() or at the commit of a batch.
  DocumentReference ref(db_, collection_ + "/" + (id.isEmpty() ? newDocumentId() : id));
  if (!id.isEmpty() && (id == "." || id == ".." || id.contains('/') || id.contains(QChar(0))))
    ref.invalid_ =
        "Invalid document ID \"" + id + "\": an ID must not be empty, \".\" or \"..\", and must not contain \"/\".";
  return ref;
}

QCoro::Task<DocumentReference> CollectionReference::add(CloudMap data) const {
  const DocumentReference ref = doc();
  co_await ref.set(std::move(data));
  co_return ref;
}

// ---- queries ----

CloudQuery CloudQuery::where(const QString& field, const QString& op, CloudValue value) const {
  // The builder methods work on a copy, so one base query can be extended in several ways. Filters
  // and orderings add up in call order, while a later limit() replaces the earlier one.
  CloudQuery q = *this;
  q.filters_.push_back(CloudList{text(field), text(op), std::move(value)});
  return q;
}

CloudQuery CloudQuery::orderBy(const QString& field, bool descending) const {
  CloudQuery q = *this;
  q.order_.push_back(CloudList{text(field), descending});
  return q;
}

CloudQuery CloudQuery::limit(qint64 count) const {
  CloudQuery q = *this;
  q.limit_ = count;
  return q;
}

CloudValue CloudQuery::toValue() const {
  CloudMap m;
  m.append("collection", text(collection_));
  m.append("filters", filters_);
  m.append("orderBy", order_);
  // The key is present even without a limit, then with a null value.
  m.append("limit", limit_ ? CloudValue(int64_t{*limit_}) : CloudValue());
  return engine::ExtensionValue{cloud_tags::kQuery, std::move(m)};
}

QCoro::Task<QuerySnapshot> CloudQuery::get() const {
  CloudFirestore* db = db_;
  CloudList args{toValue()};
  CloudValue reply = co_await db->call("query", std::move(args));
  QuerySnapshot out;
  // A reply that is not a list gives an empty result, but one element that is not a snapshot makes
  // the whole query throw.
  if (auto* list = reply.getIf<CloudList>())
    for (auto& d : *list) out.docs.push_back(CloudFirestore::snapshotFromValue(db, std::move(d)));
  co_return out;
}

// ---- batches and transactions ----

void WriteBatch::add(const DocumentReference& ref, CloudValue w) {
  // Keeps the reason of the first bad reference. The write is still stored, but commit() refuses
  // the batch as long as a reason is set.
  if (invalid_.isEmpty()) invalid_ = ref.invalidReason();
  writes_.push_back(std::move(w));
}

WriteBatch& WriteBatch::set(const DocumentReference& ref, CloudMap data, SetOptions options) {
  add(ref, write(options.merge ? "merge" : "set", ref.path(), std::move(data)));
  return *this;
}

WriteBatch& WriteBatch::create(const DocumentReference& ref, CloudMap data) {
  add(ref, write("create", ref.path(), std::move(data)));
  return *this;
}

WriteBatch& WriteBatch::update(const DocumentReference& ref, CloudMap data) {
  add(ref, write("update", ref.path(), std::move(data)));
  return *this;
}

WriteBatch& WriteBatch::remove(const DocumentReference& ref) {
  add(ref, write("delete", ref.path()));
  return *this;
}

QCoro::Task<void> WriteBatch::commit() const {
  // One bad reference fails the whole batch before anything is sent.
  if (!invalid_.isEmpty()) throw CloudException(kPlugin, "invalid-argument", invalid_);
  // The writes are copied, so the batch keeps them and a second commit() would send them again.
  CloudList args{CloudValue(writes_)};
  co_await db_->call("commit", std::move(args));
}

// The reference is taken by value so that it lives in the coroutine's frame and ref.path() is
// still valid after the await.
QCoro::Task<DocumentSnapshot> CloudTransaction::get(DocumentReference ref) {
  if (writes_.size() > 0)
    throw CloudException(kPlugin, "invalid-argument",
                         "Firestore transactions require all reads to be executed before all writes.");
  DocumentSnapshot s = co_await ref.get();
  bool seen = false;
  for (const auto& r : reads_) seen = seen || r.first == ref.path();
  // The first version read of a path is the one that counts. If a document is read at version 5
  // and again at version 7, the commit still verifies 5 and so notices the change between the
  // reads.
  if (!seen) reads_.emplace_back(ref.path(), s.version);
  co_return s;
}

CloudTransaction& CloudTransaction::set(const DocumentReference& ref, CloudMap data, SetOptions options) {
  writes_.set(ref, std::move(data), options);
  return *this;
}

CloudTransaction& CloudTransaction::update(const DocumentReference& ref, CloudMap data) {
  writes_.update(ref, std::move(data));
  return *this;
}

CloudTransaction& CloudTransaction::remove(const DocumentReference& ref) {
  writes_.remove(ref);
  return *this;
}

QCoro::Task<void> CloudFirestore::runTransaction(std::function<QCoro::Task<void>(CloudTransaction&)> body,
                                                 int maxAttempts) {
  for (int attempt = 1;; ++attempt) {
    // Each attempt starts with a fresh transaction and runs the body again, so the body must be
    // fit to run several times. An exception thrown by the body itself is outside the try below
    // and ends everything without a retry.
    CloudTransaction tx(this);
    co_await body(tx);
    // The reads are checked at the commit: a document changed since it was read aborts the whole commit.
    if (!tx.writes_.invalid_.isEmpty()) throw CloudException(kPlugin, "invalid-argument", tx.writes_.invalid_);
    CloudList writes;
    // The checks come before the writes: one document read at version 4 and one update give a
    // "verify" with 4, then the "update". A transaction that only reads still commits its checks.
    for (const auto& [path, version] : tx.reads_) writes.push_back(write("verify", path, {}, version));
    // Moved, not copied: a write can hold a whole record of thousands of nodes.
    writes.insert(writes.end(), std::make_move_iterator(tx.writes_.writes_.begin()),
                  std::make_move_iterator(tx.writes_.writes_.end()));
    bool retry = false;
    try {
      // Not a braced list, which would copy the writes.
      CloudList args;
      args.push_back(CloudValue(std::move(writes)));
      co_await call("commit", std::move(args));
    } catch (const CloudException& e) {
      // Just "aborted" leads to another attempt. With maxAttempts 3, the first two aborts are
      // retried and the third is thrown to the caller; with 0 or less the body still runs once.
      if (e.code() != "aborted" || attempt >= maxAttempts) throw;
      retry = true;
    }
    if (!retry) co_return;
  }
}

}  // namespace tarnovella
