// The backend behind the three cloud plug-ins: one document store and one object store per process, opened
// at first use. The cloud options of the app's initialisation choose it: the embedded backend (documents and
// files in the cloud data folder, the default) or the remote one (the document database and the file store
// of a real project, with the installation signed in to it when the options ask for that).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tarnovella/cloud/embedded_document_store.h"
#include "tarnovella/cloud/embedded_object_store.h"
#include "tarnovella/cloud/fault_injector.h"
#include "tarnovella/cloud/installation_sign_in.h"
#include "tarnovella/cloud/remote_document_store.h"
#include "tarnovella/cloud/remote_object_store.h"
#include "tarnovella/engine/encodable_value.h"

namespace tarnovella::cloud_plugins {

// What the cloud options ask for.
struct BackendChoice {
  bool remote = false;
  // For the remote backend.
  cloud::RemoteDocumentStore::Options documents;
  cloud::RemoteObjectStore::Options files;
  // The anonymous sign-in ("signIn": "anonymous"); none for key-only access. Its token file lies in the
  // cloud data folder.
  std::optional<cloud::InstallationSignIn::Options> signIn;

  // Reads the options of initializeApp ("backend", "projectId", "databaseId", "apiKey", "firestoreHost",
  // "firestorePlainText", "storageBucket", "storageHost", "storagePlainText", "signIn", "identityHost",
  // "tokenHost", "identityPlainText"); an unknown backend or remote settings that cannot reach a project are
  // refused with the reason.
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
  // Opens both stores of the chosen backend, as documents() and then files() would, the two embedded ones side by
  // side; the document store's failure is the answer, and then no file store is left open.
  cloud::Status openStores();
  // The file store of the chosen backend.
  cloud::Result<cloud::ObjectStore*> files();
  // The embedded file store (tests that read it directly); refused on the remote backend.
  cloud::Result<cloud::EmbeddedObjectStore*> objects();

  // Whether the embedded stores that are open have no call queued or running (the remote ones always count
  // as busy): tests in virtual time move their clock only while nothing else runs.
  bool workersIdle();

  // Whether the remote services answer: every change of either remote store's condition, on the thread that
  // saw it, in order. The embedded backend has none: it always answers.
  using HealthListener = std::function<void(const cloud::ServiceCondition&)>;
  int listenHealth(HealthListener listener);
  void unlistenHealth(int id);
  // The conditions of the remote stores that are open.
  std::vector<cloud::ServiceCondition> conditions();

  // Steers every call of both stores; tests make calls fail, hang or slow down through it.
  cloud::FaultInjector& faults() { return *faults_; }
  // Closes both stores, in order, while the choice stays (the next use opens them again): the end of the engine.
  void closeStores();
  // Closes both stores and forgets the choice (tests: the next use opens the embedded backend again, in the
  // folder then set, unless another choice is made first).
  void close();

 private:
  CloudBackend() = default;
  std::mutex mutex_;
  std::shared_ptr<cloud::FaultInjector> faults_ = std::make_shared<cloud::FaultInjector>();
  BackendChoice choice_;
  cloud::Result<cloud::IdTokenSource> idTokenLocked();
  cloud::Result<cloud::DocumentStore*> documentsLocked();
  cloud::Result<cloud::ObjectStore*> filesLocked();
  // The embedded stores, opened in the cloud data folder; they touch nothing of the backend but its faults.
  cloud::Result<std::unique_ptr<cloud::DocumentStore>> openEmbeddedDocuments() const;
  cloud::Result<std::unique_ptr<cloud::ObjectStore>> openEmbeddedFiles() const;

  void watchHealth(const std::shared_ptr<cloud::ServiceHealth>& health);
  void tellHealth(const cloud::ServiceCondition& condition);

  std::mutex healthMutex_;
  std::map<int, HealthListener> healthListeners_;
  int nextHealthListener_ = 0;
  std::vector<std::shared_ptr<cloud::ServiceHealth>> healths_;  // of the open remote stores

  std::shared_ptr<cloud::InstallationSignIn> signIn_;
  std::unique_ptr<cloud::DocumentStore> documents_;
  std::unique_ptr<cloud::ObjectStore> objects_;
};

}  // namespace tarnovella::cloud_plugins
