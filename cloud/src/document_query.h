#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document_indexes.h"
#include "sqlite_db.h"
#include "tarnovella/cloud/document_store.h"
#include "tarnovella/cloud/query.h"

namespace tarnovella::cloud::detail {

// The parts of the index that answers `query`: the fields its equality filters fix (in one order whatever the
// query's), one `in` field, then its ordered fields. None when it names documents by id, or neither filters
// nor orders by a field. `query` is valid (validateQuery); its values do not count.
std::vector<IndexPart> indexPartsOf(const Query& query);

// Answers queries of the document database from its tables: documents named by id are looked up by key;
// otherwise the collection's index for the query's shape gives the candidates in the query's order, or, while
// that index is not built (or the collection has no room for it), the collection is read through. An index a
// query finds missing is recorded then; a small collection's is built at once, a larger one's later (see
// `buildLater`). Before deciding on a document only the fields the
// query filters and orders by are decoded; with a limit only the best documents are kept, and only those are
// decoded whole. Every candidate is checked against every filter, so the answers are those of matchesFilters
// and orderAndLimit over the whole collection. Used under the store's lock only.
class QueryEngine {
 public:
  // `buildLater` is called (under the store's lock) when an index a query wants is left to build.
  QueryEngine(SqliteDb& db, DocumentIndexes& indexes, std::function<void()> buildLater);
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
  std::function<void()> buildLater_;
  SqliteStatement get_, scanUp_, scanDown_;
  std::set<std::string> passedOver_;
};

}  // namespace tarnovella::cloud::detail
