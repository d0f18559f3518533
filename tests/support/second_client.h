// A second client of the application's database, as the customers' web app or the program on another computer
// is one: on the remote backend a document store of its own, on a connection of its own to the service, so that
// the service sees two clients; on the embedded backend, which has no other way in, the application's own
// client. Its writes are commits of their own, which the fixture's faults never hold back on the remote backend.
// Each call blocks until it is done; a failure fails the test, with the service's words.
//
// Link tv_test_cloud (tv_use_cloud_backend); include "support/second_client.h".
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/cloud/cloud_values.h"
#include "tarnovella/cloud/remote_document_store.h"
#include "tarnovella/engine/channels.h"

namespace tarnovella::testing {

class SecondClient {
 public:
  // On the remote backend: a store of its own with these options (DocumentService::options(project)).
  explicit SecondClient(cloud::RemoteDocumentStore::Options options);
  // On the embedded backend: the application's client over this messenger.
  explicit SecondClient(engine::Messenger& messenger);
  ~SecondClient();
  SecondClient(const SecondClient&) = delete;
  SecondClient& operator=(const SecondClient&) = delete;

  // Whether it has a connection of its own (the remote backend).
  bool ownConnection() const { return store_ != nullptr; }

  // A set with merge of one document.
  void merge(const QString& path, const CloudMap& data);
  // One batch of creates.
  void create(const std::vector<std::pair<QString, CloudMap>>& documents);
  // Reads the document and updates the fields `change` gives for what it read (FieldValue::serverTimestamp()
  // allowed), in one transaction of its own: read again and changed again when another write came between.
  void update(const QString& path, const std::function<CloudMap(const CloudMap& stored)>& change);

 private:
  std::unique_ptr<cloud::RemoteDocumentStore> store_;
  engine::Messenger* messenger_ = nullptr;
};

}  // namespace tarnovella::testing
