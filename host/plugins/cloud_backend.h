// The embedded backend behind the three cloud plug-ins: one document store and one object store per
// process, opened at first use in the cloud data folder.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "tarnovella/cloud/embedded_document_store.h"
#include "tarnovella/cloud/embedded_object_store.h"
#include "tarnovella/cloud/fault_injector.h"

namespace tarnovella::cloud_plugins {

class CloudBackend final {
 public:
  static CloudBackend& instance();

  // The folder of the local cloud data: $TV_CLOUD_DATA_DIR, else "cloud" in the user's application data.
  static std::string dataFolder();
  // The download server's port: $TV_CLOUD_HTTP_PORT, else 0 (any free port).
  static uint16_t httpPort();

  cloud::Result<cloud::EmbeddedDocumentStore*> documents();
  cloud::Result<cloud::EmbeddedObjectStore*> objects();

  // Steers every call of both stores; tests make calls fail, hang or slow down through it.
  cloud::FaultInjector& faults() { return *faults_; }
  // Closes both stores (tests: the next use opens them again, in the folder then set).
  void close();

 private:
  CloudBackend() = default;
  std::mutex mutex_;
  std::shared_ptr<cloud::FaultInjector> faults_ = std::make_shared<cloud::FaultInjector>();
  std::unique_ptr<cloud::EmbeddedDocumentStore> documents_;
  std::unique_ptr<cloud::EmbeddedObjectStore> objects_;
};

}  // namespace tarnovella::cloud_plugins
