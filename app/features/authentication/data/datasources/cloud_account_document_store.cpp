/*
 * Carries the account store's operations out on the cloud client, converting between JSON maps and
 * cloud maps on the way in and out. Reads build a query or a document reference, await it and turn
 * the snapshot into an optional, so a missing document is an empty result while an error travels
 * on as an exception. Creates are gathered into one batch and take effect at its commit.
 */
#include "features/authentication/data/datasources/cloud_account_document_store.h"

#include "core/cloud/cloud_firestore.h"

#include <stdexcept>

namespace tarnovella {

namespace {

// Inverse of cloudMapOf(): the map is wrapped in a CloudValue because the conversion works on
// whole values.
AccountDocumentStore::Map mapOf(const CloudMap& data) { return toJson(CloudValue(data)); }

// JSON that converts to anything but a map, such as a list or plain text, throws, since a document
// has to be a map at its top level.
CloudMap cloudMapOf(const AccountDocumentStore::Map& data) {
  CloudValue value = fromJson(data);
  if (auto* map = value.getIf<CloudMap>()) return *map;
  throw std::invalid_argument("document data is not a map");
}

// Shared by the real search and queriesOf(), so the queries listed in advance keep the same shape
// as those sent later.
CloudQuery firstWhereEqual(CloudFirestore& db, const QString& collection, const QString& field, const QString& value) {
  return db.collection(collection).whereEqualTo(field, CloudValue(value.toStdString())).limit(1);
}

}  // namespace

std::vector<CloudQuery> CloudAccountDocumentStore::queriesOf(CloudFirestore& db, const std::vector<Lookup>& lookups) {
  std::vector<CloudQuery> out;
  for (const Lookup& l : lookups) out.push_back(firstWhereEqual(db, l.collection, l.field, {}));
  return out;
}

// A null pointer selects the shared client instance. The client is not owned here and has to
// outlive the store.
CloudAccountDocumentStore::CloudAccountDocumentStore(CloudFirestore* firestore)
    : firestore(firestore ? firestore : &CloudFirestore::instance()) {}

std::shared_ptr<AccountDocumentStore> makeCloudAccountDocumentStore(CloudFirestore* firestore) {
  return std::make_shared<CloudAccountDocumentStore>(firestore);
}

// Named locals throughout: g++ 12 mishandles temporaries built inside a co_await expression.
QCoro::Task<std::optional<AccountDocumentStore::Document>> CloudAccountDocumentStore::findFirstWhereEqual(
    QString collection, QString field, QString value) {
  const CloudQuery query = firstWhereEqual(*firestore, collection, field, value);
  const QuerySnapshot found = co_await query.get();
  if (found.empty()) co_return std::optional<Document>();
  const DocumentSnapshot& first = found.docs.front();
  co_return std::optional<Document>(Document{first.id(), mapOf(first.data)});
}

QCoro::Task<std::optional<AccountDocumentStore::Map>> CloudAccountDocumentStore::get(QString collection, QString id) {
  const DocumentReference ref = firestore->collection(collection).doc(id);
  const DocumentSnapshot snapshot = co_await ref.get();
  if (!snapshot.exists) co_return std::optional<Map>();
  co_return std::optional<Map>(mapOf(snapshot.data));
}

QCoro::Task<void> CloudAccountDocumentStore::createAll(std::vector<Write> writes) {
  WriteBatch batch = firestore->batch();
  // A write whose data is not a map throws in this loop, before the commit, so none of the batch
  // is written.
  for (const Write& write : writes)
    batch.create(firestore->collection(write.collection).doc(write.id), cloudMapOf(write.data));
  co_await batch.commit();
}

QCoro::Task<void> CloudAccountDocumentStore::remove(QString collection, QString id) {
  const DocumentReference ref = firestore->collection(collection).doc(id);
  co_await ref.remove();
}

}  // namespace tarnovella
