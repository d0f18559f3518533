#pragma once

#include <google/firestore/v1/firestore.pb.h>
#include <grpcpp/support/status.h>

#include <string>
#include <vector>

#include "tarnovella/cloud/document_store.h"
#include "tarnovella/cloud/query.h"

namespace tarnovella::cloud {

// The remote document store's side of the service's messages: its values, documents, queries and writes as the
// service reads them and its answers read back, for the documents of one database ("projects/p/databases/d").
class DocumentWire {
 public:
  explicit DocumentWire(std::string database);

  // The document's full name, and the path of one the service names (an error when it names another database's).
  std::string name(const DocumentPath& path) const;
  Result<DocumentPath> pathOf(const std::string& fullName) const;
  Result<DocumentSnapshot> snapshotOf(const google::firestore::v1::Document& doc) const;

  // The query as one RunQuery request (within the transaction, when given); an invalid query is an error.
  Result<google::firestore::v1::RunQueryRequest> queryRequest(const Query& query,
                                                              const std::string& transaction = {}) const;
  // The writes (checks of reads left out) as one Commit request; a batch over the request limit is an error.
  Result<google::firestore::v1::CommitRequest> commitRequest(const std::vector<Write>& writes,
                                                             const std::string& transaction) const;

 private:
  Result<google::firestore::v1::Value> idReference(const CollectionPath& collection, const Value& id) const;
  Status addFilter(const Query& query, const Filter& f, google::firestore::v1::StructuredQuery::Filter& out) const;
  Status addWrite(const Write& w, google::firestore::v1::CommitRequest& request) const;

  std::string database_;
  std::string documents_;  // database_ + "/documents"
};

// The paths of a merge: every leaf of the data, maps entered (an empty map is a leaf: it is set as it is).
void leafPaths(const Map& data, std::vector<std::string>& prefix, std::vector<FieldPath>& out);

// The service's failure as the store's error: the code's name ("unavailable", "aborted", ...) and the service's
// message, or one that names the code.
Error toError(const grpc::Status& status);

}  // namespace tarnovella::cloud
