#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tarnovella/cloud/embedded_object_store.h"
#include "tv/network_thread.h"

namespace tarnovella::cloud {

// A minimal HTTP/1.1 server on 127.0.0.1 for the store's download addresses: GET and HEAD only, one request
// per connection. A missing object is 404, a wrong or missing token 403. It serves on a thread of its own.
class DownloadServer final {
 public:
  using Lookup = std::function<std::optional<EmbeddedObjectStore::Served>(const std::string& path)>;

  static Result<std::unique_ptr<DownloadServer>> start(uint16_t port, Lookup lookup);
  ~DownloadServer();
  uint16_t port() const { return port_; }

 private:
  explicit DownloadServer(Lookup lookup) : lookup_(std::move(lookup)) {}
  // On the server's thread: listens, and answers each connection as its request comes.
  std::string listen(uint16_t port);

  Lookup lookup_;
  uint16_t port_ = 0;
  NetworkThread thread_{"tv-cloud-http"};
};

}  // namespace tarnovella::cloud
