#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document_indexes.h"
#include "sqlite_db.h"
#include "tarnovella/cloud/document_store.h"
#include "tarnovella/cloud/query.h"

namespace tarnovella::cloud::detail {

// Answers queries of the document database from its tables: documents named by id are looked up by key;
// otherwise an index of the collection (made on first need) gives the candidates in the query's order, or,
// when no index fits, the collection is read through. Before deciding on a document only the fields the
// query filters and orders by are decoded; with a limit only the best documents are kept, and only those are
// decoded whole. Every candidate is checked against every filter, so the answers are those of matchesFilters
// and orderAndLimit over the whole collection. Used under the store's lock only.
class QueryEngine {
 public:
  QueryEngine(SqliteDb& db, DocumentIndexes& indexes);
  ~QueryEngine();
  Status open();
  // `query` is valid (validateQuery).
  Result<std::vector<DocumentSnapshot>> run(const Query& query);

 private:
  struct Plan;
  struct Run;
  Plan plan(const Query& query) const;
  // Says once per document why a query passed over it.
  void passOver(const std::string& path, const std::string& why);

  SqliteDb& db_;
  DocumentIndexes& indexes_;
  SqliteStatement get_, scanUp_, scanDown_;
  std::set<std::string> passedOver_;
};

}  // namespace tarnovella::cloud::detail
