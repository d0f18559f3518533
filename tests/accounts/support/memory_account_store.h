#pragma once

#include "features/authentication/data/datasources/account_document_store.h"

#include <QObject>

#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/async/completer.h"

namespace tarnovella::testing {

// A document store in memory with per-collection error and hang injection, for the state-holder tests that
// need a cloud that never answers.
class MemoryAccountStore final : public QObject, public AccountDocumentStore {
  Q_OBJECT
 public:
  std::map<std::pair<QString, QString>, Map> documents;
  // Collections whose next operations throw / never finish until release().
  std::set<QString> failing;
  std::set<QString> hanging;
  int calls = 0;

  // Answers every call that hangs now. (Each waits on a completer of its own: a signal with a queued resume
  // would resume a call once for each emission before the event loop ran, the second time after its end.)
  void release() {
    auto waiting = std::exchange(gates_, {});
    for (Completer<>& gate : waiting) gate.complete();
  }

  QCoro::Task<std::optional<Document>> findFirstWhereEqual(QString collection, QString field, QString value) override {
    co_await gate(collection);
    for (const auto& [key, data] : documents) {
      if (key.first != collection) continue;
      auto it = data.find(field.toStdString());
      if (it != data.end() && it->is_string() && QString::fromStdString(it->get<std::string>()) == value) {
        co_return Document{key.second, data};
      }
    }
    co_return std::nullopt;
  }

  QCoro::Task<std::optional<Map>> get(QString collection, QString id) override {
    co_await gate(collection);
    auto it = documents.find({collection, id});
    if (it == documents.end()) co_return std::nullopt;
    // A copy made here: QCoro's return_value(U&&) moves from a non-const lvalue that a co_return names, which
    // emptied the stored document.
    co_return std::optional<Map>(it->second);
  }

  QCoro::Task<void> createAll(std::vector<Write> writes) override {
    for (const auto& write : writes) co_await gate(write.collection);
    for (const auto& write : writes) {
      if (documents.contains({write.collection, write.id})) throw std::runtime_error("document already exists");
    }
    for (auto& write : writes) documents[{write.collection, write.id}] = std::move(write.data);
  }

  QCoro::Task<void> remove(QString collection, QString id) override {
    co_await gate(collection);
    documents.erase({collection, id});
  }

  int count(const QString& collection) const {
    int n = 0;
    for (const auto& entry : documents) n += entry.first.first == collection;
    return n;
  }

 private:
  QCoro::Task<void> gate(const QString& collection) {
    ++calls;
    if (hanging.contains(collection)) {
      Completer<> gate;
      gates_.push_back(gate);
      co_await gate;
    }
    if (failing.contains(collection)) throw std::runtime_error("backend unavailable");
  }
  std::vector<Completer<>> gates_;
};

}  // namespace tarnovella::testing
