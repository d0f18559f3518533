#pragma once

#include <QThread>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>

#include "tarnovella/cloud/embedded_object_store.h"

namespace tarnovella::cloud {

// A minimal HTTP/1.1 server on 127.0.0.1 for the store's download addresses: GET and HEAD only, one request
// per connection. A missing object is 404, a wrong or missing token 403.
class DownloadServer final : public QThread {
 public:
  using Lookup = std::function<std::optional<EmbeddedObjectStore::Served>(const std::string& path)>;

  static Result<std::unique_ptr<DownloadServer>> start(uint16_t port, Lookup lookup);
  ~DownloadServer() override;
  uint16_t port() const { return port_; }

 protected:
  void run() override;

 private:
  DownloadServer(uint16_t port, Lookup lookup) : requestedPort_(port), lookup_(std::move(lookup)) {}

  uint16_t requestedPort_;
  uint16_t port_ = 0;
  Lookup lookup_;
  std::string startError_;
  bool started_ = false;
  std::mutex startMutex_;
  std::condition_variable startCv_;
};

}  // namespace tarnovella::cloud
