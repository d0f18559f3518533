#pragma once

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

#include "core/cloud/cloud_values.h"

namespace tarnovella {

class CloudFirestore;
class CollectionReference;

// The special field path of a document's id, for queries such as "document id in [...]".
struct FieldPath {
  static QString documentId() { return QStringLiteral("__name__"); }
};

// Values that the database fills in when it commits a write.
struct FieldValue {
  // The commit's time, stored as a timestamp. Allowed as a field value (also inside maps) of set, update and
  // batched writes; refused inside lists and in queries.
  static CloudValue serverTimestamp() { return engine::ExtensionValue{cloud_tags::kServerTimestamp, CloudValue()}; }
};

struct SetOptions {
  // Deep merge: maps are merged key by key, other values replaced; fields not given stay.
  bool merge = false;
};

class DocumentReference {
 public:
  DocumentReference() = default;
  DocumentReference(CloudFirestore* db, QString path) : db_(db), path_(std::move(path)) {}

  QString id() const { return path_.section('/', -1); }
  const QString& path() const { return path_; }
  CollectionReference parent() const;
  CollectionReference collection(const QString& collectionPath) const;

  QCoro::Task<class DocumentSnapshot> get() const;
  // Replaces the document (or, with merge, merges into it).
  QCoro::Task<void> set(CloudMap data, SetOptions options = {}) const;
  // Changes the given fields ("a.b" reaches into maps); a missing document fails with "not-found".
  QCoro::Task<void> update(CloudMap data) const;
  // Deleting a missing document is no error.
  QCoro::Task<void> remove() const;

  bool operator==(const DocumentReference& o) const { return path_ == o.path_; }

  // Why this reference names no document (an id that is empty, "." or ".." or has a "/"); empty when valid.
  // Every call on such a reference fails with "invalid-argument" and sends nothing.
  const QString& invalidReason() const { return invalid_; }

 private:
  friend class CollectionReference;
  CloudFirestore* db_ = nullptr;
  QString path_;
  QString invalid_;
};

class DocumentSnapshot {
 public:
  DocumentReference reference;
  bool exists = false;
  CloudMap data;  // empty when the document does not exist
  qint64 version = 0;
  std::optional<CloudTimestamp> createTime;
  std::optional<CloudTimestamp> updateTime;

  QString id() const { return reference.id(); }
  // The value at a dotted field path, or null when absent.
  const CloudValue* get(const QString& field) const { return lookupField(data, field); }
};

struct QuerySnapshot {
  std::vector<DocumentSnapshot> docs;
  bool empty() const { return docs.empty(); }
  size_t size() const { return docs.size(); }
};

class CloudQuery {
 public:
  CloudQuery() = default;
  CloudQuery(CloudFirestore* db, QString collectionPath) : db_(db), collection_(std::move(collectionPath)) {}

  // op: "==", "!=", "<", "<=", ">", ">=", "array-contains", "array-contains-any", "in", "not-in".
  CloudQuery where(const QString& field, const QString& op, CloudValue value) const;
  CloudQuery whereEqualTo(const QString& field, CloudValue value) const { return where(field, "==", std::move(value)); }
  CloudQuery whereIn(const QString& field, CloudList values) const {
    return where(field, "in", CloudValue(std::move(values)));
  }
  CloudQuery whereArrayContains(const QString& field, CloudValue value) const {
    return where(field, "array-contains", std::move(value));
  }
  CloudQuery orderBy(const QString& field, bool descending = false) const;
  CloudQuery limit(qint64 count) const;

  QCoro::Task<QuerySnapshot> get() const;

  // The query as it travels to the plug-in.
  CloudValue toValue() const;

 protected:
  CloudFirestore* db_ = nullptr;
  QString collection_;
  CloudList filters_;
  CloudList order_;
  std::optional<qint64> limit_;
};

class CollectionReference : public CloudQuery {
 public:
  CollectionReference() = default;
  CollectionReference(CloudFirestore* db, QString path) : CloudQuery(db, std::move(path)) {}

  QString id() const { return collection_.section('/', -1); }
  const QString& path() const { return collection_; }
  // The document `id`; a new random id (20 letters and digits) when empty.
  DocumentReference doc(const QString& id = {}) const;
  // Stores the data under a new id.
  QCoro::Task<DocumentReference> add(CloudMap data) const;
};

// Writes that are stored together or not at all.
class WriteBatch {
 public:
  explicit WriteBatch(CloudFirestore* db) : db_(db) {}
  WriteBatch& set(const DocumentReference& ref, CloudMap data, SetOptions options = {});
  // A set that fails the batch with "already-exists" when the document exists.
  WriteBatch& create(const DocumentReference& ref, CloudMap data);
  WriteBatch& update(const DocumentReference& ref, CloudMap data);
  WriteBatch& remove(const DocumentReference& ref);
  size_t size() const { return writes_.size(); }
  QCoro::Task<void> commit() const;

 private:
  void add(const DocumentReference& ref, CloudValue write);
  QString invalid_;
  friend class CloudTransaction;
  friend class CloudFirestore;
  CloudFirestore* db_;
  CloudList writes_;
};

// Reads first, then writes; the writes are committed only when nothing read has changed meanwhile.
class CloudTransaction {
 public:
  explicit CloudTransaction(CloudFirestore* db) : db_(db), writes_(db) {}
  QCoro::Task<DocumentSnapshot> get(DocumentReference ref);
  CloudTransaction& set(const DocumentReference& ref, CloudMap data, SetOptions options = {});
  CloudTransaction& update(const DocumentReference& ref, CloudMap data);
  CloudTransaction& remove(const DocumentReference& ref);

 private:
  friend class CloudFirestore;
  CloudFirestore* db_;
  WriteBatch writes_;
  std::vector<std::pair<QString, qint64>> reads_;
};

// The document database client of the default cloud app, over the "tarnovella/cloud_db/*" channels.
class CloudFirestore {
 public:
  // Uses the application's messenger (AppContext) at each call.
  static CloudFirestore& instance();
  // A client on a messenger of its own (tests).
  explicit CloudFirestore(engine::Messenger messenger = {});

  CollectionReference collection(const QString& path) { return CollectionReference(this, path); }
  DocumentReference doc(const QString& path) { return DocumentReference(this, path); }
  WriteBatch batch() { return WriteBatch(this); }

  // Runs `body` and commits its writes; a conflict runs it again (at most maxAttempts times in all), after
  // which the error "aborted" is thrown. An exception of `body` ends the transaction without writing.
  QCoro::Task<void> runTransaction(std::function<QCoro::Task<void>(CloudTransaction&)> body, int maxAttempts = 5);
  // The queries the application is going to send, their values standing for any (a subcollection's for that
  // subcollection of every document): the embedded database builds their indexes in the background, so that
  // none of them waits for one on a large collection. Answered at once; the remote service's indexes belong
  // to its project.
  QCoro::Task<void> prepareQueries(std::vector<CloudQuery> queries);

  QCoro::Task<CloudValue> call(const char* operation, CloudList arguments);
  static DocumentSnapshot snapshotFromValue(CloudFirestore* db, CloudValue value);

 private:
  engine::Messenger messenger_;
};

}  // namespace tarnovella
