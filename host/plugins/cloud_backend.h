// The backend behind the three cloud plug-ins: one document store and one object store per process, opened
// at first use. The cloud options of the app's initialisation choose it: the embedded backend (documents and
// files in the cloud data folder, the default) or the remote one (the document database of a real project).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "tarnovella/cloud/embedded_document_store.h"
#include "tarnovella/cloud/embedded_object_store.h"
#include "tarnovella/cloud/fault_injector.h"
#include "tarnovella/cloud/remote_document_store.h"
#include "tarnovella/engine/encodable_value.h"

namespace tarnovella::cloud_plugins {

// What the cloud options ask for.
struct BackendChoice {
  bool remote = false;
  cloud::RemoteDocumentStore::Options documents;  // for the remote backend

  // Reads the options of initializeApp ("backend", "projectId", "databaseId", "apiKey", "firestoreHost",
  // "firestorePlainText"); an unknown backend or remote settings that cannot reach a project are refused
  // with the reason.
  static cloud::Result<BackendChoice> fromOptions(const engine::EncodableMap& options);
  bool operator==(const BackendChoice& other) const;
};

class CloudBackend final {
 public:
  static CloudBackend& instance();

  // The folder of the local cloud data: $TV_CLOUD_DATA_DIR, else "cloud" in the user's application data.
  static std::string dataFolder();
  // The download server's port: $TV_CLOUD_HTTP_PORT, else 0 (any free port).
  static uint16_t httpPort();

  // Chooses the backend before the first use. The same choice again is harmless; another one once the
  // stores are in use is refused (the process keeps the backend it started with).
  cloud::Status choose(BackendChoice choice);
  bool isRemote();

  cloud::Result<cloud::DocumentStore*> documents();
  cloud::Result<cloud::EmbeddedObjectStore*> objects();

  // Steers every call of both stores; tests make calls fail, hang or slow down through it.
  cloud::FaultInjector& faults() { return *faults_; }
  // Closes both stores and forgets the choice (tests: the next use opens the embedded backend again, in the
  // folder then set, unless another choice is made first).
  void close();

 private:
  CloudBackend() = default;
  std::mutex mutex_;
  std::shared_ptr<cloud::FaultInjector> faults_ = std::make_shared<cloud::FaultInjector>();
  BackendChoice choice_;
  std::unique_ptr<cloud::DocumentStore> documents_;
  std::unique_ptr<cloud::EmbeddedObjectStore> objects_;
};

}  // namespace tarnovella::cloud_plugins
