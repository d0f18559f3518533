#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tarnovella {

// The few document operations the account feature needs, in one small seam. The program's implementation
// sits on the cloud document database client; tests may put a failing or hanging one in its place.
// Every operation reports an error by throwing (std::exception); the data source turns it into a failure.
class AccountDocumentStore {
 public:
  using Map = nlohmann::ordered_json;

  struct Document {
    QString id;
    Map data;
  };

  struct Write {
    QString collection;
    QString id;
    Map data;
  };

  // A search of findFirstWhereEqual: the collection and the field.
  struct Lookup {
    QString collection;
    QString field;
  };

  virtual ~AccountDocumentStore() = default;

  // First document of the collection whose field equals the text exactly (limit 1).
  virtual QCoro::Task<std::optional<Document>> findFirstWhereEqual(QString collection, QString field,
                                                                   QString value) = 0;
  // The document's data, none when it does not exist.
  virtual QCoro::Task<std::optional<Map>> get(QString collection, QString id) = 0;
  // Writes every document or none; each write fails the batch when its document already exists.
  virtual QCoro::Task<void> createAll(std::vector<Write> writes) = 0;
  virtual QCoro::Task<void> remove(QString collection, QString id) = 0;
};

}  // namespace tarnovella
