#pragma once

#include "features/authentication/data/datasources/account_document_store.h"

#include <memory>
#include <vector>

namespace tarnovella {

class CloudFirestore;
class CloudQuery;

// The account documents on the cloud document database client. Cloud errors are thrown as they come
// (CloudException, "[<plugin>/<code>] <message>").
class CloudAccountDocumentStore final : public AccountDocumentStore {
 public:
  explicit CloudAccountDocumentStore(CloudFirestore* firestore);

  QCoro::Task<std::optional<Document>> findFirstWhereEqual(QString collection, QString field, QString value) override;
  QCoro::Task<std::optional<Map>> get(QString collection, QString id) override;
  QCoro::Task<void> createAll(std::vector<Write> writes) override;
  QCoro::Task<void> remove(QString collection, QString id) override;

  // The queries findFirstWhereEqual sends for these searches, their values standing for any.
  static std::vector<CloudQuery> queriesOf(CloudFirestore& db, const std::vector<Lookup>& lookups);

 private:
  CloudFirestore* firestore;
};

// The store over the default app's client, for the service container.
std::shared_ptr<AccountDocumentStore> makeCloudAccountDocumentStore(CloudFirestore* firestore);

}  // namespace tarnovella
